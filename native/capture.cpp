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

void swap_run(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t v;
        std::memcpy(&v, src + i * 4, 4);
        v = swap_red_blue(v);
        std::memcpy(dst + i * 4, &v, 4);
    }
}

void convert_rows(const CapturedImage& image, std::uint8_t* out) {
    const std::size_t row_bytes = std::size_t{image.width} * 4;
    // Packed rows convert as one run, which the compiler vectorises.
    if (image.bytes_per_row == row_bytes) {
        swap_run(image.bgra.data(), out, std::size_t{image.width} * image.height);
        return;
    }
    for (std::uint32_t y = 0; y < image.height; ++y)
        swap_run(image.bgra.data() + y * image.bytes_per_row, out + y * row_bytes, image.width);
}

// The source columns [from, to) that make up each output column.
struct Spans {
    std::vector<std::uint32_t> from;
    std::vector<std::uint32_t> to;
};

Spans spans(std::uint32_t source, std::uint32_t target) {
    Spans s;
    s.from.resize(target);
    s.to.resize(target);
    for (std::uint32_t i = 0; i < target; ++i) {
        s.from[i] = static_cast<std::uint32_t>(std::uint64_t{i} * source / target);
        s.to[i] = std::max(s.from[i] + 1, static_cast<std::uint32_t>(std::uint64_t{i + 1} * source / target));
    }
    return s;
}

// The rounded mean of `count` bytes from their sum. Dividing per channel
// costs more than all the summing, so counts up to 2^16 (every scale but the
// most extreme) multiply by a reciprocal instead: for sums below 2^24,
// floor(n * ceil(2^40 / d) / 2^40) is exactly floor(n / d).
class Mean {
public:
    explicit Mean(std::uint32_t count)
        : m_count(count), m_half(count / 2),
          m_reciprocal(count <= 65536 ? ((std::uint64_t{1} << 40) + count - 1) / count : 0) {}
    std::uint8_t operator()(std::uint32_t sum) const {
        const std::uint64_t n = std::uint64_t{sum} + m_half;
        return static_cast<std::uint8_t>(m_reciprocal != 0 ? (n * m_reciprocal) >> 40 : n / m_count);
    }

private:
    std::uint32_t m_count;
    std::uint32_t m_half;
    std::uint64_t m_reciprocal;
};

// Each output pixel is the mean of the source pixels its area covers, so a
// downscaled frame keeps thin text strokes as grey rather than dropping them.
// The source rows of one output row are summed first, byte by byte across
// the whole row (a loop the compiler vectorises), then each output pixel
// sums its columns of that row.
void convert_scaled(const CapturedImage& image, PixelSize size, std::uint8_t* out) {
    const Spans xs = spans(image.width, size.width);
    const Spans ys = spans(image.height, size.height);
    const std::size_t row_bytes = std::size_t{image.width} * 4;
    std::vector<std::uint32_t> column_sums(row_bytes);
    std::vector<Mean> means;
    std::uint32_t means_rows = 0; // the row count `means` was made for
    for (std::uint32_t y = 0; y < size.height; ++y) {
        std::fill(column_sums.begin(), column_sums.end(), 0);
        std::uint32_t* sums = column_sums.data();
        for (std::uint32_t sy = ys.from[y]; sy < ys.to[y]; ++sy) {
            const std::uint8_t* row = image.bgra.data() + sy * image.bytes_per_row;
            for (std::size_t i = 0; i < row_bytes; ++i)
                sums[i] += row[i];
        }
        std::uint8_t* dst = out + std::size_t{y} * size.width * 4;
        const std::uint32_t rows = ys.to[y] - ys.from[y];
        if (rows != means_rows) {
            means.clear();
            for (std::uint32_t x = 0; x < size.width; ++x)
                means.emplace_back((xs.to[x] - xs.from[x]) * rows);
            means_rows = rows;
        }
        for (std::uint32_t x = 0; x < size.width; ++x, dst += 4) {
            std::uint32_t b = 0, g = 0, r = 0, a = 0;
            for (const std::uint32_t *p = sums + std::size_t{xs.from[x]} * 4, *end = sums + std::size_t{xs.to[x]} * 4;
                 p < end; p += 4) {
                b += p[0];
                g += p[1];
                r += p[2];
                a += p[3];
            }
            const Mean& mean = means[x];
            dst[0] = mean(r);
            dst[1] = mean(g);
            dst[2] = mean(b);
            dst[3] = mean(a);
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
