/*
 * Wraps zlib deflate and inflate for MODE Z transfers. The compressor starts a stream on its first
 * Compress call and sizes its output from compressBound plus a margin. It doubles the output while
 * deflate keeps filling it, and ends the stream on finish or on a stream error, so the next call
 * starts a fresh one. The decompressor also starts on first use and feeds input to inflate in
 * pieces that fit uInt. It passes each full output chunk to the sink and keeps failure and
 * end-of-stream in flags that govern later calls.
 */
#include "server/data/ModeZCompressor.h"

#include <algorithm>
#include <climits>

namespace {

// A positive window size selects the zlib wrapper: 15 bits gives a 32 KiB window.
constexpr int kWindowBits = 15;  // with the zlib header and the Adler-32 trailer
constexpr int kMemoryLevel = 8;
// A sync-flushed block that starts the stream carries the header and the flush marker, which
// compressBound does not count for small blocks.
constexpr unsigned kFlushMargin = 64;

}  // namespace

CModeZCompressor::~CModeZCompressor() { End(); }

// m_initialized makes End safe to call twice and from the destructor after a finish.
void CModeZCompressor::End() {
    if (!m_initialized) return;
    deflateEnd(&m_stream);
    // Resetting the struct drops every pointer into the freed state.
    m_stream = z_stream{};
    m_initialized = false;
}

unsigned CModeZCompressor::GetBound(unsigned length) {
    return static_cast<unsigned>(compressBound(length));
}

int CModeZCompressor::Compress(const void* in, unsigned inLength, std::vector<unsigned char>& out,
                               int level, bool finish) {
    out.clear();
    if (!m_initialized) {
        m_stream = z_stream{};  // zlib's own allocator
        const int started = deflateInit2(&m_stream, level, Z_DEFLATED, kWindowBits, kMemoryLevel,
                                         Z_DEFAULT_STRATEGY);
        if (started != Z_OK) {
            // After a failed start the object stays uninitialized, so the next call tries again.
            m_stream = z_stream{};
            return started;
        }
        m_initialized = true;
    }
    // The output size must fit the int that Compress returns, margin included.
    if (GetBound(inLength) > INT_MAX - kFlushMargin) return Z_BUF_ERROR;
    out.resize(GetBound(inLength) + kFlushMargin);
    // deflate only reads the input; the cast just fits zlib's non-const next_in.
    m_stream.next_in = static_cast<Bytef*>(const_cast<void*>(in));
    m_stream.avail_in = inLength;
    size_t produced = 0;
    const int flush = finish ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        // Pointers are recomputed on every pass because resize may move the buffer.
        m_stream.next_out = out.data() + produced;
        m_stream.avail_out = static_cast<uInt>(out.size() - produced);
        const int result = deflate(&m_stream, flush);
        produced = out.size() - m_stream.avail_out;
        if (result == Z_STREAM_ERROR) {
            out.clear();
            End();
            return result;
        }
        // A full output buffer may hold back part of the flush: give deflate more room.
        if (m_stream.avail_out != 0 || result == Z_STREAM_END) break;
        // Doubling stops before the size could no longer be returned as an int.
        if (out.size() > INT_MAX / 2) {
            out.clear();
            End();
            return Z_BUF_ERROR;
        }
        out.resize(out.size() * 2);
    }
    // out is trimmed to the bytes deflate actually wrote.
    out.resize(produced);
    // After a finish the next Compress call runs deflateInit2 again and writes a new header.
    if (finish) End();
    return static_cast<int>(produced);
}

CModeZDecompressor::~CModeZDecompressor() {
    if (m_initialized) inflateEnd(&m_stream);
}

long long CModeZDecompressor::Fail(int code, std::string text) {
    m_failed = true;
    m_errorText = std::move(text);
    return code;
}

long long CModeZDecompressor::Decompress(const void* in, size_t inLength, const Sink& sink) {
    // Once failed, the object refuses every later call.
    if (m_failed) return Fail(Z_STREAM_ERROR, "the compressed stream failed before");
    // Empty input returns 0 before any check, even after the stream's end.
    if (inLength == 0) return 0;
    if (m_finished) return Fail(Z_DATA_ERROR, "data after the end of the compressed stream");
    if (!m_initialized) {
        m_stream = z_stream{};
        if (inflateInit2(&m_stream, kWindowBits) != Z_OK)
            return Fail(Z_MEM_ERROR, "unable to start inflating");
        m_initialized = true;
        // The output chunk is allocated once and reused for every inflate call.
        m_chunk.resize(kChunkBytes);
    }
    const auto* bytes = static_cast<const Bytef*>(in);
    long long delivered = 0;
    size_t consumed = 0;
    // The loop continues while input is left, or while the last inflate filled the chunk and may
    // hold more output.
    while (consumed < inLength || m_stream.avail_out == 0) {
        if (m_stream.avail_in == 0) {
            // avail_in is a uInt, so very large inputs are fed in pieces of at most UINT_MAX
            // bytes.
            const size_t piece = std::min<size_t>(inLength - consumed, UINT_MAX);
            m_stream.next_in = const_cast<Bytef*>(bytes + consumed);
            m_stream.avail_in = static_cast<uInt>(piece);
            consumed += piece;
        }
        m_stream.next_out = m_chunk.data();
        m_stream.avail_out = static_cast<uInt>(m_chunk.size());
        const int result = inflate(&m_stream, Z_NO_FLUSH);
        const size_t produced = m_chunk.size() - m_stream.avail_out;
        if (produced > 0) {
            if (!sink(m_chunk.data(), produced))
                return Fail(Z_ERRNO, "the inflated data was refused");
            delivered += static_cast<long long>(produced);
        }
        if (result == Z_STREAM_END) {
            m_finished = true;
            // Bytes that zlib left unread, or that were never handed to it, follow the stream's
            // end.
            if (m_stream.avail_in != 0 || consumed < inLength)
                return Fail(Z_DATA_ERROR, "data after the end of the compressed stream");
            return delivered;
        }
        if (result == Z_BUF_ERROR) {
            // No progress was possible: with fresh output room that means no input is left.
            if (m_stream.avail_in != 0) return Fail(Z_DATA_ERROR, "damaged compressed data");
            // All input has been handed over and used up, so this call is done.
            if (consumed == inLength) break;
            continue;
        }
        if (result != Z_OK)
            return Fail(result == Z_MEM_ERROR ? Z_MEM_ERROR : Z_DATA_ERROR,
                        m_stream.msg ? m_stream.msg : "damaged compressed data");
        // Input is used up and the chunk was not filled, so inflate has no more output to give.
        if (m_stream.avail_in == 0 && consumed == inLength && m_stream.avail_out != 0) break;
    }
    return delivered;
}
