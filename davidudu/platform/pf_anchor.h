#pragma once

#include <array>
#include <string>
#include <string_view>

namespace omba::platform {

/// The packet-filter anchor the Davidudu owns.
inline constexpr std::string_view kPfAnchor = "com.apple/250.OmbaDNS";

/// Well-known public DNS-over-HTTPS and DNS-over-TLS resolvers refused when
/// encrypted DNS is blocked: 24 IPv4 then 6 IPv6 addresses. Only written into
/// the anchor; nothing ever connects to them.
extern const std::array<std::string_view, 30> kEncryptedDnsResolvers;

/// The anchor's rules: only root (the Davidudu forwarding for the local
/// resolver) sends DNS or DNS-over-TLS off the machine, everyone else is
/// answered with a refusal; `block_encrypted` also refuses HTTPS and DoT to
/// the resolver table.
std::string pf_anchor_text(bool block_encrypted);

} // namespace omba::platform
