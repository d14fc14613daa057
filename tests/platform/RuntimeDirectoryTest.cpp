/*
 * Tests ProvideRuntimeDirectory, which supplies a private per-user folder when XDG_RUNTIME_DIR is
 * unset and leaves a set variable alone. It prefers a folder named by the effective uid under the
 * given session root, otherwise runtime-<user> under TMPDIR, and it sets the variable to the
 * folder it picks. ScopedEnvironment gives every case a controlled environment and restores it
 * afterwards. The cases check narrowing to 0700 and the refusal of a symlink or of another user's
 * folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/RuntimeDirectory.h"
#include "platform/SystemAccounts.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Sets or unsets an environment variable for the test's time.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : m_name(name) {
        // The old value is saved before any change so that the destructor can restore it; a null
        // value unsets the variable.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // Copying is deleted so that each saved value is restored exactly once.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object, as the string literals used
    // here do.
    const char* m_name;
    std::optional<std::string> m_old;
};

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    // 07777 keeps the setuid, setgid and sticky bits, so any of them would break the 0700 check.
    // lstat does not follow a link, and a missing path gives 0.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::string RuntimeVariable() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    return value ? value : "(unset)";
}

}  // namespace

TEST(RuntimeDirectory, AnUnsetVariableGetsAPrivateFolderOfOurOwn) {
    enum class Prepare { Nothing, SessionFolder, OpenSessionFolder, OpenFallback, LinkedFallback };
    struct Case {
        const char* what;
        Prepare prepare;
        bool session;  // the session folder is chosen, else the fallback (when any)
        bool chosen;
    } cases[] = {
        {"no session folder: the fallback is made", Prepare::Nothing, false, true},
        {"the session manager's folder", Prepare::SessionFolder, true, true},
        {"a session folder others may enter is tightened", Prepare::OpenSessionFolder, true, true},
        {"a fallback others may enter is tightened", Prepare::OpenFallback, false, true},
        {"a link in place of the fallback is not followed", Prepare::LinkedFallback, false, false},
    };
    Result<std::string> name = HostUserNameOf(::geteuid());
    // When no user name is found, the uid in decimal stands in, the same way the expected fallback
    // name is built.
    const std::string user = name ? name.Value() : std::to_string(::geteuid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const fs::path sessionRoot = temp.Path() / "run-user";
        const fs::path session = sessionRoot / std::to_string(::geteuid());
        const fs::path tmp = temp.Path() / "tmp";
        const fs::path fallback = tmp / ("runtime-" + user);
        fs::create_directories(sessionRoot);
        fs::create_directories(tmp);
        // Both variables return to their former state at the end of each iteration, in reverse
        // order of construction.
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", nullptr);
        ScopedEnvironment tmpdir("TMPDIR", tmp.c_str());
        switch (c.prepare) {
            case Prepare::Nothing: break;
            case Prepare::SessionFolder: ::mkdir(session.c_str(), 0700); break;
            case Prepare::OpenSessionFolder:
                ::mkdir(session.c_str(), 0700);
                ::chmod(session.c_str(), 0755);
                break;
            case Prepare::OpenFallback:
                ::mkdir(fallback.c_str(), 0700);
                ::chmod(fallback.c_str(), 0777);
                break;
            case Prepare::LinkedFallback:
                fs::create_directory(temp.Path() / "elsewhere");
                fs::create_directory_symlink(temp.Path() / "elsewhere", fallback);
                break;
        }

        const fs::path provided = ProvideRuntimeDirectory(sessionRoot);
        if (!c.chosen) {
            // A link where the fallback should be yields an empty path, leaves the variable unset
            // and leaves the link untouched.
            EXPECT_TRUE(provided.empty()) << provided;
            EXPECT_EQ(RuntimeVariable(), "(unset)");
            EXPECT_TRUE(fs::is_symlink(fallback));
            continue;
        }
        const fs::path expected = c.session ? session : fallback;
        EXPECT_EQ(provided, expected);
        EXPECT_EQ(RuntimeVariable(), expected.string());
        // symlink_status makes sure the chosen path is a real folder and not a link to one.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(expected)));
        EXPECT_EQ(ModeOf(expected), 0700u);
    }
}

TEST(RuntimeDirectory, ASetVariableAndAFolderOfAnotherUserAreLeftAlone) {
    TempDir temp;
    const fs::path tmp = temp.Path() / "tmp";
    fs::create_directories(tmp);
    {
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/somewhere/else");
        ScopedEnvironment tmpdir("TMPDIR", tmp.c_str());
        // A set variable is returned as it is, and nothing is created under TMPDIR.
        EXPECT_EQ(ProvideRuntimeDirectory(temp.Path()), "/somewhere/else");
        EXPECT_EQ(RuntimeVariable(), "/somewhere/else");
        EXPECT_TRUE(fs::is_empty(tmp));
    }
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    // Another user's folder where ours would be: someone may be waiting to read our sockets.
    Result<std::string> name = HostUserNameOf(0);
    const fs::path fallback = tmp / ("runtime-" + (name ? name.Value() : "0"));
    ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
    // The folder now belongs to another uid, so it must be refused although its name and mode
    // match.
    ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnvironment tmpdir("TMPDIR", tmp.c_str());
    // The session root does not exist and the fallback belongs to someone else, so nothing is
    // provided.
    EXPECT_TRUE(ProvideRuntimeDirectory(temp.Path() / "no-sessions").empty());
    EXPECT_EQ(RuntimeVariable(), "(unset)");
}
