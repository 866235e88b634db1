#include "access/password_record.h"

#include <gtest/gtest.h>

#include <random>

#include "base/json/json.h"
#include "access/tests/python_oracle.h"

namespace omba::access {
namespace {

TEST(PasswordRecord, TwoRecordsOfOneSecretDifferAndBothVerify) {
    const PasswordRecord a = must(make_record("correct horse"));
    const PasswordRecord b = must(make_record("correct horse"));
    EXPECT_EQ(a.salt_b64.size(), 24u);
    EXPECT_EQ(a.hash_b64.size(), 44u);
    EXPECT_EQ(must(crypto::from_base64(a.salt_b64)).size(), 16u);
    EXPECT_NE(a.salt_b64, b.salt_b64);
    EXPECT_NE(a.hash_b64, b.hash_b64);
    EXPECT_TRUE(verify_record(a, "correct horse"));
    EXPECT_TRUE(verify_record(b, "correct horse"));
    EXPECT_EQ(must(hash_secret("correct horse", must(crypto::from_base64(a.salt_b64)))), a.hash_b64);
}

TEST(PasswordRecord, EveryDefectVerifiesNothing) {
    const PasswordRecord good = must(make_record("hunter2"));
    const struct {
        const char* desc;
        PasswordRecord record;
        std::string secret;
    } cases[] = {
        {"trailing space: hashed as typed", good, "hunter2 "},
        {"other letter case", good, "Hunter2"},
        {"empty secret", good, ""},
        {"salt not base64", {"not base64!", good.hash_b64}, "hunter2"},
        {"salt without padding", {good.salt_b64.substr(0, 22), good.hash_b64}, "hunter2"},
        {"salt URL-safe", {"-_-_-_-_-_-_-_-_-_-_-w==", good.hash_b64}, "hunter2"},
        {"hash of another length", {good.salt_b64, good.hash_b64.substr(0, 43)}, "hunter2"},
        {"hash longer", {good.salt_b64, good.hash_b64 + "A"}, "hunter2"},
        {"empty hash", {good.salt_b64, ""}, "hunter2"},
        {"hash with the last character changed",
         {good.salt_b64, good.hash_b64.substr(0, 42) + (good.hash_b64[42] == 'A' ? "B=" : "A=")},
         "hunter2"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(verify_record(c.record, c.secret)) << c.desc;
    EXPECT_TRUE(verify_record(good, "hunter2"));
}

TEST(PasswordRecord, EmptySaltIsStillAHash) {
    // An empty salt decodes to no bytes; the record then hashes with it.
    const std::string hash = must(hash_secret("x", crypto::Bytes{}));
    EXPECT_TRUE(verify_record({"", hash}, "x"));
}

TEST(PasswordRecord, HashesAgreeWithPython) {
    std::mt19937 random(20260418);
    std::string script = "import base64, hashlib\n";
    std::vector<std::string> expected;
    const char* samples[] = {"", "password", "i choose freely", "Äbc déf \xf0\x9f\x94\x91", "tab\there"};
    for (int i = 0; i < 8; ++i) {
        std::string secret = i < 5 ? samples[i] : std::string(1 + random() % 40, '\0');
        if (i >= 5)
            for (char& c : secret)
                c = static_cast<char>(0x20 + random() % 0x5f);
        std::string salt(16, '\0');
        for (char& c : salt)
            c = static_cast<char>(random());
        expected.push_back(must(hash_secret(secret, salt)));
        script += "print(base64.b64encode(hashlib.scrypt(" + testing::python_bytes(secret) +
                  ", salt=" + testing::python_bytes(salt) +
                  ", n=1 << 15, r=8, p=1, dklen=32, maxmem=1 << 26)).decode())\n";
    }
    const testing::PythonAnswer answer = testing::run_python(script);
    ASSERT_TRUE(answer.ok) << answer.out;
    std::string joined;
    for (const std::string& e : expected)
        joined += e + "\n";
    EXPECT_EQ(answer.out, joined);
}

TEST(PasswordRecord, JsonForms) {
    const PasswordRecord record{"c2FsdHNhbHRzYWx0c2FsdA==", "aGFzaA=="};
    EXPECT_EQ(json::to_text(record), R"({"salt_b64":"c2FsdHNhbHRzYWx0c2FsdA==","hash_b64":"aGFzaA=="})");
    const struct {
        const char* desc;
        const char* text;
        const char* expected;
    } cases[] = {
        {"object", R"({"hash_b64":"h","salt_b64":"s"})", R"(ok {"salt_b64":"s","hash_b64":"h"})"},
        {"positional", R"(["s","h"])", R"(ok {"salt_b64":"s","hash_b64":"h"})"},
        {"one element", R"(["s"])", "invalid length 1, expected struct PasswordRecord with 2 elements"},
        {"three elements", R"(["s","h","x"])", "invalid length 3, expected fewer elements in array"},
        {"missing hash", R"({"salt_b64":"s"})", "missing field `hash_b64`"},
        {"missing salt", R"({"hash_b64":"h"})", "missing field `salt_b64`"},
        {"null hash", R"({"salt_b64":"s","hash_b64":null})", "invalid type: null, expected a string"},
        {"not a record", "12", "invalid type: integer `12`, expected struct PasswordRecord"},
    };
    for (const auto& c : cases) {
        const Result<PasswordRecord> r = json::read_value<PasswordRecord>(must(json::parse(c.text)));
        EXPECT_EQ(r.ok() ? "ok " + json::to_text(*r) : r.error().message, c.expected) << c.desc;
    }
}

} // namespace
} // namespace omba::access
