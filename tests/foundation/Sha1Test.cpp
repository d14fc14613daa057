/*
 * Checks the SHA-1 routines against published test messages and the lengths around the padding
 * limit. Each message goes in whole and in pieces through the SHA1Reset, SHA1Input, SHA1Result
 * sequence, and also through the one-call ComputeSha1. The context's states are covered as well: a
 * finished result can be read again, but more input is refused until a reset. The password helpers
 * DigestsEqual and IsEmptyPasswordDigest are tested last.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/Sha1.h"

namespace {

// Renders the SHA1HashSize bytes as lowercase hex, two characters per byte. pair holds the two
// digits plus the terminator that snprintf writes.
std::string Hex(const uint8_t* digest) {
    std::string text;
    char pair[3];
    for (unsigned i = 0; i < SHA1HashSize; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

// Views the string's characters as the byte pointer the SHA-1 calls take. The pointer is valid
// only while text lives.
const uint8_t* Bytes(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// Feeds message in pieces of pieceSize bytes (the whole at once for 0), repeated times.
std::string DigestOf(const std::string& message, unsigned repeated, size_t pieceSize) {
    SHA1Context context;
    EXPECT_EQ(SHA1Reset(&context), shaSuccess);
    for (unsigned round = 0; round < repeated; ++round) {
        // A pieceSize of 0 means one step of the full length. For an empty message the inner loop
        // never runs, so SHA1Input is not called and only the reset context is finalized.
        const size_t step = pieceSize == 0 ? message.size() : pieceSize;
        for (size_t offset = 0; offset < message.size(); offset += step) {
            // The last piece takes whatever remains. For example, 56 bytes in pieces of 7 make
            // eight full pieces, while 55 bytes end with a piece of 6.
            const auto length = static_cast<unsigned>(std::min(step, message.size() - offset));
            EXPECT_EQ(SHA1Input(&context, Bytes(message) + offset, length), shaSuccess);
        }
    }
    uint8_t digest[SHA1HashSize];
    EXPECT_EQ(SHA1Result(&context, digest), shaSuccess);
    return Hex(digest);
}

// repeated is how many times message is fed in, so the million-a vector is one byte given 1000000
// times.
struct Vector {
    const char* name;
    std::string message;
    unsigned repeated;
    const char* digest;
};

// The FIPS 180 and RFC 3174 test messages, the empty message (the default administrator
// password), and the lengths around the padding limit: 55 bytes fit one block, 56 need two.
const Vector kVectors[] = {
    {"abc", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"million a", "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"RFC 3174 test 4", "0123456701234567012345670123456701234567012345670123456701234567", 10,
     "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
    {"empty", "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"55 bytes", std::string(55, 'a'), 1, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {"56 bytes", std::string(56, 'a'), 1, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {"64 bytes", std::string(64, 'a'), 1, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
};

TEST(Sha1, PublishedDigestsWholeAndInPieces) {
    for (const Vector& v : kVectors) {
        // Piece sizes of 1, 7 and 64 make the input cross the 64-byte block boundaries at
        // different offsets. Each must give the same digest as whole input.
        for (size_t pieceSize : {size_t{0}, size_t{1}, size_t{7}, size_t{64}}) {
            SCOPED_TRACE(std::string(v.name) + ", pieces of " + std::to_string(pieceSize));
            EXPECT_EQ(DigestOf(v.message, v.repeated, pieceSize), v.digest);
        }
    }
}

TEST(Sha1, ComputeSha1GivesThePasswordDigest) {
    for (const Vector& v : kVectors) {
        // ComputeSha1 takes the message only once, so vectors that need repetition are skipped.
        if (v.repeated != 1) continue;
        SCOPED_TRACE(v.name);
        auto digest = ComputeSha1(v.message);
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ(Hex(digest->data()), v.digest);
    }
}

TEST(Sha1, InputAfterResultIsAStateErrorUntilReset) {
    SHA1Context context;
    const std::string abc = "abc";
    uint8_t first[SHA1HashSize];
    uint8_t again[SHA1HashSize];
    ASSERT_EQ(SHA1Input(&context, Bytes(abc), 3), shaSuccess);
    ASSERT_EQ(SHA1Result(&context, first), shaSuccess);
    // Reading the result a second time gives the same digest.
    ASSERT_EQ(SHA1Result(&context, again), shaSuccess);
    EXPECT_EQ(Hex(again), Hex(first));

    // Once the result is taken, non-empty input is refused and the error sticks, so SHA1Result
    // fails as well. A zero-length input adds nothing and still succeeds.
    EXPECT_EQ(SHA1Input(&context, Bytes(abc), 3), shaStateError);
    EXPECT_EQ(SHA1Result(&context, again), shaStateError);
    EXPECT_EQ(SHA1Input(&context, Bytes(abc), 0), shaSuccess);  // nothing to add

    // Reset returns the context to its start, so the abc digest comes out again.
    ASSERT_EQ(SHA1Reset(&context), shaSuccess);
    ASSERT_EQ(SHA1Input(&context, Bytes(abc), 3), shaSuccess);
    ASSERT_EQ(SHA1Result(&context, again), shaSuccess);
    EXPECT_EQ(Hex(again), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Each entry point returns shaNull when either of its pointer arguments is null.
TEST(Sha1, NullArguments) {
    SHA1Context context;
    uint8_t digest[SHA1HashSize];
    EXPECT_EQ(SHA1Reset(nullptr), shaNull);
    EXPECT_EQ(SHA1Input(nullptr, digest, 1), shaNull);
    EXPECT_EQ(SHA1Input(&context, nullptr, 1), shaNull);
    EXPECT_EQ(SHA1Result(nullptr, digest), shaNull);
    EXPECT_EQ(SHA1Result(&context, nullptr), shaNull);
}

TEST(DigestsEqual, EveryByteCounts) {
    const Sha1Digest base = *ComputeSha1("secret");
    EXPECT_TRUE(DigestsEqual(base, *ComputeSha1("secret")));
    // Flipping one bit in the first, a middle and the last byte must each make the digests differ.
    for (size_t position : {size_t{0}, size_t{10}, size_t{SHA1HashSize - 1}}) {
        SCOPED_TRACE(position);
        Sha1Digest other = base;
        other[position] ^= 0x01;
        EXPECT_FALSE(DigestsEqual(base, other));
    }
}

TEST(Sha1, EmptyPasswordDigests) {
    // Both a value-initialized digest and the digest of an empty string count as empty. The digest
    // of a non-empty password does not.
    EXPECT_TRUE(IsEmptyPasswordDigest(Sha1Digest{}));
    EXPECT_TRUE(IsEmptyPasswordDigest(*ComputeSha1("")));
    EXPECT_FALSE(IsEmptyPasswordDigest(*ComputeSha1("secret")));
}

}  // namespace
