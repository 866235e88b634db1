#pragma once

// The requests and replies of the simulated desktop's control endpoint.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "native/window_desc.h"

namespace omba::native::control {

struct ScreenRecord {
    Rect frame;
    /// The frame when absent.
    std::optional<Rect> visible;
};

struct ScreensRequest {
    std::vector<ScreenRecord> screens;
    /// Post the screen-parameters notification.
    bool notify = true;
};

struct AppRecord {
    std::int32_t pid = 0;
    std::string name;
    std::optional<std::string> bundle_id;
    /// 0 regular, 1 accessory, 2 prohibited.
    std::int32_t policy = 0;
};

struct FrontRequest {
    std::vector<AppRecord> apps;
    /// 0 for none.
    std::int32_t frontmost = 0;
};

struct NodeRecord {
    std::string role;
    std::string subrole;
    std::optional<std::string> title;
    std::optional<std::string> value;
    std::optional<std::string> description;
    std::optional<Rect> frame;
    std::optional<std::string> url;
    std::vector<std::uint32_t> children;
};

struct TreeRequest {
    std::int32_t pid = 0;
    std::vector<NodeRecord> nodes;
    std::optional<std::uint32_t> focused;
    std::optional<std::uint32_t> main;
};

struct DisplayRecord {
    std::uint32_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool screenshot_fails = false;
    bool stream_fails = false;
};

struct FramesRequest {
    std::vector<DisplayRecord> displays;
    std::int32_t os_major = 14;
    bool window_list_fails = false;
};

struct KeysRequest {
    std::string text;
};

struct SecureInputRequest {
    bool on = false;
};

struct PressRequest {
    std::uint64_t window = 0;
    /// "dismiss", "unlock" or "bypass".
    std::string button;
};

struct ClockRequest {
    double advance_seconds = 0;
};

struct TrustRequest {
    std::optional<bool> accessibility;
    std::optional<bool> screen_recording;
    std::optional<bool> grant_on_prompt;
};

struct TrustReply {
    bool accessibility = false;
    bool screen_recording = false;
    std::int32_t accessibility_prompts = 0;
    std::int32_t screen_recording_prompts = 0;
};

struct LabelReply {
    std::string role;
    std::string text;
};

struct ButtonReply {
    std::string role;
    std::string title;
    bool enabled = false;
};

struct WindowReply {
    std::uint64_t id = 0;
    /// "overlay" or "toast".
    std::string kind;
    std::int32_t screen = 0;
    Rect frame;
    std::int32_t level = 0;
    /// Screen capture sees the window.
    bool captured = false;
    bool key = false;
    std::vector<LabelReply> labels;
    std::vector<ButtonReply> buttons;
};

struct WindowsReply {
    std::vector<WindowReply> windows;
    std::uint64_t presentation_options = 0;
    bool active = false;
};

struct LogReply {
    std::vector<std::string> lines;
};

struct OkReply {
    bool ok = true;
};

} // namespace omba::native::control

namespace omba::json {

/// Declares the members of a record of the control endpoint or its host, once.
#define OMBA_NATIVE_RECORD(Type, ...)                                                                                  \
    template <> struct Record<Type> {                                                                                  \
        using R = Type;                                                                                                \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto members = json::members(__VA_ARGS__);                                                    \
    }
#define OMBA_CONTROL_RECORD(Type, ...) OMBA_NATIVE_RECORD(native::control::Type, __VA_ARGS__)

OMBA_NATIVE_RECORD(native::Rect, required("x", &R::x), required("y", &R::y), required("width", &R::width),
                   required("height", &R::height));
OMBA_CONTROL_RECORD(ScreenRecord, required("frame", &R::frame), optional("visible", &R::visible, SkipIfNone));
OMBA_CONTROL_RECORD(ScreensRequest, required("screens", &R::screens), defaulted("notify", &R::notify));
OMBA_CONTROL_RECORD(AppRecord, required("pid", &R::pid), required("name", &R::name),
                    optional("bundle_id", &R::bundle_id, SkipIfNone), defaulted("policy", &R::policy));
OMBA_CONTROL_RECORD(FrontRequest, defaulted("apps", &R::apps), required("frontmost", &R::frontmost));
OMBA_CONTROL_RECORD(NodeRecord, required("role", &R::role), defaulted("subrole", &R::subrole),
                    optional("title", &R::title, SkipIfNone), optional("value", &R::value, SkipIfNone),
                    optional("description", &R::description, SkipIfNone), optional("frame", &R::frame, SkipIfNone),
                    optional("url", &R::url, SkipIfNone), defaulted("children", &R::children));
OMBA_CONTROL_RECORD(TreeRequest, required("pid", &R::pid), required("nodes", &R::nodes),
                    optional("focused", &R::focused, SkipIfNone), optional("main", &R::main, SkipIfNone));
OMBA_CONTROL_RECORD(DisplayRecord, required("id", &R::id), required("width", &R::width), required("height", &R::height),
                    defaulted("screenshot_fails", &R::screenshot_fails), defaulted("stream_fails", &R::stream_fails));
OMBA_CONTROL_RECORD(FramesRequest, required("displays", &R::displays), defaulted("os_major", &R::os_major),
                    defaulted("window_list_fails", &R::window_list_fails));
OMBA_CONTROL_RECORD(KeysRequest, required("text", &R::text));
OMBA_CONTROL_RECORD(SecureInputRequest, required("on", &R::on));
OMBA_CONTROL_RECORD(PressRequest, required("window", &R::window), required("button", &R::button));
OMBA_CONTROL_RECORD(ClockRequest, required("advance_seconds", &R::advance_seconds));
OMBA_CONTROL_RECORD(TrustRequest, optional("accessibility", &R::accessibility, SkipIfNone),
                    optional("screen_recording", &R::screen_recording, SkipIfNone),
                    optional("grant_on_prompt", &R::grant_on_prompt, SkipIfNone));
OMBA_CONTROL_RECORD(TrustReply, required("accessibility", &R::accessibility),
                    required("screen_recording", &R::screen_recording),
                    required("accessibility_prompts", &R::accessibility_prompts),
                    required("screen_recording_prompts", &R::screen_recording_prompts));
OMBA_CONTROL_RECORD(LabelReply, required("role", &R::role), required("text", &R::text));
OMBA_CONTROL_RECORD(ButtonReply, required("role", &R::role), required("title", &R::title),
                    required("enabled", &R::enabled));
OMBA_CONTROL_RECORD(WindowReply, required("id", &R::id), required("kind", &R::kind), required("screen", &R::screen),
                    required("frame", &R::frame), required("level", &R::level), required("captured", &R::captured),
                    required("key", &R::key), required("labels", &R::labels), required("buttons", &R::buttons));
OMBA_CONTROL_RECORD(WindowsReply, required("windows", &R::windows),
                    required("presentation_options", &R::presentation_options), required("active", &R::active));
OMBA_CONTROL_RECORD(LogReply, required("lines", &R::lines));
OMBA_CONTROL_RECORD(OkReply, required("ok", &R::ok));

#undef OMBA_CONTROL_RECORD

} // namespace omba::json
