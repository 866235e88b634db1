#include "duvire/config/config_store.h"

#include <stdexcept>
#include <sys/stat.h>

#include "base/io/files.h"
#include "base/json/json.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "duvire/config/atomic_write.h"
#include "duvire/config/migrate.h"

namespace omba::config {

namespace fs = std::filesystem;

namespace {

// A settings file is a few kilobytes; anything this large is not one.
constexpr size_t kMaxSettingsBytes = 16 * 1024 * 1024;

constexpr std::string_view kUnusable =
    "The settings could not be loaded safely; restart Omba before changing them";

// The three secrets of the record, in the order of `WriterState::secrets`.
struct SecretSlot {
    std::string_view item;
    std::string* (*member)(DuvireConfig&); // none when the record holding it is absent
};

constexpr std::array<SecretSlot, 3> kSecretSlots{{
    {kDeciderKeyItem, [](DuvireConfig& c) -> std::string* { return &c.decider.api_key; }},
    {kLlmKeyItem, [](DuvireConfig& c) -> std::string* { return c.llm ? &c.llm->api_key : nullptr; }},
    {kSeatTokenItem, [](DuvireConfig& c) -> std::string* { return c.seat ? &c.seat->device_token : nullptr; }},
}};

std::optional<std::string> secret_of(const DuvireConfig& config, const SecretSlot& slot) {
    const std::string* value = slot.member(const_cast<DuvireConfig&>(config));
    return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

DuvireConfig without_secrets(DuvireConfig config) {
    for (const SecretSlot& slot : kSecretSlots)
        if (std::string* value = slot.member(config))
            value->clear();
    return config;
}

bool exists_at(const fs::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

ConfigStore::ConfigStore(fs::path path, std::shared_ptr<CredentialStore> credentials, LogSink log)
    : m_path(std::move(path)), m_credentials(std::move(credentials)), m_log(std::move(log)) {}

fs::path ConfigStore::backup_path() const {
    fs::path backup = m_path;
    backup.replace_extension(".json.v0");
    return backup;
}

void ConfigStore::log(std::string_view line) const {
    if (m_log)
        m_log(line);
}

DuvireConfig ConfigStore::load() {
    {
        auto cached = m_cached.lock();
        if (cached.poisoned())
            return DuvireConfig::defaults();
        if (*cached)
            return **cached;
    }
    auto writer = m_writer.lock();
    return load_with_writer(*writer);
}

Status ConfigStore::save(const DuvireConfig& config) {
    auto writer = m_writer.lock();
    // An unusable cache hands out the default record; saving what a caller
    // edited from it would write the defaults over the person's settings.
    if (m_cached.is_poisoned())
        return Error(std::string(kUnusable));
    return save_with_writer(*writer, config);
}

Result<DuvireConfig> ConfigStore::update(const Edit& edit) {
    // The writer lock stays held through the edit and the save, so a second
    // update starts from this one's result. It is not the cache lock: loads
    // go on meanwhile. Edits may be slow (a password record is hashed in
    // one); only other writers wait for them.
    auto writer = m_writer.lock();
    // Editing the fresh default record of an unusable cache would save it
    // over the person's settings.
    if (m_cached.is_poisoned())
        return Error(std::string(kUnusable));
    DuvireConfig config = load_with_writer(*writer);
    OMBA_TRY(edit(config));
    OMBA_TRY(save_with_writer(*writer, config));
    return config;
}

void ConfigStore::poison_cache_for_testing() {
    try {
        auto cached = m_cached.lock();
        throw std::runtime_error("poisoned on purpose");
    } catch (const std::runtime_error&) {
    }
}

DuvireConfig ConfigStore::load_with_writer(WriterState& state) {
    {
        // Another thread may have done the first load while this one waited.
        auto cached = m_cached.lock();
        if (cached.poisoned())
            return DuvireConfig::defaults();
        if (*cached)
            return **cached;
    }
    DuvireConfig config = first_load(state);
    auto cached = m_cached.lock();
    if (!cached.poisoned())
        *cached = config;
    return config;
}

DuvireConfig ConfigStore::first_load(WriterState& state) {
    // A file that exists but does not read gives the defaults, as a missing
    // one does; it is remembered so the next save keeps a copy first, and the
    // credential store items are left alone until a caller really changes
    // them (the defaults hold no secrets to judge them by).
    const auto unreadable = [&] {
        state.set_aside_pending = true;
        DuvireConfig defaults = DuvireConfig::defaults();
        for (size_t i = 0; i < kSecretSlots.size(); ++i)
            state.secrets[i] = SecretTrack{false, secret_of(defaults, kSecretSlots[i])};
        return defaults;
    };

    // Saves that were cut short by a crash leave their temporaries behind;
    // they go before this store writes anything of its own.
    io::remove_stale_temporaries(m_path);
    io::remove_stale_temporaries(backup_path());

    Result<std::string> text = io::read_file(m_path, kMaxSettingsBytes);
    if (!text) {
        if (text.error().is(io::IoError::NotFound))
            return DuvireConfig::defaults();
        return unreadable();
    }
    if (!text::is_valid_utf8(*text))
        return unreadable();
    Result<json::Value> value = json::parse(*text);
    if (!value)
        return unreadable();

    Migration migration = migrate(*value);
    if (migration.unreadable)
        return unreadable();
    fill_secrets(state, migration.config);
    if (migration.migrated)
        migrate_on_disk(state, *value, migration.config);
    return std::move(migration.config);
}

void ConfigStore::fill_secrets(WriterState& state, DuvireConfig& config) {
    for (size_t i = 0; i < kSecretSlots.size(); ++i) {
        const SecretSlot& slot = kSecretSlots[i];
        // Every item is asked, also for a record the file lacks: only an
        // answered question lets a later save remove an item.
        Result<std::optional<std::string>> item = m_credentials->get(slot.item);
        if (!item) {
            state.secrets[i] = SecretTrack{false, secret_of(config, slot)};
            continue;
        }
        state.secrets[i] = SecretTrack{};
        std::string* member = slot.member(config);
        if (member != nullptr && item->has_value())
            *member = std::move(**item);
    }
}

void ConfigStore::migrate_on_disk(WriterState& state, const json::Value& old_value, const DuvireConfig& config) {
    // The old file is kept once, never replaced; failures here are not
    // reported: the migrated record is used all the same.
    const fs::path backup = backup_path();
    if (!exists_at(backup))
        (void)io::write_atomic(backup, json::write_pretty(without_legacy_secrets(old_value)));
    (void)save_with_writer(state, config);
}

Status ConfigStore::save_with_writer(WriterState& state, const DuvireConfig& config) {
    DuvireConfig copy = config;
    copy.version = 1;
    if (state.set_aside_pending)
        OMBA_TRY(set_aside_unreadable(state));
    OMBA_TRY(store_secrets(state, copy));
    // Once renamed into place the file holds the new record, so the cache
    // follows it even when the folder could not be synced.
    OMBA_TRY(write_atomic(m_path, without_secrets(copy), [&](const Error& reason) {
        log("duvire.json was saved, but its folder could not be synced: " + reason.message);
    }));
    auto cached = m_cached.lock();
    if (!cached.poisoned())
        *cached = std::move(copy);
    return ok();
}

Status ConfigStore::set_aside_unreadable(WriterState& state) {
    // The file that did not read is copied before anything replaces it; if
    // the copy cannot be made the save is refused, so nothing is lost unseen.
    if (exists_at(m_path)) {
        OMBA_TRY(io::copy_aside(m_path, m_path.parent_path() / kCorruptCopyName));
        log("duvire.json could not be read; it was kept as duvire.corrupt and the default settings apply");
    }
    state.set_aside_pending = false;
    return ok();
}

Status ConfigStore::store_secrets(WriterState& state, const DuvireConfig& config) {
    for (size_t i = 0; i < kSecretSlots.size(); ++i) {
        const SecretSlot& slot = kSecretSlots[i];
        SecretTrack& track = state.secrets[i];
        const std::optional<std::string> value = secret_of(config, slot);
        const bool present = value && !text::is_blank(*value);
        // An item that could not be read is removed only when a caller
        // changed the value from what the record held then.
        if (!present && !track.known && value == track.baseline)
            continue;
        OMBA_TRY(present ? m_credentials->put(slot.item, *value) : m_credentials->remove(slot.item));
        track = SecretTrack{};
    }
    return ok();
}

} // namespace omba::config
