#include "app/shell/page_mount.h"

#include "base/json/json.h"

#include <httplib.h>

#include <cstdio>
#include <iterator>
#include <memory>

namespace omba::shell {
namespace {

constexpr std::string_view kTestOperations[] = {"window", "close", "tray", "tray_click", "emit", "activation", "commands"};

void send_json(httplib::Response& response, int status, const json::Value& body) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(json::to_text(body), "application/json");
}

bool is_shell_operation(std::string_view name) {
    return name.find(':') != std::string_view::npos;
}

} // namespace

HttpHandler page_fallback(std::shared_ptr<const PageServer> pages) {
    return [pages = std::move(pages)](const httplib::Request& request, httplib::Response& response) {
        std::string_view target = request.target;
        target = target.substr(0, target.find_first_of("?#"));
        PageResponse page = pages->resolve(target);
        response.status = page.status;
        if (page.content_security_policy)
            response.set_header("Content-Security-Policy", *page.content_security_policy);
        response.set_header("X-Content-Type-Options", "nosniff");
        // The body goes out as it is: a body set directly would be compressed
        // again on every request for a client that accepts it (brotli at its
        // slowest level), which costs far more than sending it over loopback.
        // A body of known length from a provider is never compressed.
        if (page.body.empty()) {
            response.set_content(std::string(), page.content_type);
            return;
        }
        auto body = std::make_shared<const std::string>(std::move(page.body));
        response.set_content_provider(
            body->size(), page.content_type,
            [body](size_t offset, size_t length, httplib::DataSink& sink) {
                return sink.write(body->data() + offset, length);
            });
    };
}

Dispatcher with_shell_operations(std::shared_ptr<ShellOperations> operations, Dispatcher commands,
                                 InvokedCommands* invoked) {
    return [operations = std::move(operations), commands = std::move(commands), invoked](InvokeCall& call) {
        if (invoked != nullptr)
            invoked->record(call.name);
        if (!is_shell_operation(call.name))
            return commands ? commands(call) : false;
        json::Value args = nullptr;
        if (const auto* object = std::get_if<json::Object>(&call.args))
            args = json::Value(*object);
        // The bridge serves only the application's own page, on its origin.
        Result<json::Value> answer =
            operations->invoke(ShellCall{call.name, "main", InvokeContext::Local, std::move(args)});
        if (answer)
            call.reply.resolve(std::move(answer).value());
        else
            call.reply.reject(std::move(answer).error().message);
        return true;
    };
}

std::vector<TestRoute> test_control_routes(std::shared_ptr<TestControl> control) {
    std::vector<TestRoute> routes;
    for (std::string_view operation : kTestOperations) {
        routes.push_back(TestRoute{
            "POST", std::string(kTestControlPrefix) + std::string(operation),
            [control, operation](const httplib::Request& request, httplib::Response& response) {
                Result<json::Value> args =
                    request.body.empty() ? Result<json::Value>(json::Value(json::Object())) : json::parse(request.body);
                if (!args) {
                    json::Object body;
                    body.set("error", json::Value(args.error().message));
                    return send_json(response, 400, json::Value(std::move(body)));
                }
                Result<json::Value> answer = control->handle(operation, *args);
                json::Object body;
                body.set("ok", json::Value(answer.ok()));
                if (answer)
                    body.set("result", std::move(answer).value());
                else
                    body.set("error", json::Value(answer.error().message));
                send_json(response, 200, json::Value(std::move(body)));
            }});
    }
    return routes;
}

void mount_page_side(BridgeOptions& options, const AppContext& context, ShellRuntime& runtime,
                     std::optional<TestMode> test_mode) {
    auto pages = std::make_shared<const PageServer>(
        context.assets, context.policy(),
        PageServerOptions{std::string(kBridgePrefix), random_nonce, [](std::string_view line) {
                              std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
                          }});
    options.fallback = page_fallback(std::move(pages));
    options.dispatcher =
        with_shell_operations(std::make_shared<ShellOperations>(context.capability, runtime.windows()),
                              std::move(options.dispatcher), test_mode ? &runtime.invoked() : nullptr);
    if (!test_mode)
        return;
    options.test_mode = test_mode;
    const AppHandle app = options.app;
    std::vector<TestRoute> routes = test_control_routes(
        std::make_shared<TestControl>(runtime, [app](std::string_view event, const json::Value& payload) -> Status {
            app.emit(event, payload);
            return ok();
        }));
    options.test_routes.insert(options.test_routes.end(), std::make_move_iterator(routes.begin()),
                               std::make_move_iterator(routes.end()));
}

std::string handoff_line(const BridgeServer& server) {
    return server.origin() + "/#token=" + server.token().reveal();
}

} // namespace omba::shell
