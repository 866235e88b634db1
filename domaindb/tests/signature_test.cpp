// Signatures made outside our code: the openssl command line signs, our
// reader verifies against the pinned key; and the reverse for our writer.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "domaindb/database_builder.h"
#include "domaindb/device_db.h"
#include "domaindb/tests/fixtures.h"

namespace omba::domaindb {
namespace {

namespace fs = std::filesystem;

class OpensslSignature : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / fmt::format("omba-domaindb-sig-{}", ::getpid());
        fs::create_directories(m_folder);
        ASSERT_EQ(run(fmt::format("openssl genpkey -algorithm ed25519 -out {}", path("key.pem"))), 0);
        ASSERT_EQ(
            run(fmt::format("openssl pkey -in {} -pubout -outform DER -out {}", path("key.pem"), path("public.der"))),
            0);
        ASSERT_EQ(run(fmt::format("openssl pkey -in {} -pubout -out {}", path("key.pem"), path("public.pem"))), 0);
        // The DER form of an Ed25519 public key ends with the 32 raw bytes.
        std::vector<uint8_t> der = read("public.der");
        ASSERT_EQ(der.size(), 44u);
        std::copy(der.end() - 32, der.end(), m_public_key.begin());

        DatabaseBuilder builder;
        builder.set_tier("signed test");
        builder.set_built_at("2024-05-01T00:00:00Z");
        ASSERT_TRUE(builder.add_host("example.test", 0x4).ok());
        ASSERT_TRUE(builder.add_host("mail.example.test", 0x1).ok());
        ASSERT_TRUE(builder.add_path_row("example.test", "videos", 0x8000).ok());
        m_body = must(builder.build());
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string path(const char* name) const { return (m_folder / name).string(); }
    static int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
    std::vector<uint8_t> read(const char* name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void write(const char* name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The body signed by openssl, with the trailer appended.
    std::vector<uint8_t> signed_by_openssl() const {
        write("body.bin", m_body);
        EXPECT_EQ(run(fmt::format("openssl pkeyutl -sign -inkey {} -rawin -in {} -out {}", path("key.pem"),
                                  path("body.bin"), path("signature.bin"))),
                  0);
        std::vector<uint8_t> signature = read("signature.bin");
        EXPECT_EQ(signature.size(), 64u);
        std::vector<uint8_t> file = m_body;
        file.insert(file.end(), signature.begin(), signature.end());
        for (char c : std::string_view("OMBASIG1"))
            file.push_back(static_cast<uint8_t>(c));
        return file;
    }

    fs::path m_folder;
    PinnedKey m_public_key{};
    std::vector<uint8_t> m_body;
};

TEST_F(OpensslSignature, VerifiesAgainstThePinnedKey) {
    std::vector<uint8_t> file = signed_by_openssl();
    auto db = DeviceDb::parse(testing::shared(file), m_public_key);
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(db->signature(), SignatureState::Verified);
    EXPECT_TRUE(db->is_signed());
    EXPECT_EQ(db->lookup_host("a.mail.example.test")->matched, "mail.example.test");

    // The same file opened without a key: accepted, but not shown as signed.
    auto unchecked = DeviceDb::parse(testing::shared(file), std::nullopt);
    ASSERT_TRUE(unchecked.ok());
    EXPECT_EQ(unchecked->signature(), SignatureState::Unverified);
    EXPECT_TRUE(unchecked->has_trailer());
    EXPECT_FALSE(unchecked->is_signed());
}

TEST_F(OpensslSignature, OneFlippedByteFails) {
    const std::vector<uint8_t> file = signed_by_openssl();
    const size_t body = m_body.size();
    const size_t header_length = m_body[8] | (m_body[9] << 8) | (m_body[10] << 16) | (size_t{m_body[11]} << 24);
    const size_t map_start = 20 + header_length;
    struct Case {
        const char* desc;
        size_t offset;
        std::string error;
    };
    const Case cases[] = {
        {"in the header text", 12 + 30, "signature: does not match the pinned key"},
        {"in the map's kind tag", map_start + 8, "signature: does not match the pinned key"},
        {"in a node of the map", map_start + 17, "signature: does not match the pinned key"},
        {"in the path rows", body - 3, "signature: does not match the pinned key"},
        {"in the signature", body + 10, "signature: does not match the pinned key"},
        {"in the trailer's end", file.size() - 1, "not a usable device file: trailing bytes after the path rows"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> damaged = file;
        damaged[c.offset] ^= 0x01;
        auto db = DeviceDb::parse(testing::shared(damaged), m_public_key);
        ASSERT_FALSE(db.ok()) << c.desc;
        EXPECT_EQ(db.error().message, c.error) << c.desc;
    }
}

TEST_F(OpensslSignature, ADifferentKeyFails) {
    std::vector<uint8_t> file = signed_by_openssl();
    PinnedKey other = m_public_key;
    other[0] ^= 0x80;
    auto db = DeviceDb::parse(testing::shared(file), other);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().message, "signature: does not match the pinned key");
    EXPECT_TRUE(db.error().is(device::ErrorKind::Signature));
}

TEST_F(OpensslSignature, OpensslVerifiesOurWriter) {
    SigningSeed seed{};
    for (size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<uint8_t>(i * 7 + 1);
    DatabaseBuilder builder;
    ASSERT_TRUE(builder.add_host("example.test", 1).ok());
    std::vector<uint8_t> file = must(builder.build(seed));
    ASSERT_GT(file.size(), 72u);
    std::vector<uint8_t> body(file.begin(), file.end() - 72);
    std::vector<uint8_t> signature(file.end() - 72, file.end() - 8);
    write("ours.bin", body);
    write("ours.sig", signature);

    // openssl takes the raw key through its DER form: a fixed prefix, then the key.
    PinnedKey key = public_key_of(seed);
    std::vector<uint8_t> der = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
    der.insert(der.end(), key.begin(), key.end());
    write("ours.der", der);
    EXPECT_EQ(run(fmt::format("openssl pkeyutl -verify -pubin -keyform DER -inkey {} -rawin -in {} -sigfile {}",
                              path("ours.der"), path("ours.bin"), path("ours.sig"))),
              0);
    auto db = DeviceDb::parse(testing::shared(file), key);
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_TRUE(db->is_signed());
}

} // namespace
} // namespace omba::domaindb
