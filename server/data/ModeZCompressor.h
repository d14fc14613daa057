#pragma once
// MODE Z: the data of a transfer or a listing as one zlib stream (RFC 1950 over deflate).
//
// CModeZCompressor turns each block of a download or listing into compressed bytes that end on
// a byte boundary (a sync flush), so every block can be sent at once and the client can
// inflate all it has received; the finishing call ends the stream. CModeZDecompressor inflates
// a MODE Z upload before it is stored. One object serves one transfer.

#include <zlib.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class CModeZCompressor {
public:
    // Compression levels deflate takes (-1 is zlib's default, 6).
    static constexpr int kMinLevel = Z_DEFAULT_COMPRESSION;
    static constexpr int kMaxLevel = Z_BEST_COMPRESSION;
    static bool IsValidLevel(int level) { return level >= kMinLevel && level <= kMaxLevel; }

    CModeZCompressor() = default;
    ~CModeZCompressor();
    CModeZCompressor(const CModeZCompressor&) = delete;
    CModeZCompressor& operator=(const CModeZCompressor&) = delete;

    // Compresses inLength bytes into out (replacing its contents; it grows as needed, so one
    // call always holds the whole block). Without finish the output ends with a sync flush
    // (the bytes 00 00 FF FF); with finish it ends the stream (final block, Adler-32), and the
    // next call starts a new stream with a new header. level is used when a stream starts
    // (window 15 bits with the zlib header, memory level 8, default strategy).
    // Returns the byte count, or zlib's negative error code with out empty: Z_STREAM_ERROR for
    // a level deflate does not take.
    int Compress(const void* in, unsigned inLength, std::vector<unsigned char>& out, int level,
                 bool finish);

    // zlib's compressBound: the largest complete stream of length bytes.
    static unsigned GetBound(unsigned length);

private:
    void End();

    z_stream m_stream{};
    bool m_initialized = false;
};

class CModeZDecompressor {
public:
    // Receives inflated bytes; returns false to stop (Decompress then fails with Z_ERRNO).
    using Sink = std::function<bool(const unsigned char* data, size_t size)>;

    CModeZDecompressor() = default;
    ~CModeZDecompressor();
    CModeZDecompressor(const CModeZDecompressor&) = delete;
    CModeZDecompressor& operator=(const CModeZDecompressor&) = delete;

    // Inflates the next inLength bytes of the stream and hands every inflated byte to sink, in
    // pieces of at most kChunkBytes. Returns the count of bytes handed over, or a negative
    // zlib error: Z_DATA_ERROR for a damaged stream or bytes after the stream's end,
    // Z_MEM_ERROR, Z_ERRNO when sink refused. After an error the object is spent.
    long long Decompress(const void* in, size_t inLength, const Sink& sink);
    // The stream's end (its Adler-32 trailer) has arrived.
    bool IsFinished() const { return m_finished; }
    // What went wrong in the last failed call.
    const std::string& GetErrorText() const { return m_errorText; }

    static constexpr size_t kChunkBytes = size_t{256} * 1024;

private:
    long long Fail(int code, std::string text);

    z_stream m_stream{};
    bool m_initialized = false;
    bool m_finished = false;
    bool m_failed = false;
    std::string m_errorText;
    std::vector<unsigned char> m_chunk;
};
