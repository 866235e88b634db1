#pragma once

// One command of the table: its name, where it runs, and how a call of it is
// decoded, handled and answered. Most commands are declared with `command`:
//
//   command("engine_override_rung", engine_override_rung, required<uint8_t>("rung"))
//
// which decodes the listed arguments in their order through the record codec
// (the first that fails answers the argument error and the handler is not
// called), calls the handler with the decoded values, and answers its result
// as JSON or its error text unchanged.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/commands/arguments.h"
#include "app/shell/invoke.h"
#include "base/json/json.h"
#include "base/result.h"

namespace omba::commands {

/// Where a command runs: on the thread that dispatches it (answered at
/// once), or as a task of the command runtime.
enum class Mode { InPlace, Task };

struct Command {
    std::string_view name; ///< a literal: the table outlives every call
    Mode mode = Mode::Task;
    /// Runs the call and answers its reply (now, or later from work it
    /// started). An exception escaping it is answered by the dispatcher.
    std::function<void(shell::InvokeCall& call)> run;
};

namespace detail {

template <class T> struct is_result : std::false_type {};
template <class T> struct is_result<Result<T>> : std::true_type {};

/// A handler's value as the reply: none as null, a JSON value unchanged,
/// anything else in its JSON form.
template <class T> json::Value reply_value(T value) {
    if constexpr (std::is_same_v<T, json::Value>)
        return value;
    else
        return json::to_value(value);
}

template <class Out> void answer(shell::Reply& reply, Out out) {
    if constexpr (is_result<Out>::value) {
        if (!out.ok()) {
            reply.reject(std::move(out).error().message);
            return;
        }
        using T = std::remove_cvref_t<decltype(out.value())>;
        if constexpr (std::is_void_v<T>)
            reply.resolve(json::Value());
        else
            reply.resolve(reply_value<T>(std::move(out).value()));
    } else {
        reply.resolve(reply_value<Out>(std::move(out)));
    }
}

/// Decodes the arguments in order into their values; the first failure answers the call.
template <class Args, size_t... I>
std::optional<std::tuple<typename std::tuple_element_t<I, Args>::Type...>>
decode_all(shell::InvokeCall& call, const Args& args, std::index_sequence<I...>) {
    [[maybe_unused]] const CallInput input{call.name, call.args, call.app};
    std::tuple<std::optional<typename std::tuple_element_t<I, Args>::Type>...> values;
    Status failed;
    ((failed.ok() ? (void)(failed = decode_into(input, std::get<I>(args), std::get<I>(values))) : void()), ...);
    if (!failed.ok()) {
        call.reply.reject(std::move(failed).error().message);
        return std::nullopt;
    }
    return std::make_tuple(std::move(*std::get<I>(values))...);
}

template <class Handler, class Args, size_t... I>
void decode_and_run(shell::InvokeCall& call, const Handler& handler, const Args& args,
                    std::index_sequence<I...> order) {
    auto values = decode_all(call, args, order);
    if (!values)
        return;
    using Out = std::invoke_result_t<const Handler&, typename std::tuple_element_t<I, Args>::Type...>;
    if constexpr (std::is_void_v<Out>) {
        std::apply(handler, std::move(*values));
        call.reply.resolve(json::Value());
    } else {
        answer(call.reply, std::apply(handler, std::move(*values)));
    }
}

} // namespace detail

/// A command run as a task: its arguments decoded in the order given, then
/// the handler called with them and its result answered.
template <class Handler, class... Args> Command command(std::string_view name, Handler handler, Args... args) {
    return Command{name, Mode::Task,
                   [handler = std::move(handler), args = std::make_tuple(args...)](shell::InvokeCall& call) {
                       detail::decode_and_run(call, handler, args, std::index_sequence_for<Args...>{});
                   }};
}

/// A command whose handler takes the reply (first) and answers it itself,
/// possibly later from work it started elsewhere.
template <class Handler, class... Args> Command deferred(std::string_view name, Handler handler, Args... args) {
    return Command{
        name, Mode::Task, [handler = std::move(handler), args = std::make_tuple(args...)](shell::InvokeCall& call) {
            auto values = detail::decode_all(call, args, std::index_sequence_for<Args...>{});
            if (!values)
                return;
            std::apply([&](auto&&... v) { handler(std::move(call.reply), std::move(v)...); }, std::move(*values));
        }};
}

/// A command declared as with `command`, answered on the dispatching thread.
template <class Handler, class... Args> Command in_place(std::string_view name, Handler handler, Args... args) {
    Command c = command(name, std::move(handler), std::move(args)...);
    c.mode = Mode::InPlace;
    return c;
}

} // namespace omba::commands
