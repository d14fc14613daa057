/*
 * These tests cover RunProgramAndWait, which runs a program with an argument vector and returns
 * its exit status. A recorder script appends each argument it receives as a line of out, so the
 * test can compare the output with what was passed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/ChildProcess.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace {

// A shell script that writes each of its arguments on a line of out, then exits with status.
std::filesystem::path WriteRecorder(const TempDir& temp, int status) {
    const auto script = temp.Path() / "record";
    // "$@" keeps every argument separate, including empty ones, and printf '%s\n' writes each one
    // unchanged.
    WriteFileBytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                               (temp.Path() / "out").string() + "'; done\nexit " +
                               std::to_string(status) + "\n");
    // The script needs execute permission because it is run directly rather than through sh.
    chmod(script.c_str(), 0755);
    return script;
}

}  // namespace

TEST(RunProgramAndWait, ArgumentsArriveAsGivenWithoutAShell) {
    TempDir temp;
    const std::string planted = (temp.Path() / "planted").string();
    // If a shell took part, the command substitution would create planted, the ";" and "*" would
    // be interpreted, and the empty argument would be lost.
    const std::vector<std::string> arguments = {
        "daemon-reload", "two words", "$(touch " + planted + ")", ";", "*", ""};
    auto status = RunProgramAndWait(WriteRecorder(temp, 0), arguments);
    ASSERT_TRUE(status) << status.Error().Describe();
    EXPECT_EQ(status.Value(), 0);
    std::string expected;
    for (const std::string& argument : arguments) expected += argument + "\n";
    EXPECT_EQ(ReadFileBytes(temp.Path() / "out"), expected);
    EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST(RunProgramAndWait, ExitStatusSignalAndMissingProgram) {
    TempDir temp;
    auto failed = RunProgramAndWait(WriteRecorder(temp, 3), {});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed.Value(), 3);

    auto killed = RunProgramAndWait("/bin/sh", {"-c", "kill -TERM $$"});
    ASSERT_TRUE(killed);
    // The shell ends itself with SIGTERM, signal 15, which is reported as 128 + 15 = 143.
    EXPECT_EQ(killed.Value(), 128 + 15);

    auto missing = RunProgramAndWait(temp.Path() / "no-such-program", {});
    // A program that cannot be started gives an error result, not an exit status.
    EXPECT_FALSE(missing);
}
