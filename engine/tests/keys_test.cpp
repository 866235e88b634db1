#include "engine/keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace omba::crypto {
namespace {

std::string hex(ByteView bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

/// What /usr/bin/python3 prints for `script`, which arrives on its standard input.
std::string python(const std::string& script) {
    char path[] = "/tmp/omba-keys-oracle-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return "mkstemp failed";
    FILE* file = ::fdopen(fd, "w");
    std::fwrite(script.data(), 1, script.size(), file);
    std::fclose(file);
    std::string out;
    if (FILE* pipe = ::popen((std::string("/usr/bin/python3 < ") + path).c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        if (::pclose(pipe) != 0)
            out += "\n(python failed)";
    }
    std::remove(path);
    return out;
}

TEST(Keys, ScryptMatchesRfc7914) {
    const struct {
        const char* desc;
        const char* password;
        const char* salt;
        KdfParams params;
        const char* key;
    } cases[] = {
        {"empty password and salt",
         "",
         "",
         {4, 1, 1, 64},
         "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3"
         "628cf35e20c38d18906"},
        {"password/NaCl",
         "password",
         "NaCl",
         {10, 8, 16, 64},
         "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727afb94a83e"
         "e6d8360cbdfa2cc0640"},
        {"pleaseletmein/SodiumChloride",
         "pleaseletmein",
         "SodiumChloride",
         {14, 8, 1, 64},
         "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705242a9af9e61e85dc0d651"
         "e40dfcf017b45575887"},
    };
    for (const auto& c : cases) {
        const Result<Bytes> key = derive_key(c.password, c.salt, c.params);
        ASSERT_TRUE(key.ok()) << c.desc << ": " << key.error().message;
        EXPECT_EQ(hex(*key), c.key) << c.desc;
    }
}

TEST(Keys, ScryptAgreesWithPythonOnRandomInputs) {
    std::mt19937_64 random(7914);
    std::string script = "import hashlib\n";
    std::string expected;
    for (int i = 0; i < 24; ++i) {
        Bytes password(random() % 50);
        Bytes salt(random() % 40);
        for (auto& b : password)
            b = static_cast<uint8_t>(random());
        for (auto& b : salt)
            b = static_cast<uint8_t>(random());
        const KdfParams params{static_cast<uint8_t>(1 + random() % 10), static_cast<uint32_t>(1 + random() % 8),
                               static_cast<uint32_t>(1 + random() % 3), static_cast<size_t>(1 + random() % 100)};
        expected += hex(must(derive_key(password, salt, params))) + "\n";
        script += "print(hashlib.scrypt(bytes.fromhex('" + hex(password) + "'), salt=bytes.fromhex('" + hex(salt) +
                  "'), n=" + std::to_string(1u << params.log_n) + ", r=" + std::to_string(params.r) +
                  ", p=" + std::to_string(params.p) + ", dklen=" + std::to_string(params.len) + ").hex())\n";
    }
    EXPECT_EQ(python(script), expected);
}

TEST(Keys, InvalidScryptParametersAreRefused) {
    const struct {
        const char* desc;
        KdfParams params;
    } cases[] = {
        {"r of 0", {4, 0, 1, 32}},
        {"p of 0", {4, 1, 0, 32}},
        {"log_n of 64", {64, 1, 1, 32}},
        {"log_n of 200", {200, 8, 1, 32}},
        {"r * 128 * N above 2^64", {58, 1, 1, 32}},
        {"r * 128 * N above 2^64 with a large r", {33, 0xffffffffu, 1, 32}},
        {"r and p both 32768", {4, 32768, 32768, 32}},
        {"r * p far above 2^30", {4, 0xffffffffu, 0xffffffffu, 32}},
        {"p alone at 2^30", {4, 1, 1u << 30, 32}},
        {"len of 0", {4, 1, 1, 0}},
        {"len above (2^32 - 1) * 32", {4, 1, 1, ((size_t{1} << 32) - 1) * 32 + 1}},
    };
    for (const auto& c : cases) {
        const Result<Bytes> key = derive_key("password", "salt", c.params);
        ASSERT_FALSE(key.ok()) << c.desc;
        EXPECT_EQ(key.error().message, "invalid scrypt parameters") << c.desc;
        EXPECT_TRUE(key.error().is(CryptoError::InvalidParams)) << c.desc;
    }
}

TEST(Keys, ScryptLengthAndDeterminism) {
    const KdfParams params{5, 8, 1, 32};
    const Bytes a = must(derive_key("secret", "salt one", params));
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(must(derive_key("secret", "salt one", params)), a);
    EXPECT_NE(must(derive_key("secret", "salt two", params)), a);
}

TEST(Keys, Base64) {
    EXPECT_EQ(to_base64("a"), "YQ==");
    EXPECT_EQ(to_base64("ab"), "YWI=");
    EXPECT_EQ(to_base64("abc"), "YWJj");
    EXPECT_TRUE(must(from_base64("")).empty());
    EXPECT_EQ(must(from_base64("+/8=")), (Bytes{0xfb, 0xff}));
    const char* refused[] = {"YQ", "YWI", "YW\nJj", "-_8=", "_w==", "YR==", "YWJ=", " YQ==", "YQ==\n", "YQ=a"};
    for (const char* text : refused) {
        const Result<Bytes> bytes = from_base64(text);
        ASSERT_FALSE(bytes.ok()) << text;
        EXPECT_EQ(bytes.error().message, "base64 decode failed") << text;
        EXPECT_TRUE(bytes.error().is(CryptoError::Base64)) << text;
    }
}

TEST(Keys, Base64AgreesWithPython) {
    std::mt19937_64 random(4648);
    std::string script = "import base64\n";
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        Bytes data(random() % 70);
        for (auto& b : data)
            b = static_cast<uint8_t>(random());
        expected += "[" + to_base64(data) + "]\n";
        script += "print('[' + base64.b64encode(bytes.fromhex('" + hex(data) + "')).decode() + ']')\n";
        EXPECT_EQ(must(from_base64(to_base64(data))), data);
    }
    EXPECT_EQ(python(script), expected);
}

TEST(Keys, RandomKeysDiffer) {
    EXPECT_NE(generate_symmetric_key(), generate_symmetric_key());
}

TEST(Keys, EveryErrorKindHasItsMessage) {
    const struct {
        const char* desc;
        Error error;
        CryptoError kind;
        const char* message;
    } cases[] = {
        {"bad length", bad_length("gate key", 32, 31), CryptoError::BadLength, "gate key must be 32 bytes, got 31"},
        {"decryption", decryption_failed("sealed box"), CryptoError::Decryption,
         "sealed box decryption failed: wrong key or tampered ciphertext"},
        {"envelope", wrong_envelope("v1", "v2"), CryptoError::Envelope, "expected v1 envelope, got \"v2\""},
        {"recipient", wrong_recipient(), CryptoError::WrongRecipient, "wrapped key is not addressed to this recipient"},
        {"base64", from_base64("!").error(), CryptoError::Base64, "base64 decode failed"},
        {"params", derive_key("", "", {1, 0, 1, 32}).error(), CryptoError::InvalidParams, "invalid scrypt parameters"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message, c.message) << c.desc;
        EXPECT_TRUE(c.error.is(c.kind)) << c.desc;
    }
}

} // namespace
} // namespace omba::crypto
