#pragma once

// The one place "duvire.json" is read and written. The store reads the file
// once, hands out copies of the cached record and writes edited copies back;
// the three secrets go to the credential store, never into the file.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/thread/thread.h"
#include "duvire/config/credential_store.h"
#include "duvire/config/duvire_config.h"
#include "duvire/config/log_sink.h"

namespace omba::config {

/// Where an unreadable settings file is kept before the first save over it.
inline constexpr std::string_view kCorruptCopyName = "duvire.corrupt";

class ConfigStore {
public:
    /// An edit of the record; an error leaves file and cache untouched. An
    /// edit runs under the store's writer lock and must not call `save` or
    /// `update` itself.
    using Edit = std::function<Status(DuvireConfig&)>;

    ConfigStore(std::filesystem::path path, std::shared_ptr<CredentialStore> credentials, LogSink log = {});
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    /// A copy of the settings. The first call removes what crashed saves
    /// left behind and reads the file (migrating an old one); later calls only
    /// copy the cached record. Never fails: a file that does not read gives
    /// the default record.
    DuvireConfig load();

    /// Writes `config` (stamped version 1) and makes it the cached record.
    /// Fails with the credential store's or the file writer's text; then the
    /// file and the cache keep their previous content. Refused while the
    /// cache is unusable, as `update` is.
    [[nodiscard]] Status save(const DuvireConfig& config);

    /// Loads, edits and saves as one step: concurrent updates are applied one
    /// after the other, none lost. Answers the record as edited.
    [[nodiscard]] Result<DuvireConfig> update(const Edit& edit);

    const std::filesystem::path& path() const { return m_path; }

    /// Marks the cache lock unusable, as a holder that failed inside it would.
    void poison_cache_for_testing();

private:
    /// What the store knows about one secret's credential store item.
    struct SecretTrack {
        /// The item was read (or written) successfully, so the record's
        /// value is the truth and a blank value may remove the item.
        bool known = true;
        /// While not known: the value the record held when the item could
        /// not be read (none: the record holding it was absent).
        std::optional<std::string> baseline;
    };

    /// State that only the holder of the writer lock reads or changes.
    struct WriterState {
        std::array<SecretTrack, 3> secrets; // decider key, language-model key, device token
        bool set_aside_pending = false;     // the file on disk did not read and has not been kept yet
    };

    DuvireConfig load_with_writer(WriterState& state);
    DuvireConfig first_load(WriterState& state);
    void fill_secrets(WriterState& state, DuvireConfig& config);
    void migrate_on_disk(WriterState& state, const json::Value& old_value, const DuvireConfig& config);
    Status save_with_writer(WriterState& state, const DuvireConfig& config);
    Status set_aside_unreadable(WriterState& state);
    Status store_secrets(WriterState& state, const DuvireConfig& config);
    void log(std::string_view line) const;
    /// The one-time backup of an old-format file ("duvire.json.v0").
    std::filesystem::path backup_path() const;

    std::filesystem::path m_path;                    // the settings file
    std::shared_ptr<CredentialStore> m_credentials;  // where the secrets live
    LogSink m_log;                                   // rare diagnostic lines, never with values
    // The store-level writer lock: held across load, edit, save and the cache
    // replacement, and across the first load's reading and rewriting, so
    // writes reach the file in the order they reach the cache. It is taken
    // before the cache lock, never after.
    thread::Guarded<WriterState> m_writer;
    // The record last loaded or saved; held only to copy in or out.
    thread::Poisonable<std::optional<DuvireConfig>> m_cached;
};

} // namespace omba::config
