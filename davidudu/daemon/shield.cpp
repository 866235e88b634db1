#include "davidudu/daemon/shield.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/io/files.h"
#include "base/text/white_space.h"
#include "davidudu/common/files.h"
#include "davidudu/common/log.h"

namespace omba::davidudu::daemon::shield {

namespace {

constexpr double kMessageWidthMax = 760;
constexpr double kMessageMargin = 80; // the message is this much narrower than a small screen
constexpr double kMessageHeight = 240;
constexpr double kMessageBelowCentre = 120;
constexpr double kProductWidth = 200;
constexpr double kProductHeight = 24;
constexpr double kProductGap = 10;
constexpr Frame kStandardScreen{0, 0, 1440, 900};
constexpr int kTickMs = 1000;

// Set by omba_shield_run and read on the main thread only.
std::string s_message;               // what the windows say
std::vector<WindowLayout> s_windows; // the windows on screen, one per screen
int s_wake[2] = {-1, -1};            // the signal handler's way to the main loop

// Only hands the signal to the main loop; everything else happens there.
extern "C" void shield_on_signal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(s_wake[1], &number, 1);
    errno = saved;
}

std::optional<int64_t> read_number(std::string_view& text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return value;
}

std::optional<Frame> parse_screen(std::string_view text) {
    std::optional<int64_t> width = read_number(text);
    if (!width || *width <= 0 || !text.starts_with('x'))
        return std::nullopt;
    text.remove_prefix(1);
    std::optional<int64_t> height = read_number(text);
    if (!height || *height <= 0)
        return std::nullopt;
    Frame frame{0, 0, static_cast<double>(*width), static_cast<double>(*height)};
    if (text.empty())
        return frame;
    // "+X+Y", either number possibly negative ("+-1280+0").
    for (double* at : {&frame.x, &frame.y}) {
        if (!text.starts_with('+'))
            return std::nullopt;
        text.remove_prefix(1);
        std::optional<int64_t> offset = read_number(text);
        if (!offset)
            return std::nullopt;
        *at = static_cast<double>(*offset);
    }
    if (!text.empty())
        return std::nullopt;
    return frame;
}

// The screen list as given: the variable's text, or the content of the
// file it names after an "@" (read anew whenever asked).
std::optional<std::string> screens_text() {
    const char* value = std::getenv(kScreensVariable);
    if (!value)
        return std::nullopt;
    std::string_view text = value;
    if (!text.starts_with('@'))
        return std::string(text);
    Result<std::string> content = io::read_file(std::string(text.substr(1)), 1 << 16);
    return content.ok() ? *content : std::string("unreadable ") + value;
}

std::vector<Frame> current_screens(bool quiet = false) {
    const std::optional<std::string> text = screens_text();
    if (!text)
        return {kStandardScreen};
    if (std::optional<std::vector<Frame>> screens = parse_screens(*text))
        return *screens;
    // A cover that shows on a guessed screen beats no cover at all.
    if (!quiet)
        log(fmt::format("shield: {} does not read as screens ({:?}); covering one {}x{} screen", kScreensVariable,
                        *text, kStandardScreen.width, kStandardScreen.height));
    return {kStandardScreen};
}

std::string frame_text(const Frame& frame) {
    return fmt::format("{}x{}+{}+{}", frame.width, frame.height, frame.x, frame.y);
}

// (Re)builds one window per screen.
void shield_windows(const std::vector<Frame>& screens) {
    s_windows = shield_layout(screens);
    log(fmt::format("shield up on {} screen(s): {}", s_windows.size(), s_message));
    for (size_t i = 0; i < s_windows.size(); ++i) {
        const WindowLayout& window = s_windows[i];
        log(fmt::format("shield window {}: screen {}, message {}, product {}", i + 1, frame_text(window.content),
                        frame_text(window.message), frame_text(window.product)));
    }
}

// The 1 s timer: the windows go back in front of everything (this build has
// no other windows to rise above). It also stands in for the desktop's
// notice that the screens changed: a list read from a file is read again,
// and the windows are rebuilt when it no longer matches them.
void shield_tick() {
    const std::vector<Frame> screens = current_screens(true);
    const bool same =
        screens.size() == s_windows.size() &&
        std::equal(screens.begin(), screens.end(), s_windows.begin(),
                   [](const Frame& screen, const WindowLayout& window) { return screen == window.content; });
    // Read again, not quietly, so a list that does not read is logged.
    if (!same)
        shield_windows(current_screens());
}

void set_presentation(uint64_t options) {
    log(fmt::format("shield: presentation options {}", options));
}

[[noreturn]] void take_down(int signal) {
    set_presentation(kOrdinaryPresentation);
    log(fmt::format("shield down (signal {})", signal));
    std::exit(0);
}

} // namespace

WindowLayout window_layout(const Frame& screen) {
    const double width = screen.width;
    const double height = screen.height;
    const double message_width = std::max(0.0, std::min(width - kMessageMargin, kMessageWidthMax));
    const double message_y = height / 2 - kMessageBelowCentre;
    WindowLayout layout;
    layout.content = screen;
    layout.message = Frame{(width - message_width) / 2, message_y, message_width, kMessageHeight};
    layout.product =
        Frame{(width - kProductWidth) / 2, message_y + kMessageHeight + kProductGap, kProductWidth, kProductHeight};
    return layout;
}

std::vector<WindowLayout> shield_layout(const std::vector<Frame>& screens) {
    std::vector<WindowLayout> windows;
    windows.reserve(screens.size());
    for (const Frame& screen : screens)
        windows.push_back(window_layout(screen));
    return windows;
}

std::optional<std::vector<Frame>> parse_screens(std::string_view text) {
    text = text::trim(text);
    std::vector<Frame> screens;
    if (text.empty() || text == "none")
        return screens;
    while (true) {
        const size_t comma = text.find(',');
        std::optional<Frame> screen = parse_screen(text::trim(text.substr(0, comma)));
        if (!screen)
            return std::nullopt;
        screens.push_back(*screen);
        if (comma == std::string_view::npos)
            return screens;
        text.remove_prefix(comma + 1);
    }
}

int run_shield_verb(const Args& args) {
    std::string message = args.option("--text").value_or(std::string(kDefaultMessage));
    // Written whole (never seen half written) so the platform never reads a
    // cut-off pid; a shield that cannot write it still covers the screen.
    if (std::optional<std::string> pid_file = args.option("--pidfile"))
        (void)write_atomic(*pid_file, std::to_string(::getpid()));
    std::replace(message.begin(), message.end(), '\0', ' ');
    return omba_shield_run(message.c_str());
}

} // namespace omba::davidudu::daemon::shield

extern "C" int omba_shield_run(const char* text) {
    using namespace omba::davidudu::daemon::shield;

    s_message = text ? text : "";
    s_windows.clear();
    const std::vector<Frame> screens = current_screens();
    if (screens.empty())
        return kNoScreen;

    if (s_wake[0] < 0 && ::pipe2(s_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return 0;
    struct sigaction action {};
    action.sa_handler = shield_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // The signal mask survives exec: whoever started us may have blocked these.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);

    shield_windows(screens);
    set_presentation(kPresentationOptions);

    // The event loop: a tick every second until a signal arrives.
    auto next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTickMs);
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - std::chrono::steady_clock::now());
        pollfd wake{s_wake[0], POLLIN, 0};
        const int ready = ::poll(&wake, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            unsigned char number = 0;
            if (::read(s_wake[0], &number, 1) == 1)
                take_down(number);
        }
        if (std::chrono::steady_clock::now() >= next_tick) {
            shield_tick();
            next_tick += std::chrono::milliseconds(kTickMs);
        }
    }
    return 0;
}
