#pragma once

// The simulated desktop's control endpoint: loopback HTTP that lets a test
// set the screens, the front application, its tree and the displays, type
// keys, press buttons, move the clock, and read the windows, their labels,
// toasts and the log. It exists only in test mode. Every request carries the
// per-launch token in "X-Omba-Token"; a foreign Host or any Origin is refused,
// and no cross-origin headers are sent.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"

namespace httplib {
class Server;
}

namespace omba::native::control {

/// Only a launch that explicitly asked for test mode holds one of these.
enum class TestMode { Enabled };

/// One more POST route of the program holding the endpoint: takes the JSON
/// body and answers JSON text, or an error answered as 400.
struct Route {
    std::string path;
    std::function<Result<std::string>(std::string_view body)> handle;
};

class ControlServer {
public:
    /// Listens on 127.0.0.1 at a free port with a fresh random token.
    [[nodiscard]] static Result<std::unique_ptr<ControlServer>> start(TestMode mode, std::vector<Route> extra = {});
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    int port() const { return m_port; }
    /// The secret a client must send; never logged.
    const std::string& token() const { return m_token; }

private:
    ControlServer();
    void install_routes(std::vector<Route> extra);

    std::unique_ptr<httplib::Server> m_server; // serves on m_thread
    std::thread m_thread;                      // "omba-native-control"
    int m_port = 0;
    std::string m_token; // hex of 32 random bytes
};

} // namespace omba::native::control
