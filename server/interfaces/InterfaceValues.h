#pragma once
// Where the interfaces' options live between runs: one registry subkey per interface below the
// server's base key, named by the interface's address, and the list of interfaces added by hand
// ("UserSpecifiedInterfaces" in "\\Settings"). A value that is missing takes the server's
// default interface settings ("\\Default", through CSettings).
//
// An address is used as a key name only when it is a dotted IPv4 address.

#include <string>
#include <vector>

#include "foundation/IPAddress.h"
#include "foundation/Messages.h"
#include "foundation/RegistrySettings.h"

class CInterfaceList;

// The host's WAN address found by the start-up probe or given by a CNewWANAddressMsg; empty
// until then. While it is set, interfaces in PassiveMode 0 announce it. Both take the
// settings lock.
CIPAddress GetDetectedWANAddress();
void SetDetectedWANAddress(const CIPAddress& address);

// Fills interface's options from the subkey named by its address (made when missing), with
// settings' default interface values for those missing, and remembers them for the next save.
// While the server's PassiveMode is 0 and a WAN address was detected, the PASV address is that
// address whatever is stored. The id and the status are not touched. Holds the settings lock
// while it reads settings.
void LoadInterfaceValues(CInterfaceMsg& interface,
                         const CSettings& settings = CRegistrySettings::GetInstance());
// Writes the interface's values into its subkey: after a load or save of its address only those
// that changed since (an administrator's edit of the others stands, and a missing one keeps
// following "\\Default"), else all eleven. False (nothing written) for an address that is not
// IPv4, or when the registry could not be written (logged).
bool SaveInterfaceValues(const CInterfaceMsg& interface);
// Deletes the subkey of address, so that the address, when it comes back, starts from the
// defaults.
bool DeleteInterfaceValues(const CIPAddress& address);

// Writes the addresses of the interfaces added by hand (removed ones left out), each followed
// by "\n", as "UserSpecifiedInterfaces". Takes the interface list's lock.
void SaveUserSpecifiedInterfaces(const CInterfaceList& interfaces);
// The same for a list of addresses (those that are not IPv4 left out).
void SaveUserSpecifiedInterfaces(const std::vector<CIPAddress>& addresses);
// The stored "UserSpecifiedInterfaces" text; empty when there is none.
void LoadUserSpecifiedInterfaces(std::string& text);
// Appends the entries of text (each ended by "\n"; text after the last one is ignored) to out,
// blanks trimmed. An empty entry or one longer than 127 characters ends the parse with false,
// keeping the entries before it; an entry that is not an IPv4 address is left out with a
// warning, and the result is then false too.
bool ParseUserSpecifiedInterfaces(std::vector<CIPAddress>& out, const char* text);
