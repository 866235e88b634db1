// bench_native: the costs the monitor pays per pass in the native layer.
//
//   walk 400 nodes: 4100.0 walks/s, 243.9 us a walk (400 nodes, ...)
//   convert 2048x1280 to 2048x1280: convert ... MB/s | copy ... MB/s | ratio 1.03x
//
// The conversion is compared with a plain copy of the bytes it writes; the
// copy is the floor any conversion has to pay. A ratio of copy over convert
// of at most 3 is the goal, printed on the last lines.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/help.h"
#include "bench/common/side_by_side.h"
#include "native/capture.h"
#include "native/omba_native.h"
#include "native/sim/desktop.h"
#include "native/text_walk.h"

using namespace omba;
using namespace omba::native;

namespace {

// A page of 400 elements: sections of headings, paragraphs, links, buttons
// and images, most of them below the window.
std::vector<sim::Node> page(int count) {
    std::vector<sim::Node> nodes(1);
    nodes[0].role = "AXWindow";
    nodes[0].title = "A long article - Browser";
    nodes[0].frame = Rect{0, 0, 1280, 800};
    const char* roles[] = {"AXStaticText", "AXHeading", "AXLink", "AXButton", "AXImage"};
    ElementTree::Id section = 0;
    for (int i = 1; i < count; ++i) {
        sim::Node n;
        n.frame = Rect{20, 30.0 * i, 600, 24};
        const auto id = static_cast<ElementTree::Id>(i);
        if (i % 20 == 1) {
            n.role = "AXGroup";
            nodes[0].children.push_back(id);
            section = id;
            nodes.push_back(std::move(n));
            continue;
        }
        n.role = roles[i % 5];
        const std::string text = "Paragraph " + std::to_string(i) +
                                 " of an article about the weather, the sea and the long summer evenings by the coast.";
        if (n.role == "AXStaticText" || n.role == "AXHeading")
            n.value = text;
        else if (n.role == "AXImage")
            n.description = "Photo " + std::to_string(i);
        else
            n.title = "Action " + std::to_string(i);
        nodes.push_back(std::move(n));
        nodes[section].children.push_back(id);
    }
    return nodes;
}

// Calls per second of `run`: the median of 15 blocks of about 20 ms.
double rate(const std::function<void()>& run) {
    const long calls = bench::detail::calls_per_block(bench::Side{"", run}, 0.02);
    std::vector<double> per_call;
    for (int block = 0; block < 15; ++block)
        per_call.push_back(bench::detail::time_calls(run, calls) / static_cast<double>(calls));
    return 1 / bench::detail::median(std::move(per_call));
}

CapturedImage capture_image(std::uint32_t w, std::uint32_t h) {
    CapturedImage image{w, h, std::size_t{w} * 4, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::size_t i = 0; i < image.bgra.size(); ++i)
        image.bgra[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    return image;
}

// The conversion hands out a new buffer, so the copy it is compared with
// writes into a new buffer too.
void compare_conversion(const CapturedImage& image, std::int32_t max_width, bool goal) {
    const PixelSize size = converted_size(image.width, image.height, max_width);
    const std::size_t out_bytes = std::size_t{size.width} * size.height * 4;
    std::vector<std::uint8_t> source(image.bgra.begin(), image.bgra.begin() + static_cast<long>(out_bytes));
    const bench::Comparison c =
        bench::compare({.what = "convert " + std::to_string(image.width) + "x" + std::to_string(image.height) + " to " +
                                std::to_string(size.width) + "x" + std::to_string(size.height),
                        .unit = "MB",
                        .units_per_call = static_cast<double>(out_bytes) / 1e6},
                       {"convert",
                        [&] {
                            RgbaBuffer out;
                            if (rgba_from_image(image, max_width, out))
                                bench::keep(out.pixels[out.length - 1]);
                            omba_free_buffer(out.pixels);
                        }},
                       {"copy", [&] {
                            auto* target = static_cast<std::uint8_t*>(std::malloc(out_bytes));
                            std::memcpy(target, source.data(), out_bytes);
                            bench::keep(target[out_bytes - 1]);
                            std::free(target);
                        }});
    const double slower = c.rate_a > 0 ? c.rate_b / c.rate_a : 0;
    if (goal)
        std::printf("  conversion takes %.2fx the time of copying its output (goal: at most 3x): %s\n", slower,
                    slower <= 3 ? "met" : "NOT met");
    else
        std::printf("  conversion takes %.2fx the time of copying its output (it reads four times as much)\n", slower);
}

} // namespace

int main(int argc, char** argv) {
    if (omba::bench::answered_help(argc, argv,
                                   "The native layer's text walk and capture conversion beside a plain copy."))
        return 0;
    bench::pin_to_one_core();

    const sim::Tree tree(page(400));
    WalkResult last;
    const auto walk = [&] {
        last = walk_window(tree, 0, {.text_capacity = 262144 + 256, .max_nodes = 400, .budget_ms = 300}, nullptr);
        bench::keep(last.text.size());
    };
    const double walks = rate(walk);
    std::printf("walk 400 nodes: %.1f walks/s, %.1f us a walk (%u nodes, %zu bytes of text)\n", walks, 1e6 / walks,
                last.nodes, last.text.size());

    const CapturedImage image = capture_image(2048, 1280);
    compare_conversion(image, 2048, true);
    compare_conversion(image, 1024, false);
    return 0;
}
