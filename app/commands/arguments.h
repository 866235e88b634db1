#pragma once

// The arguments of a command call: required and optional values read by key
// through the record codec, and the application handle, which is never read
// from the call. Keys the command does not declare are ignored.

#include <optional>
#include <string>
#include <string_view>

#include "app/shell/invoke.h"
#include "base/json/json.h"
#include "base/result.h"

namespace omba::commands {

/// What the decoding of one argument looks at.
struct CallInput {
    std::string_view command;
    const shell::CallArgs& args;
    const shell::AppHandle& app;
};

/// "invalid args `{key}` for command `{command}`: {detail}".
Error invalid_args(std::string_view key, std::string_view command, std::string_view detail);

template <class T> struct Required {
    using Type = T;
    std::string_view key;
};

/// A missing key and a JSON null both give none.
template <class T> struct Optional {
    using Type = std::optional<T>;
    std::string_view key;
};

struct AppArg {
    using Type = shell::AppHandle;
};

template <class T> constexpr Required<T> required(std::string_view key) {
    return {key};
}
template <class T> constexpr Optional<T> optional(std::string_view key) {
    return {key};
}
constexpr AppArg app_handle() {
    return {};
}

namespace detail {

/// The JSON value under `key`; none when absent; the byte-payload error when
/// the call carries bytes.
Result<const json::Value*> find_arg(const CallInput& input, std::string_view key);

template <class T> Status decode_into(const CallInput& input, const Required<T>& arg, std::optional<T>& out) {
    const json::Value* value = OMBA_TRY(find_arg(input, arg.key));
    if (!value)
        return invalid_args(arg.key, input.command,
                            "command " + std::string(input.command) + " missing required key " + std::string(arg.key));
    Result<T> read = json::read_value<T>(*value);
    if (!read)
        return invalid_args(arg.key, input.command, read.error().message);
    out = std::move(read).value();
    return ok();
}

template <class T>
Status decode_into(const CallInput& input, const Optional<T>& arg, std::optional<std::optional<T>>& out) {
    const json::Value* value = OMBA_TRY(find_arg(input, arg.key));
    if (!value || value->is_null()) {
        out = std::optional<T>();
        return ok();
    }
    Result<T> read = json::read_value<T>(*value);
    if (!read)
        return invalid_args(arg.key, input.command, read.error().message);
    out = std::optional<T>(std::move(read).value());
    return ok();
}

inline Status decode_into(const CallInput& input, const AppArg&, std::optional<shell::AppHandle>& out) {
    out = input.app;
    return ok();
}

} // namespace detail

} // namespace omba::commands
