#include "app/shell/test_control.h"

#include "app/shell/shell_records.h"
#include "base/json/json.h"

#include <fmt/format.h>

namespace omba::shell {
namespace {

Result<std::string> text_argument(const json::Value& args, std::string_view operation, std::string_view name) {
    const json::Value* value = args.find(name);
    if (value == nullptr || !value->is_string())
        return Error(fmt::format("{} needs the text \"{}\"", operation, name));
    return value->as_string();
}

} // namespace

Result<json::Value> TestControl::handle(std::string_view operation, const json::Value& args) {
    if (operation == "window") {
        const std::string label = OMBA_TRY(text_argument(args, operation, "label"));
        const std::optional<WindowState> state = m_runtime.windows().state(label);
        if (!state)
            return Error(fmt::format("no window labelled \"{}\"", label));
        return json::to_value(*state);
    }
    if (operation == "close") {
        std::string label = OMBA_TRY(text_argument(args, operation, "label"));
        m_runtime.windows().request_close(std::move(label));
        return json::Value(nullptr);
    }
    if (operation == "tray") {
        const std::optional<TrayItem> item = m_runtime.tray().snapshot();
        if (!item)
            return Error("the tray item is not installed");
        return json::to_value(tray_view(*item));
    }
    if (operation == "tray_click") {
        const std::string id = OMBA_TRY(text_argument(args, operation, "id"));
        OMBA_TRY(m_runtime.tray().click(id));
        return json::Value(nullptr);
    }
    if (operation == "emit") {
        const std::string event = OMBA_TRY(text_argument(args, operation, "event"));
        if (!m_emit)
            return Error("this shell has no event stream");
        const json::Value* payload = args.find("payload");
        OMBA_TRY(m_emit(event, payload != nullptr ? *payload : json::Value(nullptr)));
        return json::Value(nullptr);
    }
    if (operation == "activation") {
        json::Object answer;
        answer.set("policy", json::Value(std::string(activation_policy_word(m_runtime.activation_policy()))));
        return json::Value(std::move(answer));
    }
    if (operation == "commands") {
        json::Array names;
        for (std::string& name : m_runtime.invoked().names())
            names.emplace_back(std::move(name));
        return json::Value(std::move(names));
    }
    return Error(fmt::format("no test operation \"{}\"", operation));
}

} // namespace omba::shell
