#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "native/capture.h"
#include "native/omba_native.h"
#include "native/sim/desktop.h"

namespace omba::native::testing {
namespace {

sim::Display display(std::uint32_t id, std::uint32_t width, std::uint32_t height) {
    sim::Display d;
    d.id = id;
    d.width = width;
    d.height = height;
    return d;
}

struct Grab {
    int status = -1;
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

Grab grab(int32_t index, int32_t max_width) {
    Grab g;
    uint8_t* pixels = nullptr;
    size_t length = 0;
    g.status = omba_screen_grab_rgba_index(index, max_width, &pixels, &length, &g.width, &g.height);
    if (pixels != nullptr)
        g.rgba.assign(pixels, pixels + length);
    omba_free_buffer(pixels);
    return g;
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::reconfigure_displays();
    }
};

TEST(CaptureSizeTest, RequestAndConvertedSizes) {
    struct Row {
        const char* desc;
        std::uint32_t w, h;
        std::int32_t max;
        PixelSize request, converted;
    };
    const Row rows[] = {
        {"halved", 2880, 1800, 1440, {1440, 900}, {1440, 900}},
        {"never scaled up", 1280, 800, 4096, {1280, 800}, {1280, 800}},
        {"odd sides are made even for the request", 1441, 901, 5000, {1440, 900}, {1441, 901}},
        {"scaled and truncated", 1920, 1080, 1000, {1000, 562}, {1000, 562}},
        {"a width below 2 counts as 1", 1920, 1080, 1, {0, 0}, {1, 1}},
        {"zero counts as 1", 1920, 1080, 0, {0, 0}, {1, 1}},
        {"negative counts as 1", 1920, 1080, -5, {0, 0}, {1, 1}},
        {"a very wide strip keeps a row", 4000, 10, 100, {100, 0}, {100, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.desc);
        EXPECT_EQ(capture_request_size(row.w, row.h, row.max), row.request);
        EXPECT_EQ(converted_size(row.w, row.h, row.max), row.converted);
    }
}

CapturedImage image_of(std::uint32_t w, std::uint32_t h, std::size_t stride) {
    CapturedImage image{w, h, stride, std::vector<std::uint8_t>(stride * h, 0xEE)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &image.bgra[y * stride + x * 4];
            p[0] = static_cast<std::uint8_t>(x * 7 + y); // blue
            p[1] = static_cast<std::uint8_t>(y * 11);    // green
            p[2] = static_cast<std::uint8_t>(x * 13);    // red
            p[3] = static_cast<std::uint8_t>(200 + x % 50);
        }
    return image;
}

TEST(ConversionTest, BytesBecomeRedGreenBlueAlpha) {
    // Rows padded to 64 bytes, as capture services do.
    const CapturedImage image = image_of(9, 5, 64);
    RgbaBuffer out;
    ASSERT_TRUE(rgba_from_image(image, 100, out));
    ASSERT_EQ(out.width, 9u);
    ASSERT_EQ(out.height, 5u);
    ASSERT_EQ(out.length, 9u * 5 * 4);
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 9; ++x) {
            const std::uint8_t* src = &image.bgra[y * 64 + x * 4];
            const std::uint8_t* dst = &out.pixels[(y * 9 + x) * 4];
            EXPECT_EQ(dst[0], src[2]);
            EXPECT_EQ(dst[1], src[1]);
            EXPECT_EQ(dst[2], src[0]);
            EXPECT_EQ(dst[3], src[3]);
        }
    omba_free_buffer(out.pixels);
}

TEST(ConversionTest, HalvingAveragesEachBlock) {
    const CapturedImage image = image_of(8, 6, 32);
    RgbaBuffer out;
    ASSERT_TRUE(rgba_from_image(image, 4, out));
    ASSERT_EQ(out.width, 4u);
    ASSERT_EQ(out.height, 3u);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c) {
                const int from = c == 0 ? 2 : c == 2 ? 0 : c;
                unsigned sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += image.bgra[(2 * y + dy) * 32 + (2 * x + dx) * 4 + from];
                EXPECT_EQ(out.pixels[(y * 4 + x) * 4 + c], (sum + 2) / 4) << x << "," << y << " c" << c;
            }
    omba_free_buffer(out.pixels);
}

// The plain form of the area mean, one division per channel.
std::vector<std::uint8_t> reference_mean(const CapturedImage& image, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint64_t x0 = std::uint64_t{x} * image.width / w,
                                x1 = std::max(x0 + 1, std::uint64_t{x + 1} * image.width / w);
            const std::uint64_t y0 = std::uint64_t{y} * image.height / h,
                                y1 = std::max(y0 + 1, std::uint64_t{y + 1} * image.height / h);
            for (int c = 0; c < 4; ++c) {
                const int from = c == 0 ? 2 : c == 2 ? 0 : c;
                std::uint64_t sum = 0;
                for (std::uint64_t sy = y0; sy < y1; ++sy)
                    for (std::uint64_t sx = x0; sx < x1; ++sx)
                        sum += image.bgra[sy * image.bytes_per_row + sx * 4 + from];
                const std::uint64_t count = (x1 - x0) * (y1 - y0);
                out[(std::size_t{y} * w + x) * 4 + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
            }
        }
    return out;
}

TEST(ConversionTest, UnevenScalesMatchThePlainMean) {
    struct Row {
        const char* desc;
        std::uint32_t w, h;
        std::size_t stride;
        std::int32_t max;
    };
    const Row rows[] = {
        {"uneven spans", 37, 23, 37 * 4, 10},     {"padded rows", 50, 9, 256, 7},
        {"one column", 300, 200, 300 * 4, 1},     {"a count above 2^16 divides", 400, 400, 400 * 4, 1},
        {"barely smaller", 101, 3, 101 * 4, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.desc);
        const CapturedImage image = image_of(row.w, row.h, row.stride);
        RgbaBuffer out;
        ASSERT_TRUE(rgba_from_image(image, row.max, out));
        const std::vector<std::uint8_t> want = reference_mean(image, out.width, out.height);
        EXPECT_EQ(std::vector<std::uint8_t>(out.pixels, out.pixels + out.length), want);
        omba_free_buffer(out.pixels);
    }
}

TEST(ConversionTest, BadImagesAllocateNothing) {
    struct Row {
        const char* desc;
        CapturedImage image;
    };
    CapturedImage short_rows = image_of(4, 4, 16);
    short_rows.bgra.resize(short_rows.bgra.size() - 1);
    CapturedImage narrow_stride = image_of(4, 4, 16);
    narrow_stride.bytes_per_row = 12;
    const Row rows[] = {
        {"no width", {0, 4, 16, std::vector<std::uint8_t>(64)}},
        {"no height", {4, 0, 16, {}}},
        {"a buffer one byte short", short_rows},
        {"rows narrower than the width", narrow_stride},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.desc);
        RgbaBuffer out;
        EXPECT_FALSE(rgba_from_image(row.image, 100, out));
        EXPECT_EQ(out.pixels, nullptr);
        EXPECT_EQ(out.length, 0u);
    }
    // The last row needs no padding after it.
    CapturedImage tight = image_of(4, 2, 32);
    tight.bgra.resize(32 + 16);
    RgbaBuffer out;
    EXPECT_TRUE(rgba_from_image(tight, 100, out));
    omba_free_buffer(out.pixels);
}

TEST_F(CaptureTest, StatusOfEachPath) {
    struct Row {
        const char* desc;
        int os;
        bool screenshot_fails, stream_fails, window_list_fails, short_frame, trusted;
        int32_t index;
        int status;
    };
    const Row rows[] = {
        {"screenshot on 14", 14, false, false, false, false, true, 0, 0},
        {"stream before 14", 13, true, false, false, false, true, 1, 0},
        {"the stream is not tried on 14", 14, true, false, false, false, true, 1, 2},
        {"the screenshot is not tried before 14", 13, false, true, false, false, true, 1, 2},
        {"legacy path for display 0", 14, true, true, false, false, true, 0, 1},
        {"no path", 14, true, true, true, false, true, 0, 2},
        {"no such display", 14, false, false, false, false, true, 5, 2},
        {"a negative index", 14, false, false, false, false, true, -1, 2},
        {"no permission", 14, false, false, false, false, false, 0, 3},
        {"a short frame", 14, false, false, false, true, true, 1, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.desc);
        sim::Display first = display(1, 640, 400), second = display(2, 320, 200);
        for (sim::Display* d : {&first, &second}) {
            d->screenshot_fails = row.screenshot_fails;
            d->stream_fails = row.stream_fails;
            d->short_frame = row.short_frame;
        }
        sim::set_displays({first, second});
        sim::set_os_major(row.os);
        sim::set_window_list_fails(row.window_list_fails);
        sim::set_screen_trusted(row.trusted);
        sim::reconfigure_displays();
        const Grab g = grab(row.index, 4096);
        EXPECT_EQ(g.status, row.status);
        if (row.status <= 1) {
            EXPECT_EQ(g.rgba.size(), std::size_t{g.width} * g.height * 4);
            EXPECT_GT(g.width, 0u);
        } else {
            EXPECT_TRUE(g.rgba.empty());
            EXPECT_EQ(g.width, 0u);
        }
    }
}

TEST_F(CaptureTest, TwoDisplaysWhereTheSecondFails) {
    sim::Display second = display(2, 1920, 1080);
    second.stream_fails = true;
    sim::set_displays({display(1, 2880, 1800), second});
    sim::set_os_major(13);
    sim::reconfigure_displays();
    EXPECT_EQ(omba_display_count(), 2);
    const Grab first = grab(0, 1024);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.width, 1024u);
    EXPECT_EQ(first.height, 640u);
    EXPECT_EQ(grab(1, 1024).status, 2);
}

TEST_F(CaptureTest, LegacyFrameIsScaledToo) {
    sim::Display d = display(1, 1200, 800);
    d.screenshot_fails = true;
    sim::set_displays({d});
    sim::reconfigure_displays();
    const Grab g = grab(0, 600);
    EXPECT_EQ(g.status, 1);
    EXPECT_EQ(g.width, 600u);
    EXPECT_EQ(g.height, 400u);
}

TEST_F(CaptureTest, NullOutArguments) {
    uint8_t* pixels = nullptr;
    size_t length = 0;
    uint32_t width = 0, height = 0;
    EXPECT_EQ(omba_screen_grab_rgba_index(0, 100, nullptr, &length, &width, &height), 4);
    EXPECT_EQ(omba_screen_grab_rgba_index(0, 100, &pixels, nullptr, &width, &height), 4);
    EXPECT_EQ(omba_screen_grab_rgba_index(0, 100, &pixels, &length, nullptr, &height), 4);
    EXPECT_EQ(omba_screen_grab_rgba_index(0, 100, &pixels, &length, &width, nullptr), 4);
    omba_free_buffer(nullptr);
}

TEST_F(CaptureTest, ShareableContentIsCachedForThirtySeconds) {
    sim::set_displays({display(1, 64, 40), display(2, 64, 40), display(3, 64, 40)});
    sim::reconfigure_displays();
    const int before = sim::shareable_fetches();
    EXPECT_EQ(omba_display_count(), 3);
    (void)grab(0, 64);
    (void)grab(1, 64);
    EXPECT_EQ(sim::shareable_fetches(), before + 1);
    sim::advance_uptime(29.9);
    (void)grab(0, 64);
    EXPECT_EQ(sim::shareable_fetches(), before + 1);
    sim::advance_uptime(0.2);
    (void)grab(0, 64);
    EXPECT_EQ(sim::shareable_fetches(), before + 2) << "older than 30 s";
    sim::reconfigure_displays();
    (void)grab(0, 64);
    EXPECT_EQ(sim::shareable_fetches(), before + 3) << "a reconfiguration resets the cache";
}

TEST_F(CaptureTest, DisplayCountFallsBack) {
    sim::Display hidden = display(1, 64, 40);
    hidden.in_shareable = false;
    sim::set_displays({hidden, display(2, 64, 40)});
    sim::reconfigure_displays();
    EXPECT_EQ(omba_display_count(), 1) << "the shareable content's count";
    sim::set_shareable_fails(true);
    sim::reconfigure_displays();
    EXPECT_EQ(omba_display_count(), 2) << "the active displays when the content is unavailable";
    sim::set_displays({});
    EXPECT_EQ(omba_display_count(), 1) << "at least 1";
}

} // namespace
} // namespace omba::native::testing
