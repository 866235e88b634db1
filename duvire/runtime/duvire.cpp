#include "duvire/runtime/duvire.h"

#include <mutex>
#include <system_error>

#include "base/text/white_space.h"
#include "duvire/config/file_credential_store.h"
#include "duvire/config/folders.h"
#include "duvire/gate/local_gate.h"
#include "duvire/gate/local_settings.h"
#include "duvire/sites/site_decision.h"

namespace omba::runtime {

namespace {

constexpr std::string_view kPoisonedEngine = "poisoned lock: another task failed inside";
constexpr std::string_view kFirstVersion = "0.1.0";
constexpr int64_t kBaseHoldMs = 90'000;

// The process-wide cell: written once, never cleared.
std::once_flag s_duvire_once;
std::shared_ptr<Duvire> s_duvire;
std::atomic<bool> s_duvire_ready{false};

engine::Strictness strictness_of(config::Firmness firmness) {
    switch (firmness) {
    case config::Firmness::Gentle:
        return engine::Strictness::Gentle;
    case config::Firmness::Firm:
        return engine::Strictness::Firm;
    case config::Firmness::Strict:
        return engine::Strictness::Strict;
    }
    return engine::Strictness::Firm;
}

engine::CommitmentStrength commitment_of(config::Firmness firmness) {
    switch (firmness) {
    case config::Firmness::Gentle:
        return engine::CommitmentStrength::Soft;
    case config::Firmness::Firm:
        return engine::CommitmentStrength::Firm;
    case config::Firmness::Strict:
        return engine::CommitmentStrength::Bonded;
    }
    return engine::CommitmentStrength::Firm;
}

// Marks a lock poisoned the way a holder that fails inside does.
template <class T> void poison(thread::Poisonable<T>& lock) {
    struct Failed {};
    try {
        auto held = lock.lock();
        throw Failed{};
    } catch (const Failed&) {
    }
}

std::shared_ptr<config::CredentialStore> credentials_for(const std::filesystem::path& dir,
                                                         std::shared_ptr<config::CredentialStore> given) {
    if (given)
        return given;
    return std::make_shared<config::FileCredentialStore>(config::FileCredentialStore::in_duvire_folder(dir));
}

} // namespace

Duvire::Duvire(std::filesystem::path dir, DuvireOptions options)
    : m_dir(std::move(dir)), m_options(std::move(options)),
      m_judge(std::make_shared<judge::ChainJudge>(nullptr, nullptr)),
      m_shared(std::make_shared<monitor::MonitorShared>()), m_version(std::string(kFirstVersion)) {
    // 1. The folder; a failure shows later, when files cannot be written.
    std::error_code ignored;
    std::filesystem::create_directories(m_dir, ignored);
    // 2.-5. The settings, the local gate and authority, the site service.
    m_options.credentials = credentials_for(m_dir, std::move(m_options.credentials));
    m_config = std::make_shared<config::ConfigStore>(config::settings_path(m_dir), m_options.credentials);
    std::shared_ptr<gate::GateBackend> gate = local_gate();
    *m_authority.lock() = std::make_shared<gate::LocalSettings>(m_config, gate);
    *m_gate.lock() = std::move(gate);
    m_sites = std::make_unique<sites::Sites>(m_dir);
    // 8. The chain and the engine of the settings, at once.
    (void)rearm();
}

std::shared_ptr<Duvire> Duvire::initialize(const std::filesystem::path& dir, DuvireOptions options) {
    std::call_once(s_duvire_once, [&] {
        s_duvire = std::make_shared<Duvire>(dir, std::move(options));
        s_duvire_ready.store(true, std::memory_order_release);
    });
    return s_duvire;
}

std::shared_ptr<Duvire> Duvire::get() {
    if (!s_duvire_ready.load(std::memory_order_acquire))
        return nullptr;
    return s_duvire;
}

Result<std::shared_ptr<Duvire>> Duvire::opened() {
    if (std::shared_ptr<Duvire> duvire = get())
        return duvire;
    return Error("the Duvire is not open yet");
}

std::string Duvire::app_version() const {
    auto version = m_version.lock();
    return version.poisoned() ? std::string() : *version;
}

void Duvire::set_app_version(std::string text) {
    auto version = m_version.lock();
    if (!version.poisoned())
        *version = std::move(text);
}

std::shared_ptr<judge::ChainJudge> Duvire::judge() const {
    {
        auto chain = m_judge.lock();
        if (!chain.poisoned())
            return *chain;
    }
    return std::make_shared<judge::ChainJudge>(nullptr, nullptr);
}

Status Duvire::rearm() {
    // 1.-3. A new chain, installed before the engine step, without the engine lock.
    const config::DuvireConfig settings = config();
    std::shared_ptr<judge::ChainJudge> chain = judge::ChainJudge::from_config(settings, m_dir, m_options.chain);
    {
        auto current = m_judge.lock();
        if (!current.poisoned())
            *current = chain;
    }
    // 4.-7. The engine, under its lock from here to the end.
    auto engine = m_engine.lock();
    if (engine.poisoned())
        return Error(std::string(kPoisonedEngine));
    const std::optional<engine::PlainPact> plain = settings_pact(settings);
    if (!plain) {
        engine->reset();
        return Error("no guidelines configured");
    }
    engine::PactCompileResult compiled = engine::pact::compile_pact(*plain);
    if (!compiled.ok())
        return compiled.error().to_error();
    engine->emplace(engine_for(std::move(compiled).value(), std::move(chain)));
    return ok();
}

std::optional<engine::PlainPact> settings_pact(const config::DuvireConfig& settings) {
    const std::string_view intention = text::trim(settings.intention);
    if (intention.empty())
        return std::nullopt;
    engine::PlainPact plain;
    plain.mode = engine::Mode::SelfMode;
    plain.intention = std::string(intention);
    plain.strictness = strictness_of(settings.strictness);
    plain.commitment_strength = commitment_of(settings.strictness);
    return plain;
}

DuvireEngine Duvire::engine_for(engine::Pact pact, std::shared_ptr<judge::ChainJudge> chain) {
    // The site rules inside an engine are always those of the current
    // settings, whatever site rules the pact brought.
    std::erase_if(pact.rules, [](const engine::PactRule& rule) { return rule.id.starts_with("site:"); });
    for (engine::PactRule& rule : sites::pact_rules())
        pact.rules.push_back(std::move(rule));
    engine::EngineConfig config;
    const engine::Strictness strictness = pact.strictness;
    config.pact = std::move(pact);
    config.ladder = engine::LadderSettings{kBaseHoldMs, strictness};
    return DuvireEngine(std::move(config), std::move(chain));
}

Status Duvire::arm_with_pact(engine::Pact pact) {
    std::shared_ptr<judge::ChainJudge> chain = judge();
    auto engine = m_engine.lock();
    if (engine.poisoned())
        return Error(std::string(kPoisonedEngine));
    engine->emplace(engine_for(std::move(pact), std::move(chain)));
    return ok();
}

bool Duvire::on_engine(const std::function<void(DuvireEngine&)>& work) {
    return with_engine([&](DuvireEngine& engine) { work(engine); }).has_value();
}

bool Duvire::engine_armed() const {
    auto engine = m_engine.lock();
    return !engine.poisoned() && engine->has_value();
}

std::shared_ptr<gate::GateBackend> Duvire::gate() const {
    auto gate = m_gate.lock();
    if (gate.poisoned())
        throw PoisonedLock("gate lock");
    return *gate;
}

std::shared_ptr<gate::SettingsAuthority> Duvire::authority() const {
    auto authority = m_authority.lock();
    if (authority.poisoned())
        throw PoisonedLock("authority lock");
    return *authority;
}

std::shared_ptr<gate::GateBackend> Duvire::local_gate() const {
    return gate::LocalGate::open(m_dir / "gate.json", m_config, m_options.credentials);
}

void Duvire::set_authorities(std::shared_ptr<gate::GateBackend> gate,
                             std::shared_ptr<gate::SettingsAuthority> authority) {
    if (!gate)
        gate = local_gate();
    if (!authority)
        authority = std::make_shared<gate::LocalSettings>(m_config, gate);
    // Two separate replacements: a reader may see the new gate with the old
    // authority in between.
    {
        auto current = m_gate.lock();
        if (!current.poisoned())
            *current = std::move(gate);
    }
    auto current = m_authority.lock();
    if (!current.poisoned())
        *current = std::move(authority);
}

Result<access::GateTicket> Duvire::require(std::string_view action) const {
    return gate()->ticket_for(action);
}

std::shared_ptr<monitor::MonitorShared> Duvire::shared() const {
    {
        auto current = m_shared.lock();
        if (!current.poisoned())
            return *current;
    }
    return std::make_shared<monitor::MonitorShared>();
}

std::optional<protect::ProtectionReport> Duvire::protection_report() const {
    auto report = m_protection.lock();
    return report.poisoned() ? std::nullopt : *report;
}

void Duvire::set_protection_report(protect::ProtectionReport report) {
    auto current = m_protection.lock();
    if (!current.poisoned())
        *current = std::move(report);
}

void Duvire::poison_for_test(Lock lock) {
    switch (lock) {
    case Lock::Gate:
        return poison(m_gate);
    case Lock::Authority:
        return poison(m_authority);
    case Lock::Judge:
        return poison(m_judge);
    case Lock::Engine:
        return poison(m_engine);
    case Lock::Monitor:
        return poison(m_monitor);
    case Lock::Shared:
        return poison(m_shared);
    case Lock::Seat:
        return m_seat.poison_for_test();
    case Lock::Protection:
        return poison(m_protection);
    case Lock::Version:
        return poison(m_version);
    }
}

} // namespace omba::runtime
