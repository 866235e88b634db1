#pragma once

#include <string_view>

#include "base/result.h"
#include "davidudu/dns/wire.h"

namespace omba::dns {

/// The client's answer for a safe-search rewrite, made from the upstream's
/// reply for `target`: the client's question, a CNAME to the target (TTL
/// 300), then the reply's answer records with every name written
/// uncompressed; the reply's code is passed on, its other sections dropped.
/// Fails with the reader's text on a malformed reply.
[[nodiscard]] Result<Message> rewrite_safe_search_reply(MessageView client_message, const wire::Query& query,
                                                        std::string_view target, MessageView reply);

} // namespace omba::dns
