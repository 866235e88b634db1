// Wire lines come from the other program, or from anything that can reach
// the socket. Arbitrary bytes must never crash the readers: the line reader
// cuts them at line feeds under its limit, the Davidudu's reading answers
// each line with exactly one reply line that Python-style JSON readers accept,
// and the Duvire's reading either decodes a reply or refuses it.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "wire/connection.h"
#include "wire/line_reader.h"

namespace {

using namespace omba;
using namespace omba::wire;

void read_lines(std::string_view input) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    size_t written = 0;
    while (written < input.size()) {
        ssize_t n = ::write(fds[0], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }
    ::shutdown(fds[0], SHUT_WR);
    const size_t limit = 1 + input.size() % 61;
    LineReader reader(fds[1], LineReaderOptions{1 + input.size() % 13, limit, true, (input.size() & 1) != 0});
    std::string line;
    size_t total = 0;
    for (;;) {
        LineReader::Outcome outcome = reader.next(line);
        if (outcome != LineReader::Outcome::Line)
            break;
        total += line.size();
        if (total > input.size())
            std::abort();
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    read_lines(input);

    // The Davidudu: one reply line, which reads back as a reply.
    Incoming incoming = classify_line(input);
    Answer answer;
    if (const auto* refused = std::get_if<incoming::Refused>(&incoming.what))
        answer.reply = refused->reply;
    else if (const auto* request = std::get_if<incoming::Request>(&incoming.what))
        answer.reply = error_reply("decoded", json::write_compact(json::to_value(request->request)));
    else
        answer.reply = reply::Ok{};
    std::string out = encode_answer(incoming.id, answer);
    if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1)
        std::abort();
    Result<Envelope<json::Content>> back = parse_reply_envelope(out);
    if (!back.ok() || back->id != incoming.id || !reply_from_content(back->msg).ok())
        std::abort();
    // A decoded request written the Duvire's way decodes to itself.
    if (const auto* request = std::get_if<incoming::Request>(&incoming.what)) {
        Result<std::string> line = encode_request(incoming.id, request->request);
        if (line.ok()) {
            Result<Envelope<json::Value>> again = parse_request_envelope(line.value());
            if (!again.ok() || !(must(request_from_value(again->msg)) == request->request))
                std::abort();
        }
    }

    // The Duvire: a reply either decodes or is refused.
    Result<Envelope<json::Content>> reply = parse_reply_envelope(input);
    if (reply.ok())
        (void)reply_from_content(reply->msg);
    return 0;
}
