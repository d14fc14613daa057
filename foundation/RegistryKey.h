#pragma once
// One open registry key with a value buffer, so that the settings stores can read typed values
// with defaults in one call, and helpers for key paths whose text begins with the root's name
// ("HKEY_LOCAL_MACHINE\\Software\\...").
//
// Results of type long are Win32 error numbers (platform/Registry.h); 0 is success. Nothing
// here logs, except that the registry's own problems (a file that cannot be read or written,
// a line of it that cannot be read) are logged on the Server logger.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "platform/Registry.h"

// The process's registry, its problems logged.
RegistryStore& ProcessRegistry();

class CRegistryKey {
public:
    explicit CRegistryKey(RegistryStore& store = ProcessRegistry());
    // Closes a key still open (a failed write is then only logged: call Close to see it).
    ~CRegistryKey();
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Opens subkey of root, creating it and the keys above it when missing; closes an open
    // key first. The access mask is accepted for form: every key may be read and written.
    long Create(HKEY root, const char* subkey, uint32_t access = KEY_ALL_ACCESS);
    // Closes the key, writing the registry file when something changed through it:
    // ERROR_REGISTRY_IO_FAILED when that failed. ERROR_INVALID_HANDLE when no key is open.
    long Close();
    bool IsOpen() const { return m_key != kNullKey; }

    // Reads one value into the buffer; a REG_EXPAND_SZ value arrives with its environment
    // variables expanded. On failure the buffer holds nothing (size 0, type REG_NONE).
    long QueryValue(const char* name);
    // *out = the value when it is a REG_DWORD, 0 when it has another type; on failure
    // *out = defaultValue.
    long QueryDWORDValue(const char* name, uint32_t* out, uint32_t defaultValue);
    // Copies the value's text (up to its first zero byte), or defaultText on failure, into
    // out: at most size bytes, the rest of the size filled with zero bytes (so out is
    // terminated only when the text is shorter than size; pass a buffer of size + 1).
    // ERROR_MORE_DATA when the value's text is longer than size (out then holds its start).
    long QueryStringValue(const char* name, char* out, int size, const char* defaultText);
    // Copies the value's bytes, or the default's on failure, into out: at most outSize bytes,
    // the rest of outSize filled with zero bytes. GetValueSize tells the value's real size.
    long QueryBinaryValue(const char* name, void* out, uint32_t outSize, const void* defaultData,
                          uint32_t defaultSize);

    // The type and size in bytes of the last value read.
    uint32_t GetValueType() const { return m_valueType; }
    uint32_t GetValueSize() const { return m_valueSize; }
    // The bytes of the last value read (a REG_EXPAND_SZ text expanded); empty after a failure.
    const std::vector<uint8_t>& GetValueData() const { return m_buffer; }

    long SetDWORDValue(const char* name, uint32_t value);
    // REG_SZ: the text with its terminating zero.
    long SetStringValue(const char* name, const char* value);
    long SetBinaryValue(const char* name, const uint8_t* data, uint32_t size);

    bool DeleteValue(const char* name);
    // Deletes a subkey that has no subkeys of its own.
    bool DeleteSubKey(const char* subkey);
    // Deletes a subkey with everything below it.
    bool DeleteKeyRecursive(const char* subkey);
    // Appends the names of all subkeys, in the order of names ignoring case.
    bool EnumSubKeys(std::list<std::string>& names);

private:
    RegistryStore& m_store;
    HKEY m_key = kNullKey;
    uint32_t m_valueSize = 0;
    uint32_t m_valueType = REG_NONE;
    uint32_t m_dwordValue = 0;
    std::vector<uint8_t> m_buffer;  // the last value's bytes, exactly m_valueSize of them
};

// Splits "HKEY_LOCAL_MACHINE\\rest" (or "HKEY_CURRENT_USER\\rest") into its root and
// subkey = rest. The root's name must match exactly (case-sensitive); any other gives
// kNullKey. A path without a backslash leaves subkey unchanged.
HKEY SplitRegistryPath(const std::string& path, std::string& subkey);

// The key of a full path exists.
bool RegistryKeyExists(const char* keyPath, RegistryStore& store = ProcessRegistry());
// The key of a full path exists and holds the value.
bool RegistryValueExists(const char* keyPath, const char* valueName,
                         RegistryStore& store = ProcessRegistry());
