// The argument parsers of the session's commands, each fed its edge cases from a table.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "server/session/CommandArguments.h"

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// Runs the test in a time zone two hours east of UTC, and back to the old one after.
class EastOfUtc {
public:
    EastOfUtc() {
        if (const char* zone = std::getenv("TZ")) m_old = zone;
        setenv("TZ", "EAST-2", 1);
        tzset();
    }
    ~EastOfUtc() {
        m_old ? setenv("TZ", m_old->c_str(), 1) : unsetenv("TZ");
        tzset();
    }
    EastOfUtc(const EastOfUtc&) = delete;
    EastOfUtc& operator=(const EastOfUtc&) = delete;

private:
    std::optional<std::string> m_old;
};

// A parser's answer for one input.
template <class T>
struct ParseCase {
    const char* text;
    T expected;
};

// Feeds each case's text to parse and expects its answer.
template <class T, size_t N, class Parse>
void ExpectParsed(const ParseCase<T> (&cases)[N], Parse parse) {
    for (const ParseCase<T>& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text), c.expected);
    }
}

struct EndpointCase {
    const char* arguments;
    EndpointError error;
    const char* address;  // when accepted
    unsigned port;
    bool ipv6;
};

// Feeds each case to parse: an accepted one gives its endpoint, a refused one leaves the
// endpoint as it was.
template <class Parse>
void ExpectEndpoints(Parse parse, const EndpointCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const EndpointCase& c = cases[i];
        SCOPED_TRACE(c.arguments);
        CConnectionEndpoint endpoint{"unchanged", 7, !c.ipv6};
        ASSERT_EQ(parse(c.arguments, endpoint), c.error);
        if (c.error == EndpointError::None) {
            EXPECT_EQ(endpoint.address, c.address);
            EXPECT_EQ(endpoint.port, c.port);
            EXPECT_EQ(endpoint.IPv6, c.ipv6);
        } else {
            EXPECT_EQ(endpoint.address, "unchanged");
            EXPECT_EQ(endpoint.port, 7u);
        }
    }
}

}  // namespace

TEST(CommandArgumentsTest, PortArgumentsAreParsedStrictly) {
    using enum EndpointError;
    const EndpointCase cases[] = {
        {"127,0,0,1,4,1", None, "127.0.0.1", 1025, false},
        {"10,1,2,3,255,255", None, "10.1.2.3", 65535, false},
        {"192,168,1,5,0,21", None, "192.168.1.5", 21, false},
        {"127,0,0,1,0,1", None, "127.0.0.1", 1, false},
        {"127, 0, 0, 1, 4, 1", None, "127.0.0.1", 1025, false},  // blanks around the numbers
        {"127,0,0,1,4,1,9", None, "127.0.0.1", 1025, false},     // a seventh field is ignored
        {"127,0,0,1,4", FieldCount, "", 0, false},               // five fields
        {"", FieldCount, "", 0, false},
        {"127,0,0,1,0,0", Port, "", 0, false},
        {"127,0,0,256,4,1", Number, "", 0, false},  // a byte above 255 never wraps
        {"127,0,0,1,256,1", Number, "", 0, false},  // nor does a port byte (it would give 1)
        {"127,0,0,1,4,-1", Number, "", 0, false},
        {"127,0,0,1,4,1x", Number, "", 0, false},
        {"127,0,0,x,4,1", Number, "", 0, false},
        {"127,0,0,,4,1", Number, "", 0, false},
        {"1270,0,0,1,4,1", Number, "", 0, false},
        {"+1,0,0,1,4,1", Number, "", 0, false},
        {"0x7f,0,0,1,4,1", Number, "", 0, false},
        {"127.0.0.1,4,1", FieldCount, "", 0, false},
        {"00127,0,0,1,4,1", None, "127.0.0.1", 1025, false},  // leading zeros are not octal
        {"000127,0,0,1,4,1", Number, "", 0, false},           // more than five digits
    };
    ExpectEndpoints(ParsePortArguments, cases, std::size(cases));
}

TEST(CommandArgumentsTest, EprtArgumentsAreParsedStrictly) {
    using enum EndpointError;
    const EndpointCase cases[] = {
        {"|1|132.235.1.2|6275|", None, "132.235.1.2", 6275, false},
        {"|2|1080::8:800:200C:417A|5282|", None, "1080::8:800:200c:417a", 5282, true},
        {"|2|::1|65535|", None, "::1", 65535, true},
        {"|1|127.0.0.1|1|", None, "127.0.0.1", 1, false},
        {" |1|127.0.0.1|2000| ", None, "127.0.0.1", 2000, false},
        // The port never wraps: 65561 is not 25.
        {"|1|127.0.0.1|65561|", Port, "", 0, false},
        {"|1|127.0.0.1|65536|", Port, "", 0, false},
        {"|1|127.0.0.1|0|", Port, "", 0, false},
        {"|1|127.0.0.1|-21|", Port, "", 0, false},
        {"|1|127.0.0.1|21x|", Port, "", 0, false},
        {"|1|127.0.0.1| 21|", Port, "", 0, false},
        // Numeric addresses of the stated family only; never a host name.
        {"|1|::1|2000|", Address, "", 0, false},
        {"|2|127.0.0.1|2000|", Address, "", 0, true},
        {"|1|localhost|2000|", Address, "", 0, false},
        {"|1|127.0.0.01|2000|", Address, "", 0, false},
        {"|1|127.1|2000|", Address, "", 0, false},
        {"|1|256.0.0.1|2000|", Address, "", 0, false},
        {"|3|127.0.0.1|2000|", Protocol, "", 0, false},
        {"|x|127.0.0.1|2000|", Protocol, "", 0, false},
        {"|1|127.0.0.1|", FieldCount, "", 0, false},  // two fields
        {"|1||127.0.0.1|2000|", FieldCount, "", 0, false},
        {"1|127.0.0.1|2000|", FieldCount, "", 0, false},
        {"|1|127.0.0.1|2000", FieldCount, "", 0, false},
        {"|1|127.0.0.1|2000|9|", FieldCount, "", 0, false},
        {"!1!127.0.0.1!2000!", FieldCount, "", 0, false},
        {"", FieldCount, "", 0, false},
    };
    ExpectEndpoints(ParseEprtArguments, cases, std::size(cases));
}

TEST(CommandArgumentsTest, RestartOffsetsAreNeverNegativeNorBeyond63Bits) {
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const ParseCase<std::optional<uint64_t>> cases[] = {
        {"0", 0},
        {"1234", 1234},
        {"5000000000", 5000000000},  // beyond 32 bits
        {"  \t42", 42},              // leading blanks and tabs
        {"+7", 7},
        {"-0", 0},
        {"12abc", 12},  // the digits up to the first other character
        {"abc", 0},     // no digits at all
        {"", 0},
        {"9223372036854775807", kMax},
        {"-1", std::nullopt},
        {"9223372036854775808", std::nullopt},   // one past 63 bits
        {"99999999999999999999", std::nullopt},  // past 64 bits: never wraps
    };
    ExpectParsed(cases, ParseRestartOffset);
}

TEST(CommandArgumentsTest, MdtmTakesOnlyAFirstWordOfDigitsAsATimeStamp) {
    const std::string longest(kMaxTimeStampBytes, '1');
    const struct {
        std::string arguments;
        std::string stamp;
        std::string path;
    } cases[] = {
        {"/Data/file.txt", "", "/Data/file.txt"},
        {"20200102030405 /Data/file.txt", "20200102030405", "/Data/file.txt"},
        {"19991231 a b", "19991231", "a b"},  // the rest is the path, blanks kept
        {"/Data/with blank.txt", "", "/Data/with blank.txt"},
        {"2020x0102 file", "", "2020x0102 file"},  // a name with a blank, not a stamp
        {"2020 ", "2020", ""},
        {" file", "", " file"},
        {longest + " file", longest, "file"},
        {longest + "1 file", "", longest + "1 file"},  // too long to be a stamp
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const MdtmArguments parsed = SplitMdtmArguments(c.arguments);
        EXPECT_EQ(parsed.stamp, c.stamp);
        EXPECT_EQ(parsed.path, c.path);
    }
}

TEST(CommandArgumentsTest, TimeStampsAreReadOnlyForDatesThatExist) {
    const struct {
        const char* stamp;
        std::optional<int64_t> utcSeconds;  // read as UTC
    } cases[] = {
        {"20200102030405", 1577934245},
        {"19991231", 946598400},  // a date alone is its midnight
        {"19700101000000", 0},
        {"20240229120000", 1709208000},  // a leap day
        {"20230229120000", std::nullopt},
        {"20201301000000", std::nullopt},  // month 13
        {"20200132000000", std::nullopt},
        {"20200102250000", std::nullopt},  // hour 25
        {"20200102036000", std::nullopt},
        {"2020010203", std::nullopt},  // neither 8 nor 14 digits
        {"2020-01-02", std::nullopt},
        {"", std::nullopt},
        {"+2020010203040", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        const std::optional<int64_t> parsed = ParseTimeStamp(c.stamp, true);
        ASSERT_EQ(parsed.has_value(), c.utcSeconds.has_value());
        if (parsed) {
            EXPECT_EQ(*parsed, *c.utcSeconds * kNsPerSecond);
        }
    }
    EastOfUtc zone;
    EXPECT_EQ(ParseTimeStamp("20200102050405", false), int64_t{1577934245} * kNsPerSecond);
}

TEST(CommandArgumentsTest, TimeStampsAreFormattedToTheSecond) {
    const struct {
        int64_t timeNs;
        const char* utc;
    } cases[] = {
        {0, "19700101000000"},
        {int64_t{1577934245} * kNsPerSecond, "20200102030405"},
        {int64_t{1577934245} * kNsPerSecond + 999'999'999, "20200102030405"},  // cut, not rounded
        {-1, "19691231235959"},  // before 1970: the second it lies in
        {-kNsPerSecond, "19691231235959"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utc);
        EXPECT_EQ(FormatTimeStamp(c.timeNs, true), c.utc);
    }
    EastOfUtc zone;
    EXPECT_EQ(FormatTimeStamp(int64_t{1577934245} * kNsPerSecond, false), "20200102050405");
    EXPECT_EQ(ParseTimeStamp(*FormatTimeStamp(int64_t{1577934245} * kNsPerSecond, false), false),
              int64_t{1577934245} * kNsPerSecond);
}

TEST(CommandArgumentsTest, LeadingIntegersAreReadAsAtoiReadsThem) {
    const ParseCase<std::optional<int>> cases[] = {
        {"9", 9},
        {"-1", -1},
        {"  +5", 5},
        {"7abc", 7},
        {"abc", 0},
        {"", 0},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"2147483648", std::nullopt},  // never wraps to a level deflate takes
        {"99999999999999999999", std::nullopt},
    };
    ExpectParsed(cases, ParseLeadingInteger);
}

TEST(CommandArgumentsTest, PermissionBitsAreThreeOrFourOctalDigitsWithoutSpecialBits) {
    const ParseCase<std::optional<mode_t>> cases[] = {
        {"644", 0644},          {"0755", 0755},          {"000", 0},
        {"777", 0777},          {"0777", 0777},          {"4755", std::nullopt},  // set-user-id
        {"2755", std::nullopt},                                                   // set-group-id
        {"1777", std::nullopt},                                                   // sticky
        {"64", std::nullopt},   {"00644", std::nullopt}, {"648", std::nullopt},
        {"-644", std::nullopt}, {"6 4", std::nullopt},   {"", std::nullopt},
    };
    ExpectParsed(cases, ParsePermissionBits);
}

TEST(CommandArgumentsTest, TextAfterWordsKeepsTheBlanksOfTheRest) {
    // SITE CHMOD's path: the text after "CHMOD" and the mode.
    const ParseCase<const char*> cases[] = {
        {"CHMOD 644 my file.txt", "my file.txt"},
        {"CHMOD 644   spaced  name ", "spaced  name "},
        {"  CHMOD   644 file", "file"},
        {"CHMOD 644", ""},
        {"CHMOD 644 ", ""},
        {"CHMOD", ""},
        {"", ""},
    };
    ExpectParsed(cases, [](const char* text) { return TextAfterWords(text, 2); });
    EXPECT_EQ(TextAfterWords("  all of it", 0), "all of it");
    EXPECT_EQ(TextAfterWords("one two", 1), "two");
}
