#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "domaindb/bytes.h"
#include "domaindb/category.h"
#include "domaindb/header.h"
#include "domaindb/host.h"
#include "domaindb/transducer_map.h"

namespace omba::domaindb {

namespace device {

/// The reader's failure kinds, carried as `Error::kind`. `Io` shows the
/// operating system's text, `Format` "not a usable device file: {}" and
/// `Signature` "signature: {}".
enum class ErrorKind { Io = 1, Format, Signature };

} // namespace device

/// The file's name: the Duvire keeps its default copy in its own folder, the
/// Davidudu its own in its state folder. Same format, same reader.
inline constexpr std::string_view kDuvireFileName = "omba-domains.odb";
inline constexpr std::string_view kDaviduduFileName = "omba-domains.edb";

/// An Ed25519 public key the file must be signed with (32 raw bytes).
using PinnedKey = std::array<uint8_t, 32>;

/// Whether the file carries a signature and whether a key checked it. Only
/// `Verified` may be shown to the person as signed.
enum class SignatureState : uint8_t { Unsigned, Unverified, Verified };

/// One refinement of a host's categories for a URL path.
struct PathRow {
    std::string_view path; // points into the database's bytes
    CategorySet categories;
};

/// The outcome of a lookup.
struct DomainHit {
    /// The host or the parent domain whose entry decided, in label order.
    std::string matched;
    /// The path of the path row that decided, if any.
    std::optional<std::string> path;
    CategorySet categories;

    bool operator==(const DomainHit&) const = default;
};

/// A lookup outcome that borrows its texts: `matched` from the caller's
/// scratch, `path` from the database. Valid while both live unchanged.
struct DomainMatch {
    std::string_view matched;
    std::optional<std::string_view> path;
    CategorySet categories;

    DomainHit to_hit() const;
};

/// An opened domain database, immutable and safe to share between threads.
class DeviceDb {
public:
    static constexpr std::string_view kMagic = "OMBADB01";
    static constexpr std::string_view kTrailerMagic = "OMBASIG1";
    static constexpr size_t kSignatureSize = 64;
    static constexpr size_t kTrailerSize = kSignatureSize + 8;

    /// Maps the file and parses it. Without a key a trailer is accepted
    /// unchecked; with one, the file must carry a signature made by it.
    [[nodiscard]] static Result<DeviceDb> open(const std::string& path, const std::optional<PinnedKey>& pinned_key);
    [[nodiscard]] static Result<DeviceDb> parse(std::shared_ptr<const Bytes> bytes,
                                                const std::optional<PinnedKey>& pinned_key);

    DeviceDb(DeviceDb&&) = default;
    DeviceDb& operator=(DeviceDb&&) = default;
    DeviceDb(const DeviceDb&) = delete;
    DeviceDb& operator=(const DeviceDb&) = delete;

    /// A mask in the file's bit order as built-in categories.
    CategorySet decode(uint64_t mask) const;
    /// The map's key count (not the header's "domains").
    uint64_t len() const { return m_map.len(); }

    const Header& header() const { return m_header; }
    const std::string& built_at() const { return m_header.built_at; }
    const std::string& tier() const { return m_header.tier; }
    SignatureState signature() const { return m_signature; }
    /// True only for a signature checked against a pinned key.
    bool is_signed() const { return m_signature == SignatureState::Verified; }
    /// True when the file carries the trailer, checked or not.
    bool has_trailer() const { return m_signature != SignatureState::Unsigned; }
    bool has_path_rows() const { return !m_paths.empty(); }
    /// The number of path rows the file holds (not the header's "path_rows").
    uint64_t path_row_count() const { return m_path_row_count; }

    /// The most specific entry for the host or one of its parent domains; the
    /// argument is canonicalised first.
    std::optional<DomainHit> lookup_host(std::string_view host) const;
    /// The host's entry refined by the path rows of the host and its parents.
    std::optional<DomainHit> lookup_url(std::string_view url) const;

    /// `lookup_host` without allocating (for plain ASCII hosts); `scratch`
    /// receives the canonical host. Recent answers come from a cache of the
    /// calling thread, which never serves another database's answers.
    std::optional<DomainMatch> match_host(std::string_view host, HostBuffer& scratch) const;
    /// `lookup_url` without allocating once the scratch has grown; the host's
    /// map answer comes through the same per-thread cache as `match_host`.
    std::optional<DomainMatch> match_url(std::string_view url, UrlScratch& scratch) const;

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using PathMap = std::unordered_map<std::string_view, std::vector<PathRow>, TextHash, std::equal_to<>>;

    // Names one parsed database for the per-thread lookup caches, so that no
    // answer of one database is ever served for another. Moving hands the
    // name on and leaves 0 behind, which no cache serves.
    class Generation {
    public:
        Generation() = default;
        static Generation next();
        Generation(Generation&& other) noexcept : m_value(std::exchange(other.m_value, 0)) {}
        Generation& operator=(Generation&& other) noexcept {
            m_value = std::exchange(other.m_value, 0);
            return *this;
        }
        uint64_t value() const { return m_value; }

    private:
        uint64_t m_value = 0;
    };

    DeviceDb() = default;

    Status read_path_rows(std::string_view text);
    std::optional<DomainMatch> match_canonical(std::string_view host) const;
    // `match_canonical` through the calling thread's cache.
    std::optional<DomainMatch> match_canonical_cached(std::string_view host) const;
    // `match_host` without the cache.
    std::optional<DomainMatch> match_host_uncached(std::string_view host, HostBuffer& scratch) const;

    std::shared_ptr<const Bytes> m_bytes;
    Header m_header;
    // Empty for the identity translation; else, per header position, the
    // built-in category of that name or none.
    std::vector<std::optional<Category>> m_remap;
    bool m_identity = true;
    fst::Map m_map;
    // Host text as stored in the rows, to its rows in file order.
    PathMap m_paths;
    uint64_t m_path_row_count = 0;
    SignatureState m_signature = SignatureState::Unsigned;
    Generation m_generation;
};

} // namespace omba::domaindb
