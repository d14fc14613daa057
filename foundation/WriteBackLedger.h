#pragma once
// Write back only what changed. The registry file belongs to the administrator as much as to
// the program: a store that saves every value it holds would undo an edit made in the file
// while the program runs, and would write a default where the file holds no value (which
// then follows its default, as the file's reader decides). So a store records what each value
// held when it was last loaded or saved, and a save writes only the values the program
// changed since.
//
// Values are compared in their stored form (RegistryValueForm): the type and bytes a write
// would store. Not thread-safe: the store's own lock guards its ledger.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

// A registry value as one comparable text: its type, then its bytes.
std::string RegistryValueForm(uint32_t type, const void* data, size_t sizeBytes);
// The form of a REG_DWORD and of a REG_SZ (its terminating zero included).
std::string DwordValueForm(uint32_t value);
std::string TextValueForm(const std::string& text);

class WriteBackLedger {
public:
    // One value at its last load or save.
    struct Entry {
        std::string held;    // the form the program held right after it
        std::string inFile;  // the form the file held then; empty for no value
    };

    // The entry of value name of key; null before its first load or save.
    const Entry* Find(const std::string& key, const std::string& name) const;
    // Whether a save must write the value, which the program now holds in the form held: true
    // when held differs from the form it held at its last load or save, or when there was none.
    bool MustWrite(const std::string& key, const std::string& name, const std::string& held) const;
    // After a load that gave the program held, when the file held inFile.
    void Loaded(const std::string& key, const std::string& name, std::string held,
                std::string inFile);
    // After a save that wrote held; and after a load by a store that keeps no inFile (it then
    // counts as held).
    void Record(const std::string& key, const std::string& name, const std::string& held);
    // Forgets every value of key (a key deleted from the file starts again from nothing).
    void ForgetKey(const std::string& key);

private:
    std::map<std::pair<std::string, std::string>, Entry> m_entries;
};
