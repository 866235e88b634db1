#include "wire/connection.h"

#include "wire/line_reader.h"

namespace omba::wire {

namespace {

DaviduduToApp not_a_message(std::string_view text) {
    return error_reply(code::kBadRequest, "not a message: " + std::string(text));
}

} // namespace

bool is_blank_line(std::string_view line) {
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f')
            return false;
    return true;
}

Incoming classify_line(std::string_view line) {
    if (line.size() > kLineLimit)
        return {0, incoming::Refused{not_a_message("message too large")}};
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    Result<Envelope<json::Value>> envelope = parse_request_envelope(line);
    if (!envelope.ok())
        return {0, incoming::Refused{not_a_message(envelope.error().message)}};
    const uint64_t id = envelope->id;
    const json::Value& msg = envelope->msg;
    switch (raw_kind(msg)) {
    case RawKind::PrepareUpgrade:
        return {id, incoming::PrepareUpgrade{}};
    case RawKind::GateVerify:
        return {id, incoming::GateVerify{read_gate_verify(msg)}};
    case RawKind::None:
        break;
    }
    Result<AppToDavidudu> request = request_from_value(msg);
    if (!request.ok())
        return {id, incoming::Refused{
                        error_reply(code::kUnknown, "unknown or malformed message: " + request.error().message)}};
    return {id, incoming::Request{std::move(request).value()}};
}

std::string encode_answer(uint64_t id, const Answer& answer) {
    std::string out;
    for (const protect::TamperEvent& event : answer.pushes) {
        Result<std::string> push = encode_reply(0, reply::Tamper{event});
        if (push.ok())
            out += push.value();
    }
    Result<std::string> reply = encode_reply(id, answer.reply);
    if (!reply.ok())
        reply = encode_reply(id, error_reply(code::kInternal, reply.error().message));
    if (reply.ok())
        out += reply.value();
    return out;
}

void serve_connection(UnixSocket socket, std::string_view peer, RequestHandler& handler, const ConnectionLog& log,
                      ConnectionLimits limits) {
    uint64_t mark = handler.push_mark();
    LineReader reader(socket.fd(), LineReaderOptions{});
    std::string line;
    for (;;) {
        reader.set_deadline(std::chrono::steady_clock::now() + limits.line_deadline);
        switch (reader.next(line)) {
        case LineReader::Outcome::Line:
            break;
        case LineReader::Outcome::Closed:
        case LineReader::Outcome::TimedOut:
            return;
        case LineReader::Outcome::TooLong:
            if (log)
                log(std::string(peer) + ": line too long");
            return;
        case LineReader::Outcome::Failed:
            if (log)
                log(std::string(peer) + ": " + reader.failure());
            return;
        }
        if (is_blank_line(line))
            continue;
        Incoming incoming = classify_line(line);
        std::optional<Answer> answer = handler.answer(incoming, mark);
        if (!answer)
            return;
        if (!socket.send_all(encode_answer(incoming.id, *answer)).ok())
            return;
        // Only a complete write moves the mark: unsent pushes go out next time.
        mark = answer->mark;
    }
}

uint64_t PushQueue::record(protect::TamperEvent event) {
    ++m_seq;
    m_events.emplace_back(m_seq, std::move(event));
    while (m_events.size() > m_capacity)
        m_events.pop_front();
    return m_seq;
}

std::vector<protect::TamperEvent> PushQueue::since(uint64_t mark) const {
    std::vector<protect::TamperEvent> out;
    for (const auto& [seq, event] : m_events)
        if (seq > mark)
            out.push_back(event);
    return out;
}

} // namespace omba::wire
