// Milliseconds per 2880 × 1800 capture turned into a JPEG at the widths the
// Duvire uses (640 preview, 768 language model, 1024 upload, 1280 decider),
// with the scaling share of each, interleaved round by round so the figures
// see the same machine state. The full-size encode is the reference.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/common/help.h"
#include "inference/frame_jpeg.h"

namespace {

using namespace omba;
using namespace omba::inference;
using Clock = std::chrono::steady_clock;

// A screen-like capture: bands of flat colour with text-like noise, so the
// encoder sees edges as on a real screen.
engine::RawCapture screen_capture() {
    engine::RawCapture capture;
    capture.width = 2880;
    capture.height = 1800;
    capture.bgra = true;
    capture.pixels.resize(2880ull * 1800 * 4);
    uint32_t state = 1;
    for (uint64_t y = 0; y < 1800; ++y)
        for (uint64_t x = 0; x < 2880; ++x) {
            uint8_t* p = &capture.pixels[(y * 2880 + x) * 4];
            const uint8_t band = static_cast<uint8_t>((y / 120) * 37);
            state = state * 1664525u + 1013904223u;
            const bool ink = (x % 11 < 2) && ((state >> 24) < 90) && (y % 40 < 14);
            p[0] = ink ? 20 : band;
            p[1] = ink ? 20 : static_cast<uint8_t>(255 - band);
            p[2] = ink ? 20 : 200;
            p[3] = 255;
        }
    return capture;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (omba::bench::answered_help(argc, argv, "A 2880x1800 capture to JPEG."))
        return 0;
    const engine::RawCapture capture = screen_capture();
    const uint32_t widths[] = {640, 768, 1024, 1280, 2880};
    constexpr int kRounds = 15;
    struct Figures {
        double total = 1e9, scale = 1e9;
        size_t bytes = 0;
    } best[5];
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < 5; ++i) {
            const auto size = byok_http::jpeg_size(capture.width, capture.height, widths[i]);
            auto start = Clock::now();
            const std::vector<uint8_t> rgb = byok_http::scaled_rgb(capture, size);
            best[i].scale = std::min(best[i].scale, ms_since(start));
            start = Clock::now();
            Result<std::vector<uint8_t>> jpeg = byok_http::frame_to_jpeg_at(capture, widths[i]);
            best[i].total = std::min(best[i].total, ms_since(start));
            if (!jpeg.ok() || rgb.empty()) {
                std::fprintf(stderr, "encode failed\n");
                return 1;
            }
            best[i].bytes = jpeg->size();
        }
    }
    std::printf("2880x1800 capture to JPEG (best of %d rounds, quality 80)\n", kRounds);
    std::printf("%8s %12s %10s %10s %10s %14s\n", "width", "out size", "total ms", "scale ms", "bytes", "vs full size");
    for (size_t i = 0; i < 5; ++i) {
        const auto size = byok_http::jpeg_size(capture.width, capture.height, widths[i]);
        char dims[32];
        std::snprintf(dims, sizeof dims, "%llux%llu", static_cast<unsigned long long>(size.width),
                      static_cast<unsigned long long>(size.height));
        // At full size nothing is scaled: the encoder reads the capture as it is.
        char scale[16] = "-";
        if (size.width != capture.width)
            std::snprintf(scale, sizeof scale, "%.2f", best[i].scale);
        std::printf("%8u %12s %10.2f %10s %10zu %13.2fx\n", widths[i], dims, best[i].total, scale, best[i].bytes,
                    best[4].total / best[i].total);
    }
    return 0;
}
