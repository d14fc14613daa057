/*
 * Tests a line splitter for command input: a receive is handed to Append, then Next is called
 * until it reports NeedMore, and each call yields either one line ending in CRLF or a refusal for
 * a line that is too long. Drain turns a list of chunks into the whole sequence of results, so
 * each table row compares one list with another. The split test checks that results do not depend
 * on where receive boundaries fall. The last test checks that buffered bytes stay bounded while an
 * overlong line is being dropped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/session/CommandLineBuffer.h"

namespace {

using Status = CCommandLineBuffer::Status;

// Every result the buffer gives for the chunks, appended one by one: each line as its text,
// each refused line as "<too long>".
std::vector<std::string> Drain(const std::vector<std::string>& chunks) {
    // A fresh buffer per call, so no bytes or discard state from an earlier case carry into the
    // next.
    CCommandLineBuffer buffer;
    std::vector<std::string> results;
    for (const std::string& chunk : chunks) {
        buffer.Append(chunk);
        std::string line;
        // One chunk can complete several lines, so Next is polled after every Append until
        // NeedMore. A refusal becomes the marker, so it keeps its place among the lines.
        for (Status status; (status = buffer.Next(line)) != Status::NeedMore;)
            results.push_back(status == Status::Line ? line : "<too long>");
    }
    return results;
}

// kMax counts the CRLF: a line of kMax - 2 letters plus "\r\n" is exactly kMax bytes and fits,
// while kMax - 1 letters plus "\r\n" is kMax + 1 bytes and is refused.
const size_t kMax = CCommandLineBuffer::kMaxLineBytes;

struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> expected;
};

}  // namespace

TEST(CommandLineBuffer, CutsLinesAsTheyComplete) {
    const std::string longest(kMax - 2, 'a');
    const std::string tooLong(kMax - 1, 'a');
    const Case cases[] = {
        {"one line", {"NOOP\r\n"}, {"NOOP\r\n"}},
        {"pipelined lines all run in order",
         {"NOOP\r\nSYST\r\nQUIT\r\n"},
         {"NOOP\r\n", "SYST\r\n", "QUIT\r\n"}},
        {"a line split over receives is joined", {"NO", "OP", "\r", "\n"}, {"NOOP\r\n"}},
        {"an incomplete tail waits", {"NOOP\r\nSY"}, {"NOOP\r\n"}},
        {"an empty line is a line", {"\r\n"}, {"\r\n"}},
        {"a bare LF ends nothing", {"NOOP\nSYST\r\n"}, {"NOOP\nSYST\r\n"}},
        {"the longest line fits", {longest + "\r\n"}, {longest + "\r\n"}},
        {"one byte more is refused", {tooLong + "\r\n", "NOOP\r\n"}, {"<too long>", "NOOP\r\n"}},
        {"a long line is dropped up to its end, never run as a tail",
         {std::string(3 * kMax, 'x'), "PASS secret\r\nNOOP\r\n"},
         {"<too long>", "NOOP\r\n"}},
        {"the end of a dropped line may straddle receives",
         {std::string(kMax + 5, 'x') + "\r", "\nNOOP\r\n"},
         {"<too long>", "NOOP\r\n"}},
        {"Telnet interrupt and synch before ABOR go",
         {"\xFF\xF4\xFF\xF2"
          "ABOR\r\n"},
         {"ABOR\r\n"}},
        {"other Telnet bytes stay",
         {"\xFF\xFB"
          "ABOR\r\n"},
         {"\xFF\xFB"
          "ABOR\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Drain(c.chunks), c.expected);
    }
}

TEST(CommandLineBuffer, GivesTheSameLinesWhereverTheBytesAreSplit) {
    const std::string input =
        "USER anonymous\r\nNOOP\r\n" + std::string(kMax, 'z') + "\r\nQUIT\r\n";
    const std::vector<std::string> whole = Drain({input});
    ASSERT_EQ(whole, (std::vector<std::string>{"USER anonymous\r\n", "NOOP\r\n", "<too long>",
                                               "QUIT\r\n"}));
    // Every split from 1 to size - 1 is tried, including splits between CR and LF and inside the
    // run of kMax 'z' bytes. Each must give the same four results as the unsplit input.
    for (size_t split = 1; split < input.size(); ++split) {
        SCOPED_TRACE(split);
        ASSERT_EQ(Drain({input.substr(0, split), input.substr(split)}), whole);
    }
}

TEST(CommandLineBuffer, HoldsNoMoreThanOneLineWhileDiscarding) {
    CCommandLineBuffer buffer;
    std::string line;
    // 100 chunks of 1000 bytes with no CRLF: Next never yields a line, and pending bytes never
    // exceed kMax however many chunks arrive.
    for (int i = 0; i < 100; ++i) {
        buffer.Append(std::string(1000, 'x'));
        EXPECT_EQ(buffer.Next(line), Status::NeedMore);
        EXPECT_LE(buffer.PendingBytes(), kMax);
    }
}
