#include "native/control/control_server.h"

#include <httplib.h>
#include <sodium/utils.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/crypto/crypto.h"
#include "base/thread/thread.h"
#include "native/control/control_records.h"
#include "native/omba_native.h"
#include "native/sim/desktop.h"

namespace omba::native::control {

namespace {

constexpr std::size_t kMaxBody = 4 * 1024 * 1024;
constexpr const char* kJson = "application/json";

struct ErrorReply {
    std::string error;
};

} // namespace
} // namespace omba::native::control

namespace omba::json {
OMBA_NATIVE_RECORD(native::control::ErrorReply, required("error", &R::error));
} // namespace omba::json

namespace omba::native::control {

namespace {

std::string_view label_word(LabelRole role) {
    switch (role) {
    case LabelRole::Title:
        return "title";
    case LabelRole::Message:
        return "message";
    case LabelRole::Countdown:
        return "countdown";
    case LabelRole::ToastTitle:
        return "toast_title";
    case LabelRole::ToastMessage:
        return "toast_message";
    }
    return "";
}

std::string_view button_word(ButtonRole role) {
    switch (role) {
    case ButtonRole::Dismiss:
        return "dismiss";
    case ButtonRole::Unlock:
        return "unlock";
    case ButtonRole::Bypass:
        return "bypass";
    }
    return "";
}

Result<ButtonRole> button_of(std::string_view word) {
    for (ButtonRole role : {ButtonRole::Dismiss, ButtonRole::Unlock, ButtonRole::Bypass})
        if (button_word(role) == word)
            return role;
    return Error(fmt::format("unknown button `{}`", word));
}

std::string ok_text() {
    return json::to_text(OkReply{});
}

// Each handler reads its request record, drives the desktop and, for a
// change, waits for the main queue so the next read sees it.
template <class Request, class F> Route route(std::string path, F&& apply) {
    return {std::move(path), [apply = std::forward<F>(apply)](std::string_view body) -> Result<std::string> {
                Request request = OMBA_TRY(json::read_text<Request>(body));
                return apply(request);
            }};
}

std::vector<Route> desktop_routes() {
    std::vector<Route> routes;
    routes.push_back(route<ScreensRequest>("/screens", [](const ScreensRequest& r) -> Result<std::string> {
        std::vector<sim::Screen> screens;
        for (const ScreenRecord& s : r.screens)
            screens.push_back({s.frame, s.visible.value_or(s.frame)});
        sim::set_screens(std::move(screens), r.notify);
        sim::sync_main();
        return ok_text();
    }));
    routes.push_back(route<FrontRequest>("/front", [](const FrontRequest& r) -> Result<std::string> {
        std::vector<sim::App> apps;
        for (const AppRecord& a : r.apps)
            apps.push_back({a.pid, a.name, a.bundle_id, a.policy, false});
        sim::set_apps(std::move(apps));
        sim::set_frontmost(r.frontmost);
        return ok_text();
    }));
    routes.push_back(route<TreeRequest>("/tree", [](const TreeRequest& r) -> Result<std::string> {
        std::vector<sim::Node> nodes;
        for (const NodeRecord& n : r.nodes) {
            sim::Node node;
            node.role = n.role;
            node.subrole = n.subrole;
            node.title = n.title;
            node.value = n.value;
            node.description = n.description;
            if (n.frame)
                node.frame = *n.frame;
            node.url = n.url;
            node.children = n.children;
            nodes.push_back(std::move(node));
        }
        sim::set_tree(r.pid, std::move(nodes), r.focused, r.main);
        return ok_text();
    }));
    routes.push_back(route<FramesRequest>("/frames", [](const FramesRequest& r) -> Result<std::string> {
        std::vector<sim::Display> displays;
        for (const DisplayRecord& d : r.displays) {
            sim::Display display;
            display.id = d.id;
            display.width = d.width;
            display.height = d.height;
            display.screenshot_fails = d.screenshot_fails;
            display.stream_fails = d.stream_fails;
            displays.push_back(std::move(display));
        }
        sim::set_displays(std::move(displays));
        sim::set_os_major(r.os_major);
        sim::set_window_list_fails(r.window_list_fails);
        sim::reconfigure_displays();
        return ok_text();
    }));
    routes.push_back(route<KeysRequest>("/keys", [](const KeysRequest& r) -> Result<std::string> {
        sim::type_text(r.text);
        sim::flush_keys();
        return ok_text();
    }));
    routes.push_back(route<SecureInputRequest>("/secure-input", [](const SecureInputRequest& r) -> Result<std::string> {
        sim::set_secure_input(r.on);
        return ok_text();
    }));
    routes.push_back(route<PressRequest>("/press", [](const PressRequest& r) -> Result<std::string> {
        const ButtonRole role = OMBA_TRY(button_of(r.button));
        if (!sim::press_button(r.window, role))
            return Error("no such enabled button");
        // The action runs on the main queue and may queue a release there.
        sim::sync_main();
        sim::sync_main();
        return ok_text();
    }));
    routes.push_back(route<ClockRequest>("/clock", [](const ClockRequest& r) -> Result<std::string> {
        if (!(r.advance_seconds >= 0))
            return Error("the clock only moves forward");
        sim::advance_uptime(r.advance_seconds);
        sim::sync_main();
        return ok_text();
    }));
    routes.push_back(route<TrustRequest>("/trust", [](const TrustRequest& r) -> Result<std::string> {
        if (r.accessibility)
            sim::set_ax_trusted(*r.accessibility);
        if (r.screen_recording)
            sim::set_screen_trusted(*r.screen_recording);
        if (r.grant_on_prompt)
            sim::set_grant_on_prompt(*r.grant_on_prompt);
        return ok_text();
    }));
    return routes;
}

std::string windows_text() {
    sim::sync_main();
    WindowsReply reply;
    for (const sim::Window& w : sim::windows()) {
        WindowReply out;
        out.id = w.id;
        out.kind = w.desc.kind == WindowKind::Overlay ? "overlay" : "toast";
        out.screen = w.desc.screen;
        out.frame = w.desc.frame;
        out.level = w.desc.level;
        out.captured = w.desc.sharing != SharingType::None;
        out.key = w.key;
        for (const Label& l : w.desc.labels)
            out.labels.push_back({std::string(label_word(l.role)), l.text});
        for (const Button& b : w.desc.buttons)
            out.buttons.push_back({std::string(button_word(b.role)), b.title, b.enabled});
        reply.windows.push_back(std::move(out));
    }
    reply.presentation_options = sim::presentation_options();
    reply.active = sim::application_active();
    return json::to_text(reply);
}

void answer(httplib::Response& res, const Result<std::string>& result) {
    if (result.ok()) {
        res.set_content(result.value(), kJson);
        return;
    }
    res.status = 400;
    res.set_content(json::to_text(ErrorReply{result.error().message}), kJson);
}

} // namespace

ControlServer::ControlServer() : m_server(std::make_unique<httplib::Server>()) {}

ControlServer::~ControlServer() {
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void ControlServer::install_routes(std::vector<Route> extra) {
    m_server->set_payload_max_length(kMaxBody);
    // The token, the Host and the Origin are checked before any route runs.
    m_server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string token = req.get_header_value("X-Omba-Token");
        const bool token_ok =
            token.size() == m_token.size() && sodium_memcmp(token.data(), m_token.data(), m_token.size()) == 0;
        const std::string host = req.get_header_value("Host");
        if (!token_ok) {
            res.status = 401;
        } else if (host != fmt::format("127.0.0.1:{}", m_port) || req.has_header("Origin")) {
            res.status = 403;
        } else {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.set_content(json::to_text(ErrorReply{res.status == 401 ? "missing or wrong token" : "foreign request"}),
                        kJson);
        return httplib::Server::HandlerResponse::Handled;
    });
    std::vector<Route> routes = desktop_routes();
    for (Route& r : extra)
        routes.push_back(std::move(r));
    for (Route& r : routes)
        m_server->Post(r.path, [handle = std::move(r.handle)](const httplib::Request& req, httplib::Response& res) {
            answer(res, handle(req.body));
        });
    m_server->Get("/windows",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content(windows_text(), kJson); });
    m_server->Get("/trust", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(json::to_text(TrustReply{omba_ax_trusted(), omba_screen_preflight(), sim::ax_prompts(),
                                                 sim::screen_prompts()}),
                        kJson);
    });
    m_server->Get("/log", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(json::to_text(LogReply{sim::log_lines()}), kJson);
    });
}

Result<std::unique_ptr<ControlServer>> ControlServer::start(TestMode, std::vector<Route> extra) {
    std::unique_ptr<ControlServer> server(new ControlServer);
    server->m_token = crypto::to_hex(crypto::random_bytes(32));
    server->install_routes(std::move(extra));
    server->m_port = server->m_server->bind_to_any_port("127.0.0.1");
    if (server->m_port <= 0)
        return Error("the control endpoint could not listen on 127.0.0.1");
    httplib::Server* http = server->m_server.get();
    server->m_thread = OMBA_TRY(thread::spawn("omba-native-control", [http] { http->listen_after_bind(); }));
    // A stop before the server runs would be lost and the join would hang,
    // so the server is handed out only once it runs.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!http->is_running() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!http->is_running())
        return Error("the control endpoint did not start");
    return server;
}

} // namespace omba::native::control
