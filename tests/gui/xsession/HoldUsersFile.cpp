// Loaded into the program with LD_PRELOAD by test_stop_during_wait.py: holds back one write of
// the users file as a slow disk would, so that the test can stop the program while the window
// waits for it. The rename that puts the first users.pro written after the file
// $VINTRELL_HOLD_FOLDER/arm exists in place makes $VINTRELL_HOLD_FOLDER/held and waits until
// $VINTRELL_HOLD_FOLDER/release exists (at most two minutes); then it renames, or fails with EIO
// when that file says "fail" (the disk failed the write). Every other rename is the C
// library's.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr char kTarget[] = "/users.pro";
constexpr int kMaxHeldSeconds = 120;

std::atomic<bool> g_heldOnce{false};

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool IsUsersFile(const char* path) {
    const size_t length = std::strlen(path);
    const size_t target = sizeof kTarget - 1;
    return length >= target && std::strcmp(path + length - target, kTarget) == 0;
}

// Holds the caller until the test releases it; false when the test wants the write to fail.
bool HoldUntilReleased(const std::string& folder) {
    const int held = open((folder + "/held").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (held >= 0) close(held);
    for (int waited = 0; !Exists(folder + "/release") && waited < kMaxHeldSeconds * 100; ++waited)
        usleep(10000);
    std::string word;
    std::ifstream(folder + "/release") >> word;
    return word != "fail";
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const char* folder = std::getenv("VINTRELL_HOLD_FOLDER");
    if (folder && to && IsUsersFile(to) && Exists(std::string(folder) + "/arm") &&
        !g_heldOnce.exchange(true) && !HoldUntilReleased(folder)) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}
