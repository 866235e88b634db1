#pragma once

// The loopback shell's HTTP server: the invoke bridge and the event stream
// on 127.0.0.1, and whatever the page side serves beside them.
//
// - POST /bridge/invoke/{name}: one command call. The body is the JSON
//   argument object (empty means {}), or raw bytes when sent as
//   "application/octet-stream". A call that reached the application's
//   handler is answered 200 with {"ok": true, "result": …} or
//   {"ok": false, "error": "…"}; HTTP error statuses are for the transport
//   alone (token, Host, Origin, a malformed or oversized body).
// - GET /bridge/events: the application's events as server-sent events
//   ("event: {name}" and "data: {payload}").
//
// Every request must name this server as its Host ("127.0.0.1:{port}") and,
// when it carries an Origin, come from this server's own origin. Every
// request under /bridge/ and every test route carries the launch token: in
// the "X-Omba-Token" header, or for the event stream (which cannot send
// headers) in the "token" query parameter. No cross-origin header is ever
// sent, and request targets are never logged.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/shell/app_handle.h"
#include "app/shell/invoke.h"
#include "app/shell/launch_token.h"
#include "base/result.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace omba::shell {

inline constexpr std::string_view kBridgePrefix = "/bridge/";
inline constexpr std::string_view kInvokePrefix = "/bridge/invoke/";
inline constexpr std::string_view kEventsPath = "/bridge/events";
inline constexpr std::string_view kTokenHeader = "X-Omba-Token";

/// Only a launch that explicitly asked for test mode holds one of these.
enum class TestMode { Enabled };

using HttpHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

/// A route of a test-control endpoint: "GET" or "POST" at an exact path
/// outside /bridge/; the launch token is checked before it runs.
struct TestRoute {
    std::string method;
    std::string path;
    HttpHandler handle;
};

struct BridgeOptions {
    /// The application's handler for its commands.
    Dispatcher dispatcher;
    /// The application the calls and the event stream belong to.
    AppHandle app = AppHandle::create();
    /// Serves GET and HEAD requests outside /bridge/ (the page); none answers 404.
    HttpHandler fallback;
    /// Test-control routes, mounted only with an explicit test mode.
    std::optional<TestMode> test_mode;
    std::vector<TestRoute> test_routes;
    /// Largest request body accepted; a larger one is answered 413.
    std::size_t max_body = 1024 * 1024;
};

class BridgeServer {
public:
    /// Listens on 127.0.0.1 at a free port with a fresh launch token. Test
    /// routes without a test mode are refused.
    [[nodiscard]] static Result<std::unique_ptr<BridgeServer>> start(BridgeOptions options);
    /// Stops serving: the event streams end, calls still running are awaited.
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    int port() const { return m_port; }
    /// "http://127.0.0.1:{port}", the page's origin.
    const std::string& origin() const { return m_origin; }
    const LaunchToken& token() const { return m_token; }
    const AppHandle& app() const { return m_options.app; }

    /// The request names this server as its Host and carries no foreign Origin.
    bool same_origin(const httplib::Request& request) const;
    /// The request carries the launch token: in its header, or for the event
    /// stream in the "token" query parameter.
    bool has_token(const httplib::Request& request) const;
    /// Replaces the handler of paths outside /bridge/; safe from any thread.
    void set_fallback(HttpHandler fallback);

private:
    explicit BridgeServer(BridgeOptions options);
    void install_routes();
    void invoke(const httplib::Request& request, httplib::Response& response);
    void stream_events(const httplib::Request& request, httplib::Response& response);
    void serve_fallback(const httplib::Request& request, httplib::Response& response);

    BridgeOptions m_options;                   // never changes after start, but for the fallback
    LaunchToken m_token;                       // never changes
    std::unique_ptr<httplib::Server> m_server; // serves on m_thread
    std::thread m_thread;                      // "omba-shell-server"
    int m_port = 0;
    std::string m_host;   // "127.0.0.1:{port}"
    std::string m_origin; // "http://127.0.0.1:{port}"
    mutable std::mutex m_fallback_mutex;
    HttpHandler m_fallback; // guarded by m_fallback_mutex
    struct Streams;
    std::shared_ptr<Streams> m_streams; // the event streams this server serves
};

} // namespace omba::shell
