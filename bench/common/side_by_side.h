#pragma once

// Side-by-side timing for benchmark programs: two implementations of the same
// work (ours and a reference) are timed interleaved in one process, in small
// alternating blocks, so that frequency changes, a neighbour's load and cache
// state hit both sides alike. Only the ratio of one run means anything on a
// shared machine; both rates are printed with it.
//
//     omba::bench::pin_to_one_core();
//     omba::bench::compare({.what = "parse ledger", .unit = "MB", .units_per_call = mb},
//                          {"omba", [&] { keep(parse(doc)); }},
//                          {"nlohmann", [&] { keep(nlohmann::json::parse(doc)); }});
//
// prints
//
//     parse ledger: omba 512.3 MB/s | nlohmann 210.1 MB/s | ratio 2.44x

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sched.h>
#include <string>
#include <utility>
#include <vector>

namespace omba::bench {

/// Keeps the compiler from dropping a computation whose result is unused.
template <class T> inline void keep(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

/// Pins the calling thread to the core it runs on now, so both sides of a
/// comparison share one core's caches and clock. Answers false when the
/// system refuses (the figures are then still interleaved, only noisier).
inline bool pin_to_one_core() {
    int cpu = sched_getcpu();
    if (cpu < 0)
        return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

/// One side of a comparison: its name as printed and one call of the work.
struct Side {
    std::string name;
    std::function<void()> run;
    /// Called after each block of calls, outside the clock: frees what the
    /// block's calls kept, so that a result's destruction is not timed with
    /// the work that made it.
    std::function<void()> after_block = {};
};

struct CompareOptions {
    /// What is measured, printed first ("parse ledger document").
    std::string what;
    /// The unit a rate counts ("MB", "lookups", "entries").
    std::string unit = "calls";
    /// How many units one call of either side handles.
    double units_per_call = 1;
    /// Blocks per side; the rate is the median over blocks.
    int blocks = 15;
    /// How long one block should take; calls per block are chosen from a
    /// first timed call of each side.
    double block_seconds = 0.02;
};

struct Comparison {
    double rate_a = 0; // units per second, median over blocks
    double rate_b = 0;
    /// rate_a / rate_b: above 1 when side A is faster.
    double ratio() const { return rate_b > 0 ? rate_a / rate_b : 0; }
};

namespace detail {

using Clock = std::chrono::steady_clock;

inline double time_calls(const std::function<void()>& run, long calls) {
    auto start = Clock::now();
    for (long i = 0; i < calls; ++i)
        run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline void settle(const Side& side) {
    if (side.after_block)
        side.after_block();
}

inline long calls_per_block(const Side& side, double block_seconds) {
    // The first call also warms caches and allocators; time a second one.
    side.run();
    settle(side);
    double one = time_calls(side.run, 1);
    settle(side);
    if (one <= 0)
        one = 1e-9;
    return std::max(1L, static_cast<long>(block_seconds / one));
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline void print_rate(double rate) {
    if (rate >= 1e7)
        std::printf("%.3g", rate);
    else
        std::printf("%.1f", rate);
}

} // namespace detail

/// Times `a` and `b` in alternating blocks (A B, then B A, and so on, so
/// neither side always runs first), prints one line with both rates and the
/// ratio A/B, and answers the figures.
inline Comparison compare(const CompareOptions& options, const Side& a, const Side& b) {
    const long calls_a = detail::calls_per_block(a, options.block_seconds);
    const long calls_b = detail::calls_per_block(b, options.block_seconds);
    std::vector<double> per_call_a, per_call_b;
    for (int block = 0; block < options.blocks; ++block) {
        const bool a_first = block % 2 == 0;
        for (int half = 0; half < 2; ++half) {
            if ((half == 0) == a_first) {
                per_call_a.push_back(detail::time_calls(a.run, calls_a) / static_cast<double>(calls_a));
                detail::settle(a);
            } else {
                per_call_b.push_back(detail::time_calls(b.run, calls_b) / static_cast<double>(calls_b));
                detail::settle(b);
            }
        }
    }
    Comparison result;
    result.rate_a = options.units_per_call / detail::median(std::move(per_call_a));
    result.rate_b = options.units_per_call / detail::median(std::move(per_call_b));
    std::printf("%s: %s ", options.what.c_str(), a.name.c_str());
    detail::print_rate(result.rate_a);
    std::printf(" %s/s | %s ", options.unit.c_str(), b.name.c_str());
    detail::print_rate(result.rate_b);
    std::printf(" %s/s | ratio %.2fx\n", options.unit.c_str(), result.ratio());
    std::fflush(stdout);
    return result;
}

} // namespace omba::bench
