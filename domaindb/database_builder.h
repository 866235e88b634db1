#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "domaindb/header.h"

namespace omba::domaindb {

/// An Ed25519 signing key given by its 32-byte seed (RFC 8032's private key).
using SigningSeed = std::array<uint8_t, 32>;

/// The raw sections of a database file, laid out as the reader expects them:
/// magic, header, map, path rows and, with a seed, the signature trailer.
/// Fails only when a section is too large for its length field.
[[nodiscard]] Result<std::vector<uint8_t>> assemble_database(std::string_view header_json,
                                                             const std::vector<uint8_t>& map_section,
                                                             std::string_view path_rows,
                                                             const std::optional<SigningSeed>& seed);

/// The public key that belongs to a signing seed.
std::array<uint8_t, 32> public_key_of(const SigningSeed& seed);

/// Collects hosts and path rows and writes a complete database file. Masks
/// are in the bit order of the header's category list (the built-in order
/// unless `set_categories` says otherwise).
class DatabaseBuilder {
public:
    DatabaseBuilder();

    void set_built_at(std::string built_at) { m_header.built_at = std::move(built_at); }
    void set_tier(std::string tier) { m_header.tier = std::move(tier); }
    void set_categories(std::vector<std::string> names) { m_header.categories = std::move(names); }
    void add_source(SourceNote note) { m_header.sources.push_back(std::move(note)); }

    /// Adds a host in any form; it is stored canonical. A host given twice
    /// keeps the union of its masks. Fails with "not a host: `{}`".
    [[nodiscard]] Status add_host(std::string_view host, uint64_t mask);
    /// Adds a path row; the host is canonicalised and the path normalised as
    /// a URL's path is. Fails with "not a host: `{}`".
    [[nodiscard]] Status add_path_row(std::string_view host, std::string_view path, uint64_t mask);

    size_t host_count() const { return m_hosts.size(); }
    uint64_t path_row_count() const { return m_row_count; }

    /// The file's bytes; the header's counts are filled in here. Fails with
    /// "the {} is not UTF-8" for a header text the reader would refuse.
    [[nodiscard]] Result<std::vector<uint8_t>> build(const std::optional<SigningSeed>& seed = std::nullopt) const;

private:
    Header m_header;
    // Reversed canonical host to its mask; ordered, as the map needs its keys.
    std::map<std::string, uint64_t> m_hosts;
    std::string m_rows;
    uint64_t m_row_count = 0;
};

} // namespace omba::domaindb
