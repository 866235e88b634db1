#include "base/crypto/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace omba::crypto {
namespace {

std::string hex(ByteView bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes repeat(std::uint8_t byte, std::size_t count) {
    return Bytes(count, byte);
}

TEST(Sha256, KnownDigests) {
    struct Case {
        const char* desc;
        std::string input;
        const char* digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha256_hex(c.input), c.digest) << c.desc;
        EXPECT_EQ(hex(sha256(c.input)), c.digest) << c.desc;
    }
}

TEST(HmacSha256, Rfc4231) {
    Bytes key4;
    for (std::uint8_t i = 1; i <= 25; ++i)
        key4.push_back(i);
    struct Case {
        const char* desc;
        Bytes key;
        std::string message;
        const char* mac; // case 5 checks only the first 128 bits, as the RFC gives them
    } cases[] = {
        {"case 1", repeat(0x0b, 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"case 2", Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 3", repeat(0xaa, 20), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"case 4", key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"case 5 (truncated)", repeat(0x0c, 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {"case 6 (long key)", repeat(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"case 7 (long key and data)", repeat(0xaa, 131),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        const std::string mac = hex(hmac_sha256(c.key, c.message));
        EXPECT_EQ(mac.substr(0, std::string(c.mac).size()), c.mac) << c.desc;
    }
}

TEST(DeriveKey, Rfc7914Vectors) {
    struct Case {
        const char* desc;
        std::string password;
        std::string salt;
        KdfParams params;
        const char* key;
    } cases[] = {
        {"empty password and salt",
         "",
         "",
         {4, 1, 1, 64},
         "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0"
         "d3628cf35e20c38d18906"},
        {"password/NaCl",
         "password",
         "NaCl",
         {10, 8, 16, 64},
         "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727afb94a8"
         "3ee6d8360cbdfa2cc0640"},
        {"pleaseletmein/SodiumChloride N=16384",
         "pleaseletmein",
         "SodiumChloride",
         {14, 8, 1, 64},
         "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705242a9af9e61e85dc0d6"
         "51e40dfcf017b45575887"},
    };
    for (const Case& c : cases) {
        auto key = derive_key(c.password, c.salt, c.params);
        ASSERT_TRUE(key.ok()) << c.desc << ": " << key.error().message;
        EXPECT_EQ(hex(*key), c.key) << c.desc;
    }
}

// N = 2^20 takes a gigabyte and seconds; run it by hand with
// --gtest_also_run_disabled_tests.
TEST(DeriveKey, DISABLED_Rfc7914LargeVector) {
    auto key = derive_key("pleaseletmein", "SodiumChloride", {20, 8, 1, 64});
    ASSERT_TRUE(key.ok()) << key.error().message;
    EXPECT_EQ(hex(*key),
              "2101cb9b6a511aaeaddbbe09cf70f881ec568d574a2ffd4dabe5ee9820adaa478e56fd8f4ba5d09ffa1c6d927c40f4"
              "c337304049e8a952fbcbf45c6fa77a41a4");
}

TEST(DeriveKey, InvalidParametersAreRefusedBeforeAnyWork) {
    constexpr std::size_t max_len = ((std::size_t{1} << 32) - 1) * 32;
    struct Case {
        const char* desc;
        KdfParams params;
    } cases[] = {
        {"r of 0", {4, 0, 1, 32}},
        {"p of 0", {4, 1, 0, 32}},
        {"log_n of 64", {64, 1, 1, 32}},
        {"log_n of 255", {255, 1, 1, 32}},
        {"r * 128 * N overflows", {57, 1, 1, 32}},
        {"r * 128 * N overflows with a large r", {40, 0xffffffffu, 1, 32}},
        {"r * p is 2^30", {4, 32768, 32768, 32}},
        {"r * p above 2^30", {4, 0xffffffffu, 0xffffffffu, 32}},
        {"r * p above 2^30, small r", {4, 1, 0x40000000u, 32}},
        {"len of 0", {4, 1, 1, 0}},
        {"len above (2^32 - 1) * 32", {4, 1, 1, max_len + 1}},
        {"N of 1", {0, 1, 1, 32}},
    };
    for (const Case& c : cases) {
        auto key = derive_key("password", "salt", c.params);
        ASSERT_FALSE(key.ok()) << c.desc;
        EXPECT_EQ(key.error().message, "invalid scrypt parameters") << c.desc;
        EXPECT_TRUE(key.error().is(CryptoError::InvalidParams)) << c.desc;
    }
}

TEST(DeriveKey, DeterministicAndSaltSensitive) {
    const KdfParams params{6, 8, 1, 32};
    auto a = derive_key("secret", "salt-one", params);
    auto b = derive_key("secret", "salt-one", params);
    auto c = derive_key("secret", "salt-two", params);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_EQ(a->size(), 32u);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
}

TEST(Base64, EncodesWithPadding) {
    struct Case {
        const char* desc;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"empty", "", ""},
        {"one byte", "f", "Zg=="},
        {"two bytes", "fo", "Zm8="},
        {"three bytes", "foo", "Zm9v"},
        {"six bytes", "foobar", "Zm9vYmFy"},
        {"high bits", "\xfb\xff", "+/8="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_base64(c.bytes), c.text) << c.desc;
        auto back = from_base64(c.text);
        ASSERT_TRUE(back.ok()) << c.desc;
        EXPECT_EQ(std::string(back->begin(), back->end()), c.bytes) << c.desc;
    }
}

TEST(Base64, RefusesEveryNonCanonicalText) {
    struct Case {
        const char* desc;
        std::string text;
    } cases[] = {
        {"one padding missing", "Zg="},
        {"padding missing", "Zg"},
        {"unused bits set, two bytes short", "Zh=="},
        {"unused bits set, one byte short", "Zm9="},
        {"trailing line break", "Zg==\n"},
        {"leading space", " Zg=="},
        {"line break inside", "Zm9v\nYmFy"},
        {"space inside", "Zm9v YmFy"},
        {"three padding characters", "Z==="},
        {"only padding", "===="},
        {"padding in the middle", "Zg==Zg=="},
        {"padding before a letter", "Z=g="},
        {"extra padding after a full group", "Zm9v===="},
        {"URL-safe minus", "-_8="},
        {"URL-safe underscore", "_w=="},
        {"NUL byte", std::string("Zg=\0", 4)},
        {"non-ASCII", "Zg\xc3\xa9"},
        {"single character", "Z"},
        {"five characters", "Zm9vY"},
        {"tab", "\tZg=="},
    };
    for (const Case& c : cases) {
        auto bytes = from_base64(c.text);
        ASSERT_FALSE(bytes.ok()) << c.desc;
        EXPECT_EQ(bytes.error().message, "base64 decode failed") << c.desc;
        EXPECT_TRUE(bytes.error().is(CryptoError::Base64)) << c.desc;
    }
}

TEST(Random, KeysDifferAndBytesHaveTheAskedLength) {
    EXPECT_NE(generate_symmetric_key(), generate_symmetric_key());
    EXPECT_EQ(random_bytes(0).size(), 0u);
    EXPECT_EQ(random_bytes(100).size(), 100u);
    EXPECT_NE(random_bytes(16), random_bytes(16));
}

TEST(ConstantTimeEqual, ComparesLengthAndBytes) {
    struct Case {
        const char* desc;
        std::string a;
        std::string b;
        bool equal;
    } cases[] = {
        {"both empty", "", "", true},
        {"same", "abcdef", "abcdef", true},
        {"last byte differs", "abcdef", "abcdeg", false},
        {"first byte differs", "xbcdef", "abcdef", false},
        {"prefix", "abc", "abcdef", false},
        {"one empty", "", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.desc;
}

TEST(Ed25519, WrongSizesAreRefused) {
    const Bytes key(32, 1);
    const Bytes signature(64, 2);
    EXPECT_FALSE(verify_ed25519(Bytes(31, 1), "message", signature));
    EXPECT_FALSE(verify_ed25519(key, "message", Bytes(63, 2)));
    EXPECT_FALSE(verify_ed25519(key, "message", signature));
}

} // namespace
} // namespace omba::crypto

namespace omba::crypto {
namespace {

TEST(Hex, LowercaseOutStrictIn) {
    EXPECT_EQ(to_hex(Bytes{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
    EXPECT_EQ(to_hex(Bytes{}), "");
    struct Case {
        const char* desc;
        const char* text;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"lowercase", "000fa0ff", Bytes{0x00, 0x0f, 0xa0, 0xff}},
        {"uppercase", "0A0B", Bytes{0x0a, 0x0b}},
        {"empty", "", Bytes{}},
        {"odd count", "abc", std::nullopt},
        {"not a digit", "0g", std::nullopt},
        {"blank inside", "0a 0b", std::nullopt},
        {"trailing blank", "0a0b ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(from_hex(c.text), c.bytes) << c.desc;
}

} // namespace
} // namespace omba::crypto
