#pragma once

// The TCP exchange of forwarding on its own, for this folder's tests.

#include "base/result.h"
#include "davidudu/dns/resolver_settings.h"
#include "davidudu/dns/socket_address.h"
#include "davidudu/dns/socket_util.h"
#include "davidudu/dns/wire.h"

namespace omba::dns {

/// One query over TCP: connect, write and read are each bounded by the TCP
/// time-out and all of them by `deadline`; no time left is a time-out.
[[nodiscard]] Result<Message> exchange_tcp(const SocketAddress& upstream, MessageView query,
                                           const ForwardSettings& settings, Deadline deadline);

} // namespace omba::dns
