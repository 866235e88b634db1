#include "inference/frame_jpeg.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/crypto/crypto.h"
#include "base/io/tests/test_folder.h"
#include "inference/tests/process.h"

namespace omba::inference::byok_http {
namespace {

using testing::run_command;

engine::RawCapture uniform(uint32_t width, uint32_t height, std::array<uint8_t, 4> pixel, bool bgra = false) {
    engine::RawCapture capture;
    capture.width = width;
    capture.height = height;
    capture.bgra = bgra;
    capture.pixels.resize(uint64_t{width} * height * 4);
    for (size_t i = 0; i < capture.pixels.size(); i += 4)
        std::copy(pixel.begin(), pixel.end(), capture.pixels.begin() + static_cast<std::ptrdiff_t>(i));
    return capture;
}

// The connection test's image: white with a centred 96 × 96 square of red.
engine::RawCapture probe_image() {
    engine::RawCapture capture = uniform(320, 200, {255, 255, 255, 255});
    for (uint32_t y = 52; y < 52 + 96; ++y)
        for (uint32_t x = 112; x < 112 + 96; ++x) {
            uint8_t* p = &capture.pixels[(uint64_t{y} * 320 + x) * 4];
            p[0] = 220, p[1] = 30, p[2] = 30;
        }
    return capture;
}

// A decoded image as djpeg (libjpeg-turbo's own decoder) gives it.
struct Decoded {
    uint64_t width = 0;
    uint64_t height = 0;
    std::vector<uint8_t> rgb;

    std::array<int, 3> at(uint64_t x, uint64_t y) const {
        const uint8_t* p = &rgb[(y * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

class JpegFiles : public ::testing::Test {
protected:
    Decoded decode(const std::vector<uint8_t>& jpeg) {
        const std::string in = m_folder.path().string() + "/in.jpg";
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        const testing::CommandResult result = run_command("djpeg -pnm '" + in + "'");
        Decoded decoded;
        EXPECT_EQ(result.status, 0);
        // A binary PPM: "P6\n{w} {h}\n255\n" then the pixels.
        unsigned w = 0, h = 0, max = 0;
        int consumed = 0;
        if (std::sscanf(result.out.c_str(), "P6 %u %u %u%n", &w, &h, &max, &consumed) != 3) {
            ADD_FAILURE() << "djpeg gave no PPM";
            return decoded;
        }
        decoded.width = w;
        decoded.height = h;
        decoded.rgb.assign(result.out.begin() + consumed + 1, result.out.end());
        EXPECT_EQ(decoded.rgb.size(), uint64_t{w} * h * 3);
        return decoded;
    }

    io::testing::TestFolder m_folder;
};

void expect_near(std::array<int, 3> got, std::array<int, 3> want, const std::string& desc) {
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], 6) << desc << " channel " << c;
}

TEST_F(JpegFiles, OutputSizes) {
    const struct {
        const char* desc;
        uint32_t width, height, requested;
        uint64_t out_w, out_h;
    } cases[] = {
        {"language model default", 2880, 1800, 768, 768, 480},
        {"upload width", 2880, 1800, 1024, 1024, 640},
        {"preview width", 2880, 1800, 640, 640, 400},
        {"decider width", 2880, 1800, 1280, 1280, 800},
        {"never enlarged", 640, 400, 768, 640, 400},
        {"width 0 counts as 64", 2880, 1800, 0, 64, 40},
        {"width 10 counts as 64", 2880, 1800, 10, 64, 40},
        {"height never 0", 3000, 1, 64, 64, 1},
        {"one pixel", 1, 1, 768, 1, 1},
        {"probe at 256", 320, 200, 256, 256, 160},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jpeg_size(c.width, c.height, c.requested), (JpegSize{c.out_w, c.out_h})) << c.desc;
        Result<std::vector<uint8_t>> jpeg =
            frame_to_jpeg_at(uniform(c.width, c.height, {10, 200, 90, 255}), c.requested);
        ASSERT_TRUE(jpeg.ok()) << c.desc << ": " << jpeg.error().message;
        const Decoded decoded = decode(*jpeg);
        EXPECT_EQ(decoded.width, c.out_w) << c.desc;
        EXPECT_EQ(decoded.height, c.out_h) << c.desc;
        expect_near(decoded.at(0, 0), {10, 200, 90}, c.desc);
    }
    Result<std::vector<uint8_t>> upload = frame_to_jpeg(uniform(2880, 1800, {0, 0, 0, 0}));
    ASSERT_TRUE(upload.ok());
    EXPECT_EQ(decode(*upload).width, 1024u);
}

TEST_F(JpegFiles, ChannelOrder) {
    const std::array<uint8_t, 4> bytes{255, 0, 0, 255};
    for (uint32_t width : {32u, 200u}) { // the copy path and the scaling path
        const std::string desc = "width " + std::to_string(width);
        Result<std::vector<uint8_t>> blue = frame_to_jpeg_at(uniform(width, 100, bytes, true), 64);
        ASSERT_TRUE(blue.ok());
        expect_near(decode(*blue).at(5, 5), {0, 0, 255}, desc + " blue-first");
        Result<std::vector<uint8_t>> red = frame_to_jpeg_at(uniform(width, 100, bytes, false), 64);
        ASSERT_TRUE(red.ok());
        expect_near(decode(*red).at(5, 5), {255, 0, 0}, desc + " red-first");
    }
}

TEST_F(JpegFiles, ProbeSquareStaysCentred) {
    Result<std::vector<uint8_t>> jpeg = frame_to_jpeg_at(probe_image(), 256);
    ASSERT_TRUE(jpeg.ok());
    const Decoded decoded = decode(*jpeg);
    ASSERT_EQ(decoded.width, 256u);
    ASSERT_EQ(decoded.height, 160u);
    // The square spans 89.6..166.4 across and 41.6..118.4 down at this scale.
    expect_near(decoded.at(128, 80), {220, 30, 30}, "centre");
    expect_near(decoded.at(100, 55), {220, 30, 30}, "inside top left");
    expect_near(decoded.at(155, 105), {220, 30, 30}, "inside bottom right");
    expect_near(decoded.at(80, 80), {255, 255, 255}, "left of the square");
    expect_near(decoded.at(176, 80), {255, 255, 255}, "right of the square");
    expect_near(decoded.at(128, 30), {255, 255, 255}, "above the square");
    expect_near(decoded.at(128, 130), {255, 255, 255}, "below the square");
}

TEST(FrameJpeg, BufferMustMatchItsSides) {
    const std::string text = "frame buffer does not match its declared dimensions";
    engine::RawCapture short_one = uniform(10, 10, {1, 2, 3, 4});
    short_one.pixels.pop_back();
    engine::RawCapture no_width = uniform(10, 10, {1, 2, 3, 4});
    no_width.width = 0;
    engine::RawCapture no_height = uniform(10, 10, {1, 2, 3, 4});
    no_height.height = 0;
    // Sides whose product overflows 32 bits must not wrap to a small size
    // that the buffer would pass.
    engine::RawCapture wrapping = uniform(2, 2, {1, 2, 3, 4});
    wrapping.width = 0x10000;
    wrapping.height = 0x4000;
    for (const engine::RawCapture* capture : {&short_one, &no_width, &no_height, &wrapping}) {
        Result<std::vector<uint8_t>> jpeg = frame_to_jpeg_at(*capture, 768);
        ASSERT_FALSE(jpeg.ok());
        EXPECT_EQ(jpeg.error().message, text);
        EXPECT_EQ(frame_to_jpeg_b64_at(*capture, 768).error().message, text);
    }
    // Bytes beyond the image are ignored.
    engine::RawCapture longer = uniform(10, 10, {1, 2, 3, 4});
    longer.pixels.resize(longer.pixels.size() + 7, 0);
    EXPECT_TRUE(frame_to_jpeg_at(longer, 768).ok());
}

TEST(FrameJpeg, Base64IsTheSameJpeg) {
    const engine::RawCapture capture = probe_image();
    Result<std::vector<uint8_t>> jpeg = frame_to_jpeg_at(capture, 640);
    Result<std::string> b64 = frame_to_jpeg_b64_at(capture, 640);
    ASSERT_TRUE(jpeg.ok() && b64.ok());
    EXPECT_EQ(*b64, crypto::to_base64(*jpeg));
    EXPECT_EQ(b64->substr(0, 4), "/9j/") << "a JPEG starts with FF D8 FF";
}

TEST(FrameJpeg, UniformColourScalesExactly) {
    for (uint32_t requested : {64u, 100u, 333u}) {
        const engine::RawCapture capture = uniform(997, 601, {17, 128, 254, 0});
        const std::vector<uint8_t> rgb = scaled_rgb(capture, jpeg_size(997, 601, requested));
        for (size_t i = 0; i < rgb.size(); i += 3)
            ASSERT_TRUE(rgb[i] == 17 && rgb[i + 1] == 128 && rgb[i + 2] == 254) << requested << " at " << i;
    }
}

// The scaler against an independent float32 implementation of the same rule.
TEST_F(JpegFiles, ScalingAgreesWithPythonOracle) {
    engine::RawCapture capture;
    capture.width = 203;
    capture.height = 117;
    capture.bgra = true;
    capture.pixels.resize(203 * 117 * 4);
    uint32_t state = 12345;
    for (uint8_t& byte : capture.pixels) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    const std::string in = m_folder.path().string() + "/pixels.raw";
    const std::string out = m_folder.path().string() + "/oracle.rgb";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(capture.pixels.data()),
               static_cast<std::streamsize>(capture.pixels.size()));
    for (uint32_t requested : {64u, 150u, 202u}) {
        const JpegSize size = jpeg_size(capture.width, capture.height, requested);
        const testing::CommandResult result = run_command(
            "/usr/bin/python3 '" + testing::source_path("inference/tests/bilinear_oracle.py") + "' '" + in +
            "' 203 117 1 " + std::to_string(size.width) + " " + std::to_string(size.height) + " '" + out + "'");
        ASSERT_EQ(result.status, 0);
        std::ifstream file(out, std::ios::binary);
        const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(scaled_rgb(capture, size), expected) << "width " << requested;
    }
}

} // namespace
} // namespace omba::inference::byok_http
