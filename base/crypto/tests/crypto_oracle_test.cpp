// Our crypto judged by independent implementations on this machine: Python's
// hashlib, hmac and base64, and the OpenSSL command line for Ed25519.
#include "base/crypto/crypto.h"
#include "base/io/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace omba::crypto {
namespace {

namespace fs = std::filesystem;

std::string hex(ByteView bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out.empty() ? "-" : out; // keeps empty fields visible on a line
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "omba-crypto-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
    }
    ~TempFolder() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

int run(const std::string& command) {
    return std::system(command.c_str());
}

std::string read_all(const fs::path& path) {
    return must(io::read_file(path, 64 << 20));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

constexpr const char* oracle_script = R"(import base64, hashlib, hmac, sys
def b(h): return b"" if h == "-" else bytes.fromhex(h)
def h(x): return x.hex() or "-"
for line in open(sys.argv[1]):
    f = line.split()
    if f[0] == "sha256": print(h(hashlib.sha256(b(f[1])).digest()))
    elif f[0] == "hmac": print(h(hmac.new(b(f[1]), b(f[2]), "sha256").digest()))
    elif f[0] == "b64": print(base64.b64encode(b(f[1])).decode() or "-")
    elif f[0] == "scrypt":
        print(h(hashlib.scrypt(b(f[1]), salt=b(f[2]), n=1 << int(f[3]), r=int(f[4]), p=int(f[5]), dklen=int(f[6]))))
)";

TEST(CryptoOracle, AgreesWithPythonOnRandomInputs) {
    TempFolder temp;
    std::mt19937_64 rng(20240601);
    auto some_bytes = [&](std::size_t max) {
        Bytes out(rng() % (max + 1));
        for (auto& byte : out)
            byte = static_cast<std::uint8_t>(rng());
        return out;
    };

    std::string requests;
    std::vector<std::string> ours;
    std::vector<std::string> descs;
    for (int i = 0; i < 200; ++i) {
        const Bytes data = some_bytes(300);
        requests += "sha256 " + hex(data) + "\n";
        ours.push_back(hex(sha256(data)));
        descs.push_back("sha256 of " + hex(data));
    }
    for (int i = 0; i < 200; ++i) {
        const Bytes key = some_bytes(200); // below, at and above the 64-byte block
        const Bytes message = some_bytes(300);
        requests += "hmac " + hex(key) + " " + hex(message) + "\n";
        ours.push_back(hex(hmac_sha256(key, message)));
        descs.push_back("hmac key " + hex(key) + " message " + hex(message));
    }
    for (int i = 0; i < 200; ++i) {
        const Bytes data = some_bytes(100);
        requests += "b64 " + hex(data) + "\n";
        const std::string text = to_base64(data);
        ours.push_back(text.empty() ? "-" : text);
        descs.push_back("base64 of " + hex(data));
        auto back = from_base64(text);
        ASSERT_TRUE(back.ok()) << text;
        EXPECT_EQ(*back, data) << "decoding " << text;
    }
    for (int i = 0; i < 30; ++i) {
        const Bytes password = some_bytes(80);
        const Bytes salt = some_bytes(40);
        const KdfParams params{static_cast<std::uint8_t>(1 + rng() % 7), static_cast<std::uint32_t>(1 + rng() % 4),
                               static_cast<std::uint32_t>(1 + rng() % 3), 1 + rng() % 100};
        requests += "scrypt " + hex(password) + " " + hex(salt) + " " + std::to_string(params.log_n) + " " +
                    std::to_string(params.r) + " " + std::to_string(params.p) + " " + std::to_string(params.len) + "\n";
        auto key = derive_key(password, salt, params);
        ASSERT_TRUE(key.ok()) << key.error().message;
        ours.push_back(hex(*key));
        descs.push_back("scrypt line " + std::to_string(i) + " log_n " + std::to_string(params.log_n));
    }

    ASSERT_TRUE(io::write_atomic(temp.path() / "oracle.py", oracle_script).ok());
    ASSERT_TRUE(io::write_atomic(temp.path() / "requests.txt", requests).ok());
    const fs::path answers = temp.path() / "answers.txt";
    ASSERT_EQ(run("/usr/bin/python3 " + (temp.path() / "oracle.py").string() + " " +
                  (temp.path() / "requests.txt").string() + " > " + answers.string()),
              0);
    const std::vector<std::string> theirs = lines_of(read_all(answers));
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(ours[i], theirs[i]) << descs[i];
}

TEST(CryptoOracle, Ed25519SignatureFromOpenssl) {
    TempFolder temp;
    const fs::path key = temp.path() / "key.pem";
    const fs::path public_der = temp.path() / "public.der";
    const fs::path message_file = temp.path() / "message.bin";
    const fs::path signature_file = temp.path() / "signature.bin";
    const std::string message = "OMBADB01 a domain database body\n\x01\x02\x03";
    ASSERT_TRUE(io::write_atomic(message_file, message).ok());
    ASSERT_EQ(run("openssl genpkey -algorithm ed25519 -out " + key.string() + " 2>/dev/null"), 0);
    ASSERT_EQ(run("openssl pkey -in " + key.string() + " -pubout -outform DER -out " + public_der.string()), 0);
    ASSERT_EQ(run("openssl pkeyutl -sign -rawin -inkey " + key.string() + " -in " + message_file.string() + " -out " +
                  signature_file.string()),
              0);

    // The DER form of an Ed25519 public key is a fixed 12-byte prefix and the 32 raw bytes.
    const std::string der = read_all(public_der);
    ASSERT_EQ(der.size(), 44u);
    const Bytes public_key(der.begin() + 12, der.end());
    const std::string signature_text = read_all(signature_file);
    const Bytes signature(signature_text.begin(), signature_text.end());
    ASSERT_EQ(signature.size(), 64u);

    EXPECT_TRUE(verify_ed25519(public_key, message, signature));

    struct Case {
        const char* desc;
        std::size_t flip; // index into key, then signature, then message
    } cases[] = {
        {"first byte of the key", 0},        {"last byte of the key", 31},
        {"first byte of the signature", 32}, {"last byte of the signature", 95},
        {"first byte of the message", 96},   {"last byte of the message", 96 + message.size() - 1},
    };
    for (const Case& c : cases) {
        Bytes k = public_key;
        Bytes s = signature;
        std::string m = message;
        if (c.flip < 32)
            k[c.flip] ^= 0x01;
        else if (c.flip < 96)
            s[c.flip - 32] ^= 0x01;
        else
            m[c.flip - 96] ^= 0x01;
        EXPECT_FALSE(verify_ed25519(k, m, s)) << c.desc;
    }
    EXPECT_FALSE(verify_ed25519(public_key, message + "x", signature)) << "longer message";
}

} // namespace
} // namespace omba::crypto
