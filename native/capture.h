#pragma once

// Capture sizing and the conversion of a captured image into the RGBA bytes
// the Duvire takes: written once, under every capture path.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace omba::native {

/// A captured image as the capture services deliver it: 8 bits a component,
/// premultiplied alpha first, 32-bit little-endian (bytes B, G, R, A).
struct CapturedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t bytes_per_row = 0;
    std::vector<std::uint8_t> bgra;
};

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const PixelSize&) const = default;
};

/// What to ask the capture services for: the display scaled to at most
/// `max_width` (below 2 counts as 1), never up, each side truncated and made
/// even. May be 0 wide for a tiny target.
PixelSize capture_request_size(std::uint32_t display_width, std::uint32_t display_height, std::int32_t max_width);

/// The converted size: scaled to at most `max_width` (below 2 counts as 1),
/// never up, each side at least 1.
PixelSize converted_size(std::uint32_t width, std::uint32_t height, std::int32_t max_width);

/// A pixel buffer from `std::malloc`, freed with `std::free` (omba_free_buffer).
struct RgbaBuffer {
    std::uint8_t* pixels = nullptr;
    std::size_t length = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// The image as R, G, B, A bytes (premultiplied alpha last), scaled down to
/// `max_width` by averaging each output pixel's source area. False, with
/// nothing allocated, for an empty image, one whose rows do not fit its
/// buffer, or a failed allocation.
bool rgba_from_image(const CapturedImage& image, std::int32_t max_width, RgbaBuffer& out);

} // namespace omba::native
