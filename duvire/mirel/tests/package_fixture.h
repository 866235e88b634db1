#pragma once

// A small package of four files served by a loopback hub, for the tests of
// the checks and the download.

#include <random>

#include "base/crypto/crypto.h"
#include "duvire/mirel/assets.h"
#include "duvire/mirel/tests/file_bytes.h"
#include "duvire/mirel/tests/hub_fixture.h"

namespace omba::mirel::testing {

/// Records every report.
class RecordedProgress final : public assets::ProgressSink {
public:
    void report(uint64_t done, uint64_t total) override { reports.emplace_back(done, total); }
    std::vector<std::pair<uint64_t, uint64_t>> reports;
};

/// Four files of random bytes (the third over 4 MiB, so its download reports
/// progress on the way), kept in a folder of their own as the hub's originals.
class TestPackage {
public:
    explicit TestPackage(const std::string& hub_address = "https://127.0.0.1:1", const std::string& ca_file = "") {
        const std::array<std::pair<const char*, size_t>, 4> files = {{{"tokenizer.json", 1'000},
                                                                      {"decision-q8-mlp.onnx", 70'001},
                                                                      {"decision-q8-mlp.onnx.data", 4'500'000},
                                                                      {"embedding.data", 300'123}}};
        std::mt19937 random(42);
        package.id = "mirel-test";
        package.revision = "0123456789abcdef0123456789abcdef01234567";
        package.size = "0.1B";
        package.hidden = 8;
        package.hub = assets::Hub{hub_address, "omba-test", ca_file, 60'000};
        for (size_t i = 0; i < files.size(); ++i) {
            std::vector<uint8_t> bytes(files[i].second);
            for (uint8_t& byte : bytes)
                byte = static_cast<uint8_t>(random());
            write_bytes(originals / files[i].first, bytes);
            package.assets[i] = assets::Asset{files[i].first, crypto::sha256_hex(bytes), bytes.size()};
            contents.push_back(std::move(bytes));
        }
    }

    /// The path of an asset's address on the hub.
    std::string path_of(size_t index) const {
        return package.url(package.assets[index]).substr(package.hub.address.size());
    }
    std::filesystem::path original(size_t index) const { return originals / package.assets[index].name; }

    /// Serves all four files the ordinary way.
    void serve(Hub& hub) const {
        for (size_t i = 0; i < 4; ++i)
            hub.route(path_of(i), original(i));
    }

    io::testing::TestFolder originals;
    assets::Package package;
    std::vector<std::vector<uint8_t>> contents;
};

} // namespace omba::mirel::testing
