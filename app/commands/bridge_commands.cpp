// The commands answered by the bridge itself: no handler of their own, no
// Duvire needed.

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/command.h"
#include "app/commands/install_model.h"
#include "app/commands/task_runtime.h"
#include "inference/trace.h"
#include "native/omba_native.h"

namespace omba::commands {

namespace {

constexpr std::string_view kIosOnly = "not_implemented: the iOS device layer runs only on iOS";
constexpr uint64_t kJudgeLogDefault = 200;
constexpr uint64_t kJudgeLogCap = 1000;

std::mutex s_install_mutex;
InstallBody s_install_body; // guarded by s_install_mutex; none: the stand-in

Status install_stand_in(const shell::AppHandle&, std::optional<std::string>) {
    return Error("on-device model setup is not available in this build yet");
}

InstallBody install_body() {
    std::lock_guard lock(s_install_mutex);
    if (s_install_body)
        return s_install_body;
    return install_stand_in;
}

Status not_on_ios() {
    return Error(std::string(kIosOnly));
}

void sensing_request_permissions() {
    // Each prompt only when its permission is missing; the answers are not used.
    if (!omba_ax_trusted())
        (void)omba_ax_request();
    if (!omba_screen_preflight())
        (void)omba_screen_request();
}

json::Value judge_log(std::optional<uint64_t> since, std::optional<uint64_t> limit) {
    const uint64_t count = limit ? std::min(*limit, kJudgeLogCap) : kJudgeLogDefault;
    return json::to_value(inference::trace::judge_steps(since.value_or(0), static_cast<size_t>(count)));
}

/// The reply of an installation: whatever ends the job without an answer
/// (a failure inside it, or a pool that stopped before running it) answers
/// kModelSetupFailed.
struct InstallReply {
    explicit InstallReply(shell::Reply r) : reply(std::move(r)) {}
    InstallReply(const InstallReply&) = delete;
    InstallReply& operator=(const InstallReply&) = delete;
    shell::Reply reply;
    ~InstallReply() { reply.reject(std::string(kModelSetupFailed)); }
};

void install_local_model(shell::Reply reply, shell::AppHandle app, std::optional<std::string> model) {
    auto held = std::make_shared<InstallReply>(std::move(reply));
    blocking_pool().post([held, app = std::move(app), model = std::move(model), body = install_body()]() mutable {
        Status done;
        try {
            done = body(app, std::move(model));
        } catch (...) {
            omba_overlay_emergency_unlock();
            return;
        }
        if (done.ok())
            held->reply.resolve(json::Value());
        else
            held->reply.reject(std::move(done).error().message);
    });
}

} // namespace

void set_install_body(InstallBody body) {
    std::lock_guard lock(s_install_mutex);
    s_install_body.swap(body);
}

std::vector<Command> bridge_commands() {
    std::vector<Command> c;
    c.push_back(in_place("mirel_available", [] { return true; }));
    c.push_back(command("app_platform", [] { return std::string("macos"); }));
    c.push_back(command("sensing_request_permissions", sensing_request_permissions));
    c.push_back(command("ios_status", not_on_ios));
    c.push_back(command("ios_permissions", not_on_ios));
    c.push_back(command("ios_capture_start", not_on_ios));
    c.push_back(command("judge_log", judge_log, optional<uint64_t>("since"), optional<uint64_t>("limit")));
    c.push_back(command("judge_log_clear", inference::trace::clear_steps));
    c.push_back(command("ai_stats_reset", inference::trace::reset_calls));
    c.push_back(deferred("install_local_model", install_local_model, app_handle(), optional<std::string>("model")));
    return c;
}

} // namespace omba::commands
