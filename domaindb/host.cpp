#include "domaindb/host.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/text/case_mapping.h"
#include "base/text/white_space.h"
#include "domaindb/idna_internal.h"

namespace omba::domaindb {

namespace {

constexpr size_t kMaxHostBytes = 253;
constexpr size_t kMaxLabelBytes = 63;

// The blog-hosting service whose blogs also answer under country domains
// (name.blogspot.co.uk, name.blogspot.de); they are all one site.
constexpr std::string_view kBlogLabel = "blogspot";
constexpr std::string_view kBlogTopLabel = "com";

// The bytes of a name as its labels see them: a-z, 0-9, "-", "_" and "."
// stand for themselves, A-Z for their lower case when folding; every other
// byte is 0.
constexpr std::array<char, 256> make_name_bytes(bool fold) {
    std::array<char, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c)
        table[c] = static_cast<char>(c);
    for (int c = '0'; c <= '9'; ++c)
        table[c] = static_cast<char>(c);
    for (char c : {'-', '_', '.'})
        table[static_cast<unsigned char>(c)] = c;
    if (fold)
        for (int c = 'A'; c <= 'Z'; ++c)
            table[c] = static_cast<char>(c - 'A' + 'a');
    return table;
}
constexpr std::array<char, 256> kNameBytes = make_name_bytes(false);
constexpr std::array<char, 256> kFoldedBytes = make_name_bytes(true);

// One pass over the name through `bytes`: label lengths, allowed bytes, no
// label of hyphens; with `Copy`, the bytes as `bytes` maps them go to `work`.
// Also tells whether some label has the blog service label's length, so the
// fold is skipped for nearly every name.
template <bool Copy>
bool scan_labels(std::string_view name, const std::array<char, 256>& bytes, char* work, bool& maybe_blog) {
    maybe_blog = false;
    if (name.size() > kMaxHostBytes)
        return false;
    size_t label_length = 0;
    bool only_hyphens = true;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = bytes[static_cast<unsigned char>(name[i])];
        if constexpr (Copy)
            work[i] = c;
        if (c == '.') {
            if (label_length == 0 || only_hyphens)
                return false;
            maybe_blog = maybe_blog || label_length == kBlogLabel.size();
            label_length = 0;
            only_hyphens = true;
            continue;
        }
        if (c == 0 || ++label_length > kMaxLabelBytes)
            return false;
        only_hyphens = only_hyphens && c == '-';
    }
    return label_length != 0 && !only_hyphens;
}

// Checks a name that is already folded and in its final form.
bool labels_are_valid(std::string_view name, bool& maybe_blog) {
    return scan_labels<false>(name, kNameBytes, nullptr, maybe_blog);
}

// Nearly every name is plain ASCII of label bytes and already valid: this
// folds, copies and checks it in one pass. It only ever accepts; a name it
// does not accept (an unusual byte, a bad label) is left to the general path,
// which then gives the answer, so both paths agree by construction.
bool plain_name(std::string_view name, char* work, bool& maybe_blog) {
    return scan_labels<true>(name, kFoldedBytes, work, maybe_blog);
}

// True when `c` can neither begin nor end Unicode white space, so a text
// with such bytes at both ends needs no trim.
bool plain_end(char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// B.blogspot.X and B.blogspot.co.X become B.blogspot.com when every label
// after the service's is at most three bytes. The fold never shortens the
// name's prefix, so it is rebuilt in place.
std::string_view fold_blog_service(char* data, size_t size) {
    std::string_view name(data, size);
    size_t label_start = 0;
    while (label_start < name.size()) {
        size_t dot = name.find('.', label_start);
        size_t label_end = dot == std::string_view::npos ? name.size() : dot;
        if (name.substr(label_start, label_end - label_start) != kBlogLabel) {
            label_start = label_end + 1;
            continue;
        }
        // Found the first service label; it must have labels before it.
        if (label_start == 0 || label_end == name.size())
            return name;
        std::string_view tail = name.substr(label_end + 1);
        size_t tail_dot = tail.find('.');
        std::string_view first = tail.substr(0, tail_dot);
        std::string_view second = tail_dot == std::string_view::npos ? std::string_view() : tail.substr(tail_dot + 1);
        bool one_label = tail_dot == std::string_view::npos;
        if (first.size() > 3 || (!one_label && (second.size() > 3 || second.find('.') != std::string_view::npos)))
            return name;
        if (one_label && first == kBlogTopLabel)
            return name;
        char* top = data + label_end + 1;
        std::memcpy(top, kBlogTopLabel.data(), kBlogTopLabel.size());
        return {data, label_end + 1 + kBlogTopLabel.size()};
    }
    return name;
}

} // namespace

bool HostBuffer::assign(std::string_view text) {
    if (text.size() > kCapacity)
        return false;
    std::memcpy(m_data, text.data(), text.size());
    m_size = text.size();
    return true;
}

bool canonical_host_into(std::string_view text, HostBuffer& out) {
    // Names rarely carry white space; the Unicode trim only runs when an end
    // byte could start or end some.
    std::string_view name = text;
    if (name.empty() || !plain_end(name.front()) || !plain_end(name.back()))
        name = text::trim(text);
    while (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    if (name.empty())
        return false;

    char work[HostBuffer::kCapacity];
    size_t size = 0;
    bool ascii = true;
    bool maybe_blog = false;
    const bool plain = plain_name(name, work, maybe_blog);
    if (plain) {
        size = name.size();
    } else if (name.size() <= kMaxHostBytes) {
        for (char c : name) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
            work[size++] = text::to_ascii_lower(c);
        }
    } else if (is_ascii(name)) {
        return false;
    } else {
        ascii = false;
    }
    if (!ascii) {
        std::optional<std::string> converted = internal::idna_to_ascii(name);
        if (!converted || converted->size() > kMaxHostBytes)
            return false;
        std::memcpy(work, converted->data(), converted->size());
        size = converted->size();
    }
    if (!plain && !labels_are_valid(std::string_view(work, size), maybe_blog))
        return false;

    char* start = work;
    if (size >= 4 && std::memcmp(work, "www.", 4) == 0 && std::memchr(work + 4, '.', size - 4) != nullptr) {
        start += 4;
        size -= 4;
    }
    return out.assign(maybe_blog ? fold_blog_service(start, size) : std::string_view(start, size));
}

std::optional<std::string> canonical_host(std::string_view text) {
    HostBuffer buffer;
    if (!canonical_host_into(text, buffer))
        return std::nullopt;
    return std::string(buffer.view());
}

bool split_url_into(std::string_view url, UrlScratch& out) {
    std::string_view rest = url;
    if (rest.empty() || !plain_end(rest.front()) || !plain_end(rest.back()))
        rest = text::trim(url);
    if (size_t scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);

    std::string_view authority = rest;
    std::string_view path;
    if (size_t slash = rest.find('/'); slash != std::string_view::npos) {
        authority = rest.substr(0, slash);
        path = rest.substr(slash + 1);
    }
    if (size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    authority = authority.substr(0, authority.find(':'));

    // One pass to the query or fragment, noting whether the path is ASCII.
    size_t cut = 0;
    bool ascii = true;
    for (; cut < path.size(); ++cut) {
        const char c = path[cut];
        if (c == '?' || c == '#')
            break;
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    path = path.substr(0, cut);
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);

    if (!canonical_host_into(authority, out.host))
        return false;
    if (ascii) {
        out.path.resize(path.size());
        for (size_t i = 0; i < path.size(); ++i)
            out.path[i] = text::to_ascii_lower(path[i]);
    } else {
        out.path = text::to_lower(path);
    }
    return true;
}

std::optional<UrlParts> split_url(std::string_view url) {
    UrlScratch scratch;
    if (!split_url_into(url, scratch))
        return std::nullopt;
    return UrlParts{std::string(scratch.host.view()), std::move(scratch.path)};
}

size_t reverse_labels(std::string_view host, char* out) {
    // Walks the host from its end; each label is copied when its start is
    // found, so the last label comes first.
    size_t written = 0;
    size_t end = host.size();
    for (size_t i = host.size(); i-- > 0;) {
        if (host[i] != '.')
            continue;
        std::memcpy(out + written, host.data() + i + 1, end - i - 1);
        written += end - i - 1;
        out[written++] = '.';
        end = i;
    }
    std::memcpy(out + written, host.data(), end);
    return written + end;
}

std::string reversed(std::string_view host) {
    std::string out(host.size(), '\0');
    reverse_labels(host, out.data());
    return out;
}

} // namespace omba::domaindb
