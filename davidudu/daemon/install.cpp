#include "davidudu/daemon/install.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "davidudu/common/boot.h"
#include "davidudu/common/plist.h"
#include "davidudu/common/system_error.h"

namespace omba::davidudu::daemon {

namespace fs = std::filesystem;
namespace tool = runner::tool;

namespace {

/// The layout and the runner of an installer verb.
struct Installer {
    Paths paths;
    runner::Runner runner;
    bool dry_run = false;
};

Result<Installer> installer(const Args& args, const VerbIo& io, std::string_view refusal) {
    const std::string root = args.root();
    if (args.has_flag("--dry-run"))
        return Installer{Paths::make(root, true), runner::Runner::dry_run(io.runner), true};
    const bool real_system = addresses_real_system(root);
    if (real_system && io.effective_uid() != 0)
        return Error(std::string(refusal));
    return Installer{Paths::make(root, !real_system), runner::Runner::real(io.runner), false};
}

void print_recorded(const runner::Runner& runner, std::ostream& out) {
    std::string lines;
    for (const std::string& line : runner.actions())
        lines += (lines.empty() ? "" : "\n") + line;
    out << lines << '\n';
    out.flush();
}

Status make_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error(path_text(folder) + ": " + system_error_text(error.value()));
    return ok();
}

struct Command {
    std::string_view program;
    std::vector<std::string> args;
    bool essential = true; // a failure stops the verb
};

/// The commands that hand the written jobs to launchd, in the order they run.
std::vector<Command> load_commands(const Paths& paths, const std::optional<platform::ConsoleUser>& user) {
    const std::string daemon_plist = path_text(paths.daemon_plist);
    const std::string agent_plist = path_text(paths.agent_plist);
    const std::string daemon_job = "system/" + std::string(kDaemonLabel);
    std::vector<Command> commands{
        {tool::chown, {"root:wheel", daemon_plist}},
        {tool::chmod, {"644", daemon_plist}},
        {tool::chown, {"root:wheel", agent_plist}},
        {tool::chmod, {"644", agent_plist}},
        {tool::chown, {"-R", "root:wheel", path_text(paths.support_dir)}},
        {tool::chmod, {"700", path_text(paths.state_dir)}},
        // The job may not be loaded yet.
        {tool::launchctl, {"bootout", daemon_job}, false},
        {tool::launchctl, {"bootstrap", "system", daemon_plist}},
        {tool::launchctl, {"enable", daemon_job}, false},
        {tool::launchctl, {"kickstart", "-k", daemon_job}, false},
    };
    if (user) {
        const std::string session = "gui/" + std::to_string(user->uid);
        commands.push_back({tool::launchctl, {"bootstrap", session, agent_plist}, false});
        commands.push_back({tool::launchctl, {"kickstart", session + "/" + std::string(kAgentLabel)}, false});
    }
    return commands;
}

} // namespace

Status install(const Args& args, VerbIo& io) {
    const Installer work = OMBA_TRY(installer(args, io, "install needs root (the installer runs it)"));
    const Paths& paths = work.paths;
    OMBA_TRY(make_folder(paths.support_dir));
    OMBA_TRY(make_folder(paths.log_dir));
    OMBA_TRY(paths.ensure_dirs());

    // Files a running installation locked must be unlocked before they can be replaced.
    for (const fs::path& file : {paths.davidudu_exe, paths.daemon_plist, paths.agent_plist}) {
        std::error_code error;
        if (fs::exists(file, error))
            (void)work.runner.run(tool::chflags, {"noschg", path_text(file)});
    }
    OMBA_TRY(runner::write_readable_file(paths.daemon_plist, daemon_plist(paths.davidudu_exe, paths.log_dir)));
    OMBA_TRY(runner::write_readable_file(paths.agent_plist, agent_plist(paths.duvire_exe)));

    for (Command& command : load_commands(paths, platform::read_console_user(*io.os))) {
        Result<std::string> ran = work.runner.run(command.program, std::move(command.args));
        if (!ran.ok() && command.essential)
            return ran.error();
    }
    if (work.dry_run)
        print_recorded(work.runner, io.out);
    return ok();
}

Status prepare_upgrade(const Args& args, VerbIo& io) {
    const Installer work = OMBA_TRY(installer(args, io, "prepare-upgrade needs root (the installer runs it)"));
    const Paths& paths = work.paths;
    std::unique_ptr<platform::MacPlatform> platform = make_platform(paths, work.runner, io);
    OMBA_TRY(paths.ensure_dirs());
    // The daemon's stop during the upgrade is then not taken for tampering.
    OMBA_TRY(write_planned_restart(paths.state_dir, io.now() + kUpgradeWindowMs));
    OMBA_TRY(platform->set_immutable(false));
    if (work.dry_run)
        print_recorded(work.runner, io.out);
    return ok();
}

} // namespace omba::davidudu::daemon
