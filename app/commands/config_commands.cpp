#include "app/commands/config_commands.h"

#include <cstdio>
#include <mutex>

#include "app/commands/command.h"
#include "app/commands/install_model.h"
#include "base/json/writer.h"
#include "base/text/white_space.h"
#include "base/time/clock.h"
#include "duvire/config/redacted.h"
#include "duvire/davidudu_client/attach.h"
#include "duvire/local/setup.h"
#include "duvire/mirel/model.h"
#include "duvire/mirel/progress.h"
#include "duvire/mirel/worker.h"
#include "duvire/runtime/duvire.h"
#include "duvire/seat/calls.h"
#include "inference/byok_judge.h"
#include "inference/decide_request.h"
#include "inference/prompt.h"

namespace omba::commands {

namespace {

constexpr std::string_view kConfigEvent = "duvire://config";
constexpr std::string_view kClassifier = "zureduzirad-ed-a1";

// Taken without waiting; released however an installation ends.
std::mutex s_install_lock;

Result<std::shared_ptr<runtime::Duvire>> duvire() { return runtime::Duvire::opened(); }

Result<json::Value> duvire_config_get() { return config::redacted(OMBA_TRY(duvire())->config()); }

Result<json::Value> duvire_config_set(const shell::AppHandle& app, config::ConfigPatch patch) {
    const config::DuvireConfig stored = OMBA_TRY(OMBA_TRY(duvire())->update_settings(std::move(patch)));
    shell::tray::refresh(app);
    return config::redacted(stored);
}

Result<std::optional<config::SeatConfig>> duvire_seat_get() { return OMBA_TRY(duvire())->config().seat; }

Status duvire_seat_set(const shell::AppHandle& app, std::optional<config::SeatConfig> seat) {
    const std::shared_ptr<runtime::Duvire> d = OMBA_TRY(duvire());
    OMBA_TRY(d->require("pair"));
    const config::DuvireConfig stored = OMBA_TRY(runtime::Duvire::set_seat(d, std::move(seat)));
    app.emit(kConfigEvent, config::redacted(stored));
    if (std::shared_ptr<wire::DaviduduClient> davidudu = davidudu_client::attached()) {
        wire::ClientResult<std::monostate> taken = davidudu->set_seat(seat::credential(stored));
        if (!taken.ok())
            std::fprintf(stderr, "omba: the davidudu did not take the seat: %s\n", taken.error().display().c_str());
    }
    shell::tray::refresh(app);
    return ok();
}

Status duvire_password_set(std::optional<std::string> current, std::string next) {
    const std::shared_ptr<gate::GateBackend> gate = OMBA_TRY(duvire())->gate();
    std::optional<access::GateTicket> ticket;
    if (current && !text::is_blank(*current))
        ticket = OMBA_TRY(gate->unlock("configure_gate", "password", text::trim(*current)));
    json::Object change;
    change.set("password", json::Value(std::move(next)));
    OMBA_TRY(gate->configure(json::Value(std::move(change)), ticket));
    return ok();
}

Result<json::Value> decide_test_command(std::optional<config::DeciderConfig> setting) {
    return OMBA_TRY(duvire())->decide_test(std::move(setting));
}

Status install_command(const shell::AppHandle& app, std::optional<std::string> model) {
    return install_local_model(ModelInstaller::built_in(), app, std::move(model));
}

bool is_text_model(std::string_view id) {
    for (std::string_view known : config::kOnDeviceModels)
        if (known == id)
            return true;
    return false;
}

Result<std::string> chosen_model(const config::DuvireConfig& settings, std::optional<std::string> model) {
    if (!settings.seat)
        return model ? std::move(*model) : std::string(kClassifier);
    if (!model || !is_text_model(*model) || !settings.adaptive())
        return Error(std::string(kPortalProfileFirst));
    return std::move(*model);
}

} // namespace

ModelInstaller ModelInstaller::built_in() {
    ModelInstaller m;
    m.classifier_check = [](const std::filesystem::path& dir) { return local::check(dir); };
    m.classifier_install = [](const std::filesystem::path& dir) { return local::install(dir); };
    m.text_supported = [](std::string_view id) { return mirel::supported(id); };
    m.text_install = [](const std::filesystem::path& dir, std::string_view id,
                        mirel::assets::ProgressSink& sink) -> Status {
        const mirel::assets::Package package = OMBA_TRY(mirel::assets::package(id));
        return package.install(dir, sink);
    };
    m.text_check = [](const std::filesystem::path& dir, const std::string& id) { return mirel::check(dir, id); };
    return m;
}

Status install_local_model(const ModelInstaller& installer, const shell::AppHandle& app,
                           std::optional<std::string> model) {
    const std::shared_ptr<runtime::Duvire> d = OMBA_TRY(duvire());
    // 1. The model.
    const std::string id = OMBA_TRY(chosen_model(d->config(), std::move(model)));
    // 2.-4. One installation at a time; the lock goes with the scope, also
    // when the installation throws.
    {
        std::unique_lock<std::mutex> running(s_install_lock, std::try_to_lock);
        if (!running.owns_lock())
            return Error(std::string(kInstallRunning));
        if (id == kClassifier) {
            OMBA_TRY(installer.classifier_install(d->dir()));
        } else if (installer.text_supported(id)) {
            if (!installer.classifier_check(d->dir()).ok())
                OMBA_TRY(installer.classifier_install(d->dir()));
            mirel::assets::EventProgress progress(
                [&app](std::string_view channel, const json::Value& payload) { app.emit(channel, payload); }, id);
            OMBA_TRY(installer.text_install(d->dir(), id, progress));
            OMBA_TRY(installer.text_check(d->dir(), id));
        } else {
            return Error(std::string(kUnsupportedModel));
        }
    }
    // 5. The judges again when the installed model is the one in force.
    const config::DuvireConfig settings = d->config();
    if (settings.judges_on_device() && settings.decider.model == id)
        OMBA_TRY(d->rearm());
    return ok();
}

Result<json::Value> byok_test(config::ByokConfig given) {
    const config::DuvireConfig settings = OMBA_TRY(duvire())->config();
    if (settings.llm) {
        given.output = settings.llm->output;
        given.memory = settings.llm->memory;
        // The stored key only where it was meant to go.
        if (text::is_blank(given.api_key) && given.provider == settings.llm->provider &&
            text::trim(given.endpoint) == text::trim(settings.llm->endpoint))
            given.api_key = settings.llm->api_key;
    }
    std::unique_ptr<inference::ByokJudge> judge = OMBA_TRY(inference::ByokJudge::create(std::move(given)));
    json::Object out;
    Status pinged = judge->ping();
    if (!pinged.ok())
        out.set("error", json::Value(pinged.error().message));
    out.set("ok", json::Value(pinged.ok()));
    return json::Value(std::move(out));
}

Result<std::string> judge_prompt_preview() {
    const config::DuvireConfig settings = OMBA_TRY(duvire())->config();
    const std::string firmness = json::to_value(settings.strictness).as_string();
    const int64_t now = now_ms();
    engine::JudgeContext sample;
    sample.intention = settings.intention;
    sample.strictness = firmness;
    sample.now = now;
    sample.app = "Safari";
    sample.title = "Weather \u2014 Today";
    sample.url = "https://weather.example.com/today";
    sample.a11y_summary = "Today: sunny, 21\u00b0C. Tomorrow: light rain.";
    std::string out = "=== DECISION MODEL REQUEST (every check) ===\n";
    out += json::write_pretty(inference::decide::request_body(settings.decider, sample, {}));
    if (const config::ByokConfig* llm = settings.llm_active()) {
        out += "\n\n=== LLM (" + llm->provider + " \u00b7 " + llm->model +
               ") \u2014 asked when the decision model is unsure ===\n";
        out += inference::prompt::preview_prompt_full(settings.intention, firmness,
                                                      llm->output == config::OutputStyle::Tools,
                                                      llm->memory == config::Memory::Chat, now,
                                                      settings.allow_message);
    }
    return out;
}

Result<bool> duvire_password_verify(const std::string& password) {
    const std::shared_ptr<runtime::Duvire> d = OMBA_TRY(duvire());
    const config::DuvireConfig settings = d->config();
    if (!settings.password)
        return false;
    const std::shared_ptr<gate::GateBackend> gate = d->gate();
    // While the gate is locked out its text is the answer.
    const std::optional<int64_t> locked_until = gate->state().locked_out_until_ms;
    if (locked_until && now_ms() < *locked_until)
        OMBA_TRY(gate->unlock("configure_gate", "password", password));
    if (access::verify_record(*settings.password, password))
        return true;
    // A wrong answer is a wrong try of the gate; the gate keeps the count.
    (void)gate->unlock("configure_gate", "password", password);
    return false;
}

std::vector<Command> config_commands() {
    std::vector<Command> c;
    c.push_back(command("judge_prompt_preview", judge_prompt_preview));
    c.push_back(command("byok_test", byok_test, required<config::ByokConfig>("config")));
    c.push_back(command("decide_test", decide_test_command, optional<config::DeciderConfig>("config")));
    c.push_back(command("duvire_seat_get", duvire_seat_get));
    c.push_back(command("duvire_seat_set", duvire_seat_set, app_handle(), optional<config::SeatConfig>("seat")));
    c.push_back(command("duvire_password_verify", duvire_password_verify, required<std::string>("password")));
    c.push_back(command("duvire_password_set", duvire_password_set, optional<std::string>("current"),
                        required<std::string>("new")));
    c.push_back(command("duvire_config_set", duvire_config_set, app_handle(), required<config::ConfigPatch>("patch")));
    c.push_back(command("duvire_config_get", duvire_config_get));
    return c;
}

void use_model_installer() { set_install_body(install_command); }

} // namespace omba::commands
