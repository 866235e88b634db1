// The on-device models' two hot paths: verifying a package file of a
// gigabyte (next to `openssl dgst -sha256` on the same file, interleaved in
// one run), and turning a full screen capture into the classifier's input.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/io/fd.h"
#include "bench/common/help.h"
#include "bench/common/side_by_side.h"
#include "duvire/local/classifier.h"
#include "duvire/mirel/assets.h"
#include "duvire/mirel/file_digest.h"

namespace {

using omba::bench::keep;

constexpr uint64_t kGiB = 1ull << 30;

/// A file of `size` bytes in the system's temporary folder, removed at the end.
struct BigFile {
    explicit BigFile(uint64_t size) {
        path = std::filesystem::temp_directory_path() / ("omba-bench-models-" + std::to_string(::getpid()));
        std::ofstream out(path, std::ios::binary);
        std::vector<char> piece(1 << 20);
        for (size_t i = 0; i < piece.size(); ++i)
            piece[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (uint64_t written = 0; written < size; written += piece.size()) {
            piece[0] = static_cast<char>(written >> 20); // no two pieces alike
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
    }
    ~BigFile() { std::filesystem::remove(path); }
    std::filesystem::path path;
};

void verify_against_openssl() {
    const BigFile file(kGiB);
    omba::mirel::assets::Asset asset{"big", "", kGiB};
    {
        omba::io::Fd fd(::open(file.path.c_str(), O_RDONLY));
        uint64_t read = 0;
        asset.digest = omba::mirel::sha256_of(fd.get(), kGiB, read).value();
    }
    const std::string openssl = "openssl dgst -sha256 '" + file.path.string() + "' > /dev/null";
    const omba::bench::Comparison result = omba::bench::compare({.what = "verify a 1 GiB file",
                                                                 .unit = "MB",
                                                                 .units_per_call = kGiB / 1e6,
                                                                 .blocks = 5,
                                                                 .block_seconds = 0.001},
                                                                {"Asset::verify",
                                                                 [&] {
                                                                     if (!asset.verify(file.path).ok())
                                                                         std::abort();
                                                                 }},
                                                                {"openssl dgst", [&] {
                                                                     if (std::system(openssl.c_str()) != 0)
                                                                         std::abort();
                                                                 }});
    std::printf("verify a 1 GiB file: ratio %.2fx, target at least 0.90x: %s\n", result.ratio(),
                result.ratio() >= 0.9 ? "met" : "missed");
}

void resize_and_tensor() {
    auto capture = std::make_shared<omba::engine::RawCapture>();
    capture->width = 2048;
    capture->height = 1280;
    capture->bgra = true;
    capture->pixels = omba::crypto::random_bytes(size_t{2048} * 1280 * 4);
    std::vector<double> runs;
    for (int i = 0; i < 60; ++i) {
        const auto start = std::chrono::steady_clock::now();
        keep(omba::local::input_tensor(*capture).value().data());
        runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    const double median = runs[runs.size() / 2];
    // The machine's load goes beside the figure: on a shared machine a
    // neighbour's work shows in it.
    double load = 0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = 0;
        std::fclose(file);
    }
    std::printf("resize and tensor of a 2048 x 1280 capture: median %.2f ms, fastest %.2f ms over %zu runs "
                "(load average %.1f); target at most 4 ms: %s\n",
                median, runs.front(), runs.size(), load, median <= 4.0 ? "met" : "missed");
}

} // namespace

int main(int argc, char** argv) {
    if (omba::bench::answered_help(argc, argv,
                                   "Model file verification beside openssl, and the classifier's resize and tensor; "
                                   "argument: resize or verify for one part alone."))
        return 0;
    // "resize" or "verify" runs that part alone (for a profiler); none runs both.
    const std::string only = argc > 1 ? argv[1] : "";
    omba::bench::pin_to_one_core();
    if (only.empty() || only == "resize")
        resize_and_tensor();
    if (only.empty() || only == "verify")
        verify_against_openssl();
    return 0;
}
