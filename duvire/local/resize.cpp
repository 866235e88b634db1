#include "duvire/local/resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace omba::local {

namespace {

/// The weights of one axis: output position i reads `count[i]` inputs from
/// `first[i]` on, weighted by `weights[i * stride ...]`, which sum to 1.
struct Axis {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<float> weights;
    size_t stride = 0;
};

/// Each output pixel covers `scale` input pixels around its centre; the
/// triangle reaches one output pixel's width either side of that centre (one
/// input pixel when enlarging). Inputs past the edge are left out and the
/// rest renormalised, so the border is not darkened or doubled.
Axis weights_for(uint32_t in_size, uint32_t out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = filter_scale;
    Axis axis;
    axis.stride = static_cast<size_t>(std::ceil(support)) * 2 + 1;
    axis.first.resize(out_size);
    axis.count.resize(out_size);
    axis.weights.assign(axis.stride * out_size, 0.0f);
    std::vector<double> taps(axis.stride);
    for (uint32_t out = 0; out < out_size; ++out) {
        const double centre = (out + 0.5) * scale;
        const auto low = static_cast<int64_t>(std::max(centre - support + 0.5, 0.0));
        const auto high = std::min(static_cast<int64_t>(centre + support + 0.5), static_cast<int64_t>(in_size));
        const size_t count = static_cast<size_t>(std::max<int64_t>(high - low, 1));
        double total = 0.0;
        for (size_t k = 0; k < count; ++k) {
            const double distance = std::abs((static_cast<double>(low) + k - centre + 0.5) / filter_scale);
            taps[k] = distance < 1.0 ? 1.0 - distance : 0.0;
            total += taps[k];
        }
        axis.first[out] = static_cast<uint32_t>(std::min<int64_t>(low, in_size - 1));
        axis.count[out] = static_cast<uint32_t>(count);
        for (size_t k = 0; k < count; ++k)
            axis.weights[out * axis.stride + k] = static_cast<float>(total > 0.0 ? taps[k] / total : 1.0 / count);
    }
    return axis;
}

/// The four channels of one pixel, mixed as one vector (GCC and Clang both
/// map it onto the machine's vector registers).
typedef float Pixel __attribute__((vector_size(16)));

Pixel load(const float* values) {
    Pixel pixel;
    std::memcpy(&pixel, values, sizeof pixel);
    return pixel;
}

uint8_t to_level(float value) {
    // Halves round up, as everywhere in the resize; the weights keep every
    // value inside 0..255 but for float error at the ends.
    return static_cast<uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

// The two mixes are the resize's work. Where the compiler can build a second
// copy of them for the wider vector units (x86-64 with AVX2 and FMA, picked
// when the program loads), it does. That copy fuses each multiply and add,
// so a value can differ in a float's last bit from the plain copy's, which is
// far below the half level the final rounding allows.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__) && !defined(__clang__)
#define OMBA_RESIZE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define OMBA_RESIZE_CLONES
#endif

/// The block of columns whose sums stay in registers while every input row
/// of the output row is added in: one cache line of each row. (With AVX2 the
/// 64 sums fill eight of its sixteen registers.)
constexpr size_t kDownBlock = 64;

/// One output row's mix down: the `count` input rows from `top` on, each
/// weighted, summed as floats into `mixed` (one value per input byte). The
/// columns go in blocks whose sums are kept in registers across all the
/// rows, so that only the finished sums are stored.
OMBA_RESIZE_CLONES
void mix_down(const uint8_t* top, size_t in_row, const float* weights, uint32_t count, float* mixed) {
    size_t i = 0;
    for (; i + kDownBlock <= in_row; i += kDownBlock) {
        float sums[kDownBlock] = {};
        const uint8_t* row = top + i;
        for (uint32_t k = 0; k < count; ++k, row += in_row) {
            const float weight = weights[k];
            for (size_t j = 0; j < kDownBlock; ++j)
                sums[j] += weight * static_cast<float>(row[j]);
        }
        std::memcpy(mixed + i, sums, sizeof sums);
    }
    // The last columns (a row whose length is no multiple of the block) one
    // at a time, in the same order of additions.
    for (; i < in_row; ++i) {
        float sum = 0.0f;
        const uint8_t* row = top + i;
        for (uint32_t k = 0; k < count; ++k, row += in_row)
            sum += weights[k] * static_cast<float>(*row);
        mixed[i] = sum;
    }
}

/// The mixed row taken across: each output pixel mixes its four channels
/// together from the weights spread over them, and is rounded, the one
/// rounding of the whole resize.
OMBA_RESIZE_CLONES
void mix_across(const std::vector<float>& mixed, const Axis& across, const std::vector<Pixel>& wide, uint8_t* out) {
    for (size_t x = 0; x < across.first.size(); ++x) {
        const Pixel* w = wide.data() + x * across.stride;
        const float* px = mixed.data() + static_cast<size_t>(across.first[x]) * 4;
        // Four sums taken in turn, so that each addition need not wait for
        // the one before it.
        Pixel sums[4] = {};
        const uint32_t count = across.count[x];
        uint32_t k = 0;
        for (; k + 4 <= count; k += 4)
            for (uint32_t j = 0; j < 4; ++j)
                sums[j] += w[k + j] * load(px + (k + j) * 4);
        for (; k < count; ++k)
            sums[0] += w[k] * load(px + k * 4);
        const Pixel channels = (sums[0] + sums[1]) + (sums[2] + sums[3]);
        for (int c = 0; c < 4; ++c)
            out[x * 4 + c] = to_level(channels[c]);
    }
}

} // namespace

std::vector<uint8_t> resize_triangle(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, uint32_t out_width,
                                     uint32_t out_height) {
    const Axis across = weights_for(width, out_width);
    const Axis down = weights_for(height, out_height);
    const size_t in_row = static_cast<size_t>(width) * 4;
    const size_t out_row = static_cast<size_t>(out_width) * 4;
    std::vector<Pixel> wide(across.weights.size());
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = Pixel{1, 1, 1, 1} * across.weights[i];

    // Down first, straight from the bytes, then across from the floats.
    std::vector<float> mixed(in_row);
    std::vector<uint8_t> result(out_row * out_height);
    for (uint32_t y = 0; y < out_height; ++y) {
        mix_down(rgba.data() + static_cast<size_t>(down.first[y]) * in_row, in_row,
                 down.weights.data() + y * down.stride, down.count[y], mixed.data());
        mix_across(mixed, across, wide, result.data() + y * out_row);
    }
    return result;
}

} // namespace omba::local
