// Every reply constant is a complete FTP reply: a three-digit code, then a blank (or a hyphen
// that opens a multi-line reply ended by a line with the same code and a blank), and CR LF at
// the end of every line. The constants are read from the header's text, so a new one is
// checked without being listed here.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "server/session/Replies.h"
#include "tests/support/FileText.h"

namespace {

// The named constants of the header and their texts, with C escapes resolved and the pieces
// of a split literal joined.
std::map<std::string, std::string> ReadReplyConstants(const std::string& header) {
    static const std::regex constant(
        R"re(inline constexpr char (k\w+)\[\] =\s*((?:"(?:[^"\\]|\\.)*"\s*)+);)re");
    static const std::regex piece(R"re("((?:[^"\\]|\\.)*)")re");
    std::map<std::string, std::string> replies;
    for (std::sregex_iterator it(header.begin(), header.end(), constant), end; it != end; ++it) {
        std::string text;
        const std::string literal = (*it)[2];
        for (std::sregex_iterator p(literal.begin(), literal.end(), piece); p != end; ++p) {
            const std::string escaped = (*p)[1];
            for (size_t i = 0; i < escaped.size(); ++i) {
                if (escaped[i] != '\\' || i + 1 == escaped.size()) {
                    text += escaped[i];
                    continue;
                }
                const char next = escaped[++i];
                text += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
            }
        }
        replies[(*it)[1]] = text;
    }
    return replies;
}

// Empty when text is a complete reply, else what is wrong with it.
std::string ReplyFault(const std::string& text) {
    if (text.size() < 6 || text.substr(text.size() - 2) != "\r\n") return "no CR LF at the end";
    if (!std::regex_match(text.substr(0, 4), std::regex("[0-9]{3}[ -]"))) return "no code";
    const std::string code = text.substr(0, 3);
    size_t start = 0;
    std::string last;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) return "a line without CR LF";
        last = text.substr(start, end - start);
        if (last.find_first_of("\r\n") != std::string::npos) return "a bare CR or LF";
        start = end + 2;
    }
    if (text[3] == '-' && last.rfind(code + " ", 0) != 0) return "no closing line";
    return "";
}

}  // namespace

TEST(Replies, EveryConstantIsACompleteReply) {
    const auto replies = ReadReplyConstants(
        ReadFileBytes(std::filesystem::path(VINTRELL_SOURCE_DIR) / "server/session/Replies.h"));
    ASSERT_GT(replies.size(), 50u) << "the header's constants were not found";
    for (const auto& [name, text] : replies) {
        // FEAT's start, middle and end are pieces of one reply, checked as that reply below.
        if (name.rfind("kFeatures", 0) == 0) continue;
        EXPECT_EQ(ReplyFault(text), "") << name;
    }
    EXPECT_EQ(ReplyFault(std::string(Reply::kFeaturesStart) + Reply::kFeaturesEnd), "");
    EXPECT_EQ(
        ReplyFault(std::string(Reply::kFeaturesStart) + Reply::kFeaturesAuth + Reply::kFeaturesEnd),
        "");
}

TEST(Replies, TheCheckFindsEachFault) {
    const std::pair<const char*, const char*> cases[] = {
        {"200 Ok\r\n", ""},
        {"211-Start\r\n more\r\n211 End\r\n", ""},
        {"200 Ok", "no CR LF at the end"},
        {"200 Ok\n", "no CR LF at the end"},
        {"Ok then\r\n", "no code"},
        {"20 Ok\r\n", "no code"},
        {"200 Ok\nforged\r\n", "a bare CR or LF"},
        {"211-Start\r\n more\r\n", "no closing line"},
    };
    for (const auto& [text, fault] : cases) EXPECT_EQ(ReplyFault(text), fault) << text;
}
