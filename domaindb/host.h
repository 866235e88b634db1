#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace omba::domaindb {

/// Room for one canonical host, so hot paths can canonicalise without
/// allocating. The blog fold may lengthen a 253-byte name by two bytes, hence
/// the spare room.
class HostBuffer {
public:
    static constexpr size_t kCapacity = 256;

    std::string_view view() const { return {m_data, m_size}; }
    bool assign(std::string_view text);
    size_t size() const { return m_size; }

private:
    char m_data[kCapacity];
    size_t m_size = 0;
};

/// The one canonical form every compared host is brought into: trimmed, no
/// trailing dots, lower case (international names in their IDNA ASCII form),
/// 1 to 253 bytes of labels of 1 to 63 bytes of [a-z0-9_-] not made only of
/// "-", without a leading "www." before another label and with the blog
/// service's country forms folded. Plain ASCII input never allocates.
[[nodiscard]] bool canonical_host_into(std::string_view text, HostBuffer& out);
std::optional<std::string> canonical_host(std::string_view text);

/// A URL's canonical host and its normalised path: the text after the first
/// "/" of the authority, cut at "?" or "#", trailing "/" removed, lower-cased
/// (full Unicode). Scheme, user information and port are dropped.
struct UrlParts {
    std::string host;
    std::string path;

    bool operator==(const UrlParts&) const = default;
};
std::optional<UrlParts> split_url(std::string_view url);

/// Reusable room for `split_url_into`; after the first few calls the path's
/// capacity suffices and no call allocates for ASCII URLs.
struct UrlScratch {
    HostBuffer host;
    std::string path;
};
[[nodiscard]] bool split_url_into(std::string_view url, UrlScratch& out);

/// The labels in reverse order: mail.example.test gives test.example.mail.
std::string reversed(std::string_view host);

/// `reversed` into a caller's buffer of at least host.size() bytes; returns
/// the length written (host.size()).
size_t reverse_labels(std::string_view host, char* out);

/// Calls `visit` with the host and then each parent domain, dropping one
/// leading label at a time down to the last label alone, until `visit`
/// answers true.
template <class Visit> void for_each_parent_domain(std::string_view host, Visit&& visit) {
    while (true) {
        if (visit(host))
            return;
        size_t dot = host.find('.');
        if (dot == std::string_view::npos)
            return;
        host.remove_prefix(dot + 1);
    }
}

} // namespace omba::domaindb
