#pragma once

// Decision model packages made at test time: a byte-level BPE tokenizer with
// the chat markers as added tokens, trained by the npm tokenizers package;
// small networks written by the system's Python with onnx (see
// make_decision.py); an embedding table whose rows steer the "steer" network.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "base/testing/process.h"
#include "base/testing/python_process.h"
#include "duvire/mirel/model.h"
#include "duvire/mirel/tests/file_bytes.h"

namespace omba::mirel::testing {

/// Polls `condition` until it holds or a generous bound passes.
inline bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/// The files every package of a test binary is built from, made on first use.
class DecisionFiles {
public:
    /// The files, or why they could not be made.
    static const DecisionFiles& get() {
        static const DecisionFiles files;
        return files;
    }

    std::string failure; ///< empty when everything was made
    std::filesystem::path networks;
    std::string tokenizer_json;       ///< merges as strings
    std::string tokenizer_pairs_json; ///< the same tokenizer, merges as pairs

    const tokenizer::Tokenizer& tokenizer() const { return *m_tokenizer; }

private:
    DecisionFiles() {
        networks = m_folder / "networks";
        std::filesystem::create_directories(networks);
        const std::filesystem::path oracle = std::filesystem::path(OMBA_SOURCE_DIR) / "duvire/tokenizer/tests/oracle";
        if (!std::filesystem::exists(oracle / "node_modules/tokenizers")) {
            failure = "the tokenizers npm package is missing; ./dev.sh setup installs it";
            return;
        }
        const std::filesystem::path trained = m_folder / "tokenizers";
        std::filesystem::create_directories(trained);
        std::ofstream(trained / "texts.json") << "[]";
        testkit::Process node({"node", (oracle / "oracle.js").string(), trained.string()});
        if (node.wait_exit(std::chrono::minutes(5)) != 0) {
            failure = "training the tokenizer failed: " + node.err();
            return;
        }
        testkit::PythonProcess maker({OMBA_SOURCE_DIR "/duvire/mirel/tests/make_decision.py", networks.string()});
        if (maker.wait_exit(std::chrono::minutes(5)) != 0) {
            failure = "writing the networks failed: " + maker.out();
            return;
        }
        Result<std::string> strings = io::read_file(trained / "chat-strings.json", 64u << 20);
        Result<std::string> pairs = io::read_file(trained / "chat-pairs.json", 64u << 20);
        if (!strings.ok() || !pairs.ok()) {
            failure = "the trained tokenizer is missing";
            return;
        }
        tokenizer_json = *strings;
        tokenizer_pairs_json = *pairs;
        Result<tokenizer::Tokenizer> built = tokenizer::Tokenizer::read(tokenizer_json);
        if (!built.ok()) {
            failure = "the trained tokenizer does not read: " + built.error().message;
            return;
        }
        m_tokenizer = std::make_unique<tokenizer::Tokenizer>(std::move(*built));
    }

    io::testing::TestFolder m_folder;
    std::unique_ptr<tokenizer::Tokenizer> m_tokenizer;
};

/// The one token of `word`; 0 when it is not a single token.
inline uint32_t single_token(std::string_view word) {
    Result<std::vector<tokenizer::Token>> tokens = DecisionFiles::get().tokenizer().encode(word);
    return tokens.ok() && tokens->size() == 1 ? (*tokens)[0].id : 0;
}

/// How a package is made.
struct PackageSpec {
    std::string id = "mirel-test";
    std::string network = "steer"; ///< a folder of make_decision.py
    uint32_t hidden = 8;
    /// Embedding rows: the first value of the row of each token.
    std::vector<std::pair<uint32_t, float>> steering;
    /// Rows of the table; 0: one per token of the tokenizer.
    size_t rows = 0;
    bool pairs = false; ///< the tokenizer with its merges as pairs
};

/// The steering most tests use: " fox" pushes p to 1 (a cover), " dog" to
/// about 0.73 (a nudge), anything else leaves it near 0.007 (nothing).
inline std::vector<std::pair<uint32_t, float>> fox_and_dog() {
    return {{single_token(" fox"), 50.0f}, {single_token(" dog"), 6.0f}};
}

/// Writes the package into `dir`/`spec.id` and describes it.
inline assets::Package make_package(const std::filesystem::path& dir, const PackageSpec& spec) {
    const DecisionFiles& files = DecisionFiles::get();
    const std::filesystem::path folder = dir / spec.id;
    std::filesystem::create_directories(folder);
    assets::Package package;
    package.id = spec.id;
    package.revision = "0123456789abcdef0123456789abcdef01234567";
    package.size = "0.1B";
    package.hidden = spec.hidden;

    const std::string& json = spec.pairs ? files.tokenizer_pairs_json : files.tokenizer_json;
    std::vector<uint8_t> tokenizer_bytes(json.begin(), json.end());
    size_t rows = spec.rows;
    if (rows == 0)
        while (files.tokenizer().token_text(static_cast<uint32_t>(rows)))
            ++rows;
    std::vector<float> table(rows * spec.hidden, 0.0f);
    for (const auto& [id, value] : spec.steering)
        if (id < rows)
            table[size_t(id) * spec.hidden] = value;
    std::vector<uint8_t> embedding(table.size() * 4);
    std::memcpy(embedding.data(), table.data(), embedding.size());

    const std::vector<uint8_t> contents[4] = {
        tokenizer_bytes, read_bytes(files.networks / spec.network / "decision-q8-mlp.onnx"),
        read_bytes(files.networks / spec.network / "decision-q8-mlp.onnx.data"), embedding};
    const char* names[4] = {"tokenizer.json", "decision-q8-mlp.onnx", "decision-q8-mlp.onnx.data", "embedding.data"};
    for (size_t i = 0; i < 4; ++i) {
        write_bytes(folder / names[i], contents[i]);
        package.assets[i] = assets::Asset{names[i], crypto::sha256_hex(contents[i]), contents[i].size()};
    }
    return package;
}

} // namespace omba::mirel::testing
