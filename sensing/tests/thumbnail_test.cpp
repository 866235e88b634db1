#include "sensing/thumbnail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/io/files.h"
#include "base/io/tests/test_folder.h"

namespace omba::sensing {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    Bytes out;
    out.reserve(size_t{w} * h * 4);
    for (size_t i = 0; i < size_t{w} * h; ++i)
        out.insert(out.end(), {r, g, b, 200});
    return out;
}

// A 16 × 16 frame, one pixel per cell; `blue[i]` is cell i's blue byte.
Bytes cells_of(const std::vector<std::pair<size_t, uint8_t>>& blue) {
    Bytes out = solid(16, 16, 0, 0, 0);
    for (const auto& [cell, value] : blue)
        out[cell * 4 + 2] = value;
    return out;
}

std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(FrameThumbnail, EdgeFrames) {
    const struct {
        const char* desc;
        uint32_t w, h;
        Bytes rgba;
        std::optional<uint8_t> every_cell; // none: no thumbnail
    } rows[] = {
        {"1 × 1: every cell is the pixel", 1, 1, solid(1, 1, 0, 0, 100), 11},
        {"white", 40, 23, solid(40, 23, 255, 255, 255), 255},
        {"black", 23, 40, solid(23, 40, 0, 0, 0), 0},
        {"10 × 10 with 399 bytes", 10, 10, Bytes(399, 7), std::nullopt},
        {"zero width", 0, 10, Bytes(400, 7), std::nullopt},
        {"zero height", 10, 0, Bytes(400, 7), std::nullopt},
        {"alpha is ignored", 3, 3,
         [] {
             Bytes b = solid(3, 3, 0, 0, 100);
             b[3] = 0;
             return b;
         }(),
         11},
    };
    for (const auto& row : rows) {
        const std::optional<FrameThumbnail> t = FrameThumbnail::from_rgba(row.w, row.h, row.rgba);
        ASSERT_EQ(t.has_value(), row.every_cell.has_value()) << row.desc;
        if (!t)
            continue;
        for (uint8_t cell : t->cells)
            ASSERT_EQ(cell, *row.every_cell) << row.desc;
    }
    EXPECT_TRUE(FrameThumbnail::from_rgba(10, 10, Bytes(400, 7)).has_value()) << "exactly enough bytes";
}

TEST(FrameThumbnail, ThirtyTwoSquareAveragesTwoByTwoBlocks) {
    Bytes rgba(32 * 32 * 4, 0);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            rgba[(y * 32 + x) * 4 + 2] = static_cast<uint8_t>(((x / 2) + (y / 2) * 16) % 2 == 0 ? 0 : 200);
    // One pixel of the top-left block differs: 200 blue in a 0 block.
    rgba[(1 * 32 + 1) * 4 + 2] = 200;
    const FrameThumbnail t = *FrameThumbnail::from_rgba(32, 32, rgba);
    EXPECT_EQ(t.cells[0], 5) << "(0 + 0 + 0 + 22.8) / 4";
    EXPECT_EQ(t.cells[1], 22) << "0.114 × 200 = 22.8";
    EXPECT_EQ(t.cells[2], 0);
}

// Every cell against a numpy rendering of the rule in float32 on random frames
// of odd sizes, smaller and larger than the grid.
TEST(FrameThumbnail, AgreesWithNumpy) {
    const std::vector<std::pair<uint32_t, uint32_t>> sizes{{1, 1},  {3, 5},  {15, 17},  {17, 15},   {31, 33},  {33, 31},
                                                           {1, 97}, {97, 1}, {127, 65}, {257, 143}, {641, 479}};
    std::mt19937 random(20261219);
    std::vector<Bytes> frames;
    io::testing::TestFolder folder;
    {
        std::ofstream in(folder / "frames.txt");
        for (const auto& [w, h] : sizes) {
            Bytes frame(size_t{w} * h * 4 + 3); // a few bytes more than needed are ignored
            for (uint8_t& b : frame)
                b = static_cast<uint8_t>(random());
            in << w << " " << h << " " << hex(frame) << "\n";
            frames.push_back(std::move(frame));
        }
    }
    const std::string command = "/usr/bin/python3 '" OMBA_SOURCE_DIR "/sensing/tests/thumbnail_oracle.py' < '" +
                                (folder / "frames.txt").string() + "' > '" + (folder / "cells.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::istringstream out(must(io::read_file(folder / "cells.txt", 1 << 20)));
    for (size_t f = 0; f < sizes.size(); ++f) {
        const auto [w, h] = sizes[f];
        const std::optional<FrameThumbnail> t = FrameThumbnail::from_rgba(w, h, frames[f]);
        ASSERT_TRUE(t.has_value());
        for (size_t i = 0; i < 256; ++i) {
            int expected = -1;
            ASSERT_TRUE(out >> expected);
            EXPECT_EQ(t->cells[i], expected) << w << " × " << h << ", cell " << i;
        }
    }
}

// The rule written out plainly, one cell after another.
FrameThumbnail plain_thumbnail(uint32_t w, uint32_t h, const Bytes& rgba) {
    FrameThumbnail out;
    for (uint32_t r = 0; r < 16; ++r) {
        const uint32_t y0 = r * h / 16, y1 = std::min(std::max((r + 1) * h / 16, y0 + 1), h);
        for (uint32_t c = 0; c < 16; ++c) {
            const uint32_t x0 = c * w / 16, x1 = std::min(std::max((c + 1) * w / 16, x0 + 1), w);
            float sum = 0;
            for (uint32_t y = y0; y < y1; ++y)
                for (uint32_t x = x0; x < x1; ++x) {
                    const uint8_t* p = &rgba[(size_t{y} * w + x) * 4];
                    const float luma = 0.299f * static_cast<float>(p[0]) + 0.587f * static_cast<float>(p[1]);
                    sum += luma + 0.114f * static_cast<float>(p[2]);
                }
            const float mean = sum / static_cast<float>((y1 - y0) * (x1 - x0));
            out.cells[r * 16 + c] = static_cast<uint8_t>(std::min(255.0f, std::trunc(mean)));
        }
    }
    return out;
}

// The fast path (four cells to a vector, four columns at a time) against the
// plain rule on many sizes, each width's remainders included.
TEST(FrameThumbnail, AgreesWithThePlainRule) {
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        const uint32_t w = 1 + random() % 300, h = 1 + random() % 120;
        Bytes frame(size_t{w} * h * 4);
        for (uint8_t& b : frame)
            b = static_cast<uint8_t>(random());
        EXPECT_EQ(FrameThumbnail::from_rgba(w, h, frame), plain_thumbnail(w, h, frame)) << w << " × " << h;
    }
}

TEST(ThumbnailDiffer, Rows) {
    const Bytes black = cells_of({});
    // Four white cells and one cell whose blue byte is `blue`.
    const auto four_white_and = [](uint8_t blue) {
        Bytes b = cells_of({{20, blue}});
        for (size_t cell : {0, 1, 2, 3})
            for (int k = 0; k < 3; ++k)
                b[cell * 4 + k] = 255;
        return b;
    };
    const Bytes exactly_four = four_white_and(36); // 0.114 × 36 = 4.1: 1024 / 256 = 4.0
    const Bytes above_four = four_white_and(63);   // 0.114 × 63 = 7.2: 1027 / 256 = 4.01
    const struct {
        const char* desc;
        std::vector<Bytes> frames;
        std::vector<bool> changed;
    } rows[] = {
        {"the first frame counts", {black}, {true}},
        {"two identical frames", {black, black}, {true, false}},
        {"a mean difference of exactly 4.0 does not count", {black, exactly_four}, {true, false}},
        {"4.01 counts", {black, above_four}, {true, true}},
        {"a broken frame counts and keeps the last", {black, Bytes(399, 0), black}, {true, true, false}},
        {"a slow drift is measured against the last change",
         {black, cells_of([] {
              std::vector<std::pair<size_t, uint8_t>> all;
              for (size_t i = 0; i < 256; ++i)
                  all.emplace_back(i, 27); // 3 in every cell
              return all;
          }()),
          cells_of([] {
              std::vector<std::pair<size_t, uint8_t>> all;
              for (size_t i = 0; i < 256; ++i)
                  all.emplace_back(i, 53); // 6 in every cell: 3 from the previous, 6 from the last change
              return all;
          }())},
         {true, false, true}},
    };
    for (const auto& row : rows) {
        ThumbnailDiffer differ;
        for (size_t i = 0; i < row.frames.size(); ++i) {
            const Bytes& frame = row.frames[i];
            const uint32_t side = frame.size() == 399 ? 10 : 16;
            EXPECT_EQ(differ.changed(side, side, frame), row.changed[i]) << row.desc << ", frame " << i;
        }
    }
}

TEST(ThumbnailDiffer, BrokenFrameKeepsTheLastThumbnail) {
    ThumbnailDiffer differ;
    ASSERT_TRUE(differ.changed(16, 16, cells_of({{0, 255}})));
    const std::optional<FrameThumbnail> before = differ.last();
    EXPECT_TRUE(differ.changed(10, 10, Bytes(399, 0)));
    EXPECT_EQ(differ.last(), before);
}

} // namespace
} // namespace omba::sensing
