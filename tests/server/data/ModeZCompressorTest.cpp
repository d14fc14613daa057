/*
 * Tests the Mode Z compression pair. CModeZCompressor turns successive blocks into one zlib
 * stream, ends each call with a sync flush so the receiver can inflate everything sent so far, and
 * closes the stream on a call with the finish flag. CModeZDecompressor inflates arriving bytes and
 * hands the output to a sink in bounded pieces. The compressor writes into one output vector, and
 * after each call it holds only that call's bytes. Results are checked with the ZlibInflate and
 * ZlibDeflate helpers.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/data/ModeZCompressor.h"
#include "tests/support/DataTestSupport.h"

namespace {

// The four bytes that close the empty stored block of a sync flush; every non-empty flushed block
// must end with them.
const std::string kFlushMarker("\x00\x00\xFF\xFF", 4);

std::string AsText(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Repeating numbered lines give compressible text, cut to exactly size bytes.
std::string TextOf(size_t size) {
    std::string text;
    while (text.size() < size) text += "line " + std::to_string(text.size()) + " of a listing\r\n";
    text.resize(size);
    return text;
}

// Compresses blocks one after another (sync flushes), then finishes with no input; returns
// each call's output.
std::vector<std::string> CompressBlocks(const std::vector<std::string>& blocks, int level) {
    CModeZCompressor compressor;
    std::vector<unsigned char> out;
    std::vector<std::string> pieces;
    for (const std::string& block : blocks) {
        // After each call, out holds only that call's output, so it is copied into pieces before
        // the next call replaces it.
        EXPECT_GE(compressor.Compress(block.data(), static_cast<unsigned>(block.size()), out, level,
                                      false),
                  0);
        pieces.push_back(AsText(out));
    }
    // The call with no input and finish set closes the stream; its output is always the last
    // piece.
    EXPECT_GE(compressor.Compress(nullptr, 0, out, level, true), 0);
    pieces.push_back(AsText(out));
    return pieces;
}

}  // namespace

TEST(ModeZCompressorTest, AFinishedEmptyStreamIsACompleteZlibStream) {
    CModeZCompressor compressor;
    std::vector<unsigned char> out;
    // Even with no data, a finished stream has a header, empty deflate data and a trailer, so the
    // size is positive and equals the vector's length.
    const int size = compressor.Compress(nullptr, 0, out, 8, true);
    ASSERT_GT(size, 0);
    EXPECT_EQ(out.size(), static_cast<size_t>(size));
    bool complete = false;
    EXPECT_EQ(ZlibInflate(AsText(out), &complete), "");
    EXPECT_TRUE(complete);
    EXPECT_EQ(out[0], 0x78);  // zlib header, 32 KiB window
}

TEST(ModeZCompressorTest, SyncFlushedBlocksInflateAsTheyArrive) {
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        int level;
    };
    // The levels cover 0 (no compression), -1 (zlib's default) and values from 1 to 9, each paired
    // with compressible, incompressible or empty input.
    const Case cases[] = {
        {"text blocks", {TextOf(65536), TextOf(65536), TextOf(1000)}, 8},
        {"incompressible blocks", {RandomBytes(65536, 1), RandomBytes(65536, 2)}, 9},
        // Small incompressible blocks need more than compressBound: the header and the flush.
        {"tiny incompressible blocks",
         {RandomBytes(16, 3), RandomBytes(1, 4), RandomBytes(7, 5)},
         1},
        {"no compression", {TextOf(5000)}, 0},
        {"zlib's default level", {TextOf(5000)}, -1},
        {"an empty block between", {TextOf(10), "", TextOf(10)}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> pieces = CompressBlocks(c.blocks, c.level);
        std::string stream, expected;
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            // Each block ends on a byte boundary with the empty stored block of a sync flush,
            // so everything sent so far inflates to everything given so far. (An empty block
            // right after a flush has nothing to add.)
            if (!c.blocks[i].empty()) {
                ASSERT_GE(pieces[i].size(), kFlushMarker.size());
                EXPECT_EQ(pieces[i].substr(pieces[i].size() - 4), kFlushMarker);
            }
            stream += pieces[i];
            expected += c.blocks[i];
            // Starting at true lets EXPECT_FALSE prove ZlibInflate cleared it: a flushed but
            // unfinished stream is not complete.
            bool complete = true;
            EXPECT_EQ(ZlibInflate(stream, &complete), expected);
            EXPECT_FALSE(complete);
        }
        // Appending the finishing piece must complete the stream without changing the inflated
        // text.
        stream += pieces.back();
        bool complete = false;
        EXPECT_EQ(ZlibInflate(stream, &complete), expected);
        EXPECT_TRUE(complete);
    }
}

TEST(ModeZCompressorTest, TheCallAfterFinishingStartsANewStream) {
    CModeZCompressor compressor;
    std::vector<unsigned char> out;
    const std::string first = TextOf(300), second = TextOf(500);
    // This call compresses and finishes at once; the next one must start a fresh stream with its
    // own header, since each output inflates on its own.
    ASSERT_GT(compressor.Compress(first.data(), 300, out, 5, true), 0);
    EXPECT_EQ(ZlibInflate(AsText(out)), first);
    ASSERT_GT(compressor.Compress(second.data(), 500, out, 5, true), 0);
    EXPECT_EQ(ZlibInflate(AsText(out)), second);
}

TEST(ModeZCompressorTest, RefusesLevelsDeflateDoesNotTake) {
    for (int level : {-2, 10, 100, -100}) {
        SCOPED_TRACE(level);
        EXPECT_FALSE(CModeZCompressor::IsValidLevel(level));
        CModeZCompressor compressor;
        // Prefilled so the test proves a refused call empties out instead of leaving stale bytes,
        // besides returning a negative value.
        std::vector<unsigned char> out{1, 2, 3};
        EXPECT_LT(compressor.Compress("abc", 3, out, level, false), 0);
        EXPECT_TRUE(out.empty());
    }
    // Every level from -1 through 9 is accepted.
    for (int level = -1; level <= 9; ++level) EXPECT_TRUE(CModeZCompressor::IsValidLevel(level));
}

TEST(ModeZDecompressorTest, InflatesAStreamSplitAtEveryByte) {
    const std::string data = TextOf(3000) + RandomBytes(500);
    const std::string stream = ZlibDeflate(data);
    // The split runs from 0 (an empty first call) to stream.size() (an empty second call);
    // IsFinished turns true only once the last byte has arrived.
    for (size_t split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        CModeZDecompressor inflater;
        std::string out;
        auto sink = [&](const unsigned char* bytes, size_t size) {
            out.append(reinterpret_cast<const char*>(bytes), size);
            return true;
        };
        ASSERT_GE(inflater.Decompress(stream.data(), split, sink), 0);
        EXPECT_EQ(inflater.IsFinished(), split == stream.size());
        ASSERT_GE(inflater.Decompress(stream.data() + split, stream.size() - split, sink), 0);
        EXPECT_TRUE(inflater.IsFinished());
        ASSERT_EQ(out, data);
    }
}

TEST(ModeZDecompressorTest, HandsLargeOutputOverInPieces) {
    // 8 MiB of zeros deflate to a few KiB: the output comes in bounded pieces.
    const std::string data(8 << 20, '\0');
    const std::string stream = ZlibDeflate(data);
    CModeZDecompressor inflater;
    size_t total = 0, largest = 0;
    const long long delivered =
        inflater.Decompress(stream.data(), stream.size(), [&](const unsigned char*, size_t size) {
            total += size;
            largest = std::max(largest, size);
            return true;
        });
    // Decompress returns the count of bytes handed to the sink, as a long long.
    EXPECT_EQ(delivered, static_cast<long long>(data.size()));
    EXPECT_EQ(total, data.size());
    // No single piece given to the sink exceeds kChunkBytes, however much one call inflates.
    EXPECT_LE(largest, CModeZDecompressor::kChunkBytes);
    EXPECT_TRUE(inflater.IsFinished());
}

TEST(ModeZDecompressorTest, RefusesDamagedStreamsAndTrailingData) {
    const std::string stream = ZlibDeflate(TextOf(2000));
    std::string damaged = stream;
    // XOR with 0x55 flips bits in the middle byte of the compressed data.
    damaged[damaged.size() / 2] ^= 0x55;
    struct Case {
        const char* name;
        std::string input;
        int error;
    };
    const Case cases[] = {
        {"not a zlib stream", "plain text, not compressed", Z_DATA_ERROR},
        {"damaged in the middle", damaged, Z_DATA_ERROR},
        {"data after the end", stream + "more", Z_DATA_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CModeZDecompressor inflater;
        EXPECT_EQ(inflater.Decompress(c.input.data(), c.input.size(),
                                      [](const unsigned char*, size_t) { return true; }),
                  c.error);
        // Each refusal leaves a non-empty error message for the caller.
        EXPECT_FALSE(inflater.GetErrorText().empty());
    }
    // A sink returning false stops decompression, and the result is Z_ERRNO rather than a data
    // error.
    CModeZDecompressor refusing;
    EXPECT_EQ(refusing.Decompress(stream.data(), stream.size(),
                                  [](const unsigned char*, size_t) { return false; }),
              Z_ERRNO);
}
