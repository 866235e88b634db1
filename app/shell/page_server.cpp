#include "app/shell/page_server.h"

#include "base/crypto/crypto.h"
#include "base/text/utf8.h"

#include <array>
#include <cstring>

namespace omba::shell {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool looks_like_html(std::string_view body) {
    if (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    while (!body.empty() && (body.front() == ' ' || body.front() == '\t' || body.front() == '\n' ||
                             body.front() == '\r' || body.front() == '\f'))
        body.remove_prefix(1);
    for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<title", "<!--"})
        if (starts_with_ignoring_case(body, tag))
            return true;
    return false;
}

struct Extension {
    std::string_view suffix;
    std::string_view type;
};

constexpr std::array<Extension, 16> kExtensions{{
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"json", "application/json"},
    {"wasm", "application/wasm"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"svg", "image/svg+xml"},
    {"ico", "image/vnd.microsoft.icon"},
    {"txt", "text/plain"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"map", "application/json"},
}};

PageResponse not_found() {
    return PageResponse{404, "text/plain", std::nullopt, "not found"};
}

} // namespace

std::string percent_decode_path(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            if (std::optional<crypto::Bytes> byte = crypto::from_hex(path.substr(i + 1, 2))) {
                bytes.push_back(static_cast<char>(byte->front()));
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    return text::to_valid_utf8(bytes);
}

std::string content_type_for(std::string_view path, std::string_view body) {
    if (body.starts_with(std::string_view("\0asm", 4)))
        return "application/wasm";
    if (body.starts_with("\x89PNG\r\n\x1A\n"))
        return "image/png";
    if (body.starts_with("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (looks_like_html(body))
        return "text/html";
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view suffix = name.substr(dot + 1);
        for (const Extension& extension : kExtensions)
            if (extension.suffix == suffix)
                return std::string(extension.type);
    }
    return "application/octet-stream";
}

bool is_bridge_path(std::string_view path, std::string_view bridge_prefix) {
    // The prefix names the bridge with or without its final "/".
    std::string_view bare = bridge_prefix;
    if (bare.ends_with('/'))
        bare.remove_suffix(1);
    if (bare.empty())
        return false;
    return path == bare || (path.starts_with(bare) && path.size() > bare.size() && path[bare.size()] == '/');
}

PageServer::PageServer(const AssetStore& store, ContentSecurityPolicy policy, PageServerOptions options)
    : m_store(store), m_policy(std::move(policy)), m_options(std::move(options)) {}

PageResponse PageServer::resolve(std::string_view raw_path) const {
    // 1. One trailing "/" goes, then the path is decoded.
    if (raw_path.ends_with('/'))
        raw_path.remove_suffix(1);
    const std::string decoded = percent_decode_path(raw_path);
    // The bridge's paths, written plainly or encoded, are never the page's.
    if (is_bridge_path(raw_path, m_options.bridge_prefix) || is_bridge_path(decoded, m_options.bridge_prefix))
        return not_found();
    // 2. The empty path stands for the page shell.
    std::string_view path = decoded;
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.remove_prefix(1);

    // 3. The path itself, then as a page, then as a folder's page, then the page shell.
    const std::string candidates[] = {
        "/" + std::string(path),
        "/" + std::string(path) + ".html",
        "/" + std::string(path) + "/index.html",
        "/index.html",
    };
    for (const std::string& key : candidates) {
        // 4. A stream that does not decompress counts as absent.
        std::optional<std::string> body = m_store.get(key);
        if (!body)
            continue;
        PageResponse response;
        response.content_type = content_type_for(decoded, *body);
        // 5. Pages get their policy, with their nonces filled in.
        if (key.ends_with(".html")) {
            ServedPage page = serve_page(std::move(*body), m_policy, m_store.script_hashes(key), m_options.nonce);
            response.body = std::move(page.body);
            response.content_security_policy = std::move(page.policy);
        } else {
            response.body = std::move(*body);
        }
        return response;
    }
    if (m_options.log)
        m_options.log("omba: the page server found no asset and no page shell for a request");
    return not_found();
}

} // namespace omba::shell
