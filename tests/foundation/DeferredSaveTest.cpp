// Saving a file soon after each change: bursts written together, no requester waiting for the
// disk, the file never going back to older contents, failures logged with the file and why.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/DeferredSave.h"
#include "foundation/logging/Logging.h"
#include "tests/support/LogCapture.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kPath = "/home/vintrell/users.pro";

// Polls condition for up to 20 s.
bool Eventually(const std::function<bool()>& condition) {
    for (const auto until = Clock::now() + 20s; Clock::now() < until;
         std::this_thread::sleep_for(2ms))
        if (condition()) return true;
    return condition();
}

// A number that changes, as the users do, and the file that gets it: the file's contents are
// the number in decimal. Every write is recorded; writes can be held at a gate or fail, and
// the contents can be refused (as users that failed to load are).
class FakeData {
public:
    void Change() {
        std::lock_guard lock(m_mutex);
        ++m_version;
    }
    int Version() const {
        std::lock_guard lock(m_mutex);
        return m_version;
    }

    CDeferredSave::TakeContents Take() {
        return [this](std::string& contents, std::string& error) {
            std::lock_guard lock(m_mutex);
            m_takes.push_back(Clock::now());
            if (!m_refusal.empty()) {
                error = m_refusal;
                return false;
            }
            contents = std::to_string(m_version);
            return true;
        };
    }
    CDeferredSave::WriteContents Write() {
        return [this](const std::string& path, const std::string& contents, std::string& error) {
            std::unique_lock lock(m_mutex);
            ++m_writesStarted;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_holdWrites; });
            m_paths.push_back(path);
            if (!m_failure.empty()) {
                error = m_failure;
                return false;
            }
            m_written.push_back(std::stoi(contents));
            return true;
        };
    }

    void HoldWrites(bool hold) {
        std::lock_guard lock(m_mutex);
        m_holdWrites = hold;
        m_changed.notify_all();
    }
    bool WaitForWritesStarted(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_writesStarted >= count; });
    }
    void FailWrites(std::string reason) {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(reason);
    }
    void RefuseContents(std::string reason) {
        std::lock_guard lock(m_mutex);
        m_refusal = std::move(reason);
    }

    // The versions written, in order.
    std::vector<int> Written() const {
        std::lock_guard lock(m_mutex);
        return m_written;
    }
    std::vector<std::string> Paths() const {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }
    std::vector<Clock::time_point> Takes() const {
        std::lock_guard lock(m_mutex);
        return m_takes;
    }
    bool HoldsLatest() const {
        std::lock_guard lock(m_mutex);
        return !m_written.empty() && m_written.back() == m_version;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_version = 0;
    bool m_holdWrites = false;
    int m_writesStarted = 0;
    std::string m_failure;
    std::string m_refusal;
    std::vector<int> m_written;
    std::vector<std::string> m_paths;
    std::vector<Clock::time_point> m_takes;
};

class DeferredSaveTest : public ::testing::Test {
protected:
    // A started save of m_data with the given delays.
    CDeferredSave& Started(std::chrono::milliseconds delay,
                           std::chrono::milliseconds retryDelay = 1h) {
        m_save.emplace("users file", m_data.Take(), m_data.Write(), delay, retryDelay);
        m_save->SetPath(kPath);
        m_save->Start();
        return *m_save;
    }
    void ChangeAndRequest() {
        m_data.Change();
        m_save->Request();
    }

    void TearDown() override {
        m_data.HoldWrites(false);
        m_save.reset();
    }

    FakeData m_data;
    std::optional<CDeferredSave> m_save;
};

}  // namespace

TEST_F(DeferredSaveTest, ABurstIsWrittenTogetherAndNoRequestWaitsForTheDisk) {
    CDeferredSave& save = Started(10ms);
    m_data.HoldWrites(true);
    ChangeAndRequest();
    ASSERT_TRUE(m_data.WaitForWritesStarted(1));
    // A thousand changes while the disk hangs: every request returns at once.
    auto burst = std::async(std::launch::async, [&] {
        for (int i = 0; i < 1000; ++i) ChangeAndRequest();
    });
    ASSERT_EQ(burst.wait_for(20s), std::future_status::ready) << "a request waited for the disk";
    m_data.HoldWrites(false);
    ASSERT_TRUE(Eventually([&] { return m_data.HoldsLatest(); }));
    save.Stop();
    // The first write, then one for all thousand.
    EXPECT_EQ(m_data.Written(), (std::vector<int>{1, 1001}));
    EXPECT_EQ(m_data.Paths(), (std::vector<std::string>{kPath, kPath}));
}

TEST_F(DeferredSaveTest, SavesFollowEachOtherAtLeastTheDelayApart) {
    constexpr auto kDelay = 40ms;
    Started(kDelay);
    const auto began = Clock::now();
    int requests = 0;
    for (; Clock::now() - began < 10 * kDelay; ++requests) {
        ChangeAndRequest();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(Eventually([&] { return m_data.HoldsLatest(); }));
    // Each save waits the delay from the first request after the save before it, so however
    // fast the requests came, the saves are bounded by the time they took, not their number.
    const std::vector<Clock::time_point> takes = m_data.Takes();
    ASSERT_FALSE(takes.empty());
    EXPECT_LE(static_cast<long>(takes.size()), (takes.back() - began) / kDelay + 1)
        << requests << " requests";
    const std::vector<int> written = m_data.Written();
    EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
}

TEST_F(DeferredSaveTest, SaveNowIsTheLastWordAndNothingOlderFollowsIt) {
    CDeferredSave& save = Started(10ms);
    m_data.HoldWrites(true);
    ChangeAndRequest();  // version 1, its write held
    ASSERT_TRUE(m_data.WaitForWritesStarted(1));
    ChangeAndRequest();  // version 2, pending
    auto saveNow = std::async(std::launch::async, [&] {
        std::string error;
        const bool saved = save.SaveNow(error);
        // Whatever ran before, the file holds the version of the call when it returns.
        return saved && m_data.Written().back() == 2;
    });
    m_data.HoldWrites(false);
    ASSERT_EQ(saveNow.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(saveNow.get());
    save.Stop();
    const std::vector<int> written = m_data.Written();
    EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
    EXPECT_EQ(written.front(), 1);
    EXPECT_EQ(written.back(), 2);
}

TEST_F(DeferredSaveTest, AFailedSaveIsLoggedWithTheFileAndTheReasonAndTheNextChangeSavesAll) {
    const struct {
        const char* name;
        std::function<void(FakeData&, const std::string&)> fail;
        std::string reason;
    } cases[] = {
        {"the write fails", &FakeData::FailWrites,
         "Error Saving User file : No space left on device"},
        {"the contents are refused", &FakeData::RefuseContents,
         "the users file could not be loaded"},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.name);
        m_data.FailWrites({});
        m_data.RefuseContents({});
        CDeferredSave& save = Started(10ms);
        LogCapture log(ServerLogger());
        failure.fail(m_data, failure.reason);
        ChangeAndRequest();
        EXPECT_TRUE(Eventually([&] {
            return log.Contains("ERROR Unable to save the users file " + kPath + ": " +
                                failure.reason);
        })) << log.Text();

        // SaveNow tells its caller, who logs it as the stop does.
        std::string error;
        const size_t lines = log.Lines().size();
        EXPECT_FALSE(save.SaveNow(error));
        EXPECT_EQ(error, failure.reason);
        EXPECT_EQ(log.Lines().size(), lines);

        failure.fail(m_data, {});
        ChangeAndRequest();
        EXPECT_TRUE(Eventually([&] { return m_data.HoldsLatest(); }));
        m_save.reset();
    }
}

TEST_F(DeferredSaveTest, AFailedWriteIsTriedAgainOnItsOwnUntilTheDiskTakesIt) {
    Started(10ms, 20ms);
    LogCapture log(ServerLogger());
    m_data.FailWrites("Error Saving User file : No space left on device");
    ChangeAndRequest();
    // The later failures came with no change in between.
    EXPECT_TRUE(Eventually([&] { return m_data.Paths().size() >= 3; }));
    EXPECT_TRUE(m_data.Written().empty());
    // Said once, however often it is tried.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERROR Unable to save the users file " + kPath +
                                                    ": Error Saving User file : No space left on "
                                                    "device"});

    m_data.FailWrites({});
    EXPECT_TRUE(Eventually([&] { return m_data.HoldsLatest(); }));
    EXPECT_TRUE(Eventually([&] {
        return log.Contains("WARN The users file " + kPath +
                            " is saved again; it could not be saved for ");
    })) << log.Text();
    // Once written, nothing more is written until the next change.
    const size_t writes = m_data.Paths().size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_data.Paths().size(), writes);
}

TEST_F(DeferredSaveTest, AChangeAfterAFailedWriteIsWrittenAtItsOwnTimeNotTheRetrysWait) {
    Started(10ms, 1h);
    m_data.FailWrites("No space left on device");
    ChangeAndRequest();
    EXPECT_TRUE(m_data.WaitForWritesStarted(1));
    EXPECT_TRUE(Eventually([&] { return m_data.Paths().size() == 1; }));
    m_data.FailWrites({});
    ChangeAndRequest();
    EXPECT_TRUE(Eventually([&] { return m_data.HoldsLatest(); }));
}

// A stop's save that failed was said by its caller: the end that follows neither writes nor
// says the same contents again. A change after it is written, and said when it fails.
TEST_F(DeferredSaveTest, AStopAfterAFailedSaveNowWritesAndSaysOnlyWhatChangedSince) {
    for (const bool changedSince : {false, true}) {
        SCOPED_TRACE(changedSince ? "changed since" : "nothing changed since");
        CDeferredSave& save = Started(1h, 1h);
        LogCapture log(ServerLogger());
        m_data.FailWrites("No space left on device");
        ChangeAndRequest();
        std::string error;
        EXPECT_FALSE(save.SaveNow(error));
        const size_t writes = m_data.Paths().size();
        if (changedSince) ChangeAndRequest();
        save.Stop();
        EXPECT_EQ(m_data.Paths().size(), writes + (changedSince ? 1 : 0));
        EXPECT_EQ(log.Lines(),
                  changedSince ? std::vector<std::string>{"ERROR Unable to save the users file " +
                                                          kPath + ": No space left on device"}
                               : std::vector<std::string>{});
        m_save.reset();
    }
}

TEST_F(DeferredSaveTest, NothingIsSavedBeforeStartAndStopWritesWhatIsPending) {
    m_save.emplace("users file", m_data.Take(), m_data.Write(), 1h);
    m_save->SetPath(kPath);
    // Before the start the data is not loaded: a save would empty the file.
    ChangeAndRequest();
    m_save->Start();
    m_save->Stop();
    EXPECT_TRUE(m_data.Written().empty());

    m_save->Start();
    ChangeAndRequest();
    m_save->Stop();  // long before the hour is over
    EXPECT_EQ(m_data.Written(), std::vector<int>{2});
    ChangeAndRequest();  // stopped: dropped
    m_save.reset();
    EXPECT_EQ(m_data.Written(), std::vector<int>{2});
}

TEST_F(DeferredSaveTest, SaveThenLoadWritesWhatIsPendingBeforeTheLoadReadsTheFile) {
    CDeferredSave& save = Started(1h);
    ChangeAndRequest();
    std::vector<int> seenByLoad;
    save.SaveThenLoad([&] { seenByLoad = m_data.Written(); });
    EXPECT_EQ(seenByLoad, std::vector<int>{1});
    save.SaveThenLoad([&] { seenByLoad = m_data.Written(); });  // nothing pending
    EXPECT_EQ(seenByLoad, std::vector<int>{1});
}

TEST_F(DeferredSaveTest, SaveNowThenWritesOnTheSaveThreadAndTellsHowItWent) {
    Started(1h);
    const auto saveNowThen = [&] {
        auto outcome = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        std::future<std::pair<bool, std::string>> told = outcome->get_future();
        const std::thread::id caller = std::this_thread::get_id();
        m_save->SaveNowThen([outcome, caller](bool written, const std::string& error) {
            EXPECT_NE(std::this_thread::get_id(), caller) << "the caller never waits";
            outcome->set_value({written, error});
        });
        return told;
    };
    // Held at the disk: the caller goes on, and hears once the write is through.
    m_data.HoldWrites(true);
    m_data.Change();
    std::future<std::pair<bool, std::string>> first = saveNowThen();
    EXPECT_TRUE(m_data.WaitForWritesStarted(1));
    EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
    m_data.HoldWrites(false);
    EXPECT_EQ(first.get(), std::make_pair(true, std::string()));
    EXPECT_TRUE(m_data.HoldsLatest()) << "long before the hour's delay";

    m_data.FailWrites("No space left on device");
    m_data.Change();
    EXPECT_EQ(saveNowThen().get(), std::make_pair(false, std::string("No space left on device")));

    // Without its thread it saves at once on the caller's.
    m_save->Stop();
    m_data.FailWrites({});
    m_data.Change();
    std::promise<bool> inline_;
    m_save->SaveNowThen([&](bool written, const std::string&) { inline_.set_value(written); });
    EXPECT_TRUE(inline_.get_future().get());
    EXPECT_TRUE(m_data.HoldsLatest());
}
