#pragma once
// SHA-1 digests in the reset / input / result shape the password code uses. OpenSSL computes
// the hash; this unit keeps the result codes and the computed and corrupted states.
//
// A password digest is the SHA-1 of the password's bytes, nothing else (ComputeSha1).
// SECURITY: digests are compared only with DigestsEqual, whose run time does not depend on
// where two digests differ.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Result codes of SHA1Reset, SHA1Input and SHA1Result.
enum {
    shaSuccess = 0,
    shaNull = 1,          // a null argument; also kept as the state once the length overflowed
    shaInputTooLong = 2,  // keeps the numbering; never returned
    shaStateError = 3,    // input after the digest was computed, or the hash engine failed
};

inline constexpr unsigned SHA1HashSize = 20;
using Sha1Digest = std::array<uint8_t, SHA1HashSize>;

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

// The state of one digest. A new context is ready for input, as after SHA1Reset.
class SHA1Context {
public:
    SHA1Context();
    ~SHA1Context();
    SHA1Context(const SHA1Context&) = delete;
    SHA1Context& operator=(const SHA1Context&) = delete;

private:
    friend int SHA1Reset(SHA1Context* context);
    friend int SHA1Input(SHA1Context* context, const uint8_t* data, unsigned length);
    friend int SHA1Result(SHA1Context* context, uint8_t digest[SHA1HashSize]);

    uint64_t m_lengthBits = 0;  // message length so far
    int m_computed = 0;         // 1 once the digest is in m_digest
    int m_corrupted = 0;        // 0, or the code every later call returns
    Sha1Digest m_digest{};
    evp_md_ctx_st* m_engine = nullptr;  // owned
};

// Starts a new digest. Returns shaSuccess; shaNull for a null context; shaStateError when
// OpenSSL cannot start a SHA-1 digest (the context then refuses input).
int SHA1Reset(SHA1Context* context);

// Adds length bytes. Returns shaSuccess (at once for length 0); shaNull for a null context or
// data; shaStateError after SHA1Result (and from then on, until SHA1Reset); the stored code
// when the context is corrupted.
int SHA1Input(SHA1Context* context, const uint8_t* data, unsigned length);

// Writes the 20-byte digest. The first call finishes the digest; later calls give the same
// bytes. Returns shaSuccess; shaNull for a null argument; the stored code when corrupted.
int SHA1Result(SHA1Context* context, uint8_t digest[SHA1HashSize]);

// The SHA-1 digest of bytes: the password digest stored for users and the administrator.
// Empty only when OpenSSL fails (out of memory); a password check then refuses.
std::optional<Sha1Digest> ComputeSha1(std::string_view bytes);

// True when both digests hold the same 20 bytes, in a time that does not depend on the bytes.
bool DigestsEqual(std::span<const uint8_t, SHA1HashSize> first,
                  std::span<const uint8_t, SHA1HashSize> second);

// True for the digest of an empty password, and for the all-zero digest of no password.
bool IsEmptyPasswordDigest(const Sha1Digest& digest);
