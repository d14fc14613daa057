#pragma once
// What the server's connection bookkeeping needs of the listening interfaces: the security
// flags a new connection takes over, and each interface's count of open connections. The
// interface registry provides it; tests use a fake.
//
// Called on the server thread only. Counts change atomically: the listener thread reads them.

#include <optional>

class CConnectionInterfaces {
public:
    struct Flags {
        bool requiresSecureControl = false;      // commands wait for AUTH
        bool requiresSecureData = false;         // data connections need PROT P
        bool dontUseExternalIPForLocal = false;  // PASV tells private clients the local address
    };

    virtual ~CConnectionInterfaces() = default;

    // The flags of the interface with that id; empty when no interface has it.
    virtual std::optional<Flags> FindInterface(int interfaceId) = 0;
    // One more / one fewer connection on that interface; false when no interface has the id.
    virtual bool AddConnection(int interfaceId) = 0;
    virtual bool RemoveConnection(int interfaceId) = 0;
};
