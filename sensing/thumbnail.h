#pragma once

// A 16 × 16 grid of mean luma values of a frame, and a per-display change
// detector built on it. The thumbnail is made in one pass over the frame
// without allocating, so it can run on every captured frame.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace omba::sensing {

struct FrameThumbnail {
    static constexpr uint32_t kSide = 16;

    /// Mean luma per cell, row-major; row 0 is the first row of the frame.
    std::array<uint8_t, kSide * kSide> cells{};

    /// The thumbnail of `width` × `height` RGBA pixels (row-major, rows
    /// packed; alpha ignored). Each cell is the mean of 0.299 R + 0.587 G +
    /// 0.114 B over its pixels in 32-bit floats (pixels summed row by row),
    /// truncated and capped at 255; every cell covers at least one pixel, also
    /// in frames smaller than 16 × 16. None for a side of 0 or fewer than
    /// width × height × 4 bytes.
    static std::optional<FrameThumbnail> from_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

    bool operator==(const FrameThumbnail&) const = default;
};

class ThumbnailDiffer {
public:
    /// The monitor uses 4.0.
    explicit ThumbnailDiffer(float threshold = 4.0f) : m_threshold(threshold) {}

    /// Whether the frame differs from the last one that counted as a change
    /// by more than the threshold (mean absolute cell difference). The first
    /// frame and a frame that makes no thumbnail always count; the latter
    /// keeps the last thumbnail.
    bool changed(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

    const std::optional<FrameThumbnail>& last() const { return m_last; }

private:
    float m_threshold;                    // fixed
    std::optional<FrameThumbnail> m_last; // the last frame that counted as a change
};

} // namespace omba::sensing
