#include "duvire/davidudu_client/davidudu_settings.h"

#include "base/json/json.h"
#include "duvire/davidudu_client/davidudu_gate.h"

namespace omba::davidudu_client {

namespace {

Result<config::GovernedSettings> read_settings(const json::Value& value) {
    Result<config::GovernedSettings> read = json::read_value<config::GovernedSettings>(value);
    if (!read.ok())
        return Error("the davidudu's settings: " + read.error().message);
    return read;
}

/// Writes `settings` into the settings loaded now and saves them.
Status apply_locally(config::ConfigStore& store, const config::GovernedSettings& settings) {
    Result<config::DuvireConfig> saved = store.update([&](config::DuvireConfig& config) -> Status {
        config::apply_governed(settings, config);
        return ok();
    });
    if (!saved.ok())
        return saved.error();
    return ok();
}

} // namespace

json::Value DaviduduSettings::proposal(const config::DuvireConfig& settings) {
    json::Value value = json::to_value(config::governed_from_config(settings));
    if (settings.cloud_governed() && settings.cloud_policy && value.is_object()) {
        value.as_object().set("source", json::Value("cloud"));
        value.as_object().set("policy_version", json::Value(settings.cloud_policy->version));
    }
    return value;
}

void DaviduduSettings::remember(std::string hash) {
    std::lock_guard lock(m_mutex);
    m_last_hash = std::move(hash);
}

void DaviduduSettings::sync() {
    config::DuvireConfig settings = m_store->load();
    const std::string hash = config::governed_from_config(settings).hash();
    {
        std::lock_guard lock(m_mutex);
        if (m_last_hash == hash)
            return;
    }
    wire::ClientResult<wire::SettingsAnswer> answer = m_client->propose_settings(proposal(settings), std::nullopt);
    if (answer.ok())
        remember(answer.value().hash);
}

Result<bool> DaviduduSettings::restore(const json::Value& settings, const std::string& hash) {
    config::GovernedSettings approved = OMBA_TRY(read_settings(settings));
    remember(hash);
    if (config::governed_from_config(m_store->load()).hash() == approved.hash())
        return false;
    OMBA_TRY(apply_locally(*m_store, approved));
    return true;
}

Result<gate::ApprovedSettings> DaviduduSettings::approved() {
    wire::ClientResult<wire::DaviduduToApp> answer =
        m_client->request(wire::request::GetSettings{}, wire::DaviduduClient::kShort);
    if (!answer.ok())
        return Error(answer.error().display());
    auto* reply = std::get_if<wire::reply::Settings>(&answer.value());
    if (reply == nullptr)
        return Error(wire::refused(answer.value()).display());
    wire::SettingsAnswer held{reply->settings, reply->version, reply->hash};
    if (held.hash.empty()) {
        // The Davidudu holds no approved copy yet: ours becomes it.
        wire::ClientResult<wire::SettingsAnswer> proposed =
            m_client->propose_settings(proposal(m_store->load()), std::nullopt);
        if (!proposed.ok())
            return Error(proposed.error().display());
        held = std::move(proposed.value());
    }
    config::GovernedSettings settings = OMBA_TRY(read_settings(held.settings));
    remember(held.hash);
    return gate::ApprovedSettings{std::move(settings), held.hash, held.version};
}

Result<gate::ApprovedSettings> DaviduduSettings::propose(const config::GovernedSettings& settings,
                                                         const std::optional<access::GateTicket>& ticket) {
    const config::DuvireConfig current = m_store->load();
    if (current.cloud_governed())
        return Error("managed: these settings are managed in the Omba portal");
    wire::ClientResult<wire::SettingsAnswer> answer = m_client->propose_settings(json::to_value(settings), ticket);
    if (answer.ok()) {
        Result<config::GovernedSettings> read = read_settings(answer.value().settings);
        config::GovernedSettings approved = read.ok() ? std::move(read).value() : settings;
        OMBA_TRY(apply_locally(*m_store, approved));
        remember(answer.value().hash);
        return gate::ApprovedSettings{std::move(approved), answer.value().hash, answer.value().version};
    }
    const wire::ClientError& error = answer.error();
    if (error.kind == wire::ClientError::Kind::Davidudu)
        return Error(gate_message(error));
    // The Davidudu is silent, late or odd: tightening (and anything before
    // setup is complete) still applies here; loosening waits for it.
    if (current.setup_complete && config::governed_from_config(current).loosened_by(settings))
        return Error(gate_message(error));
    OMBA_TRY(apply_locally(*m_store, settings));
    return gate::ApprovedSettings{settings, settings.hash(), 0};
}

} // namespace omba::davidudu_client
