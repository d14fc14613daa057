/*
 * Wraps one RegistryStore key handle per CRegistryKey. Each Query call refills a single byte
 * buffer and the type, size and DWORD fields from the store. The typed readers copy from that
 * buffer or from a caller default. The setters encode values in the same little-endian or
 * zero-terminated forms the readers expect. Free helpers split "ROOT\\rest" paths and open a key
 * only briefly to test for it, using ProcessRegistry, whose problems are logged once the first
 * call installs the sink.
 */
#include "foundation/RegistryKey.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "foundation/logging/Logging.h"

namespace {

void LogRegistryProblem(const RegistryProblem& problem) {
    if (problem.isError)
        LOG_ERROR(ServerLogger(), problem.text);
    else
        LOG_WARN(ServerLogger(), problem.text);
}

// Copies what fits of source into out[0, size) and zero-fills the rest.
void CopyAndPad(void* out, size_t size, const void* source, size_t sourceSize) {
    // For example, size 8 and sourceSize 3 copy 3 bytes and zero 5. A null source with sourceSize
    // 0 copies nothing and only pads.
    size_t copied = std::min(size, sourceSize);
    if (copied) std::memcpy(out, source, copied);
    std::memset(static_cast<char*>(out) + copied, 0, size - copied);
}

}  // namespace

RegistryStore& ProcessRegistry() {
    // The lambda runs once (static initialisation), so the problem sink is installed a single time
    // even with many threads.
    static RegistryStore& store = []() -> RegistryStore& {
        RegistryStore& process = RegistryStore::Process();
        process.SetProblemSink(LogRegistryProblem);
        return process;
    }();
    return store;
}

CRegistryKey::CRegistryKey(RegistryStore& store) : m_store(store) {}

CRegistryKey::~CRegistryKey() {
    if (IsOpen()) Close();
}

long CRegistryKey::Create(HKEY root, const char* subkey, uint32_t /*access*/) {
    // An object holds at most one key handle, so reopening never leaks the previous one.
    if (IsOpen()) Close();
    return m_store.CreateKey(root, subkey, &m_key);
}

long CRegistryKey::Close() {
    long result = m_store.CloseKey(m_key);
    m_key = kNullKey;
    return result;
}

long CRegistryKey::QueryValue(const char* name) {
    // Every field is reset first, so each early return leaves the empty state the header promises.
    m_dwordValue = 0;
    m_valueSize = 0;
    m_valueType = REG_NONE;
    m_buffer.clear();
    uint32_t type = REG_NONE;
    uint32_t size = 0;
    // The first call passes no buffer and learns only the size.
    if (long result = m_store.QueryValue(m_key, name, &type, nullptr, &size)) return result;
    m_buffer.resize(size);
    // Fails with ERROR_MORE_DATA when another thread made the value larger meanwhile.
    if (long result = m_store.QueryValue(m_key, name, &type, m_buffer.data(), &size)) {
        m_buffer.clear();
        return result;
    }
    // Trimmed to the size the second call actually returned.
    m_buffer.resize(size);
    if (type == REG_EXPAND_SZ) {
        const char* text = reinterpret_cast<const char*>(m_buffer.data());
        // strnlen bounds the text to the buffer when the stored value lacks a terminating zero.
        std::string expanded =
            ExpandEnvironmentStrings(std::string_view(text, strnlen(text, size)));
        m_buffer.assign(expanded.begin(), expanded.end());
        // The expanded text is re-terminated, so m_valueSize counts that zero.
        m_buffer.push_back(0);
    }
    // Little-endian, matching SetDWORDValue; bytes 2C 01 00 00 give 300. A REG_DWORD of any other
    // length leaves 0.
    if (type == REG_DWORD && m_buffer.size() == 4)
        m_dwordValue = uint32_t{m_buffer[0]} | uint32_t{m_buffer[1]} << 8 |
                       uint32_t{m_buffer[2]} << 16 | uint32_t{m_buffer[3]} << 24;
    m_valueType = type;
    m_valueSize = static_cast<uint32_t>(m_buffer.size());
    return ERROR_SUCCESS;
}

long CRegistryKey::QueryDWORDValue(const char* name, uint32_t* out, uint32_t defaultValue) {
    long result = QueryValue(name);
    // A successful read of a non-DWORD gives the 0 set by QueryValue, not defaultValue.
    if (out) *out = result == ERROR_SUCCESS ? m_dwordValue : defaultValue;
    return result;
}

long CRegistryKey::QueryStringValue(const char* name, char* out, int size,
                                    const char* defaultText) {
    long result = QueryValue(name);
    std::string_view text;
    if (result == ERROR_SUCCESS) {
        const char* data = reinterpret_cast<const char*>(m_buffer.data());
        text = std::string_view(data, strnlen(data, m_valueSize));
    } else if (defaultText) {
        text = defaultText;
    }
    // Without an output buffer, only the query's result is reported.
    if (!out || size <= 0) return result;
    CopyAndPad(out, static_cast<size_t>(size), text.data(), text.size());
    // Only a stored value reports truncation. With size 5, "hello" fills out exactly, with no
    // zero, and succeeds, while "hello!" gives ERROR_MORE_DATA.
    if (result == ERROR_SUCCESS && text.size() > static_cast<size_t>(size)) return ERROR_MORE_DATA;
    return result;
}

long CRegistryKey::QueryBinaryValue(const char* name, void* out, uint32_t outSize,
                                    const void* defaultData, uint32_t defaultSize) {
    long result = QueryValue(name);
    if (!out) return result;
    if (result == ERROR_SUCCESS)
        CopyAndPad(out, outSize, m_buffer.data(), m_valueSize);
    else
        CopyAndPad(out, outSize, defaultData, defaultData ? defaultSize : 0);
    return result;
}

long CRegistryKey::SetDWORDValue(const char* name, uint32_t value) {
    // Least significant byte first, as QueryValue decodes it.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return m_store.SetValue(m_key, name, REG_DWORD, bytes, sizeof bytes);
}

long CRegistryKey::SetStringValue(const char* name, const char* value) {
    if (!value) value = "";
    return m_store.SetValue(m_key, name, REG_SZ, reinterpret_cast<const uint8_t*>(value),
                            static_cast<uint32_t>(std::strlen(value) + 1));
}

long CRegistryKey::SetBinaryValue(const char* name, const uint8_t* data, uint32_t size) {
    return m_store.SetValue(m_key, name, REG_BINARY, data, size);
}

bool CRegistryKey::DeleteValue(const char* name) {
    return m_store.DeleteValue(m_key, name) == ERROR_SUCCESS;
}

bool CRegistryKey::DeleteSubKey(const char* subkey) {
    return m_store.DeleteKey(m_key, subkey) == ERROR_SUCCESS;
}

bool CRegistryKey::DeleteKeyRecursive(const char* subkey) {
    return m_store.DeleteTree(m_key, subkey) == ERROR_SUCCESS;
}

bool CRegistryKey::EnumSubKeys(std::list<std::string>& names) {
    uint32_t count = 0;
    if (m_store.QueryInfoKey(m_key, &count) != ERROR_SUCCESS) return false;
    for (uint32_t index = 0; index < count; ++index) {
        char name[256];
        uint32_t chars = sizeof name;
        // Names are read into a 256-byte buffer; an index whose enumeration fails is skipped, and
        // the call still returns true.
        if (m_store.EnumKey(m_key, index, name, &chars) == ERROR_SUCCESS) names.emplace_back(name);
    }
    return true;
}

HKEY SplitRegistryPath(const std::string& path, std::string& subkey) {
    size_t slash = path.find('\\');
    std::string_view rootName(path);
    if (slash != std::string::npos) {
        // Everything after the first backslash, so nested paths stay whole.
        subkey = path.substr(slash + 1);
        rootName = rootName.substr(0, slash);
    }
    if (rootName == "HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
    if (rootName == "HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
    // Also reached for a path with no backslash that is not exactly a root's name.
    return kNullKey;
}

namespace {

// Opens the key of a full path: kNullKey when it does not exist.
HKEY OpenKeyPath(RegistryStore& store, const char* keyPath) {
    std::string subkey;
    // A null path is treated as empty and so names no root.
    HKEY root = SplitRegistryPath(keyPath ? keyPath : "", subkey);
    HKEY key = kNullKey;
    return store.OpenKey(root, subkey.c_str(), &key) == ERROR_SUCCESS ? key : kNullKey;
}

}  // namespace

bool RegistryKeyExists(const char* keyPath, RegistryStore& store) {
    HKEY key = OpenKeyPath(store, keyPath);
    if (key == kNullKey) return false;
    store.CloseKey(key);  // nothing changed through it: nothing to write
    return true;
}

bool RegistryValueExists(const char* keyPath, const char* valueName, RegistryStore& store) {
    HKEY key = OpenKeyPath(store, keyPath);
    if (key == kNullKey) return false;
    // All-null outputs ask only whether the value exists.
    bool found = store.QueryValue(key, valueName, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    store.CloseKey(key);
    return found;
}
