// Per-display change detection on every captured frame: ThumbnailDiffer::changed
// against a plain loop that only sums the same bytes, timed side by side, on
// a Retina-laptop and a 5K frame. Also counts heap allocations made by the
// differ (there should be none).

#include <cstdint>
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

#include "base/testing/counting_new.h"
#include "bench/common/help.h"
#include "bench/common/side_by_side.h"
#include "sensing/thumbnail.h"

namespace {

uint64_t plain_sum(const std::vector<uint8_t>& bytes) {
    uint64_t total = 0;
    for (uint8_t b : bytes)
        total += b;
    return total;
}

void run(uint32_t width, uint32_t height) {
    std::vector<uint8_t> a(size_t{width} * height * 4), b(a.size());
    std::mt19937 random(7);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<uint8_t>(random());
        b[i] = static_cast<uint8_t>(a[i] ^ (i % 97 == 0 ? 0x40 : 0));
    }
    omba::sensing::ThumbnailDiffer differ;
    bool flip = false;
    const uint64_t before = omba::testing::allocations_counted();
    (void)differ.changed(width, height, a);
    const uint64_t allocations = omba::testing::allocations_counted() - before;

    char what[64];
    std::snprintf(what, sizeof what, "change detection %ux%u", width, height);
    const double mb = static_cast<double>(a.size()) / 1e6;
    omba::bench::compare({.what = what, .unit = "MB", .units_per_call = mb},
                         {"differ",
                          [&] {
                              flip = !flip;
                              omba::bench::keep(differ.changed(width, height, flip ? a : b));
                          }},
                         {"plain sum", [&] { omba::bench::keep(plain_sum(flip ? a : b)); }});
    std::printf("  heap allocations in one call: %llu\n", static_cast<unsigned long long>(allocations));
}

} // namespace

int main(int argc, char** argv) {
    if (omba::bench::answered_help(argc, argv, "Frame change detection beside a plain byte sum."))
        return 0;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            std::printf("usage: bench_sensing\n"
                        "Times the per-display change detector against a plain byte sum on 2048x1280 and\n"
                        "5120x2880 frames, interleaved on one core, and prints the ratio.\n");
            return 0;
        }
    }
    omba::bench::pin_to_one_core();
    run(2048, 1280);
    run(5120, 2880);
}
