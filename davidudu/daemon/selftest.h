#pragma once

// "selftest": inspects the installation without the daemon and prints one
// verdict line per check. Nothing is changed: the commands it runs only read.

#include <chrono>
#include <string>
#include <string_view>

#include "davidudu/daemon/args.h"
#include "davidudu/daemon/verb_io.h"
#include "davidudu/dns/socket_address.h"

namespace omba::davidudu::daemon {

enum class Verdict : uint8_t { Ok, Fail, Skip };

/// "{verdict} {name}{ — detail}\n", the verdict padded to four characters.
std::string selftest_line(Verdict verdict, std::string_view name, std::string_view detail);

/// Where the resolver check sends its query and how long it waits.
struct DnsProbe {
    dns::SocketAddress resolver = dns::SocketAddress::v4(0x7f000001, 53);
    std::chrono::milliseconds wait{2000};
};

/// Whether the resolver answers the encrypted-DNS canary with NXDOMAIN. Any
/// failure to ask or to hear back within the wait counts as no.
bool resolver_refuses_canary(const DnsProbe& probe);

/// Runs every check in order and prints each line as soon as it is known;
/// the number of FAIL lines.
int selftest(const Args& args, VerbIo& io, const DnsProbe& probe = {});

} // namespace omba::davidudu::daemon
