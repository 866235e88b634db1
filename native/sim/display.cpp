// The simulated displays: their images, the shareable content and the three
// capture paths, each with its own failure switch.

#include <algorithm>
#include <cmath>

#include "native/sim/state_internal.h"

namespace omba::native {

namespace sim {

using detail::state;

namespace detail {

std::vector<std::uint8_t> pattern_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &bgra[(std::size_t{y} * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 3 + seed);
            p[1] = static_cast<std::uint8_t>(y * 5 + seed * 7);
            p[2] = static_cast<std::uint8_t>((x ^ y) + seed * 13);
            p[3] = 255;
        }
    return bgra;
}

} // namespace detail

namespace {

std::uint8_t premultiplied(double component, double alpha) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(component * alpha, 0.0, 1.0) * 255));
}

// The display as screen recording sees it: its own image with every window
// that allows capture drawn over it; windows that refuse capture stay out.
std::vector<std::uint8_t> composed_locked(const detail::State& s, std::size_t index) {
    const Display& display = s.displays[index];
    std::vector<std::uint8_t> image = display.bgra;
    const std::size_t size = std::size_t{display.width} * display.height * 4;
    if (image.size() != size)
        image = detail::pattern_image(display.width, display.height, display.id);
    if (index >= s.screens.size())
        return image;
    const Rect screen = s.screens[index].frame;
    const double scale = screen.width > 0 ? display.width / screen.width : 1;
    for (const auto& [id, window] : s.windows) {
        const WindowDesc& desc = window.desc;
        if (desc.sharing == SharingType::None || desc.screen != static_cast<int>(index))
            continue;
        const double top = screen.height - (desc.frame.y - screen.y) - desc.frame.height;
        const auto clamp_x = [&](double v) {
            return static_cast<long>(std::clamp(v * scale, 0.0, 1.0 * display.width));
        };
        const auto clamp_y = [&](double v) {
            return static_cast<long>(std::clamp(v * scale, 0.0, 1.0 * display.height));
        };
        const long x0 = clamp_x(desc.frame.x - screen.x), x1 = clamp_x(desc.frame.x - screen.x + desc.frame.width);
        const long y0 = clamp_y(top), y1 = clamp_y(top + desc.frame.height);
        const Colour c = desc.background;
        const std::uint8_t pixel[4] = {premultiplied(c.blue, c.alpha), premultiplied(c.green, c.alpha),
                                       premultiplied(c.red, c.alpha), premultiplied(1, c.alpha)};
        for (long y = y0; y < y1; ++y)
            for (long x = x0; x < x1; ++x)
                std::copy(pixel, pixel + 4, &image[(static_cast<std::size_t>(y) * display.width + x) * 4]);
    }
    return image;
}

CapturedImage scaled(const std::vector<std::uint8_t>& bgra, std::uint32_t from_w, std::uint32_t from_h, std::uint32_t w,
                     std::uint32_t h) {
    CapturedImage image{w, h, std::size_t{w} * 4, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::size_t sy = std::size_t{y} * from_h / h;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t sx = std::size_t{x} * from_w / w;
            std::copy_n(&bgra[(sy * from_w + sx) * 4], 4, &image.bgra[(std::size_t{y} * w + x) * 4]);
        }
    }
    return image;
}

} // namespace

void set_displays(std::vector<Display> displays) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.displays = std::move(displays);
}
void set_os_major(int major) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.os_major = major;
}
void set_window_list_fails(bool fails) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.window_list_fails = fails;
}
void set_shareable_fails(bool fails) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.shareable_fails = fails;
}
int shareable_fetches() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.shareable_fetches;
}

void reconfigure_displays() {
    auto& s = state();
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(s.mutex);
        handlers = s.reconfigure_handlers;
    }
    for (auto& handler : handlers)
        handler();
}

std::vector<std::uint8_t> display_image(std::uint32_t index) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (index >= s.displays.size())
        return {};
    return composed_locked(s, index);
}

} // namespace sim

namespace platform {

using sim::detail::state;

std::optional<std::vector<ShareableDisplay>> fetch_shareable_displays() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.shareable_fetches;
    if (s.shareable_fails)
        return std::nullopt;
    std::vector<ShareableDisplay> out;
    for (const sim::Display& display : s.displays)
        if (display.in_shareable)
            out.push_back({display.id, display.width, display.height});
    return out;
}

void on_display_reconfigured(std::function<void()> handler) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.reconfigure_handlers.push_back(std::move(handler));
}

long active_display_count() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<long>(s.displays.size());
}

int os_major_version() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.os_major;
}

std::optional<CapturedImage> capture(CapturePath path, std::uint32_t display_id, std::uint32_t width,
                                     std::uint32_t height) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (path == CapturePath::WindowList) {
        if (s.window_list_fails || s.displays.empty())
            return std::nullopt;
        const sim::Display& first = s.displays.front();
        return sim::scaled(sim::composed_locked(s, 0), first.width, first.height, first.width, first.height);
    }
    for (std::size_t i = 0; i < s.displays.size(); ++i) {
        const sim::Display& display = s.displays[i];
        if (display.id != display_id)
            continue;
        const bool fails = path == CapturePath::Screenshot ? display.screenshot_fails : display.stream_fails;
        if (fails || width == 0 || height == 0)
            return std::nullopt;
        CapturedImage image = sim::scaled(sim::composed_locked(s, i), display.width, display.height, width, height);
        if (display.short_frame)
            image.bgra.resize(image.bgra.size() - image.bytes_per_row);
        return image;
    }
    return std::nullopt;
}

} // namespace platform
} // namespace omba::native
