// SipHash-1-3 judged by two independent implementations: a Python rendering
// of the reference algorithm, and CPython's own hash() of bytes, which is
// SipHash-1-3 under the zero key when PYTHONHASHSEED is 0.
#include "base/crypto/siphash.h"
#include "base/io/files.h"
#include "base/io/tests/test_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace omba::crypto {
namespace {

std::vector<std::string> sample_inputs() {
    std::vector<std::string> inputs;
    for (size_t n = 0; n <= 17; ++n) // every tail length, twice over
        inputs.push_back(std::string(n, static_cast<char>('a' + n)));
    inputs.push_back(std::string("\xC3\xBC\xFF\0z", 5));
    inputs.push_back(std::string(1000, '\x7F'));
    inputs.push_back("\xFF");
    return inputs;
}

// Runs `command` with the inputs in hex, one a line, on its standard input and
// returns its output lines.
std::vector<std::string> oracle_lines(const std::string& command, const std::vector<std::string>& inputs) {
    io::testing::TestFolder folder;
    {
        std::ofstream file(folder / "in.txt");
        for (const std::string& input : inputs)
            file << to_hex(input) << "\n";
    }
    const std::string out = (folder / "out.txt").string();
    const int status = std::system((command + " < '" + (folder / "in.txt").string() + "' > '" + out + "'").c_str());
    EXPECT_EQ(status, 0) << command;
    std::istringstream text(must(io::read_file(out, 1 << 20)));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

TEST(SipHash, AgreesWithTheReferenceAlgorithm) {
    const std::vector<std::string> inputs = sample_inputs();
    const std::vector<std::string> lines =
        oracle_lines("/usr/bin/python3 '" OMBA_SOURCE_DIR "/base/crypto/tests/siphash13_oracle.py'", inputs);
    ASSERT_EQ(lines.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::optional<std::uint64_t> ours = siphash13(inputs[i]);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(std::to_string(*ours), lines[i]) << to_hex(inputs[i]);
    }
}

TEST(SipHash, AgreesWithPythonsHashOfBytes) {
    // hash() of empty bytes is 0 by definition, not a SipHash value.
    std::vector<std::string> inputs = sample_inputs();
    std::erase(inputs, std::string());
    const std::vector<std::string> lines = oracle_lines(
        "PYTHONHASHSEED=0 /usr/bin/python3 -c 'import sys\nfor l in sys.stdin: print(hash(bytes.fromhex(l.strip())))'",
        inputs);
    ASSERT_EQ(lines.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::optional<std::uint64_t> ours = siphash13(inputs[i]);
        ASSERT_TRUE(ours.has_value());
        // Python's hash is the same 64 bits read as signed.
        EXPECT_EQ(std::to_string(static_cast<std::int64_t>(*ours)), lines[i]) << to_hex(inputs[i]);
    }
}

// With a crypto configuration that loads only the base provider SipHash cannot
// be fetched: the answer is none, never a number such as 0. The check runs in
// a child process (this binary again) because the configuration is read once
// per process.
TEST(SipHash, NoneWhenTheCryptoLibraryHasNoSipHash) {
    if (std::getenv("OMBA_SIPHASH_EXPECT_NONE") != nullptr) {
        EXPECT_EQ(siphash13("abc"), std::nullopt);
        return;
    }
    io::testing::TestFolder folder;
    {
        std::ofstream conf(folder / "openssl.cnf");
        conf << "openssl_conf = init\n[init]\nproviders = providers\n[providers]\nbase = base\n[base]\nactivate = 1\n";
    }
    const std::string command = "OPENSSL_CONF='" + (folder / "openssl.cnf").string() +
                                "' OMBA_SIPHASH_EXPECT_NONE=1 /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_filter=SipHash.NoneWhenTheCryptoLibraryHasNoSipHash > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace
} // namespace omba::crypto
