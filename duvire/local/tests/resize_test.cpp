#include "duvire/local/resize.h"

#include <gtest/gtest.h>

#include <random>

#include "duvire/local/tests/local_fixture.h"

namespace omba::local {
namespace {

using testing::read_bytes;
using testing::write_bytes;

struct Size {
    uint32_t width;
    uint32_t height;
};

TEST(ResizeTest, AUniformColourStaysExactAtAnySize) {
    const struct {
        const char* desc;
        Size in;
        Size out;
    } cases[] = {
        {"large screen down", {2048, 1280}, {224, 224}},
        {"odd sizes down", {1001, 333}, {224, 224}},
        {"same size", {224, 224}, {224, 224}},
        {"enlarged", {7, 3}, {224, 224}},
        {"one pixel", {1, 1}, {224, 224}},
        {"a line", {5000, 1}, {17, 9}},
    };
    const uint8_t colour[4] = {201, 7, 255, 128};
    for (const auto& c : cases) {
        std::vector<uint8_t> image;
        for (size_t i = 0; i < static_cast<size_t>(c.in.width) * c.in.height; ++i)
            image.insert(image.end(), colour, colour + 4);
        const std::vector<uint8_t> small = resize_triangle(image, c.in.width, c.in.height, c.out.width, c.out.height);
        ASSERT_EQ(small.size(), static_cast<size_t>(c.out.width) * c.out.height * 4) << c.desc;
        for (size_t i = 0; i < small.size(); ++i)
            ASSERT_EQ(small[i], colour[i % 4]) << c.desc << ", value " << i;
    }
}

TEST(ResizeTest, AgreesWithPillowsBilinearResizeWithinOneLevel) {
    const struct {
        const char* desc;
        Size in;
        Size out;
    } cases[] = {
        {"screen to model input", {1440, 900}, {224, 224}},
        {"large screen to model input", {2048, 1280}, {224, 224}},
        {"just above the output", {250, 230}, {224, 224}},
        {"tall and narrow", {90, 1200}, {224, 224}},
        {"enlarged", {31, 17}, {224, 224}},
        {"uneven output", {640, 480}, {57, 301}},
    };
    const io::testing::TestFolder folder;
    std::mt19937 random(20261219);
    for (const auto& c : cases) {
        std::vector<uint8_t> image(static_cast<size_t>(c.in.width) * c.in.height * 4);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(random() & 0xff); // opaque
        write_bytes(folder / "in.raw", image);
        testkit::PythonProcess oracle({OMBA_SOURCE_DIR "/duvire/local/tests/resize_oracle.py",
                                       (folder / "in.raw").string(), std::to_string(c.in.width),
                                       std::to_string(c.in.height), std::to_string(c.out.width),
                                       std::to_string(c.out.height), (folder / "out.raw").string()});
        ASSERT_EQ(oracle.wait_exit(std::chrono::seconds(60)), 0) << c.desc;
        const std::vector<uint8_t> expected = read_bytes(folder / "out.raw");
        const std::vector<uint8_t> got = resize_triangle(image, c.in.width, c.in.height, c.out.width, c.out.height);
        ASSERT_EQ(got.size(), expected.size()) << c.desc;
        int worst = 0;
        size_t worst_at = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const int difference = std::abs(int(got[i]) - int(expected[i]));
            if (difference > worst) {
                worst = difference;
                worst_at = i;
            }
        }
        EXPECT_LE(worst, 1) << c.desc << ": value " << worst_at << " (pixel " << worst_at / 4 << ") is "
                            << int(got[worst_at]) << ", Pillow has " << int(expected[worst_at]);
    }
}

} // namespace
} // namespace omba::local
