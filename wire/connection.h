#pragma once

// The Davidudu's side of one connection: read lines, answer each with exactly
// one reply line, and put the tamper events recorded since the connection's
// last answer in front of that reply, in the same write.
//
// The loop owns the protocol (framing, limits, blank lines, unreadable lines,
// unknown messages, the raw kinds, push-then-reply); a `RequestHandler` owns
// the state (what a request does, which events were recorded). Typical use,
// one thread per accepted connection:
//
//     wire::serve_connection(std::move(socket), peer_text, handler, log);

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protect/tamper.h"
#include "wire/envelope.h"
#include "wire/socket.h"

namespace omba::wire {

/// One non-blank line, as the loop has read it.
namespace incoming {
/// A decoded request for the handler's request handling.
struct Request {
    AppToDavidudu request;
};
/// "gate_verify": check the ticket for the action, without spending it;
/// answer "ok" or the gate's error.
struct GateVerify {
    wire::GateVerify verify;
};
/// "prepare_upgrade": record `prepare_upgrade_tamper` and answer
/// `prepare_upgrade_refusal`.
struct PrepareUpgrade {};
/// A line the protocol itself answers ("bad_request", "unknown"); the handler
/// answers `reply` unchanged (and still collects its pushes).
struct Refused {
    DaviduduToApp reply;
};
} // namespace incoming

struct Incoming {
    /// The id the answer carries: the envelope's, or 0 for an unreadable line.
    uint64_t id = 0;
    std::variant<incoming::Request, incoming::GateVerify, incoming::PrepareUpgrade, incoming::Refused> what;
};

/// What the handler answers for one line.
struct Answer {
    DaviduduToApp reply;
    /// Events recorded after the connection's mark, oldest first; each goes
    /// out as a "tamper" push (id 0) before the reply.
    std::vector<protect::TamperEvent> pushes;
    /// The mark once these pushes are out.
    uint64_t mark = 0;
};

class RequestHandler {
public:
    virtual ~RequestHandler() = default;

    /// The push mark of a connection that opens now, so it is never sent
    /// events recorded before it.
    virtual uint64_t push_mark() = 0;

    /// Answers one line and collects the pushes after `mark`, all under the
    /// handler's state lock. Called on the connection's thread; several
    /// connections call it concurrently. None ends the connection without a
    /// reply (the state is unusable).
    virtual std::optional<Answer> answer(const Incoming& line, uint64_t mark) = 0;
};

/// Tells a line of the Davidudu's log ("{peer}: line too long").
using ConnectionLog = std::function<void(const std::string& line)>;

/// Bounds on one connection.
struct ConnectionLimits {
    /// A whole line must arrive within this, counted from when the loop starts
    /// waiting for it, so a peer that sends a byte now and then cannot hold one
    /// of the few connections for longer. As long as the socket's receive
    /// time-out: an idle peer has as long as before.
    std::chrono::milliseconds line_deadline{60000};
};

/// Serves `socket` until the peer closes it, a read or write fails or times
/// out, a line takes longer than its deadline, or the handler gives up; then
/// closes it. Never throws for anything the peer sends.
void serve_connection(UnixSocket socket, std::string_view peer, RequestHandler& handler, const ConnectionLog& log,
                      ConnectionLimits limits = {});

/// True for a line of spaces, tabs, line feeds, carriage returns and form
/// feeds only (the empty line included): it gets no reply.
bool is_blank_line(std::string_view line);

/// What one complete, non-blank line is (its line feed still on it).
Incoming classify_line(std::string_view line);

/// The output for one answer: each push that encodes, then the reply, or in
/// its place the "internal" error with the writer's text (nothing when even
/// that cannot be written).
std::string encode_answer(uint64_t id, const Answer& answer);

/// The Davidudu's queue of events to push: each recorded event gets the next
/// sequence number and the newest `capacity` are kept. Not locked itself: it
/// lives under the state lock of its owner.
class PushQueue {
public:
    explicit PushQueue(size_t capacity = 100) : m_capacity(capacity) {}

    /// Numbers and keeps `event`; answers its sequence number.
    uint64_t record(protect::TamperEvent event);
    /// The highest number given so far (the mark of a new connection).
    uint64_t seq() const { return m_seq; }
    /// The kept events numbered above `mark`, oldest first.
    std::vector<protect::TamperEvent> since(uint64_t mark) const;

private:
    size_t m_capacity;
    uint64_t m_seq = 0;                                             // last number given
    std::deque<std::pair<uint64_t, protect::TamperEvent>> m_events; // newest last
};

} // namespace omba::wire
