#include "davidudu/daemon/client_verbs.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <sys/stat.h>
#include <variant>

#include "base/io/fd.h"
#include "base/json/json.h"
#include "davidudu/common/boot.h"
#include "davidudu/common/status_document.h"
#include "davidudu/common/system_error.h"

namespace omba::davidudu::daemon {

namespace {

/// A ticket is a few hundred bytes; a file this large is not one.
constexpr size_t kMaxTicketBytes = 64 * 1024;

Error client_failure(const wire::ClientError& error) {
    return Error(error.display());
}

} // namespace

std::unique_ptr<wire::DaviduduClient> command_line_client(const Args& args) {
    const Paths paths = Paths::make(args.root(), false);
    // The installed daemon runs as root. A socket under a folder of the
    // caller's own choosing belongs to a try-out, which may run as the caller.
    wire::PeerPolicy peers = wire::PeerPolicy::from_environment();
    if (paths.socket != Paths::make("/", false).socket)
        peers.allow_same_user = true;
    return std::make_unique<wire::DaviduduClient>(paths.socket, "cli:" + std::string(kVersion), peers);
}

Status status(const Args& args, VerbIo& io) {
    std::unique_ptr<wire::DaviduduClient> client = command_line_client(args);
    wire::ClientResult<wire::DaviduduToApp> answer = client->request(wire::request::Status{}, io.request_timeout);
    if (!answer.ok())
        return client_failure(answer.error());
    const auto* reply = std::get_if<wire::reply::Status>(&answer.value());
    if (reply == nullptr)
        return client_failure(wire::refused(answer.value()));
    io.out << status_document(reply->status, reply->tamper);
    io.out.flush();
    return ok();
}

Result<std::string> ticket_text(const std::string& value) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(value, ignored))
        return value;
    io::Fd file(::open(value.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return Error(system_error_text(errno));
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Error(system_error_text(errno));
        if (n == 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kMaxTicketBytes)
            return Error(value + ": larger than " + std::to_string(kMaxTicketBytes) + " bytes, not a ticket");
    }
}

Status uninstall(const Args& args, VerbIo& io) {
    const std::optional<std::string> value = args.option("--ticket");
    if (!value)
        return Error("this needs --ticket (from the access gate in Omba Duvire)");
    const std::string text = OMBA_TRY(ticket_text(*value));
    Result<wire::GateTicket> ticket = json::read_text<wire::GateTicket>(text);
    if (!ticket.ok())
        return Error("not a gate ticket: " + ticket.error().message);

    std::unique_ptr<wire::DaviduduClient> client = command_line_client(args);
    wire::ClientResult<wire::DaviduduToApp> answer =
        client->request(wire::request::Uninstall{std::move(ticket).value()}, io.request_timeout);
    if (!answer.ok())
        return client_failure(answer.error());
    if (!std::holds_alternative<wire::reply::Ok>(answer.value()))
        return client_failure(wire::refused(answer.value()));
    io.out << "the davidudu accepted the ticket and is removing Omba\n";
    io.out.flush();
    return ok();
}

} // namespace omba::davidudu::daemon
