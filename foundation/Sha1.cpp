/*
 * Wraps an OpenSSL EVP SHA-1 digest in a reset, input, result sequence, and adds one-shot hashing
 * and comparison helpers. SHA1Input may be called repeatedly until SHA1Result, which finalises
 * once and then hands back the kept digest. An error stored in m_corrupted lasts until the next
 * SHA1Reset.
 */
#include "foundation/Sha1.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <limits>

// If EVP_MD_CTX_new fails, m_engine is null and SHA1Reset stores shaStateError, so every later
// non-empty input and every result fails.
SHA1Context::SHA1Context() : m_engine(EVP_MD_CTX_new()) { SHA1Reset(this); }

SHA1Context::~SHA1Context() { EVP_MD_CTX_free(m_engine); }

int SHA1Reset(SHA1Context* context) {
    if (context == nullptr) return shaNull;
    context->m_lengthBits = 0;
    context->m_computed = 0;
    context->m_corrupted = 0;
    context->m_digest.fill(0);
    if (context->m_engine == nullptr ||
        EVP_DigestInit_ex(context->m_engine, EVP_sha1(), nullptr) != 1) {
        context->m_corrupted = shaStateError;
    }
    return context->m_corrupted;
}

int SHA1Input(SHA1Context* context, const uint8_t* data, unsigned length) {
    // Empty input succeeds before any other check, even with a null context or after SHA1Result.
    if (length == 0) return shaSuccess;
    if (context == nullptr || data == nullptr) return shaNull;
    if (context->m_computed) {
        context->m_corrupted = shaStateError;
        return shaStateError;
    }
    if (context->m_corrupted) return context->m_corrupted;

    // length is below 2^32, so its bit count fits in 64 bits. The next check keeps the running
    // total from wrapping.
    const uint64_t addedBits = uint64_t{length} * 8;
    if (context->m_lengthBits > std::numeric_limits<uint64_t>::max() - addedBits) {
        // A message of 2^64 bits or more has no SHA-1 digest.
        context->m_corrupted = shaNull;
        return shaNull;
    }
    if (EVP_DigestUpdate(context->m_engine, data, length) != 1) {
        context->m_corrupted = shaStateError;
        return shaStateError;
    }
    // The bit count grows only after the engine has taken the bytes.
    context->m_lengthBits += addedBits;
    return shaSuccess;
}

int SHA1Result(SHA1Context* context, uint8_t digest[SHA1HashSize]) {
    if (context == nullptr || digest == nullptr) return shaNull;
    if (context->m_corrupted) return context->m_corrupted;
    // Finalising happens only once; later calls copy the kept digest.
    if (!context->m_computed) {
        unsigned size = 0;
        if (EVP_DigestFinal_ex(context->m_engine, context->m_digest.data(), &size) != 1 ||
            size != SHA1HashSize) {
            context->m_corrupted = shaStateError;
            return shaStateError;
        }
        context->m_lengthBits = 0;
        context->m_computed = 1;
    }
    std::memcpy(digest, context->m_digest.data(), SHA1HashSize);
    return shaSuccess;
}

// Hashes bytes in one call, with no context. Returns nullopt if OpenSSL fails or reports a size
// other than SHA1HashSize.
std::optional<Sha1Digest> ComputeSha1(std::string_view bytes) {
    Sha1Digest digest{};
    unsigned size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1 ||
        size != SHA1HashSize) {
        return std::nullopt;
    }
    return digest;
}

bool DigestsEqual(std::span<const uint8_t, SHA1HashSize> first,
                  std::span<const uint8_t, SHA1HashSize> second) {
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return CRYPTO_memcmp(first.data(), second.data(), SHA1HashSize) == 0;
}

bool IsEmptyPasswordDigest(const Sha1Digest& digest) {
    static const Sha1Digest kZero{};
    const std::optional<Sha1Digest> empty = ComputeSha1("");
    // A digest counts as empty if it is all zero, as in a new CSettings, or if it equals the SHA-1
    // of the empty string. If that hash cannot be computed, only the zero digest matches.
    return DigestsEqual(digest, kZero) || (empty && DigestsEqual(digest, *empty));
}
