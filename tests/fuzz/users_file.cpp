// Loading users.pro of any version: an older file is converted first, as the server does when
// it starts. Nothing crashes, the old file is never lost (kept in place when the conversion
// fails, kept as the backup when it succeeds), and what loaded is saved and loaded back
// unchanged.

#include <filesystem>
#include <mutex>
#include <string>

#include "server/users/Profiles.h"
#include "server/users/UsersFileFormat.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/FakeClock.h"

namespace fs = std::filesystem;

namespace {

std::string Describe(const CProfileRecord& user) {
    std::string text = "\"" + user.GetName() + "\" anonymous " +
                       std::to_string(user.IsAnonymous()) + " max " +
                       std::to_string(user.GetMaxLogins()) + " simple " +
                       std::to_string(user.HasSimpleDirectories()) + " disabled " +
                       std::to_string(user.IsDisabled());
    for (const CVirtualDirectory& root : user.GetDirectories())
        text += " [" + root.GetName() + " -> " + root.GetPath() + " " +
                std::to_string(root.GetPermissions()) + "]";
    return text;
}

bool Same(const CProfileRecord& a, const CProfileRecord& b) {
    return Describe(a) == Describe(b) && a.GetPasswordDigest() == b.GetPasswordDigest();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path folder = FuzzHome();
    EmptyFolder(folder);
    const fs::path path = folder / "users.pro";
    const std::string original(InputText(data, size));
    WriteFileBytes(path, original);

    static const FakeClock clock;
    CProfiles users(clock);
    std::lock_guard lock(users.GetLock());
    const auto version = UsersFile::DecodeVersion(original);
    const bool old = version && UsersFile::OldHeaderBytes(*version) != 0;
    // A conversion never loses the users it could not convert.
    if (users.ConvertOldFormat(path.string()) != CProfiles::kSuccess) {
        FUZZ_CHECK(ReadFileBytes(path) == original, "the file changed in a failed conversion");
        return 0;
    }
    if (old) {
        FUZZ_CHECK(BackupBytes(path) == original, "the converted file has no backup holding it");
    }
    if (users.Load(path.string()) != CProfiles::kSuccess) {
        FUZZ_CHECK(!old, "a converted file does not load: " + users.GetLastError());
        return 0;
    }

    const fs::path saved = folder / "saved.pro";
    FUZZ_CHECK(users.Save(saved.string()) == CProfiles::kSuccess, users.GetLastError());
    CProfiles reloaded(clock);
    std::lock_guard reloadedLock(reloaded.GetLock());
    FUZZ_CHECK(reloaded.Load(saved.string()) == CProfiles::kSuccess, reloaded.GetLastError());
    const auto& before = users.GetUsers();
    const auto& after = reloaded.GetUsers();
    FUZZ_CHECK(before.size() == after.size(), std::to_string(before.size()) + " users saved, " +
                                                  std::to_string(after.size()) + " read back");
    for (size_t i = 0; i < before.size(); ++i)
        FUZZ_CHECK(Same(before[i], after[i]),
                   Describe(before[i]) + "\nread back as\n" + Describe(after[i]));
    return 0;
}
