#pragma once
// What the fuzz targets share: quiet logs, a private temporary home, a network of their own,
// files written from inputs, and the check that stops the run when an invariant breaks.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Turns every logger off: the targets run millions of inputs.
void QuietLogs();

// A temporary folder made on first use and removed when the process ends normally.
const std::filesystem::path& FuzzHome();

// Moves the process into a network namespace of its own with only its loopback interface up,
// so that connections the code under test makes reach no other program. Aborts (with the
// reason) when that is not allowed: the targets that need it must not run without it.
void EnterPrivateNetwork();

// Writes bytes to path, replacing it.
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);
// The whole file; "" when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);
// Removes everything inside folder, keeping the folder.
void EmptyFolder(const std::filesystem::path& folder);
// The bytes of the file kept beside path under a longer name ("<name>.<anything>"), as a
// backup or a file set aside; "" when there is none.
std::string BackupBytes(const std::filesystem::path& path);

// The input as text.
inline std::string_view InputText(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Stops the run with a report when an invariant does not hold: the input is kept as a crash.
[[noreturn]] void FuzzFailure(const char* file, int line, const char* condition,
                              const std::string& detail);
#define FUZZ_CHECK(condition, detail)                                            \
    do {                                                                         \
        if (!(condition)) FuzzFailure(__FILE__, __LINE__, #condition, (detail)); \
    } while (false)
