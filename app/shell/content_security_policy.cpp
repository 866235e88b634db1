#include "app/shell/content_security_policy.h"

#include "base/crypto/crypto.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace omba::shell {
namespace {

bool is_policy_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::vector<std::string> split_blanks(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_policy_blank(text[i]))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !is_policy_blank(text[i]))
            ++i;
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

/// Replaces each placeholder with its own nonce and answers their sources.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder, const NonceSource& nonce) {
    std::vector<std::string> sources;
    std::size_t at = 0;
    while ((at = page.find(placeholder, at)) != std::string::npos) {
        const std::string number = std::to_string(nonce());
        page.replace(at, placeholder.size(), number);
        at += number.size();
        sources.push_back("'nonce-" + number + "'");
    }
    return sources;
}

void extend(ContentSecurityPolicy& policy, std::string_view directive, const std::vector<std::string>& nonces,
            const std::vector<CspHash>& hashes, HashKind kind) {
    std::vector<std::string> added = nonces;
    for (const CspHash& hash : hashes)
        if (hash.kind == kind)
            added.push_back(hash.source);
    if (added.empty())
        return;
    CspDirective& target = policy.get_or_add(directive);
    if (std::find(target.sources.begin(), target.sources.end(), "'self'") == target.sources.end())
        target.sources.emplace_back("'self'");
    target.sources.insert(target.sources.end(), added.begin(), added.end());
}

} // namespace

ContentSecurityPolicy ContentSecurityPolicy::parse(std::string_view text) {
    ContentSecurityPolicy policy;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::vector<std::string> words = split_blanks(text.substr(start, end - start));
        if (!words.empty() && policy.find(words.front()) == nullptr) {
            CspDirective directive{std::move(words.front()), {}};
            directive.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
            policy.directives.push_back(std::move(directive));
        }
        start = end + 1;
    }
    return policy;
}

std::string ContentSecurityPolicy::to_text() const {
    std::string out;
    for (const CspDirective& directive : directives) {
        if (!out.empty())
            out += "; ";
        out += directive.name;
        for (const std::string& source : directive.sources) {
            out += ' ';
            out += source;
        }
    }
    return out;
}

const CspDirective* ContentSecurityPolicy::find(std::string_view name) const {
    for (const CspDirective& directive : directives)
        if (directive.name == name)
            return &directive;
    return nullptr;
}

CspDirective& ContentSecurityPolicy::get_or_add(std::string_view name) {
    for (CspDirective& directive : directives)
        if (directive.name == name)
            return directive;
    directives.push_back(CspDirective{std::string(name), {}});
    return directives.back();
}

std::uint64_t random_nonce() {
    std::array<std::uint8_t, 8> bytes{};
    crypto::fill_random(bytes);
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data(), bytes.size());
    return value;
}

ServedPage serve_page(std::string page, const ContentSecurityPolicy& configured, const std::vector<CspHash>& hashes,
                      const NonceSource& nonce) {
    ContentSecurityPolicy policy = configured;
    const std::vector<std::string> script_nonces = fill_nonces(page, kScriptNoncePlaceholder, nonce);
    const std::vector<std::string> style_nonces = fill_nonces(page, kStyleNoncePlaceholder, nonce);
    extend(policy, "script-src", script_nonces, hashes, HashKind::Script);
    extend(policy, "style-src", style_nonces, hashes, HashKind::Style);
    return ServedPage{std::move(page), policy.to_text()};
}

} // namespace omba::shell
