#include "domaindb/database_builder.h"

#include <fmt/format.h>
#include <sodium.h>

#include "base/text/utf8.h"
#include "domaindb/device_db.h"
#include "domaindb/host.h"
#include "domaindb/transducer_builder.h"

namespace omba::domaindb {

namespace {

void put_le(std::vector<uint8_t>& out, uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void append(std::vector<uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

struct SecretKey {
    std::array<uint8_t, 32> public_key{};
    std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};

    explicit SecretKey(const SigningSeed& seed) {
        if (sodium_init() < 0)
            die("libsodium could not start");
        crypto_sign_seed_keypair(public_key.data(), secret.data(), seed.data());
    }
    ~SecretKey() { sodium_memzero(secret.data(), secret.size()); }
};

} // namespace

std::array<uint8_t, 32> public_key_of(const SigningSeed& seed) {
    return SecretKey(seed).public_key;
}

Result<std::vector<uint8_t>> assemble_database(std::string_view header_json, const std::vector<uint8_t>& map_section,
                                               std::string_view path_rows, const std::optional<SigningSeed>& seed) {
    if (header_json.size() > UINT32_MAX)
        return Error("the header is too large");
    std::vector<uint8_t> out;
    out.reserve(28 + header_json.size() + map_section.size() + path_rows.size() + DeviceDb::kTrailerSize);
    append(out, DeviceDb::kMagic);
    put_le(out, header_json.size(), 4);
    append(out, header_json);
    put_le(out, map_section.size(), 8);
    out.insert(out.end(), map_section.begin(), map_section.end());
    put_le(out, path_rows.size(), 8);
    append(out, path_rows);
    if (seed) {
        SecretKey key(*seed);
        std::array<uint8_t, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr, out.data(), out.size(), key.secret.data());
        out.insert(out.end(), signature.begin(), signature.end());
        append(out, DeviceDb::kTrailerMagic);
    }
    return out;
}

DatabaseBuilder::DatabaseBuilder() {
    m_header.categories = built_in_category_names();
}

Status DatabaseBuilder::add_host(std::string_view host, uint64_t mask) {
    std::optional<std::string> canonical = canonical_host(host);
    if (!canonical)
        return Error(fmt::format("not a host: `{}`", host));
    m_hosts[reversed(*canonical)] |= mask;
    return ok();
}

Status DatabaseBuilder::add_path_row(std::string_view host, std::string_view path, uint64_t mask) {
    std::optional<std::string> canonical = canonical_host(host);
    if (!canonical)
        return Error(fmt::format("not a host: `{}`", host));
    // The path is brought into the form a URL's path takes when split.
    const std::string_view given = path;
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    std::optional<UrlParts> parts = split_url(fmt::format("{}/{}", *canonical, path));
    // A path that the split does not keep would widen the row to every URL
    // of the host: "://" starts a new authority, and a path that is only a
    // query or fragment is cut to nothing.
    if (path.find("://") != std::string_view::npos || !parts || parts->host != *canonical ||
        (parts->path.empty() && path.find_first_not_of('/') != std::string_view::npos))
        return Error(fmt::format("not a URL path of {}: `{}`", *canonical, given));
    std::string normal = std::move(parts->path);
    // A row's fields are tab-separated lines: a path holding either cannot
    // be stored.
    if (normal.find_first_of("\t\n\r") != std::string::npos)
        return Error(fmt::format("not a path: `{}`", path));
    m_rows += fmt::format("{}\t{}\t{}\n", *canonical, normal, mask);
    ++m_row_count;
    return ok();
}

Result<std::vector<uint8_t>> DatabaseBuilder::build(const std::optional<SigningSeed>& seed) const {
    // The reader refuses a header that is not UTF-8, so such a file would
    // never open; it is not written.
    auto refuse = [](std::string_view what, std::string_view text) -> Status {
        if (!text::is_valid_utf8(text))
            return Error(fmt::format("the {} is not UTF-8", what));
        return ok();
    };
    OMBA_TRY(refuse("tier", m_header.tier));
    OMBA_TRY(refuse("built_at", m_header.built_at));
    for (const std::string& name : m_header.categories)
        OMBA_TRY(refuse("category list", name));
    for (const SourceNote& note : m_header.sources)
        for (const std::string* text : {&note.key, &note.name, &note.license, &note.homepage})
            OMBA_TRY(refuse("source list", *text));
    fst::MapBuilder map;
    for (const auto& [key, mask] : m_hosts)
        OMBA_TRY(map.insert(key, mask));
    Header header = m_header;
    header.domains = m_hosts.size();
    header.path_rows = m_row_count;
    return assemble_database(write_header(header), map.finish(), m_rows, seed);
}

} // namespace omba::domaindb
