#pragma once

// The Duvire's site filtering: keeps the domain database file open and fresh
// and decides URLs against it and the person's block and allow lists.
//
// The pinned key: the settings' `db_public_key` wins; when it is absent or
// blank, the key compiled into the build (if any) checks the file; with
// neither, a signed file opens unverified.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/json/value.h"
#include "base/thread/thread.h"
#include "base/time/clock.h"
#include "domaindb/device_db.h"
#include "domaindb/policy.h"
#include "governed/site_rules.h"

namespace omba::sites {

/// How long an examined file is trusted before its modification time is
/// read again.
inline constexpr std::int64_t kReexamineMs = 30000;

class Sites {
public:
    /// `folder` is the Duvire's folder, home of the default database file.
    /// `clock` must be monotonic: it only measures time since the last look
    /// at the file. `built_in_key` is the build's default pinned key.
    explicit Sites(std::filesystem::path folder, const Clock& clock = SteadyClock::instance(),
                   std::optional<domaindb::PinnedKey> built_in_key = default_pinned_key());
    Sites(const Sites&) = delete;
    Sites& operator=(const Sites&) = delete;

    /// The trimmed `db_path` when it holds anything, else "omba-domains.odb"
    /// in the Duvire's folder.
    std::filesystem::path db_path(const governed::SiteRules& settings) const;

    /// The loaded database, refreshed as the settings and the file say; none
    /// when there is none or it failed to load (the failure is kept for
    /// `status`). Never fails otherwise.
    std::shared_ptr<const domaindb::DeviceDb> database(const governed::SiteRules& settings);

    /// The decision for `url`; none when filtering is off, or when there is
    /// neither a database nor a list entry.
    std::optional<domaindb::Decision> decide_url(const governed::SiteRules& settings, std::string_view url);

    /// `decide_url` as the user interface reads it: null or `decision_value`.
    json::Value check(const governed::SiteRules& settings, std::string_view url);

    /// The filter's state for the user interface.
    json::Value status(const governed::SiteRules& settings);

    /// The key compiled into this build, if any.
    static std::optional<domaindb::PinnedKey> default_pinned_key();

private:
    /// What the last load attempt used: a change of any part asks for a new load.
    struct Source {
        std::filesystem::path path;
        std::optional<std::int64_t> modified_ns; // none when it could not be read
        std::optional<std::string> key_text;     // the settings' key, trimmed; none when blank
    };
    /// The cache, guarded by `m_loaded`.
    struct Loaded {
        std::optional<Source> source;
        std::optional<std::string> error;
        std::optional<std::int64_t> examined_at_ms;
        std::shared_ptr<const domaindb::DeviceDb> db;
    };

    Result<std::shared_ptr<const domaindb::DeviceDb>> load(const std::filesystem::path& path,
                                                           const std::optional<std::string>& key_text) const;

    std::filesystem::path m_folder;                    // the Duvire's folder
    const Clock& m_clock;                              // monotonic milliseconds
    std::optional<domaindb::PinnedKey> m_built_in_key; // used when the settings pin no key
    thread::Poisonable<Loaded> m_loaded;               // held through a whole load, file opening included
};

} // namespace omba::sites
