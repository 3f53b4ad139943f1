/*
 * Checks the MD5, SHA-256 and Base64 code against tables of known inputs and results. Text inputs
 * reach the hash functions through bytesOf, which lends a byte view of the string instead of
 * copying it. MD5 is also compared with itself, fed in two pieces and in one call, so that
 * buffering between updates is covered and not just the final digest.
 */
#include <gtest/gtest.h>

#include <string>

#include "esp/base64.h"
#include "esp/md5.h"
#include "esp/sha256.h"

namespace vyn {
namespace {

// The span points into s and owns nothing, so the string must outlive the hash call. The size
// comes from the string, not from a terminator.
std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Md5, MatchesRfc1321TestSuite) {
    struct Case {
        std::string in, hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5Hex(bytesOf(c.in)), c.hex) << '"' << c.in << '"';
}

// Three of the inputs are padding cases: nothing at all, a message that fits one block with its
// length, and one that spills into a second. The million bytes add a long run of whole blocks.
TEST(Sha256, MatchesTheStandardsExamplesAcrossPaddingBoundaries) {
    struct Case {
        std::string in, hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha256Hex(bytesOf(c.in)), c.hex) << c.in.size() << " bytes";
}

TEST(Md5, PiecewiseUpdatesEqualOneShot) {
    std::vector<uint8_t> data(1000);
    // Seven is odd, so the byte values repeat only after 256 positions, and adjacent 64-byte
    // blocks differ. Hashing a block twice or in the wrong order therefore changes the input.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    // Splits around the 56- and 64-byte padding boundaries.
    for (size_t split : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 999u}) {
        Md5 m;
        // Split 0 makes this first update empty, and split 999 leaves a single byte for the
        // second.
        m.update(std::span(data).first(split));
        m.update(std::span(data).subspan(split));
        EXPECT_EQ(m.finish(), md5(data)) << split;
    }
}

TEST(Md5, OneMillionAs) {
    std::string s(1000000, 'a');
    EXPECT_EQ(md5Hex(bytesOf(s)), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Base64, DecodesRfc4648Vectors) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\nYmFy", "foobar"},
        {"Zm8", "fo"},  // missing padding is accepted
        {"+/8=", "\xfb\xff"},
    };
    for (const auto& c : cases) {
        auto r = base64Decode(c.in);
        // The assertion leaves the test before r is dereferenced without a value.
        ASSERT_TRUE(r.has_value()) << c.in;
        EXPECT_EQ(std::string(r->begin(), r->end()), c.out) << c.in;
    }
}

TEST(Base64, RejectsForeignCharactersAndDanglingSymbol) {
    // One symbol carries six bits, too few for a byte, which rules out "Z" and the fifth symbol of
    // "Zm9vY". "Zg==Zg" goes on after its padding.
    for (const char* bad : {"Zm9v!", "Z", "Zm9vY", "Zg==Zg"}) EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace vyn
