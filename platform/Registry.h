#pragma once
// A file-backed stand-in for the Windows registry, with the shape of the Win32 calls.
//
// Two roots: HKEY_LOCAL_MACHINE, kept in <home>/registry.reg (GetHomeDirectory), and
// HKEY_CURRENT_USER, kept in <user configuration folder>/registry.reg (GetUserConfigDirectory).
// Each root is one text file in the format of Windows registry exports (RegistryFile.h), mode
// 0600. A root is read on first use and read again before use whenever another process (or an
// editor) has changed its file, unless this store holds changes not yet written. Changes are
// written when a key handle through which something changed is closed or flushed (or at once
// when made through a root handle): the whole file is replaced atomically, so a crash leaves
// the old file or the new one.
//
// Key and value names compare without regard to ASCII case and keep the case they were first
// written with; the empty (or null) value name is the key's default value. Key names are 1 to
// 255 bytes without backslash or control characters; a subkey path joins names with '\'.
//
// Every call returns a Win32 error number. Problems that concern the files (an unreadable
// file, one that is no regular file, a line that cannot be read, a failed write) also go to
// the problem sink, so that they can be logged.
//
// Lines of a file that give no value (comments, lines that cannot be read) stay in it as they
// stand whenever it is written. A value whose lines all cannot be read is not there
// (ERROR_INVALID_DATA instead of ERROR_FILE_NOT_FOUND); setting it replaces its first such line.
//
// Threads: one mutex guards a store. Callers may hold the settings lock while they call; the
// store calls out to no one while it holds its mutex (the problem sink runs after it is left).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/RegistryFile.h"

enum class HKEY : uint32_t {};
inline constexpr HKEY kNullKey{0};
inline constexpr HKEY HKEY_CURRENT_USER{0x80000001};
inline constexpr HKEY HKEY_LOCAL_MACHINE{0x80000002};

inline constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

inline constexpr long ERROR_SUCCESS = 0;
inline constexpr long ERROR_FILE_NOT_FOUND = 2;         // no such key or value
inline constexpr long ERROR_ACCESS_DENIED = 5;          // the key still has subkeys
inline constexpr long ERROR_INVALID_HANDLE = 6;         // not an open key
inline constexpr long ERROR_INVALID_DATA = 13;          // the value's only lines cannot be read
inline constexpr long ERROR_INVALID_PARAMETER = 87;     // bad name; a REG_DWORD not 4 bytes long
inline constexpr long ERROR_MORE_DATA = 234;            // the caller's buffer is too small
inline constexpr long ERROR_NO_MORE_ITEMS = 259;        // enumeration index past the end
inline constexpr long ERROR_BADDB = 1009;               // the root's file is not a registry file
inline constexpr long ERROR_REGISTRY_IO_FAILED = 1016;  // the root's file cannot be read/written
inline constexpr long ERROR_KEY_DELETED = 1018;         // the handle's key was deleted

struct RegistryProblem {
    bool isError = false;  // an error (file unusable, changes not saved), else a warning
    std::string text;      // names the file and the failed operation; never a value's data
};

class RegistryStore {
public:
    using ProblemSink = std::function<void(const RegistryProblem&)>;

    // The process's registry.
    static RegistryStore& Process();

    // A store with the default root files (tests make their own to act as another process).
    RegistryStore();
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // Keeps root in file from now on (tests use a temporary folder). What was read or changed
    // and not yet written is dropped; open handles stay valid.
    void SetRootFile(HKEY root, std::filesystem::path file);
    std::filesystem::path GetRootFile(HKEY root);
    void SetProblemSink(ProblemSink sink);

    // Opens subkey of parent (null or "" gives another handle to parent itself), creating it
    // and the keys above it when missing. ERROR_INVALID_PARAMETER for a bad name.
    long CreateKey(HKEY parent, const char* subkey, HKEY* result);
    // Like CreateKey, but ERROR_FILE_NOT_FOUND when the key does not exist.
    long OpenKey(HKEY parent, const char* subkey, HKEY* result);
    // Closes key; writes the root's file when something changed through key. The handle is
    // closed even when writing fails (ERROR_REGISTRY_IO_FAILED; the changes stay pending).
    long CloseKey(HKEY key);
    // Writes the root's file now when it holds changes.
    long FlushKey(HKEY key);

    // The value's type and data. data null: only *type and *sizeBytes are set. *sizeBytes
    // smaller than the value: ERROR_MORE_DATA, *sizeBytes = the value's size.
    long QueryValue(HKEY key, const char* name, uint32_t* type, uint8_t* data, uint32_t* sizeBytes);
    // Stores the bytes as given (a REG_SZ caller includes the terminating zero). A REG_DWORD
    // must be 4 bytes. Names must not hold control characters.
    long SetValue(HKEY key, const char* name, uint32_t type, const uint8_t* data,
                  uint32_t sizeBytes);
    long DeleteValue(HKEY key, const char* name);

    // Deletes subkey of parent when it has no subkeys (else ERROR_ACCESS_DENIED).
    long DeleteKey(HKEY parent, const char* subkey);
    // Deletes subkey of parent with everything below it; null or "" empties parent itself
    // (its values and subkeys) and keeps it.
    long DeleteTree(HKEY parent, const char* subkey);

    long QueryInfoKey(HKEY key, uint32_t* subKeyCount);
    // The name of subkey number index, in the order of names ignoring case. nameChars: in, the
    // buffer's size in bytes; out, the name's length without its zero. ERROR_MORE_DATA when the
    // name and its zero do not fit, ERROR_NO_MORE_ITEMS past the last subkey.
    long EnumKey(HKEY key, uint32_t index, char* name, uint32_t* nameChars);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Replaces each %NAME% of text by the environment variable NAME; names that are not set, and
// lone '%' characters, stay as they are.
std::string ExpandEnvironmentStrings(std::string_view text);
