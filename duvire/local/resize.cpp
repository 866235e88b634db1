#include "duvire/local/resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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

uint8_t to_level(float value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0l, 255l));
}

} // namespace

std::vector<uint8_t> resize_triangle(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                     uint32_t out_width, uint32_t out_height) {
    const Axis across = weights_for(width, out_width);
    const Axis down = weights_for(height, out_height);

    // Across first: every input row becomes a row of `out_width` pixels, kept
    // as floats so that the only rounding is the final one.
    std::vector<float> rows(static_cast<size_t>(height) * out_width * 4);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = rgba.data() + static_cast<size_t>(y) * width * 4;
        float* out = rows.data() + static_cast<size_t>(y) * out_width * 4;
        for (uint32_t x = 0; x < out_width; ++x) {
            const float* w = across.weights.data() + x * across.stride;
            const uint8_t* px = in + static_cast<size_t>(across.first[x]) * 4;
            float r = 0, g = 0, b = 0, a = 0;
            for (uint32_t k = 0; k < across.count[x]; ++k, px += 4) {
                r += w[k] * px[0];
                g += w[k] * px[1];
                b += w[k] * px[2];
                a += w[k] * px[3];
            }
            out[x * 4 + 0] = r;
            out[x * 4 + 1] = g;
            out[x * 4 + 2] = b;
            out[x * 4 + 3] = a;
        }
    }

    // Then down: each output row mixes the rows its weights name.
    const size_t row_values = static_cast<size_t>(out_width) * 4;
    std::vector<float> mixed(row_values);
    std::vector<uint8_t> result(row_values * out_height);
    for (uint32_t y = 0; y < out_height; ++y) {
        std::fill(mixed.begin(), mixed.end(), 0.0f);
        const float* w = down.weights.data() + y * down.stride;
        for (uint32_t k = 0; k < down.count[y]; ++k) {
            const float* row = rows.data() + (static_cast<size_t>(down.first[y]) + k) * row_values;
            const float weight = w[k];
            for (size_t i = 0; i < row_values; ++i)
                mixed[i] += weight * row[i];
        }
        uint8_t* out = result.data() + y * row_values;
        for (size_t i = 0; i < row_values; ++i)
            out[i] = to_level(mixed[i]);
    }
    return result;
}

} // namespace omba::local
