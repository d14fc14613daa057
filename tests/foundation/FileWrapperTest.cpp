/*
 * Checks CFileWrapper's open modes, reads, writes, seeks and length changes against files in a
 * fresh temporary directory per test. Open and Adopt report failure by returning false with the
 * errno in GetLastError. Most failures after a successful open throw CFileWrapperException
 * instead, although a bad Seek returns -1. Only regular files open. The share flags decide which
 * opens of the same file can coexist: exclusive uploads refuse any other open, while deny-none
 * downloads share with each other and keep uploads out. Sizes and offsets are checked past 4 GiB.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/FileWrapper.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace FileOpenMode;

namespace {

// The modes the transfers use.
constexpr unsigned UploadMode = Create | Write | ShareExclusive;                     // STOR
// NoTruncate keeps the bytes already stored, so a resumed upload can continue after them.
constexpr unsigned ResumeUploadMode = Create | NoTruncate | Write | ShareExclusive;  // REST+STOR
// ShareDenyNone lets several downloads of one file be open together.
constexpr unsigned DownloadMode = SequentialScan | Read | ShareDenyNone;             // RETR

// Each test gets its own TempDir, so file names can repeat across tests without clashing.
class FileWrapperTest : public ::testing::Test {
protected:
    fs::path PathOf(const char* name) const { return m_dir.Path() / name; }
    TempDir m_dir;
};

}  // namespace

// A failed open is a result, not an exception: false, the errno and a message. A Close with
// nothing open succeeds.
TEST_F(FileWrapperTest, OpenFailuresAreResultsWithTheErrno) {
    CFileWrapper file;
    EXPECT_FALSE(file.Open(PathOf("missing").string(), Read));
    EXPECT_EQ(file.GetLastError(), ENOENT);
    EXPECT_FALSE(file.GetErrorMessage().empty());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Close()) << "closing a wrapper that holds nothing succeeds";
}

// Create empties an existing file unless NoTruncate is also given. Without Create an existing file
// opens with its data intact.
TEST_F(FileWrapperTest, CreateModesTruncateOnlyWithoutNoTruncate) {
    struct Case {
        const char* name;
        unsigned mode;
        bool existing;
        std::string expected;
    } cases[] = {
        {"create|no-truncate keeps an existing file", ResumeUploadMode, true, "old data"},
        {"create|no-truncate makes a missing file", ResumeUploadMode, false, ""},
        {"create empties an existing file", UploadMode, true, ""},
        {"without create an existing file keeps its data", Write | ShareExclusive, true,
         "old data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = PathOf("file");
        // Removing first makes the "missing" cases really start without the file. fs::remove of an
        // absent path just returns false.
        fs::remove(path);
        if (c.existing) WriteFileBytes(path, "old data");
        CFileWrapper file;
        ASSERT_TRUE(file.Open(path.string(), c.mode)) << file.GetErrorMessage();
        EXPECT_EQ(file.GetLength(), c.expected.size());
        ASSERT_TRUE(file.Close());
        EXPECT_EQ(ReadFileBytes(path), c.expected);
    }
}

// The file holds "hello world". Reading from offset 6 gives the 5 bytes "world", and the next read
// at the end gives 0. SetLength(5) cuts it to "hello" with the position at 5, so "!" makes
// "hello!".
TEST_F(FileWrapperTest, ReadsWritesSeeksAndCuts) {
    const fs::path path = PathOf("data");
    CFileWrapper file;
    ASSERT_TRUE(file.Open(path.string(), Create | ReadWrite | ShareExclusive));
    // A write of 0 bytes changes nothing and is expected not to throw.
    file.Write("hello world", 11);
    file.Write("", 0);
    EXPECT_EQ(file.Seek(6, SeekOrigin::Begin), 6);
    char buffer[32] = {};
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u) << "the end of the file reads as 0";
    EXPECT_EQ(file.Read(buffer, 0), 0u);

    file.SetLength(5);
    EXPECT_EQ(file.GetLength(), 5u);
    EXPECT_EQ(file.Seek(0, SeekOrigin::Current), 5) << "SetLength leaves the position at the end";
    file.Write("!", 1);
    file.Flush();
    // A seek before the start returns -1 with EINVAL rather than throwing, unlike a failed Read.
    EXPECT_EQ(file.Seek(-1, SeekOrigin::Begin), -1);
    EXPECT_EQ(file.GetLastError(), EINVAL);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadFileBytes(path), "hello!");
}

// Once a file is open, I/O failures throw with the errno and also set GetLastError. Reading a file
// opened only for writing gives EBADF.
TEST_F(FileWrapperTest, FailuresAfterOpenThrowWithTheErrno) {
    const fs::path path = PathOf("write-only");
    CFileWrapper file;
    ASSERT_TRUE(file.Open(path.string(), Create | Write | ShareExclusive));
    char buffer[4];
    try {
        file.Read(buffer, sizeof buffer);
        FAIL() << "reading a file opened for writing must throw";
    } catch (const CFileWrapperException& error) {
        EXPECT_EQ(error.GetErrorCode(), EBADF);
        EXPECT_FALSE(error.GetErrorMessage().empty());
    }
    EXPECT_EQ(file.GetLastError(), EBADF);

    CFileWrapper closed;
    // A wrapper that never opened throws on Write and GetLength. Flush on it is a no-op.
    EXPECT_THROW(closed.Write("x", 1), CFileWrapperException);
    EXPECT_THROW(closed.GetLength(), CFileWrapperException);
    EXPECT_NO_THROW(closed.Flush());
}

// Opening must refuse at once: a FIFO open that waited for a writer would hang this test.
TEST_F(FileWrapperTest, OnlyRegularFilesOpenAndOthersNeverBlock) {
    // A FIFO is refused with EINVAL in every mode, and so is the character device /dev/null. A
    // directory is refused with EISDIR.
    const fs::path fifo = PathOf("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = PathOf("folder");
    fs::create_directory(folder);
    struct Case {
        fs::path path;
        unsigned mode;
        int error;
    } cases[] = {
        {fifo, DownloadMode, EINVAL},        {fifo, UploadMode, EINVAL},
        {fifo, ResumeUploadMode, EINVAL},    {fifo, Read | ShareDenyNone, EINVAL},
        {folder, DownloadMode, EISDIR},      {folder, UploadMode, EISDIR},
        {"/dev/null", DownloadMode, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string() + " mode " + std::to_string(c.mode));
        CFileWrapper file;
        EXPECT_FALSE(file.Open(c.path.string(), c.mode));
        EXPECT_EQ(file.GetLastError(), c.error);
    }
}

// Adopt applies the same checks and share rules to a descriptor opened elsewhere as Open does to a
// path.
TEST_F(FileWrapperTest, AnAdoptedFileFollowsTheSameRules) {
    const fs::path path = PathOf("adopted.bin");
    WriteFileBytes(path, "old contents");
    // If opening fails, the EXPECT records it and an empty UniqueFd is handed to Adopt instead.
    auto descriptor = [](const fs::path& file, FileAccess access) {
        auto opened = OpenRegularFile(file.string(), access, FileCreation::OpenExisting);
        EXPECT_TRUE(opened);
        return opened ? std::move(opened).Value() : UniqueFd();
    };
    CFileWrapper download;
    ASSERT_TRUE(download.Adopt(descriptor(path, FileAccess::Read), DownloadMode));
    CFileWrapper upload;
    // While the download holds the file, the upload adoption is refused with EBUSY before Create
    // could empty it.
    EXPECT_FALSE(upload.Adopt(descriptor(path, FileAccess::Write), UploadMode));
    EXPECT_EQ(upload.GetLastError(), EBUSY);
    EXPECT_EQ(ReadFileBytes(path), "old contents") << "a refused adoption empties nothing";
    ASSERT_TRUE(download.Close());
    // Once the download has closed, the same adoption succeeds and truncates "old contents" to
    // length 0.
    ASSERT_TRUE(upload.Adopt(descriptor(path, FileAccess::Write), UploadMode));
    EXPECT_EQ(upload.GetLength(), 0u) << "Create without NoTruncate empties the file";

    CFileWrapper notAFile;
    // A directory descriptor is refused with EISDIR.
    EXPECT_FALSE(
        notAFile.Adopt(UniqueFd(open(m_dir.Path().c_str(), O_RDONLY | O_DIRECTORY)), DownloadMode));
    EXPECT_EQ(notAFile.GetLastError(), EISDIR);
}

// An exclusive upload refuses every second upload of the same file, resumed or not, with EBUSY,
// and the first upload's 12 bytes survive.
TEST_F(FileWrapperTest, TwoUploadsOfOneFileAreRefusedAndTheFirstKeepsItsData) {
    const fs::path path = PathOf("upload.bin");
    CFileWrapper first;
    ASSERT_TRUE(first.Open(path.string(), UploadMode));
    first.Write("first upload", 12);

    CFileWrapper second;
    EXPECT_FALSE(second.Open(path.string(), UploadMode));
    EXPECT_EQ(second.GetLastError(), EBUSY);
    EXPECT_FALSE(second.Open(path.string(), ResumeUploadMode));
    EXPECT_EQ(first.GetLength(), 12u) << "the refused open did not empty the file";

    // Another name of the same file is the same file.
    const fs::path link = PathOf("link.bin");
    // A hard link shares the file's identity, so the refusal is keyed by the file itself, not by
    // its path.
    fs::create_hard_link(path, link);
    EXPECT_FALSE(second.Open(link.string(), UploadMode));

    ASSERT_TRUE(first.Close());
    EXPECT_TRUE(second.Open(path.string(), UploadMode)) << "free again once the first closed";
}

// Deny-none downloads coexist, but an upload is refused while any is open. Once an upload holds
// the file, a new download is refused too.
TEST_F(FileWrapperTest, AnUploadCannotEmptyAFileBeingDownloaded) {
    const fs::path path = PathOf("download.bin");
    WriteFileBytes(path, "being downloaded");
    CFileWrapper download, secondDownload, upload;
    ASSERT_TRUE(download.Open(path.string(), DownloadMode));
    EXPECT_TRUE(secondDownload.Open(path.string(), DownloadMode));
    EXPECT_FALSE(upload.Open(path.string(), UploadMode));
    EXPECT_EQ(upload.GetLastError(), EBUSY);
    EXPECT_EQ(ReadFileBytes(path), "being downloaded");

    ASSERT_TRUE(download.Close());
    ASSERT_TRUE(secondDownload.Close());
    ASSERT_TRUE(upload.Open(path.string(), UploadMode));
    CFileWrapper lateDownload;
    EXPECT_FALSE(lateDownload.Open(path.string(), DownloadMode))
        << "no download starts while an upload writes";
}

// Sizes and append offsets past 4 GiB (a sparse file, so no disk is used).
TEST_F(FileWrapperTest, SizesAndOffsetsPastFourGiBAreNotCut) {
    // 5 << 30 is 5368709120, plus 123 gives 5368709243, well past 2^32 = 4294967296, so any 32-bit
    // cut would show.
    const uint64_t large = (5ull << 30) + 123;
    const fs::path path = PathOf("large.bin");
    CFileWrapper file;
    ASSERT_TRUE(file.Open(path.string(), ResumeUploadMode));
    // Extending the length makes a sparse file: the size changes, but no data blocks are written.
    file.SetLength(large);
    EXPECT_EQ(file.GetLength(), large);
    EXPECT_EQ(file.GetSize(), large);

    // Appending: the offset is the full size and the write lands after it.
    EXPECT_EQ(file.Seek(static_cast<int64_t>(file.GetSize()), SeekOrigin::Begin),
              static_cast<int64_t>(large));
    // The write lands at offset 5368709243, making the length large + 4. fs::file_size confirms
    // this on disk after Close.
    file.Write("tail", 4);
    EXPECT_EQ(file.GetLength(), large + 4);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(fs::file_size(path), large + 4);
}
