#include "sensing/thumbnail.h"

#include <algorithm>
#include <cmath>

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

// One pixel's luma, in 32-bit floats, evaluated left to right as written.
inline float luma(const uint8_t* pixel) {
    return 0.299f * static_cast<float>(pixel[0]) + 0.587f * static_cast<float>(pixel[1]) +
           0.114f * static_cast<float>(pixel[2]);
}

} // namespace

std::optional<FrameThumbnail> FrameThumbnail::from_rgba(uint32_t width, uint32_t height,
                                                        std::span<const uint8_t> rgba) {
    if (width == 0 || height == 0 || rgba.size() / 4 / width < height)
        return std::nullopt;
    std::array<Span, kSide> columns;
    uint32_t narrowest = width;
    for (uint32_t c = 0; c < kSide; ++c) {
        columns[c] = grid_span(c, width);
        narrowest = std::min(narrowest, columns[c].end - columns[c].begin);
    }
    const size_t stride = size_t{width} * 4;

    FrameThumbnail out;
    for (uint32_t r = 0; r < kSide; ++r) {
        const Span rows = grid_span(r, height);
        // Sixteen running sums, one per cell of this grid row, each taken in
        // the cell's own order (row by row, left to right). The cells are
        // walked side by side, so the sums do not wait on each other.
        std::array<float, kSide> sums{};
        for (uint32_t y = rows.begin; y < rows.end; ++y) {
            const uint8_t* line = rgba.data() + size_t{y} * stride;
            for (uint32_t i = 0; i < narrowest; ++i)
                for (uint32_t c = 0; c < kSide; ++c)
                    sums[c] += luma(line + size_t{columns[c].begin + i} * 4);
            for (uint32_t c = 0; c < kSide; ++c)
                for (uint32_t x = columns[c].begin + narrowest; x < columns[c].end; ++x)
                    sums[c] += luma(line + size_t{x} * 4);
        }
        const uint32_t cell_rows = rows.end - rows.begin;
        for (uint32_t c = 0; c < kSide; ++c) {
            const auto pixels = static_cast<float>(uint64_t{cell_rows} * (columns[c].end - columns[c].begin));
            const float mean = sums[c] / pixels;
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
