/*
 * Keeps, for each key and value name, the stored forms a value had at its last load or save, and
 * builds those forms as the type number, a colon and the raw bytes. MustWrite compares only with
 * held, so a value the program left alone is not rewritten over an edit made in the file. Loaded
 * stores both forms; Record stores one form as both.
 */
#include "foundation/WriteBackLedger.h"

#include "platform/RegistryFile.h"

std::string RegistryValueForm(uint32_t type, const void* data, size_t sizeBytes) {
    std::string form = std::to_string(type) + ':';
    form.append(static_cast<const char*>(data), sizeBytes);
    return form;
}

std::string DwordValueForm(uint32_t value) {
    // As the registry file stores it: little-endian.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return RegistryValueForm(REG_DWORD, bytes, sizeof bytes);
}

std::string TextValueForm(const std::string& text) {
    // The size includes the terminating zero, so an empty text still has one byte after the type.
    return RegistryValueForm(REG_SZ, text.c_str(), text.size() + 1);
}

const WriteBackLedger::Entry* WriteBackLedger::Find(const std::string& key,
                                                    const std::string& name) const {
    const auto found = m_entries.find({key, name});
    return found == m_entries.end() ? nullptr : &found->second;
}

bool WriteBackLedger::MustWrite(const std::string& key, const std::string& name,
                                const std::string& held) const {
    const Entry* entry = Find(key, name);
    return !entry || entry->held != held;
}

void WriteBackLedger::Loaded(const std::string& key, const std::string& name, std::string held,
                             std::string inFile) {
    m_entries.insert_or_assign({key, name}, Entry{std::move(held), std::move(inFile)});
}

void WriteBackLedger::Record(const std::string& key, const std::string& name,
                             const std::string& held) {
    m_entries.insert_or_assign({key, name}, Entry{held, held});
}

void WriteBackLedger::ForgetKey(const std::string& key) {
    // Matches on the key half of the map key only, so every name under key goes.
    std::erase_if(m_entries, [&](const auto& entry) { return entry.first.first == key; });
}
