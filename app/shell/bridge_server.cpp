#include "app/shell/bridge_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "app/shell/event_hub.h"
#include "base/json/json.h"
#include "base/thread/thread.h"

namespace omba::shell {

namespace {

constexpr const char* kJson = "application/json";
constexpr const char* kBytes = "application/octet-stream";
// Calls wait for their answers on server threads and every page holds one
// for its event stream, so the pool is larger than the machine's cores.
constexpr std::size_t kServerThreads = 64;
// An idle event stream looks for a closed page every slice and sends a
// keep-alive comment after kKeepAlive without events.
constexpr std::chrono::milliseconds kStreamSlice(250);
constexpr std::chrono::milliseconds kKeepAlive(10000);
// A kept-alive connection holds a server thread while it idles.
constexpr time_t kKeepAliveSeconds = 2;

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

void send_json(httplib::Response& response, int status, const json::Value& body) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content(json::write_compact(body), kJson);
}

void transport_error(httplib::Response& response, int status, std::string text) {
    json::Object body;
    body.set("error", json::Value(std::move(text)));
    send_json(response, status, json::Value(std::move(body)));
}

json::Value outcome_body(ReplyOutcome outcome) {
    json::Object body;
    body.set("ok", json::Value(outcome.ok));
    if (outcome.ok)
        body.set("result", std::move(outcome.value));
    else
        body.set("error", json::Value(std::move(outcome.error)));
    return json::Value(std::move(body));
}

/// The call's arguments from the body, or the transport's refusal.
Result<CallArgs> read_args(const httplib::Request& request) {
    if (starts_with(request.get_header_value("Content-Type"), kBytes))
        return CallArgs(BytesPayload{request.body});
    if (request.body.empty())
        return CallArgs(json::Object());
    Result<json::Value> parsed = json::parse(request.body);
    if (!parsed)
        return Error("malformed arguments: " + parsed.error().message);
    if (!parsed->is_object())
        return Error("the arguments must be a JSON object");
    return CallArgs(std::move(parsed->as_object()));
}

std::string sse_frame(const Event& event) {
    // Event names and compact JSON hold no line breaks, so each is one field.
    return fmt::format("event: {}\ndata: {}\n\n", event.name, event.data);
}

} // namespace

/// The event streams being served, so a stopping server can end them at once.
struct BridgeServer::Streams {
    std::mutex mutex;
    std::vector<std::shared_ptr<EventHub::Listener>> listeners; // guarded by mutex
    bool stopping = false;                                      // guarded by mutex
};

BridgeServer::BridgeServer(BridgeOptions options)
    : m_options(std::move(options)), m_token(LaunchToken::generate()), m_server(std::make_unique<httplib::Server>()),
      m_fallback(m_options.fallback), m_streams(std::make_shared<Streams>()) {}

BridgeServer::~BridgeServer() {
    std::vector<std::shared_ptr<EventHub::Listener>> listeners;
    {
        std::lock_guard lock(m_streams->mutex);
        m_streams->stopping = true;
        listeners.swap(m_streams->listeners);
    }
    for (const auto& listener : listeners)
        m_options.app.events()->unlisten(listener);
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

bool BridgeServer::same_origin(const httplib::Request& request) const {
    if (request.get_header_value_count("Host") != 1 || request.get_header_value("Host") != m_host)
        return false;
    if (!request.has_header("Origin"))
        return true;
    return request.get_header_value_count("Origin") == 1 && request.get_header_value("Origin") == m_origin;
}

bool BridgeServer::has_token(const httplib::Request& request) const {
    if (request.has_header(std::string(kTokenHeader).c_str()))
        return m_token.matches(request.get_header_value(std::string(kTokenHeader).c_str()));
    // Only the event stream, which cannot send headers, may carry it in its
    // address; a call never does, so no call's token ends up in an address.
    return request.path == kEventsPath && request.has_param("token") &&
           m_token.matches(request.get_param_value("token"));
}

void BridgeServer::set_fallback(HttpHandler fallback) {
    std::lock_guard lock(m_fallback_mutex);
    m_fallback.swap(fallback);
}

void BridgeServer::install_routes() {
    m_server->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    m_server->set_payload_max_length(m_options.max_body);
    // Replies leave at once: with Nagle's rule a reply's body waits for the
    // acknowledgement of its headers, which the client delays.
    m_server->set_tcp_nodelay(true);
    m_server->set_keep_alive_timeout(kKeepAliveSeconds);
    std::vector<std::string> test_paths;
    for (const TestRoute& route : m_options.test_routes)
        test_paths.push_back(route.path);
    // Host and Origin first, for every request; then the token, for the
    // bridge and the test routes. Nothing else runs before these pass.
    m_server->set_pre_routing_handler([this, test_paths](const httplib::Request& request, httplib::Response& response) {
        if (!same_origin(request)) {
            transport_error(response, 403, "foreign request");
            return httplib::Server::HandlerResponse::Handled;
        }
        const bool guarded = starts_with(request.path, kBridgePrefix) ||
                             std::find(test_paths.begin(), test_paths.end(), request.path) != test_paths.end();
        if (guarded && !has_token(request)) {
            transport_error(response, 401, "missing or wrong token");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_server->Post(R"(/bridge/invoke/(.*))",
                   [this](const httplib::Request& request, httplib::Response& response) { invoke(request, response); });
    m_server->Get(std::string(kEventsPath), [this](const httplib::Request& request, httplib::Response& response) {
        stream_events(request, response);
    });
    for (TestRoute& route : m_options.test_routes) {
        if (route.method == "GET")
            m_server->Get(route.path, route.handle);
        else
            m_server->Post(route.path, route.handle);
    }
    // The bridge's own paths are resolved above; only the rest reaches the page.
    m_server->Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
        serve_fallback(request, response);
    });
    m_server->Post(R"(/.*)", [](const httplib::Request&, httplib::Response& response) {
        transport_error(response, 404, "not found");
    });
}

void BridgeServer::invoke(const httplib::Request& request, httplib::Response& response) {
    Result<CallArgs> args = read_args(request);
    if (!args) {
        transport_error(response, 400, args.error().message);
        return;
    }
    PendingReply pending;
    InvokeCall call{request.matches[1].str(), std::move(args).value(), m_options.app, pending.reply()};
    const std::string name = call.name;
    if (!m_options.dispatcher || !m_options.dispatcher(call))
        call.reply.reject(command_not_found(name));
    {
        // A call the handler did not take is answered here, before the wait.
        InvokeCall dropped = std::move(call);
    }
    send_json(response, 200, outcome_body(pending.wait()));
}

void BridgeServer::stream_events(const httplib::Request&, httplib::Response& response) {
    std::shared_ptr<EventHub> hub = m_options.app.events();
    std::shared_ptr<EventHub::Listener> listener = hub->listen();
    {
        std::lock_guard lock(m_streams->mutex);
        if (m_streams->stopping) {
            transport_error(response, 503, "the server is stopping");
            return;
        }
        m_streams->listeners.push_back(listener);
    }
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    std::weak_ptr<Streams> streams = m_streams;
    auto opened = std::make_shared<bool>(false);
    auto idle = std::make_shared<std::chrono::milliseconds>(0);
    response.set_chunked_content_provider(
        "text/event-stream",
        [listener, opened, idle](size_t, httplib::DataSink& sink) {
            if (!*opened) {
                *opened = true;
                const std::string hello = ": events\n\n";
                return sink.write(hello.data(), hello.size());
            }
            // Waits in short slices so a page that went away frees its
            // thread soon; an idle stream gets a comment now and then.
            std::optional<Event> event = listener->next(kStreamSlice);
            if (!event) {
                if (!listener->open() || !sink.is_writable())
                    return false;
                *idle += kStreamSlice;
                if (*idle < kKeepAlive)
                    return true;
                *idle = std::chrono::milliseconds(0);
                const std::string ping = ": keep-alive\n\n";
                return sink.write(ping.data(), ping.size());
            }
            *idle = std::chrono::milliseconds(0);
            const std::string frame = sse_frame(*event);
            return sink.write(frame.data(), frame.size());
        },
        [hub, listener, streams](bool) {
            hub->unlisten(listener);
            if (std::shared_ptr<Streams> held = streams.lock()) {
                std::lock_guard lock(held->mutex);
                std::erase(held->listeners, listener);
            }
        });
}

void BridgeServer::serve_fallback(const httplib::Request& request, httplib::Response& response) {
    if (!starts_with(request.path, kBridgePrefix)) {
        HttpHandler fallback;
        {
            std::lock_guard lock(m_fallback_mutex);
            fallback = m_fallback;
        }
        if (fallback) {
            fallback(request, response);
            return;
        }
    }
    transport_error(response, 404, "not found");
}

Result<std::unique_ptr<BridgeServer>> BridgeServer::start(BridgeOptions options) {
    if (!options.test_routes.empty() && !options.test_mode)
        return Error("test routes need an explicit test mode");
    for (const TestRoute& route : options.test_routes)
        if (starts_with(route.path, kBridgePrefix) || (route.method != "GET" && route.method != "POST"))
            return Error(fmt::format("a test route cannot be {} {}", route.method, route.path));
    std::unique_ptr<BridgeServer> server(new BridgeServer(std::move(options)));
    server->install_routes();
    // The library listens with a backlog of 5; a page and its many calls
    // connect at once, so the socket gets the system's backlog instead.
    int listening = -1;
    server->m_server->set_socket_options([&listening](int socket) {
        httplib::default_socket_options(socket);
        listening = socket;
    });
    server->m_port = server->m_server->bind_to_any_port("127.0.0.1");
    if (server->m_port <= 0 || listening < 0 || ::listen(listening, SOMAXCONN) != 0)
        return Error("the shell could not listen on 127.0.0.1");
    server->m_host = fmt::format("127.0.0.1:{}", server->m_port);
    server->m_origin = "http://" + server->m_host;
    httplib::Server* http = server->m_server.get();
    server->m_thread = OMBA_TRY(thread::spawn("omba-shell-server", [http] { http->listen_after_bind(); }));
    // A stop before the server runs would be lost and the join would hang,
    // so the server is handed out only once it runs.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!http->is_running() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!http->is_running())
        return Error("the shell server did not start");
    return server;
}

} // namespace omba::shell
