#include "native/capture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace omba::native {

namespace {

double scale_for(std::uint32_t width, std::int32_t max_width) {
    const double target = max_width < 2 ? 1.0 : static_cast<double>(max_width);
    const double from = std::max<std::uint32_t>(width, 1);
    return std::min(target / from, 1.0);
}

// B, G, R, A in memory is the little-endian word A R G B; R, G, B, A is A B G R.
inline std::uint32_t swap_red_blue(std::uint32_t v) {
    return (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
}

void convert_rows(const CapturedImage& image, std::uint8_t* out) {
    const std::size_t row_bytes = std::size_t{image.width} * 4;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.bgra.data() + y * image.bytes_per_row;
        std::uint8_t* dst = out + y * row_bytes;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint32_t v;
            std::memcpy(&v, src + x * 4, 4);
            v = swap_red_blue(v);
            std::memcpy(dst + x * 4, &v, 4);
        }
    }
}

// Each output pixel is the mean of the source pixels its area covers, so a
// downscaled frame keeps thin text strokes as grey rather than dropping them.
void convert_scaled(const CapturedImage& image, PixelSize size, std::uint8_t* out) {
    std::vector<std::uint32_t> x_from(size.width + 1);
    for (std::uint32_t x = 0; x <= size.width; ++x)
        x_from[x] = static_cast<std::uint32_t>(std::uint64_t{x} * image.width / size.width);
    std::vector<std::uint32_t> sums(std::size_t{size.width} * 4);
    for (std::uint32_t y = 0; y < size.height; ++y) {
        const std::uint32_t y0 = static_cast<std::uint32_t>(std::uint64_t{y} * image.height / size.height);
        const std::uint32_t y1 =
            std::max(y0 + 1, static_cast<std::uint32_t>(std::uint64_t{y + 1} * image.height / size.height));
        std::fill(sums.begin(), sums.end(), 0);
        for (std::uint32_t sy = y0; sy < y1; ++sy) {
            const std::uint8_t* row = image.bgra.data() + sy * image.bytes_per_row;
            for (std::uint32_t x = 0; x < size.width; ++x) {
                const std::uint32_t x1 = std::max(x_from[x] + 1, x_from[x + 1]);
                std::uint32_t* sum = &sums[std::size_t{x} * 4];
                for (std::uint32_t sx = x_from[x]; sx < x1; ++sx) {
                    const std::uint8_t* p = row + std::size_t{sx} * 4;
                    sum[0] += p[2];
                    sum[1] += p[1];
                    sum[2] += p[0];
                    sum[3] += p[3];
                }
            }
        }
        std::uint8_t* dst = out + std::size_t{y} * size.width * 4;
        for (std::uint32_t x = 0; x < size.width; ++x) {
            const std::uint32_t count = (std::max(x_from[x] + 1, x_from[x + 1]) - x_from[x]) * (y1 - y0);
            for (int c = 0; c < 4; ++c)
                dst[x * 4 + c] = static_cast<std::uint8_t>((sums[std::size_t{x} * 4 + c] + count / 2) / count);
        }
    }
}

} // namespace

PixelSize capture_request_size(std::uint32_t display_width, std::uint32_t display_height, std::int32_t max_width) {
    const double s = scale_for(display_width, max_width);
    const auto even = [](double v) { return static_cast<std::uint32_t>(v) & ~std::uint32_t{1}; };
    return {even(display_width * s), even(display_height * s)};
}

PixelSize converted_size(std::uint32_t width, std::uint32_t height, std::int32_t max_width) {
    const double s = scale_for(width, max_width);
    return {std::max<std::uint32_t>(static_cast<std::uint32_t>(s * width), 1),
            std::max<std::uint32_t>(static_cast<std::uint32_t>(s * height), 1)};
}

bool rgba_from_image(const CapturedImage& image, std::int32_t max_width, RgbaBuffer& out) {
    out = {};
    if (image.width == 0 || image.height == 0 || image.bytes_per_row < std::size_t{image.width} * 4)
        return false;
    // The last row needs only its pixels, not a whole stride.
    const std::size_t needed = (std::size_t{image.height} - 1) * image.bytes_per_row + std::size_t{image.width} * 4;
    if (image.bgra.size() < needed)
        return false;
    const PixelSize size = converted_size(image.width, image.height, max_width);
    const std::size_t length = std::size_t{size.width} * size.height * 4;
    auto* pixels = static_cast<std::uint8_t*>(std::malloc(length));
    if (pixels == nullptr)
        return false;
    if (size.width == image.width && size.height == image.height)
        convert_rows(image, pixels);
    else
        convert_scaled(image, size, pixels);
    out = {pixels, length, size.width, size.height};
    return true;
}

} // namespace omba::native
