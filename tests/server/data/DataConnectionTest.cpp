/*
 * Drives a CDataConnection over loopback, with the test acting as the client. It covers passive
 * accepts that filter peers by address, active connects from the data source port, downloads in
 * blocks, with sendfile or in MODE Z, plain and compressed uploads, cancellation, a file size
 * limit and TLS. OpenPassive opens each connection. Download or Upload then opens the file and
 * hands the transfer to Run, which runs it on a thread of its own and closes the connection when
 * it returns, so the client's reads end. The test works the client end meanwhile and reads the
 * recorded reports only after the transfer's future is ready. Efficient transfers are a
 * process-wide switch, set per case and turned off again in TearDown.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ExternalLib.h"
#include "foundation/FileWrapper.h"
#include "foundation/logging/Logging.h"
#include "foundation/net/TlsContext.h"
#include "platform/Socket.h"
#include "platform/StopToken.h"
#include "server/data/DataConnection.h"
#include "tests/support/DataTestSupport.h"
#include "tests/support/FileText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsTestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Numbered rows make the bytes at each position differ, so a transfer from a wrong offset cannot
// compare equal. The text grows past size and is cut back: TextOf(20) is the 18-byte row "row 0 of
// the file\n" followed by "ro", and TextOf(0) is empty.
std::string TextOf(size_t size) {
    std::string text;
    while (text.size() < size) text += "row " + std::to_string(text.size()) + " of the file\n";
    text.resize(size);
    return text;
}

// What a data connection reports, kept in order. The transfer's thread reports; the test reads
// once the transfer's future is ready.
class RecordingReporter : public CTransferReporter {
public:
    // Records one TransferStarted call. The tests expect totalBytes to be the file's full size for
    // downloads and the restart offset for uploads.
    struct Start {
        std::string path;
        uint64_t offsetBytes = 0;
        uint64_t totalBytes = 0;
        bool upload = false;
    };
    // Records one CountStatistic call: the kind of outcome and the bytes it counts.
    struct Count {
        Statistic kind;
        uint64_t amountBytes;
    };

    void TransferStarted(const std::string& path, uint64_t offsetBytes, uint64_t totalBytes,
                         bool upload) override {
        starts.push_back({path, offsetBytes, totalBytes, upload});
    }
    void TransferProgress(uint64_t positionBytes) override { positions.push_back(positionBytes); }
    // Taking the number of progress reports at the end lets a test see whether any report came
    // after it, because reportsBeforeEnd then falls short of positions.size().
    void TransferEnded() override {
        ++ends;
        reportsBeforeEnd = positions.size();
    }
    void CountStatistic(Statistic kind, uint64_t amountBytes) override {
        counts.push_back({kind, amountBytes});
    }

    // The fixture's single reporter serves every case of a loop, so each case clears it first.
    void Clear() {
        starts.clear();
        positions.clear();
        ends = 0;
        reportsBeforeEnd = 0;
        counts.clear();
    }

    std::vector<Start> starts;
    std::vector<uint64_t> positions;
    int ends = 0;
    size_t reportsBeforeEnd = 0;  // progress reports made before the end was
    std::vector<Count> counts;
};

// A data connection on loopback; the test is the client.
class DataConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As the program does at its start: sendfile and TLS writes to a peer that is gone
        // would otherwise raise SIGPIPE.
        IgnoreSigPipe();
        // Stream mode at compression level 8 is the default; tests that need another mode or other
        // block sizes set their own context.
        m_data.SetContext(Context(TransferMode::Stream, 8));
    }

    // Efficient transfers are switched on through static calls, so a test that turned them on
    // would otherwise leave them on for the next test.
    void TearDown() override { CExternalLib::CleanupTransmitFile(); }

    // The stop points at the fixture's token unless a test replaces it. touchActivity runs on the
    // transfer's thread, which is why the counter is atomic.
    CTransferContext Context(TransferMode mode, int level) {
        CTransferContext context;
        context.mode = mode;
        context.modeZLevel = level;
        context.stop = &m_stop;
        context.touchActivity = [this] { ++m_touches; };
        return context;
    }

    // A passive listener on 127.0.0.1.
    uint16_t Listen(CBlockingSocket& listener) {
        // Port 0 lets the system choose a free port, which is then read back from the bound
        // socket.
        EXPECT_TRUE(listener.CreateSocket(0, "127.0.0.1"));
        EXPECT_TRUE(listener.Listen(5));
        return SocketAddress::LocalOf(listener.GetHandle()).Value().Port();
    }

    // Opens the data connection passively; returns the client's end.
    UniqueFd OpenPassive() {
        // The client connects from another thread because AcceptFrom blocks on this one. The
        // listener closes on return, while the accepted connection stays in m_data.
        CBlockingSocket listener;
        const uint16_t port = Listen(listener);
        auto client =
            std::async(std::launch::async, [port] { return ConnectFrom("127.0.0.1", port); });
        EXPECT_TRUE(m_data.AcceptFrom(listener, "127.0.0.1", false, Deadline::In(20s)));
        return client.get();
    }

    // Runs transfer on a thread of its own and then ends the connection as the session does.
    std::future<TransferResult> Run(const std::function<TransferResult()>& transfer) {
        // The transfer is copied into the task so it outlives the caller's argument. Only a
        // complete transfer shuts the write side first, so the client sees an orderly end. Close
        // runs for every result, so a client reading to the end always stops.
        return std::async(std::launch::async, [this, transfer] {
            const TransferResult result = transfer();
            if (result == TransferResult::Complete) m_data.ShutDown(SHUT_WR);
            m_data.Close();
            return result;
        });
    }

    fs::path Write(const std::string& name, const std::string& bytes) {
        fs::path path = m_folder.Path() / name;
        WriteFileBytes(path, bytes);
        return path;
    }

    std::future<TransferResult> Download(const fs::path& path, uint64_t offset,
                                         bool efficient = false) {
        // The file is shared with the task so it stays open until the transfer on the other thread
        // is done. It is opened here, before the task starts.
        auto file = std::make_shared<CFileWrapper>();
        EXPECT_TRUE(OpenTransferFileIn(path.parent_path(), path.filename().string(),
                                       FileOpenMode::Download, *file));
        return Run([this, file, path, offset, efficient] {
            // When efficient is set, SendDownload is used, which the sendfile cases exercise;
            // otherwise SendFile sends the file in blocks.
            return efficient ? m_data.SendDownload(*file, path.string(), offset)
                             : m_data.SendFile(*file, path.string(), offset);
        });
    }

    std::future<TransferResult> Upload(const fs::path& path, uint64_t offset) {
        auto file = std::make_shared<CFileWrapper>();
        // A zero offset opens the file in Upload mode and any other offset in UploadKeeping. The
        // upload cases show that the first mode ends with an existing file emptied, while a
        // restart keeps the bytes before the offset.
        EXPECT_TRUE(OpenTransferFileIn(
            path.parent_path(), path.filename().string(),
            offset == 0 ? FileOpenMode::Upload : FileOpenMode::UploadKeeping, *file));
        return Run(
            [this, file, path, offset] { return m_data.StoreFile(*file, path.string(), offset); });
    }

    void ExpectStatistic(Statistic kind, uint64_t amountBytes) {
        // Exactly one statistic per transfer, of the given kind and amount.
        ASSERT_EQ(m_reports.counts.size(), 1u);
        EXPECT_EQ(m_reports.counts[0].kind, kind);
        EXPECT_EQ(m_reports.counts[0].amountBytes, amountBytes);
    }

    RecordingReporter m_reports;
    TempDir m_folder;
    StopToken m_stop;
    std::atomic<int> m_touches{0};
    // Declared last, so it is destroyed first, before the reporter, the stop token and the counter
    // that it and its context refer to.
    CDataConnection m_data{m_reports};
};

}  // namespace

TEST_F(DataConnectionTest, PassiveAcceptTakesOnlyTheClient) {
    LogCapture log(UserLogger());
    for (bool allowOthers : {false, true}) {
        SCOPED_TRACE(allowOthers ? "server-to-server allowed" : "server-to-server denied");
        CBlockingSocket listener;
        const uint16_t port = Listen(listener);
        // A third party is first in the queue; the client follows once it has been dealt with.
        UniqueFd thirdParty = ConnectFrom("127.0.0.2", port);
        // Waiting for the refusal before connecting fixes the queue order, so the third party is
        // always met first.
        auto client = std::async(std::launch::async, [&] {
            if (!allowOthers) {
                EXPECT_TRUE(SeesEnd(thirdParty.Get()));
            }
            return ConnectFrom("127.0.0.1", port);
        });
        ASSERT_TRUE(m_data.AcceptFrom(listener, "127.0.0.1", allowOthers, Deadline::In(20s)));
        CIPAddress peer;
        ASSERT_TRUE(m_data.GetPeerName(peer));
        EXPECT_EQ(peer.ToString(), allowOthers ? "127.0.0.2" : "127.0.0.1");
        // Holding the client's end keeps its socket open until after Close.
        UniqueFd clientEnd = client.get();
        m_data.Close();
    }
    EXPECT_EQ(log.Text().find("Refused a data connection from 127.0.0.2"),
              log.Text().rfind("Refused a data connection from 127.0.0.2"));
    EXPECT_TRUE(log.Contains("Refused a data connection from 127.0.0.2"));
}

// The 300 ms deadline ends a wait in which only a refused peer arrives. With the stop set, even a
// wait with no deadline returns false, and nothing is left connected.
TEST_F(DataConnectionTest, PassiveAcceptEndsAtTheDeadlineOrTheStop) {
    CBlockingSocket listener;
    const uint16_t port = Listen(listener);
    // Only third parties come: the wait ends at its deadline, not at the first peer.
    UniqueFd thirdParty = ConnectFrom("127.0.0.2", port);
    EXPECT_FALSE(m_data.AcceptFrom(listener, "127.0.0.1", false, Deadline::In(300ms)));
    EXPECT_TRUE(SeesEnd(thirdParty.Get()));
    m_stop.Set();
    EXPECT_FALSE(m_data.AcceptFrom(listener, "127.0.0.1", false, Deadline::Never()));
    EXPECT_FALSE(m_data.IsConnected());
}

// Opens two connections at once from two data connections to two loopback listeners. The source
// port itself is checked only when running as root.
TEST_F(DataConnectionTest, ActiveConnectionsComeFromPort20) {
    uint16_t firstPort = 0, secondPort = 0;
    UniqueFd first = ListenOnLoopback(firstPort), second = ListenOnLoopback(secondPort);
    // Two sessions may connect from port 20 at once.
    RecordingReporter otherReports;
    CDataConnection other(otherReports);
    ASSERT_TRUE(m_data.ConnectTo({"127.0.0.1", firstPort, false}, "127.0.0.1", Deadline::In(20s)));
    ASSERT_TRUE(other.ConnectTo({"127.0.0.1", secondPort, false}, "127.0.0.1", Deadline::In(20s)));
    std::vector<UniqueFd> clients;
    for (int listener : {first.Get(), second.Get()}) {
        SocketAddress peer;
        auto accepted = AcceptWithin(listener, &peer, nullptr, Deadline::In(20s));
        ASSERT_TRUE(accepted);
        EXPECT_EQ(peer.AddressText(), "127.0.0.1");
        // Binding port 20 needs privileges; without them any port serves.
        if (geteuid() == 0) {
            EXPECT_EQ(peer.Port(), CDataConnection::kActiveSourcePort);
        }
        clients.push_back(std::move(accepted).Value());
    }
    // We end the first connection, so it lingers on our side (TIME_WAIT); the same client port
    // must still be reached at once.
    m_data.ShutDown(SHUT_WR);
    // Waiting for the client to see the end before closing makes sure this side closes first.
    EXPECT_TRUE(SeesEnd(clients[0].Get()));
    m_data.Close();
    clients[0].Reset();
    ASSERT_TRUE(m_data.ConnectTo({"127.0.0.1", firstPort, false}, "127.0.0.1", Deadline::In(20s)));
    EXPECT_TRUE(AcceptOne(first.Get()).IsValid());
}

TEST_F(DataConnectionTest, ActiveConnectFailuresAreReported) {
    LogCapture log(UserLogger());
    uint16_t port = 0;
    // The returned UniqueFd is a temporary, destroyed at the end of this statement, so the port it
    // held refuses the connection.
    ListenOnLoopback(port);  // closed again at once: nobody listens on the port
    EXPECT_FALSE(m_data.ConnectTo({"127.0.0.1", port, false}, "127.0.0.1", Deadline::In(20s)));
    EXPECT_TRUE(log.Contains("Unable to connect : "));
    // Numeric addresses only: a name is never resolved.
    EXPECT_FALSE(m_data.ConnectTo({"localhost", port, false}, "127.0.0.1", Deadline::In(20s)));
    EXPECT_FALSE(m_data.IsConnected());
    // A client on our own address with the default data port: from port 20 to port 20 the
    // socket would connect to itself.
    EXPECT_FALSE(m_data.ConnectTo({"127.0.0.1", CDataConnection::kActiveSourcePort, false},
                                  "127.0.0.1", Deadline::In(20s)));
    EXPECT_FALSE(m_data.IsConnected());
}

// Each case writes a fresh file, opens a new connection and checks the bytes, the start report,
// the single end, the statistic and the progress positions. Worked case, restart past the end:
// offset 500 of a 100-byte file gives min(500, 100) = 100, so nothing is sent and the statistic
// counts 0 bytes. The start report still carries offset 500 and total 100.
TEST_F(DataConnectionTest, DownloadsSendTheFileFromTheOffset) {
    struct Case {
        const char* name;
        size_t size;
        uint64_t offset;
        TransferMode mode;
        bool efficient;  // sendfile while efficient transfers are on
        int level = 8;
    };
    const TransferMode S = TransferMode::Stream, Z = TransferMode::Z;
    const Case cases[] = {
        {"an empty file", 0, 0, S, false},
        {"an empty file, sendfile", 0, 0, S, true},
        {"an empty file in MODE Z: an empty complete stream", 0, 0, Z, false},
        {"one byte", 1, 0, S, false},
        {"one byte, sendfile", 1, 0, S, true},
        {"one byte in MODE Z", 1, 0, Z, true},
        {"restart inside the file", 100000, 40000, S, false},
        {"restart inside the file, sendfile", 100000, 40000, S, true},
        {"restart at the end", 100, 100, S, false},
        {"restart past the end, sendfile", 100, 500, S, true},
        {"blocks in MODE Z", 300000, 0, Z, false},
        {"MODE Z from an offset, level 1", 300000, 1000, Z, false, 1},
        {"MODE Z, level 0", 70000, 0, Z, false, 0},
        {"10 MiB, sendfile", 10 << 20, 0, S, true},
        {"10 MiB, blocks", 10 << 20, 0, S, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_reports.Clear();
        // The efficient-transfer switch is process-wide, so it is set or cleared anew for each
        // case.
        if (c.efficient)
            CExternalLib::InitializeTransmitFile();
        else
            CExternalLib::CleanupTransmitFile();
        m_data.SetContext(Context(c.mode, c.level));
        const std::string content = TextOf(c.size);
        const fs::path path = Write("download.txt", content);
        UniqueFd client = OpenPassive();
        auto transfer = Download(path, c.offset, c.efficient);
        // Reading to the end before waiting on the future keeps the sender from blocking on a full
        // socket buffer. The end comes when Run closes the connection.
        std::string received = ReadToEnd(client.Get());
        EXPECT_EQ(transfer.get(), TransferResult::Complete);

        const std::string expected = content.substr(std::min<size_t>(c.offset, c.size));
        // MODE Z sends one zlib stream, which must inflate to the expected bytes and be complete,
        // even for an empty file.
        if (c.mode == Z) {
            bool complete = false;
            received = ZlibInflate(received, &complete);
            EXPECT_TRUE(complete);
        }
        ASSERT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected);

        ASSERT_EQ(m_reports.starts.size(), 1u);
        EXPECT_EQ(m_reports.starts[0].path, path.string());
        EXPECT_EQ(m_reports.starts[0].offsetBytes, c.offset);
        // The total is the whole file, not what remains after the offset.
        EXPECT_EQ(m_reports.starts[0].totalBytes, c.size);
        EXPECT_FALSE(m_reports.starts[0].upload);
        EXPECT_EQ(m_reports.ends, 1);
        // The amount is what was sent: the restart offset was never sent.
        ExpectStatistic(kFilesDownloaded, expected.size());
        // Positions must rise strictly from the offset and never pass the file's size.
        uint64_t last = c.offset;
        for (uint64_t position : m_reports.positions) {
            EXPECT_GT(position, last);
            EXPECT_LE(position, c.size);
            last = position;
        }
        // At most one progress report a second; the first comes after the first block.
        if (expected.size() < CDataConnection::kDefaultBlockBytes) {
            EXPECT_LE(m_reports.positions.size(), 1u);
        }
    }
}

// The window adds up the reports into the server's totals and rates: the first block is
// reported even when it leaves in the millisecond of the start, and the position reached is
// reported before the end, however short the transfer.
TEST_F(DataConnectionTest, EveryByteMovedIsReportedBeforeTheEnd) {
    // Each case checks the first and last progress positions and that every report came before the
    // end. For "10 MiB from an offset, blocks" the first report is 5000 + kBlock, the end of the
    // first block after the offset. For sendfile only a range is checked.
    struct Case {
        const char* name;
        size_t size;
        uint64_t offset;
        TransferMode mode;
        bool efficient;
        // Of the first report: the first block's end; none for sendfile, whose first call
        // sends what the socket takes.
        std::optional<uint64_t> firstPosition;
    };
    const TransferMode S = TransferMode::Stream, Z = TransferMode::Z;
    constexpr uint64_t kBlock = CDataConnection::kDefaultBlockBytes;
    const Case cases[] = {
        {"one block", 1000, 0, S, false, 1000},
        {"one piece, sendfile", 1000, 0, S, true, 1000},
        {"one block in MODE Z", 1000, 0, Z, false, 1000},
        {"1 MiB in blocks", 1 << 20, 0, S, false, kBlock},
        {"1 MiB, sendfile", 1 << 20, 0, S, true, std::nullopt},
        {"1 MiB in MODE Z", 1 << 20, 0, Z, false, kBlock},
        {"10 MiB from an offset, sendfile", 10 << 20, 5000, S, true, std::nullopt},
        {"10 MiB from an offset, blocks", 10 << 20, 5000, S, false, 5000 + kBlock},
        {"past one call's most, sendfile", CDataConnection::kSendFilePieceBytes + 1000, 0, S, true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_reports.Clear();
        if (c.efficient)
            CExternalLib::InitializeTransmitFile();
        else
            CExternalLib::CleanupTransmitFile();
        m_data.SetContext(Context(c.mode, 8));
        const fs::path path = Write("download.bin", TextOf(c.size));
        UniqueFd client = OpenPassive();
        auto transfer = Download(path, c.offset, c.efficient);
        ReadToEnd(client.Get());
        ASSERT_EQ(transfer.get(), TransferResult::Complete);
        // At least one report must come, even for a 1000-byte file that leaves in the same
        // millisecond as the start.
        ASSERT_FALSE(m_reports.positions.empty());
        if (c.firstPosition) {
            EXPECT_EQ(m_reports.positions.front(), *c.firstPosition);
        } else {
            EXPECT_GT(m_reports.positions.front(), c.offset);
            EXPECT_LE(m_reports.positions.front(), c.size);
        }
        // The last report is the full file size. positions.size() must equal the count taken at
        // the end, so nothing was reported after TransferEnded.
        EXPECT_EQ(m_reports.positions.back(), c.size);
        EXPECT_EQ(m_reports.reportsBeforeEnd, m_reports.positions.size());
    }

    // An upload, from an offset: its last report is the file's end.
    m_reports.Clear();
    m_data.SetContext(Context(TransferMode::Stream, 8));
    const fs::path path = Write("upload.bin", std::string(100, 'o'));
    UniqueFd client = OpenPassive();
    // Worked numbers: 100 bytes exist, the restart offset is 100, and 3 << 20 = 3145728 bytes are
    // sent, so the last report must be 3145828.
    auto upload = Upload(path, 100);
    const std::string sent = TextOf(3 << 20);
    ASSERT_TRUE(SendBytes(client.Get(), sent));
    // The client shuts its write side to end the upload, then waits for the server's end, which
    // Run's Close produces.
    ShutdownSocket(client.Get(), SHUT_WR);
    EXPECT_TRUE(SeesEnd(client.Get()));
    ASSERT_EQ(upload.get(), TransferResult::Complete);
    ASSERT_FALSE(m_reports.positions.empty());
    EXPECT_EQ(m_reports.positions.back(), 100 + sent.size());
    EXPECT_EQ(m_reports.reportsBeforeEnd, m_reports.positions.size());

    // A download the client leaves: what was sent is reported, as its statistic counts it.
    for (bool efficient : {false, true}) {
        SCOPED_TRACE(efficient ? "a download cut off, sendfile" : "a download cut off, blocks");
        m_reports.Clear();
        // The void cast gives both branches of the conditional the same type, as the language
        // requires when the other branch is a void call.
        efficient ? (void)CExternalLib::InitializeTransmitFile()
                  : CExternalLib::CleanupTransmitFile();
        const fs::path big = Write("big.bin", TextOf(20 << 20));
        UniqueFd leaving = OpenPassive();
        auto transfer = Download(big, 0, efficient);
        // The client takes 300000 bytes, so the download is under way, then resets the connection
        // while most of the 20 MiB file is still unsent.
        std::string some(300000, '\0');
        size_t got = 0;
        while (got < some.size()) {
            auto read = ReceiveSome(leaving.Get(), some.data() + got, some.size() - got, nullptr,
                                    Deadline::In(20s));
            ASSERT_TRUE(read && read.Value() > 0);
            got += read.Value();
        }
        ResetConnection(leaving);
        EXPECT_EQ(transfer.get(), TransferResult::ConnectionLost);
        ASSERT_EQ(m_reports.counts.size(), 1u);
        ASSERT_FALSE(m_reports.positions.empty());
        // The last reported position equals the amount the statistic counts, so totals built from
        // progress reports agree with the statistic.
        EXPECT_EQ(m_reports.positions.back(), m_reports.counts[0].amountBytes);
        EXPECT_EQ(m_reports.reportsBeforeEnd, m_reports.positions.size());
    }
}

// Ten downloaded blocks give at least ten touches. For the upload, each 1000-byte piece is sent
// only after the file has grown by it. Each piece therefore arrives in a receive of its own, and
// five pieces give at least five touches.
TEST_F(DataConnectionTest, EveryBlockRefreshesTheActivityTime) {
    const fs::path path = Write("download.txt", TextOf(10 * CDataConnection::kDefaultBlockBytes));
    UniqueFd client = OpenPassive();
    auto transfer = Download(path, 0);
    ReadToEnd(client.Get());
    EXPECT_EQ(transfer.get(), TransferResult::Complete);
    EXPECT_GE(m_touches.load(), 10);

    m_touches = 0;
    // Assigning a new connection closes the previous client end.
    client = OpenPassive();
    auto upload = Upload(m_folder.Path() / "upload.bin", 0);
    const std::string piece(1000, 'u');
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(SendBytes(client.Get(), piece));
        // The next piece goes only once this one was received: one receive each.
        while (fs::file_size(m_folder.Path() / "upload.bin") < (i + 1) * piece.size())
            std::this_thread::sleep_for(1ms);
    }
    // Closing the client end is what ends the upload.
    client.Reset();
    EXPECT_EQ(upload.get(), TransferResult::Complete);
    EXPECT_GE(m_touches.load(), 5);
}

// With 1000-byte send blocks, a 10000-byte download takes 10 sends. With 100-byte receive blocks,
// a 1000-byte upload takes at least 10 receives. Each gives a touch, so both counts reach at least
// 10.
TEST_F(DataConnectionTest, BlocksAreOfTheContextsSizes) {
    // Every block is one send or one receive, and each refreshes the activity time once.
    CTransferContext context = Context(TransferMode::Stream, 8);
    context.sendBlockBytes = 1000;
    context.receiveBlockBytes = 100;
    m_data.SetContext(context);
    const fs::path path = Write("download.txt", TextOf(10000));
    UniqueFd client = OpenPassive();
    auto download = Download(path, 0);
    EXPECT_EQ(ReadToEnd(client.Get()).size(), 10000u);
    EXPECT_EQ(download.get(), TransferResult::Complete);
    EXPECT_GE(m_touches.load(), 10);

    m_touches = 0;
    client = OpenPassive();
    auto upload = Upload(m_folder.Path() / "upload.bin", 0);
    ASSERT_TRUE(SendBytes(client.Get(), std::string(1000, 'u')));
    client.Reset();
    EXPECT_EQ(upload.get(), TransferResult::Complete);
    EXPECT_GE(m_touches.load(), 10);
}

// The 20 MiB file is larger than the socket buffers, so the sender still has data when the
// connection is reset after one byte. The transfer must end with ConnectionLost, count a failed
// download and report its end once.
TEST_F(DataConnectionTest, DownloadsToAClientThatGoesAwayFail) {
    const fs::path path = Write("big.txt", TextOf(20 << 20));
    for (bool efficient : {false, true}) {
        SCOPED_TRACE(efficient ? "sendfile" : "blocks");
        m_reports.Clear();
        efficient ? (void)CExternalLib::InitializeTransmitFile()
                  : CExternalLib::CleanupTransmitFile();
        UniqueFd client = OpenPassive();
        auto transfer = Download(path, 0, efficient);
        char byte;
        ASSERT_TRUE(ReceiveSome(client.Get(), &byte, 1, nullptr, Deadline::In(20s)));
        ResetConnection(client);
        EXPECT_EQ(transfer.get(), TransferResult::ConnectionLost);
        ASSERT_EQ(m_reports.counts.size(), 1u);
        EXPECT_EQ(m_reports.counts[0].kind, kFailedDownloads);
        EXPECT_EQ(m_reports.ends, 1);
    }
}

// Each case starts from a removed file, optionally pre-filled, then sends the bytes and shuts the
// write side. An upload's start report carries the offset as its total. A complete upload counts
// the stored size less the offset: for the restart case, 104 - 100 = 4 bytes, the length of
// "tail". Failures count a failed upload and leave the file unchecked.
TEST_F(DataConnectionTest, UploadsStoreWhatTheClientSends) {
    const std::string big = TextOf(500000);
    // The big text is deflated once; the cut case sends only the first half of this stream, which
    // lacks the stream's end.
    const std::string stream = ZlibDeflate(big);
    struct Case {
        const char* name;
        std::optional<std::string> existing;
        uint64_t offset;
        std::string sent;
        bool modeZ;
        TransferResult result;
        std::string stored;  // the file afterwards (successes only)
    };
    const Case cases[] = {
        {"a new file", std::nullopt, 0, "hello", false, TransferResult::Complete, "hello"},
        {"an empty upload", std::nullopt, 0, "", false, TransferResult::Complete, ""},
        {"an existing file is emptied first", std::string(300, 'o'), 0, "new", false,
         TransferResult::Complete, "new"},
        {"a restart keeps the bytes before the offset and cuts the rest", std::string(300, 'o'),
         100, "tail", false, TransferResult::Complete, std::string(100, 'o') + "tail"},
        {"a large upload", std::nullopt, 0, big, false, TransferResult::Complete, big},
        {"MODE Z uploads are inflated", std::nullopt, 0, stream, true, TransferResult::Complete,
         big},
        {"an empty MODE Z upload", std::nullopt, 0, "", true, TransferResult::Complete, ""},
        {"MODE Z data that is not compressed", std::nullopt, 0, "plain text", true,
         TransferResult::BadCompressedData, ""},
        {"a MODE Z stream cut before its end", std::nullopt, 0, stream.substr(0, stream.size() / 2),
         true, TransferResult::BadCompressedData, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_reports.Clear();
        m_data.SetContext(Context(c.modeZ ? TransferMode::Z : TransferMode::Stream, 8));
        const fs::path path = m_folder.Path() / "upload.bin";
        // fs::remove does nothing when the file is missing, so every case starts without the file
        // unless existing is set.
        fs::remove(path);
        if (c.existing) WriteFileBytes(path, *c.existing);
        UniqueFd client = OpenPassive();
        auto transfer = Upload(path, c.offset);
        ASSERT_TRUE(SendBytes(client.Get(), c.sent));
        ShutdownSocket(client.Get(), SHUT_WR);
        EXPECT_TRUE(SeesEnd(client.Get()));
        const TransferResult result = transfer.get();
        EXPECT_EQ(result, c.result);

        ASSERT_EQ(m_reports.starts.size(), 1u);
        EXPECT_EQ(m_reports.starts[0].offsetBytes, c.offset);
        EXPECT_EQ(m_reports.starts[0].totalBytes, c.offset);
        EXPECT_TRUE(m_reports.starts[0].upload);
        EXPECT_EQ(m_reports.ends, 1);
        if (result == TransferResult::Complete) {
            EXPECT_TRUE(ReadFileBytes(path) == c.stored);
            ExpectStatistic(kFilesUploaded, c.stored.size() - c.offset);
        } else {
            ASSERT_EQ(m_reports.counts.size(), 1u);
            EXPECT_EQ(m_reports.counts[0].kind, kFailedUploads);
        }
    }
}

// The reset comes after 100000 bytes, so the upload is cut mid-stream and must end with
// ConnectionLost and a failed upload.
TEST_F(DataConnectionTest, AnUploadCutByAResetFails) {
    UniqueFd client = OpenPassive();
    auto transfer = Upload(m_folder.Path() / "cut.bin", 0);
    ASSERT_TRUE(SendBytes(client.Get(), std::string(100000, 'x')));
    ResetConnection(client);
    EXPECT_EQ(transfer.get(), TransferResult::ConnectionLost);
    ASSERT_EQ(m_reports.counts.size(), 1u);
    EXPECT_EQ(m_reports.counts[0].kind, kFailedUploads);
}

TEST_F(DataConnectionTest, TheStopTokenCancelsAnUpload) {
    UniqueFd client = OpenPassive();
    const fs::path path = m_folder.Path() / "stopped.bin";
    auto transfer = Upload(path, 0);
    ASSERT_TRUE(SendBytes(client.Get(), "first part"));
    while (fs::file_size(path) == 0) std::this_thread::sleep_for(1ms);
    // Waiting until bytes reach the file makes the stop land in the middle of a running upload.
    // The file was opened by Upload before the transfer started.
    m_stop.Set();
    EXPECT_EQ(transfer.get(), TransferResult::Cancelled);
}

// A stop token of the case's own replaces the fixture's. The reader reads until the first bytes
// arrive. After that, the slow reader keeps reading a 4096-byte piece every 5 ms, while the other
// reader only sleeps until lagging is cleared.
TEST_F(DataConnectionTest, TheStopTokenCancelsADownloadWhileTheClientLags) {
    // The file is larger than any socket buffers, so the sending waits on the client when the
    // stop comes: one that reads nothing more, or one that reads slowly and so wakes it often.
    const fs::path path = Write("big.txt", TextOf(64 << 20));
    for (bool efficient : {false, true}) {
        for (bool slowReader : {false, true}) {
            SCOPED_TRACE(std::string(efficient ? "sendfile" : "blocks") +
                         (slowReader ? ", a slow reader" : ", a reader that stops"));
            m_reports.Clear();
            efficient ? (void)CExternalLib::InitializeTransmitFile()
                      : CExternalLib::CleanupTransmitFile();
            StopToken stop;
            CTransferContext context = Context(TransferMode::Stream, 8);
            context.stop = &stop;
            m_data.SetContext(context);
            UniqueFd client = OpenPassive();
            auto transfer = Download(path, 0, efficient);
            std::atomic<bool> lagging{true};
            std::atomic<uint64_t> received{0};
            auto reader = std::async(std::launch::async, [&] {
                char piece[4096];
                while (lagging) {
                    if (slowReader || received == 0) {
                        auto read = ReceiveSome(client.Get(), piece, sizeof piece, nullptr,
                                                Deadline::In(20s));
                        if (!read || read.Value() == 0) break;
                        received += read.Value();
                    }
                    std::this_thread::sleep_for(5ms);
                }
            });
            // Ends once the first bytes have arrived or the reader has given up.
            while (received == 0 && reader.wait_for(1ms) != std::future_status::ready) {
            }
            const bool underWay = received > 0;
            stop.Set();
            // Far sooner than the data connection's time-out would end it.
            const bool ended = transfer.wait_for(60s) == std::future_status::ready;
            // The reader is stopped and joined before any ASSERT can return. A std::async future
            // blocks in its destructor, and a reader that no longer reads would loop until lagging
            // is cleared.
            lagging = false;
            reader.get();
            ASSERT_TRUE(underWay);
            ASSERT_TRUE(ended);
            EXPECT_EQ(transfer.get(), TransferResult::Cancelled);
            ASSERT_EQ(m_reports.counts.size(), 1u);
            EXPECT_EQ(m_reports.counts[0].kind, kFailedDownloads);
            // Fewer bytes than the file's size were sent, and the last position equals that
            // amount.
            EXPECT_LT(m_reports.counts[0].amountBytes, fs::file_size(path));
            ASSERT_FALSE(m_reports.positions.empty());
            EXPECT_EQ(m_reports.positions.back(), m_reports.counts[0].amountBytes);
        }
    }
}

// Worked numbers: the soft limit is 4096 bytes and 100000 are sent, so writing past 4096 fails.
// Ignoring SIGXFSZ turns that failure into a write error, which the transfer must report as
// QuotaExceeded. The limit and handler are restored before the check, so a failure leaves no limit
// on the rest of the process.
TEST_F(DataConnectionTest, AnUploadPastTheFileSizeLimitFails) {
    // The file size limit stands in for a quota; its signal would end the process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    UniqueFd client = OpenPassive();
    auto transfer = Upload(m_folder.Path() / "limited.bin", 0);
    SendBytes(client.Get(), std::string(100000, 'q'));
    client.Reset();
    const TransferResult result = transfer.get();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, TransferResult::QuotaExceeded);
}

// The first s_client run makes a full handshake and saves its session to a file. The data
// connection's client loads that session, so Secure must report it resumed. The download then runs
// with efficient transfers on, and the client's quiet output must contain every byte of the file.
TEST_F(DataConnectionTest, TlsDataConnectionsResumeTheControlSession) {
    const TlsFiles& files = GetTlsFiles();
    auto context = CTlsContext::CreateServerContext(files.certificate.c_str(), files.key.c_str(),
                                                    nullptr, nullptr);
    ASSERT_TRUE(context);
    // The control connection: the client's first handshake with the context; it keeps the
    // session for its data connections.
    const fs::path session = m_folder.Path() / "session.pem";
    TlsTestServer control(context);
    RunSClient(control.Port(), "-sess_out " + ShellQuote(session.string()));
    ASSERT_TRUE(fs::exists(session));

    const std::string content = TextOf(200000);
    const fs::path path = Write("secret.txt", content);
    CBlockingSocket listener;
    const uint16_t port = Listen(listener);
    auto client = std::async(std::launch::async, [&] {
        return RunCommand("openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(port) +
                          " -sess_in " + ShellQuote(session.string()) + " -ign_eof < /dev/null");
    });
    ASSERT_TRUE(m_data.AcceptFrom(listener, "127.0.0.1", false, Deadline::In(20s)));
    ASSERT_TRUE(m_data.Secure(context, Deadline::In(20s)));
    EXPECT_TRUE(m_data.IsSessionReused());
    // Efficient transfers are on, but a TLS connection never uses the kernel's copy.
    CExternalLib::InitializeTransmitFile();
    EXPECT_EQ(Download(path, 0, true).get(), TransferResult::Complete);
    const CommandResult output = client.get();
    EXPECT_NE(output.output.find(content), std::string::npos);
}

// The client writes 300000 bytes and closes without a TLS close_notify; the upload must still
// complete with every byte stored.
TEST_F(DataConnectionTest, TlsUploadsEndWithOrWithoutCloseNotify) {
    const TlsFiles& files = GetTlsFiles();
    auto context = CTlsContext::CreateServerContext(files.certificate.c_str(), files.key.c_str(),
                                                    nullptr, nullptr);
    ASSERT_TRUE(context);
    CBlockingSocket listener;
    const uint16_t port = Listen(listener);
    const std::string content = TextOf(300000);
    TlsTestClient client;
    auto sent = std::async(std::launch::async, [&] {
        const bool ok = client.Connect(port) && client.Write(content);
        client.CloseWithoutNotify();
        return ok;
    });
    ASSERT_TRUE(m_data.AcceptFrom(listener, "127.0.0.1", false, Deadline::In(20s)));
    ASSERT_TRUE(m_data.Secure(context, Deadline::In(20s)));
    const fs::path path = m_folder.Path() / "tls-upload.txt";
    EXPECT_EQ(Upload(path, 0).get(), TransferResult::Complete);
    EXPECT_TRUE(sent.get());
    EXPECT_TRUE(ReadFileBytes(path) == content);
}
