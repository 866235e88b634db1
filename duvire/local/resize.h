#pragma once

// The image resizer of the image classifier: RGBA pixels to any size with a
// triangle (bilinear) filter whose support widens with the reduction, so a
// large screen capture is averaged rather than sampled. The aspect ratio is
// not kept.

#include <cstdint>
#include <span>
#include <vector>

namespace omba::local {

/// `rgba` (4 bytes a pixel, row after row, exactly `width` × `height` pixels,
/// both at least 1) resized to `out_width` × `out_height` (both at least 1).
/// Every channel, alpha included, is filtered on its own; the values are
/// rounded to the nearest level once, at the end. A uniform image stays
/// exactly uniform.
std::vector<uint8_t> resize_triangle(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, uint32_t out_width,
                                     uint32_t out_height);

} // namespace omba::local
