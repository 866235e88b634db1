#pragma once

// What the engine hands a judge and what it takes back. The engine is generic
// over its judge (see engine.h); any type that satisfies `Judge` will do.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/timeline.h"
#include "engine/verdict.h"

namespace omba::engine {

/// One captured display image, shared by the engine, the request and the
/// judges (see `SharedCapture`).
struct RawCapture {
    std::vector<uint8_t> pixels; ///< 4 bytes per pixel, row after row, width × height pixels at least
    int64_t captured_at = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool bgra = false; ///< blue, green, red, alpha instead of red, green, blue, alpha
};

using SharedCapture = std::shared_ptr<const RawCapture>;

/// What the host saw change since its previous step; copied unchanged into the
/// judge context.
struct ChangeFlags {
    bool fingerprint_changed = false;
    bool text_changed = false;
    bool frames_changed = false;
    bool typed = false;
};

/// What the judge learns about the screen besides the images.
struct JudgeContext {
    std::string intention;
    std::optional<std::string> strictness; ///< "gentle", "firm" or "strict"; the engine always gives it
    int64_t now = 0;
    std::optional<std::string> app;
    std::optional<std::string> title;
    std::optional<std::string> url;      ///< lower case
    std::optional<std::string> category; ///< lower case
    std::optional<std::string> a11y_summary;
    std::vector<TimelineEntry> timeline; ///< the recent window, oldest first
    std::optional<std::string> trigger;  ///< left absent by the engine; a judge chain fills its own copy
    std::optional<ChangeFlags> changes;
};

struct JudgeRequest {
    JudgeContext context;
    std::vector<SharedCapture> frames; ///< in the order the host gave them
};

struct JudgeCapabilities {
    std::string label;      ///< named in the judged verdict's signal entry
    bool ai = false;        ///< set by every judge; not read by the engine
    bool on_device = false; ///< answers without leaving the device
};

struct Judgment {
    std::string message; ///< for the person
    std::string note;    ///< private
    JudgeAction action = JudgeAction::None;

    /// The note trimmed of white space, or, when that is empty, the trimmed message.
    std::string memo() const;
};

/// A judge that could not answer; `message` is also its display form.
struct JudgeError {
    std::string message;
};

using JudgeAnswer = std::variant<Judgment, JudgeError>;

/// The judge interface: it describes itself and answers a request, blocking
/// for as long as its work takes. It reads the request by reference and keeps
/// nothing of it after answering.
template <class J>
concept Judge = requires(J& judge, const JudgeRequest& request) {
    { judge.capabilities() } -> std::convertible_to<JudgeCapabilities>;
    { judge.judge(request) } -> std::convertible_to<JudgeAnswer>;
};

} // namespace omba::engine
