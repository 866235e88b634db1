#include "sensing/thumbnail.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace omba::sensing {

namespace {

constexpr uint32_t kSide = FrameThumbnail::kSide;

// The frame positions [begin, end) of grid line `i` of 16 over `size`:
// floor(i × size / 16) up to floor((i + 1) × size / 16), at least one, never
// past the end.
struct Span {
    uint32_t begin = 0;
    uint32_t end = 0;
};

Span grid_span(uint32_t i, uint32_t size) {
    const auto begin = static_cast<uint32_t>(uint64_t{i} * size / kSide);
    const auto next = static_cast<uint32_t>(uint64_t{i + 1} * size / kSide);
    return {begin, std::min(std::max(next, begin + 1), size)};
}

// The three channel weights as 32-bit floats.
constexpr float kRed = 0.299f;
constexpr float kGreen = 0.587f;
constexpr float kBlue = 0.114f;

// One pixel's luma in 32-bit floats, evaluated as written: (R·r + G·g) + B·b.
// The target is built without contraction into fused multiply-adds, so the
// vector path below rounds exactly like this.
inline float luma(const uint8_t* pixel) {
    return kRed * static_cast<float>(pixel[0]) + kGreen * static_cast<float>(pixel[1]) +
           kBlue * static_cast<float>(pixel[2]);
}

using Floats = float __attribute__((vector_size(16)));
// Signed lanes: the channels (0..255) convert to floats in one instruction.
using Words = int32_t __attribute__((vector_size(16)));

static_assert(std::endian::native == std::endian::little, "pixels are loaded as little-endian words");

inline int32_t load_pixel(const uint8_t* pixel) {
    int32_t word;
    std::memcpy(&word, pixel, sizeof word);
    return word;
}

inline Words load_pixels(const uint8_t* pixels) {
    Words words;
    std::memcpy(&words, pixels, sizeof words);
    return words;
}

// Adds one pixel per lane to the running sums: lane k of every vector belongs
// to cell k of a group of four, so each cell's sum still takes its pixels one
// after another.
inline void add_pixels(Floats& sums, Words pixels) {
    const Floats red = __builtin_convertvector(pixels & 0xFF, Floats);
    const Floats green = __builtin_convertvector((pixels >> 8) & 0xFF, Floats);
    const Floats blue = __builtin_convertvector((pixels >> 16) & 0xFF, Floats);
    sums += kRed * red + kGreen * green + kBlue * blue;
}

// One pixel of each of four cells, at `line` plus each cell's offset.
inline void add_four(Floats& sums, const uint8_t* line, const size_t* offsets) {
    add_pixels(sums, Words{load_pixel(line + offsets[0]), load_pixel(line + offsets[1]), load_pixel(line + offsets[2]),
                           load_pixel(line + offsets[3])});
}

// Four pixels of each of four cells: four runs of four pixels are loaded whole
// and turned so that each vector holds one pixel of every cell, then added in
// column order.
inline void add_four_by_four(Floats& sums, const uint8_t* line, const size_t* offsets) {
    const Words a = load_pixels(line + offsets[0]), b = load_pixels(line + offsets[1]);
    const Words c = load_pixels(line + offsets[2]), d = load_pixels(line + offsets[3]);
    const Words ab_low = __builtin_shufflevector(a, b, 0, 4, 1, 5), ab_high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const Words cd_low = __builtin_shufflevector(c, d, 0, 4, 1, 5), cd_high = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    add_pixels(sums, __builtin_shufflevector(ab_low, cd_low, 0, 1, 4, 5));
    add_pixels(sums, __builtin_shufflevector(ab_low, cd_low, 2, 3, 6, 7));
    add_pixels(sums, __builtin_shufflevector(ab_high, cd_high, 0, 1, 4, 5));
    add_pixels(sums, __builtin_shufflevector(ab_high, cd_high, 2, 3, 6, 7));
}

} // namespace

std::optional<FrameThumbnail> FrameThumbnail::from_rgba(uint32_t width, uint32_t height,
                                                        std::span<const uint8_t> rgba) {
    if (width == 0 || height == 0 || rgba.size() / 4 / width < height)
        return std::nullopt;
    std::array<Span, kSide> columns;
    std::array<size_t, kSide> offsets; // byte offset of each cell's first column
    uint32_t narrowest = width;
    for (uint32_t c = 0; c < kSide; ++c) {
        columns[c] = grid_span(c, width);
        offsets[c] = size_t{columns[c].begin} * 4;
        narrowest = std::min(narrowest, columns[c].end - columns[c].begin);
    }
    const size_t stride = size_t{width} * 4;

    FrameThumbnail out;
    for (uint32_t r = 0; r < kSide; ++r) {
        const Span rows = grid_span(r, height);
        // Sixteen running sums, one per cell of this grid row, four to a
        // vector. Each is taken in its cell's own order (row by row, left to
        // right); the cells are walked side by side so the sums do not wait
        // on each other.
        std::array<Floats, kSide / 4> sums{};
        for (uint32_t y = rows.begin; y < rows.end; ++y) {
            const uint8_t* line = rgba.data() + size_t{y} * stride;
            uint32_t i = 0;
            for (; i + 4 <= narrowest; i += 4, line += 16)
                for (uint32_t g = 0; g < kSide / 4; ++g)
                    add_four_by_four(sums[g], line, &offsets[g * 4]);
            for (; i < narrowest; ++i, line += 4)
                for (uint32_t g = 0; g < kSide / 4; ++g)
                    add_four(sums[g], line, &offsets[g * 4]);
            // Cells wider than the narrowest take their last columns here,
            // still before the next row.
            const uint8_t* start = rgba.data() + size_t{y} * stride;
            for (uint32_t c = 0; c < kSide; ++c)
                for (uint32_t x = columns[c].begin + narrowest; x < columns[c].end; ++x)
                    sums[c / 4][c % 4] += luma(start + size_t{x} * 4);
        }
        const uint32_t cell_rows = rows.end - rows.begin;
        for (uint32_t c = 0; c < kSide; ++c) {
            const auto pixels = static_cast<float>(uint64_t{cell_rows} * (columns[c].end - columns[c].begin));
            const float mean = sums[c / 4][c % 4] / pixels;
            out.cells[r * kSide + c] = static_cast<uint8_t>(std::min(255.0f, std::trunc(mean)));
        }
    }
    return out;
}

bool ThumbnailDiffer::changed(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
    const std::optional<FrameThumbnail> next = FrameThumbnail::from_rgba(width, height, rgba);
    if (!next)
        return true; // a broken frame never hides a change
    if (m_last) {
        float total = 0;
        for (size_t i = 0; i < next->cells.size(); ++i)
            total += std::fabs(static_cast<float>(next->cells[i]) - static_cast<float>(m_last->cells[i]));
        // Not above the threshold: the last change stays the reference, so a
        // slow drift is measured against it rather than the previous frame.
        if (total / 256.0f <= m_threshold)
            return false;
    }
    m_last = next;
    return true;
}

} // namespace omba::sensing
