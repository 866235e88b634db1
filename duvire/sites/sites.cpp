#include "duvire/sites/sites.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/crypto/crypto.h"
#include "base/text/white_space.h"
#include "domaindb/category.h"
#include "domaindb/pinned_key.h"
#include "duvire/sites/site_decision.h"

namespace omba::sites {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> key_text_of(const governed::SiteRules& settings) {
    if (!settings.db_public_key)
        return std::nullopt;
    const std::string_view trimmed = text::trim(*settings.db_public_key);
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

// The file's modification time in nanoseconds; none when the file or its
// metadata cannot be read.
std::optional<std::int64_t> modified_ns(const fs::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

Result<domaindb::PinnedKey> decode_pinned_key(const std::string& text) {
    Result<crypto::Bytes> bytes = crypto::from_base64(text);
    if (!bytes)
        return Error(fmt::format("the pinned key is not base64: {}", bytes.error().message));
    if (bytes->size() != domaindb::PinnedKey().size())
        return Error("the pinned key is not 32 bytes");
    if (!crypto::is_ed25519_public_key(*bytes))
        return Error("the pinned key: not a valid Ed25519 public key");
    domaindb::PinnedKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

domaindb::CategorySet block_mask(const std::vector<std::string>& names) {
    domaindb::CategorySet mask;
    for (const std::string& name : names)
        if (std::optional<domaindb::Category> category = domaindb::category_from_name(text::trim(name)))
            mask.insert(*category);
    return mask;
}

json::Value text_or_null(const std::string* text) {
    return text != nullptr ? json::Value(*text) : json::Value(nullptr);
}

} // namespace

Sites::Sites(fs::path folder, const Clock& clock, std::optional<domaindb::PinnedKey> built_in_key)
    : m_folder(std::move(folder)), m_clock(clock), m_built_in_key(built_in_key) {}

std::optional<domaindb::PinnedKey> Sites::default_pinned_key() {
    return domaindb::built_in_pinned_key();
}

fs::path Sites::db_path(const governed::SiteRules& settings) const {
    if (settings.db_path) {
        const std::string_view trimmed = text::trim(*settings.db_path);
        if (!trimmed.empty())
            return fs::path(std::string(trimmed));
    }
    return m_folder / domaindb::kDuvireFileName;
}

Result<std::shared_ptr<const domaindb::DeviceDb>> Sites::load(const fs::path& path,
                                                              const std::optional<std::string>& key_text) const {
    std::optional<domaindb::PinnedKey> key = m_built_in_key;
    if (key_text)
        key = OMBA_TRY(decode_pinned_key(*key_text));
    domaindb::DeviceDb db = OMBA_TRY(domaindb::DeviceDb::open(path.string(), key));
    return std::make_shared<const domaindb::DeviceDb>(std::move(db));
}

std::shared_ptr<const domaindb::DeviceDb> Sites::database(const governed::SiteRules& settings) {
    const fs::path path = db_path(settings);
    const std::optional<std::string> key_text = key_text_of(settings);
    auto loaded = m_loaded.lock();
    if (loaded.poisoned())
        return nullptr;
    const std::int64_t now = m_clock.now_ms();
    const bool same_source = loaded->source && loaded->source->path == path && loaded->source->key_text == key_text;
    if (same_source && loaded->examined_at_ms && now - *loaded->examined_at_ms < kReexamineMs)
        return loaded->db;

    const std::optional<std::int64_t> modified = modified_ns(path);
    loaded->examined_at_ms = now;
    if (same_source && modified == loaded->source->modified_ns)
        return loaded->db; // nothing new, whether it loaded or not
    Result<std::shared_ptr<const domaindb::DeviceDb>> db =
        modified ? load(path, key_text) : Error(fmt::format("no device file at {}", path.string()));
    loaded->source = Source{path, modified, key_text};
    if (!db) {
        loaded->db = nullptr;
        loaded->error = db.error().message;
        return nullptr;
    }
    loaded->db = std::move(*db);
    loaded->error.reset();
    return loaded->db;
}

std::optional<domaindb::Decision> Sites::decide_url(const governed::SiteRules& settings, std::string_view url) {
    if (!settings.enabled)
        return std::nullopt;
    const std::shared_ptr<const domaindb::DeviceDb> db = database(settings);
    if (!db && settings.block_domains.empty() && settings.allow_domains.empty())
        return std::nullopt;
    const domaindb::Policy policy(block_mask(settings.block_categories), domaindb::CategorySet(),
                                  settings.block_domains, settings.allow_domains);
    return policy.decide_url(db.get(), url);
}

json::Value Sites::check(const governed::SiteRules& settings, std::string_view url) {
    const std::optional<domaindb::Decision> decision = decide_url(settings, url);
    return decision ? decision_value(*decision) : json::Value(nullptr);
}

json::Value Sites::status(const governed::SiteRules& settings) {
    const std::shared_ptr<const domaindb::DeviceDb> db = database(settings);
    std::optional<std::string> error;
    {
        auto loaded = m_loaded.lock();
        if (!loaded.poisoned())
            error = loaded->error;
    }
    json::Array block_categories;
    for (const std::string& name : settings.block_categories)
        block_categories.push_back(json::Value(name));
    json::Array rejected;
    for (const std::vector<std::string>* entries : {&settings.block_domains, &settings.allow_domains})
        for (std::string& entry : domaindb::Policy::rejected(*entries))
            rejected.push_back(json::Value(std::move(entry)));

    json::Object out;
    out.set("allow_domains", json::Value(settings.allow_domains.size()));
    out.set("block_categories", json::Value(std::move(block_categories)));
    out.set("block_domains", json::Value(settings.block_domains.size()));
    out.set("built_at", text_or_null(db ? &db->built_at() : nullptr));
    out.set("domains", db ? json::Value(db->len()) : json::Value(nullptr));
    out.set("enabled", json::Value(settings.enabled));
    out.set("error", text_or_null(error ? &*error : nullptr));
    out.set("key_pinned", json::Value(key_text_of(settings).has_value()));
    out.set("loaded", json::Value(db != nullptr));
    out.set("path", json::Value(db_path(settings).string()));
    out.set("rejected_entries", json::Value(std::move(rejected)));
    out.set("signed", db ? json::Value(db->is_signed()) : json::Value(nullptr));
    out.set("tier", text_or_null(db ? &db->tier() : nullptr));
    return json::Value(std::move(out));
}

} // namespace omba::sites
