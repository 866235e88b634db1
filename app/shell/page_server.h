#pragma once

// How the shell answers a request of the page to the application's own
// origin: the request path is looked up in the asset store with its
// fallbacks, so every path that names no asset gets the page shell and the
// page's router shows the route.

#include "app/shell/asset_store.h"
#include "app/shell/content_security_policy.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace omba::shell {

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::optional<std::string> content_security_policy; ///< pages only
    std::string body;
};

/// Told when a request finds nothing at all; the text names no request path.
using PageLog = std::function<void(std::string_view line)>;

struct PageServerOptions {
    /// Paths under this prefix belong to the command bridge: the page server
    /// never answers them with the page shell, so a bridge route that does
    /// not exist stays "not found". Empty: no prefix is kept apart.
    std::string bridge_prefix;
    NonceSource nonce = random_nonce;
    PageLog log;
};

/// Percent-decodes a path: "%XX" with two hexadecimal digits becomes that
/// byte, anything else stays as written, and the bytes that are not UTF-8
/// become U+FFFD.
std::string percent_decode_path(std::string_view path);

/// The content type of a served file: from its leading bytes where they say
/// (HTML, WebAssembly, PNG, JPEG), else from the last dot-separated part of
/// `path`, else "application/octet-stream".
std::string content_type_for(std::string_view path, std::string_view body);

/// Whether `path` is the bridge's prefix or lies under it.
bool is_bridge_path(std::string_view path, std::string_view bridge_prefix);

class PageServer {
public:
    PageServer(const AssetStore& store, ContentSecurityPolicy policy, PageServerOptions options = {});

    /// Answers one request path (as received: percent-encoded, no query).
    /// Safe to call from many threads at once.
    PageResponse resolve(std::string_view raw_path) const;

private:
    const AssetStore& m_store;       // owned by the application context
    ContentSecurityPolicy m_policy;  // the configured policy, before a page's additions
    PageServerOptions m_options;     // fixed after construction
};

} // namespace omba::shell
