#pragma once

// What the daemon answers on one connection: every line is one critical
// section under the state lock, from the answer through the collection of
// the pushes; encoding and writing happen after it, on the connection loop.

#include <cstdint>
#include <memory>
#include <optional>

#include "davidudu/daemon/state.h"
#include "wire/connection.h"

namespace omba::davidudu::daemon {

class DaemonHandler final : public wire::RequestHandler {
public:
    explicit DaemonHandler(std::shared_ptr<SharedState> shared) : m_shared(std::move(shared)) {}

    uint64_t push_mark() override;
    /// None when the state's lock is poisoned: the connection then ends
    /// without a reply.
    std::optional<wire::Answer> answer(const wire::Incoming& line, uint64_t mark) override;

private:
    std::optional<wire::Answer> answer_unlock(const wire::request::GateUnlock& request, uint64_t mark);

    std::shared_ptr<SharedState> m_shared; // the daemon's state, shared with every thread
};

/// Serves one accepted connection over the daemon's state until it ends.
void serve_daemon_connection(wire::UnixSocket socket, const std::string& peer, std::shared_ptr<SharedState> shared);

} // namespace omba::davidudu::daemon
