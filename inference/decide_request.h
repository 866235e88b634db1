#pragma once

// What goes into one decision-service request: the fixed questionnaire of
// three questions, the state object that describes the screen, the
// screenshot attachments and the body in the form the provider expects;
// and the connection test's worked example. Pure builders.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "duvire/config/judging_settings.h"
#include "engine/judge.h"

namespace omba::inference::decide {

/// One screenshot attached to a request: its name ("screen_{i}") and its
/// data URL.
struct Attachment {
    std::string name;
    std::string data_url;

    bool operator==(const Attachment&) const = default;
};

/// The most screenshots a request carries, and the width they are sent at.
inline constexpr size_t kMaxScreenshots = 8;
inline constexpr uint32_t kScreenshotWidth = 1280;
/// The character budget of the state's screen text.
inline constexpr size_t kScreenTextBudget = 6000;

/// "gentle" or "strict" as given (trimmed, case counts), else "firm".
std::string_view firmness_of(const std::optional<std::string>& strictness);

json::Value decider_questions(std::string_view firmness);
json::Value decider_state(const engine::JudgeContext& context, const std::vector<std::string>& names);
/// The attachments for a request: none when screenshots are off or only the
/// text changed or something was typed; else the first eight frames that
/// encode, named by their position.
std::vector<Attachment> images(const config::DeciderConfig& setting, const engine::JudgeRequest& request);
json::Value request_body(const config::DeciderConfig& setting, const engine::JudgeContext& context,
                         const std::vector<Attachment>& attachments);
/// The short label of a content category id; "something" for any other text.
std::string_view content_label(std::string_view id);
/// The connection test's weather page.
engine::JudgeContext probe_context();

} // namespace omba::inference::decide
