#pragma once

// The page side mounted on the bridge's server: the page and its assets as
// the server's fallback (the bridge's own paths are resolved first), the
// shell's operations ahead of the application's commands, the test-mode
// routes, and the one line that hands the page's address to the person.

#include "app/shell/bridge_server.h"
#include "app/shell/page_server.h"
#include "app/shell/shell_operations.h"
#include "app/shell/test_control.h"

#include <memory>
#include <string>
#include <vector>

namespace omba::shell {

/// Where the test-mode routes live (outside the bridge's prefix): POST
/// "/test-control/{operation}" with the operation's arguments.
inline constexpr std::string_view kTestControlPrefix = "/test-control/";

/// Serves GET and HEAD requests from the page server. The request target is
/// taken as received (still percent-encoded, without its query), so the
/// page server decodes it exactly once.
HttpHandler page_fallback(std::shared_ptr<const PageServer> pages);

/// Takes the calls whose name is a shell operation ("area:name") and
/// answers them from `operations` for window "main"; every other call goes
/// to `commands`. With `invoked`, the name of each call is kept (never its
/// arguments).
Dispatcher with_shell_operations(std::shared_ptr<ShellOperations> operations, Dispatcher commands,
                                 InvokedCommands* invoked = nullptr);

/// The test-mode routes, one per operation of `TestControl`.
std::vector<TestRoute> test_control_routes(std::shared_ptr<TestControl> control);

/// Mounts the whole page side into `options` before the server starts: the
/// page server as the fallback (its misses logged on standard error), the
/// shell operations ahead of `options.dispatcher`, and with `test_mode` the
/// test routes (events emitted through `options.app`) and the names of the
/// invoked commands. `context` and `runtime` must outlive the server.
void mount_page_side(BridgeOptions& options, const AppContext& context, ShellRuntime& runtime,
                     std::optional<TestMode> test_mode);

/// "{origin}/#token={token}": the token travels in the fragment, which a
/// browser never sends.
std::string handoff_line(const BridgeServer& server);

} // namespace omba::shell
