#include "inference/frame_jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/crypto/crypto.h"

namespace omba::inference::byok_http {

namespace {

constexpr uint32_t kMinWidth = 64;
constexpr int kQuality = 80;
// The largest side a JPEG can hold.
constexpr uint64_t kMaxJpegSide = 65535;

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct BufferFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// Pixel sizes are computed in 64 bits: width × height × 4 of two 32-bit
// sides overflows 32 bits long before memory runs out.
bool buffer_matches(const engine::RawCapture& capture) {
    if (capture.width == 0 || capture.height == 0)
        return false;
    const uint64_t needed = uint64_t{capture.width} * uint64_t{capture.height} * 4;
    return capture.pixels.size() >= needed;
}

uint8_t round_channel(float v) {
    const float rounded = std::round(v); // halves away from zero
    return static_cast<uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

} // namespace

JpegSize jpeg_size(uint32_t width, uint32_t height, uint32_t requested_width) {
    const uint64_t target = std::max(requested_width, kMinWidth);
    if (target >= width)
        return {width, height};
    return {target, std::max<uint64_t>(target * height / width, 1)};
}

namespace {

// The resampling loop with the channel order fixed at compile time, so the
// three channels of a pixel are read at constant offsets.
template <size_t Red, size_t Blue> void resample(const engine::RawCapture& capture, JpegSize size, uint8_t* put) {
    const uint64_t width = capture.width;
    const uint64_t height = capture.height;
    const uint8_t* pixels = capture.pixels.data();
    const float ry = static_cast<float>(height) / static_cast<float>(size.height);
    const float rx = static_cast<float>(width) / static_cast<float>(size.width);
    // The column weights are the same on every row: work them out once.
    struct Column {
        uint64_t x0, x1; // byte offsets of the two source pixels in a row
        float fx;
    };
    std::vector<Column> columns(size.width);
    for (uint64_t i = 0; i < size.width; ++i) {
        const float sx = std::max(rx * (static_cast<float>(i) + 0.5f) - 0.5f, 0.0f);
        const uint64_t x0 = std::min(static_cast<uint64_t>(sx), width - 1);
        columns[i] = {x0 * 4, std::min(x0 + 1, width - 1) * 4, sx - static_cast<float>(x0)};
    }
    for (uint64_t j = 0; j < size.height; ++j) {
        const float sy = std::max(ry * (static_cast<float>(j) + 0.5f) - 0.5f, 0.0f);
        const uint64_t y0 = std::min(static_cast<uint64_t>(sy), height - 1);
        const uint64_t y1 = std::min(y0 + 1, height - 1);
        const float fy = sy - static_cast<float>(y0);
        const uint8_t* row0 = pixels + y0 * width * 4;
        const uint8_t* row1 = pixels + y1 * width * 4;
        for (const Column& column : columns) {
            const float fx = column.fx;
            const uint8_t* a = row0 + column.x0;
            const uint8_t* b = row0 + column.x1;
            const uint8_t* c = row1 + column.x0;
            const uint8_t* d = row1 + column.x1;
            auto channel = [&](size_t k) {
                const float v = (1.0f - fy) * ((1.0f - fx) * static_cast<float>(a[k]) + fx * static_cast<float>(b[k])) +
                                fy * ((1.0f - fx) * static_cast<float>(c[k]) + fx * static_cast<float>(d[k]));
                return round_channel(v);
            };
            put[0] = channel(Red);
            put[1] = channel(1);
            put[2] = channel(Blue);
            put += 3;
        }
    }
}

} // namespace

std::vector<uint8_t> scaled_rgb(const engine::RawCapture& capture, JpegSize size) {
    std::vector<uint8_t> out(size.width * size.height * 3);
    if (size.width == capture.width && size.height == capture.height) {
        const size_t red = capture.bgra ? 2 : 0;
        const size_t blue = capture.bgra ? 0 : 2;
        const uint8_t* pixels = capture.pixels.data();
        uint8_t* put = out.data();
        const uint64_t count = uint64_t{capture.width} * capture.height;
        for (uint64_t i = 0; i < count; ++i, pixels += 4, put += 3) {
            put[0] = pixels[red];
            put[1] = pixels[1];
            put[2] = pixels[blue];
        }
        return out;
    }
    if (capture.bgra)
        resample<2, 0>(capture, size, out.data());
    else
        resample<0, 2>(capture, size, out.data());
    return out;
}

Result<std::vector<uint8_t>> frame_to_jpeg_at(const engine::RawCapture& capture, uint32_t width) {
    if (!buffer_matches(capture))
        return Error("frame buffer does not match its declared dimensions");
    const JpegSize size = jpeg_size(capture.width, capture.height, width);
    if (size.width > kMaxJpegSide || size.height > kMaxJpegSide)
        return Error("jpeg encode: the image is larger than a JPEG can hold");
    std::unique_ptr<void, HandleCloser> handle(tjInitCompress());
    if (!handle)
        return Error(std::string("jpeg encode: ") + tjGetErrorStr2(nullptr));
    // At the capture's own size the encoder reads the four-byte pixels as
    // they are (alpha unused); a smaller size is resampled first.
    const bool same = size.width == capture.width && size.height == capture.height;
    std::vector<uint8_t> rgb;
    if (!same)
        rgb = scaled_rgb(capture, size);
    const unsigned char* source = same ? capture.pixels.data() : rgb.data();
    const int format = same ? (capture.bgra ? TJPF_BGRX : TJPF_RGBX) : TJPF_RGB;
    const int pitch = same ? static_cast<int>(size.width * 4) : 0;
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    const int status = tjCompress2(handle.get(), source, static_cast<int>(size.width), pitch,
                                   static_cast<int>(size.height), format, &jpeg, &jpeg_size, TJSAMP_420, kQuality, 0);
    std::unique_ptr<unsigned char, BufferFree> owned(jpeg);
    if (status != 0)
        return Error(std::string("jpeg encode: ") + tjGetErrorStr2(handle.get()));
    return std::vector<uint8_t>(jpeg, jpeg + jpeg_size);
}

Result<std::string> frame_to_jpeg_b64_at(const engine::RawCapture& capture, uint32_t width) {
    std::vector<uint8_t> jpeg = OMBA_TRY(frame_to_jpeg_at(capture, width));
    return crypto::to_base64(jpeg);
}

Result<std::vector<uint8_t>> frame_to_jpeg(const engine::RawCapture& capture) {
    return frame_to_jpeg_at(capture, kUploadWidth);
}

} // namespace omba::inference::byok_http
