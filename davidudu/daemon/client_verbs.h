#pragma once

// The verbs that talk to the running daemon over its socket, as a client
// that greets it with "cli:{version}": "status" prints its protector status
// and recent tamper events; "uninstall" hands it an uninstall ticket.

#include <memory>

#include "base/result.h"
#include "davidudu/daemon/args.h"
#include "davidudu/daemon/verb_io.h"
#include "wire/client.h"

namespace omba::davidudu::daemon {

/// A client for the socket of the installation under "--root".
std::unique_ptr<wire::DaviduduClient> command_line_client(const Args& args);

/// Prints the status document; fails with the client's error text.
[[nodiscard]] Status status(const Args& args, VerbIo& io);

/// Reads the "--ticket" (a file's content or the text itself) and sends it.
[[nodiscard]] Status uninstall(const Args& args, VerbIo& io);

/// The ticket text of a "--ticket" value: the content of the regular file it
/// names, else the value itself.
[[nodiscard]] Result<std::string> ticket_text(const std::string& value);

} // namespace omba::davidudu::daemon
