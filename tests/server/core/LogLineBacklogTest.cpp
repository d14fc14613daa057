/*
 * Tests CLogLineBacklog. Add returns true only for the first line after the backlog has been
 * emptied, so one wake-up of the server thread covers a whole batch. Take hands over all queued
 * lines in order and empties the backlog.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/core/LogLineBacklog.h"

namespace {

std::unique_ptr<CLogInfoMsg> Line(const std::string& text) {
    auto line = std::make_unique<CLogInfoMsg>();
    line->SetText(text);
    return line;
}

}  // namespace

TEST(LogLineBacklog, OnlyTheFirstLineOfABatchAsksForTheServerThread) {
    CLogLineBacklog backlog;
    EXPECT_TRUE(backlog.Add(Line("1")));
    EXPECT_FALSE(backlog.Add(Line("2")));
    const auto lines = backlog.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->GetText(), "1");
    EXPECT_EQ(lines[1]->GetText(), "2");
    EXPECT_TRUE(backlog.Take().empty());
    EXPECT_TRUE(backlog.Add(Line("3")));  // a new batch
}

TEST(LogLineBacklog, AFloodKeepsTheNewestLinesUpToTheLimit) {
    CLogLineBacklog backlog;
    const size_t total = CLogLineBacklog::kMaxLines + 10;
    std::thread([&] {
        for (size_t i = 1; i <= total; ++i) backlog.Add(Line(std::to_string(i)));
    }).join();
    const auto lines = backlog.Take();
    ASSERT_EQ(lines.size(), CLogLineBacklog::kMaxLines);
    // With kMaxLines + 10 lines added, the ten oldest, "1" to "10", are dropped, so the first line
    // kept is "11".
    EXPECT_EQ(lines.front()->GetText(), "11");
    EXPECT_EQ(lines.back()->GetText(), std::to_string(total));
}
