#include "davidudu/lockdown/command.h"

#include <cerrno>
#include <ostream>
#include <system_error>
#include <termios.h>
#include <utility>

#include "base/io/files.h"
#include "base/json/json.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "davidudu/common/paths.h"
#include "davidudu/lockdown/audit.h"
#include "davidudu/lockdown/execute.h"
#include "davidudu/lockdown/mac_plan.h"
#include "davidudu/lockdown/rotation.h"
#include "davidudu/platform/mac_platform.h"

namespace omba::lockdown {

namespace fs = std::filesystem;

namespace {

/// Facts files are a few hundred bytes; anything this large is not one.
constexpr size_t kMaxFactsBytes = 1 << 20;
/// The Lockdown secrets are short lines.

constexpr std::string_view kNoPassword = "no password on stdin";
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

/// Every placeholder resolves, and nothing real is used.
Secrets dry_run_secrets() {
    Secrets secrets;
    secrets.your_password = "x";
    secrets.duvire_password = "x";
    secrets.new_duvire_password = "x";
    secrets.recovery_key = "x";
    return secrets;
}

std::optional<std::string> read_trimmed(const fs::path& path) {
    Result<std::string> key = read_key_file(path);
    if (!key.ok())
        return std::nullopt;
    return std::move(key).value();
}

/// Turns terminal echo off for its lifetime when the descriptor is a terminal.
class EchoOff {
public:
    explicit EchoOff(int fd) : m_fd(fd) {
        if (!::isatty(fd) || ::tcgetattr(fd, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        m_active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (m_active)
            (void)::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int m_fd;              // the terminal
    termios m_saved{};     // its settings before
    bool m_active = false; // echo was turned off and must come back
};

/// One line from the descriptor, read a byte at a time so nothing after it is
/// taken from the input; the bool says whether a line ending was reached.
Result<std::pair<std::string, bool>> read_line(int fd) {
    std::string line;
    for (;;) {
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error(std::system_category().message(errno));
        }
        if (n == 0)
            return std::pair(std::move(line), false);
        if (c == '\n')
            return std::pair(std::move(line), true);
        line.push_back(c);
    }
}

/// One run of the verb: its sub-verb, its mode and the files it reads.
struct Work {
    std::string step;
    bool dry_run = false;
    fs::path state_dir;
    LockdownPaths paths;
    std::optional<platform::Facts> file_facts;
};

Status audit(const Work& work, const LockdownArgs& args, LockdownIo& io, const runner::Runner& runner) {
    platform::Facts facts = OMBA_TRY(command_facts(work.file_facts, args, runner, *io.os));
    Secrets secrets;
    secrets.duvire_password = read_duvire_password(work.state_dir).value_or("");
    LiveStepRunner checks(runner);
    bool all_passed = true;
    for (const AuditCheck& entry : audit_lockdown(facts.human)) {
        bool passed = check_passes(entry.check, secrets, checks);
        all_passed = all_passed && passed;
        io.out << (passed ? "ok  " : "FAIL") << ' ' << entry.label << '\n';
    }
    io.out.flush();
    if (!all_passed)
        return Error("the lockdown audit failed");
    return ok();
}

Result<Plan> build_plan(const Work& work, const LockdownArgs& args, LockdownIo& io, const runner::Runner& runner) {
    if (work.step == "rotate")
        return build_rotate_plan(work.paths);
    platform::Facts facts = OMBA_TRY(command_facts(work.file_facts, args, runner, *io.os));
    Result<Plan> plan = work.step == "break-glass" ? build_break_glass_plan(facts, work.paths)
                                                   : build_mac_lockdown_plan(facts, work.paths);
    if (!plan.ok())
        return Error("refused: " + plan.error().message);
    return plan;
}

Status dry_run(const Plan& plan, LockdownIo& io) {
    io.out << render_plan(plan) << '\n';
    DryStepRunner recorder;
    Outcome outcome = execute_plan(plan.steps, recorder, dry_run_secrets());
    io.out << "\n# dry run, in order (" << outcome.summary() << "):\n";
    for (const std::string& line : recorder.lines())
        io.out << "  " << line << '\n';
    io.out.flush();
    return ok();
}

Status live_run(const Work& work, const Plan& plan, LockdownIo& io, const runner::Runner& runner) {
    std::optional<std::string> current = read_duvire_password(work.state_dir);
    LiveStepRunner live(runner);
    Outcome outcome;
    if (work.step == "rotate") {
        // An interrupted rotation is committed first, so staging a new
        // password never overwrites the only one that works.
        std::string fresh = OMBA_TRY(generate_duvire_password());
        outcome = OMBA_TRY(rotate_duvire_password(work.paths, live, std::move(fresh)));
    } else {
        Secrets secrets;
        secrets.your_password = OMBA_TRY(read_login_password(io.input, io.err));
        if (work.step == "apply")
            secrets.duvire_password = OMBA_TRY(generate_duvire_password());
        else
            secrets.duvire_password = std::move(current);
        outcome = execute_plan(plan.steps, live, secrets);
    }
    io.out << outcome.summary() << '\n';
    io.out.flush();
    if (!outcome.completed)
        return Error("lockdown did not complete; everything done was undone (see above)");
    return ok();
}

} // namespace

fs::path lockdown_state_dir(const fs::path& root) {
    return davidudu::Paths::make(davidudu::path_text(root), false).state_dir;
}

Result<platform::Facts> parse_facts(std::string_view text) {
    return OMBA_TRY(json::read_text<json::EveryMemberDefaulted<platform::Facts>>(text)).value;
}

Result<platform::Facts> command_facts(const std::optional<platform::Facts>& file_facts, const LockdownArgs& args,
                                      const runner::Runner& runner, const platform::Os& os) {
    if (file_facts)
        return *file_facts;
    std::optional<std::string> console;
    if (!args.user) {
        if (auto user = platform::read_console_user(os))
            console = user->name;
    }
    return platform::gather_facts(runner, args.user, console);
}

Status lockdown_command(const LockdownArgs& args, LockdownIo& io) {
    Work work;
    work.step = args.step.value_or("plan");
    work.dry_run = args.dry_run || work.step == "plan";
    if (!work.dry_run && io.effective_uid() != 0)
        return Error("lockdown " + work.step + " changes accounts and runs as root only; try `lockdown " + work.step +
                     " --dry-run`");
    work.state_dir = lockdown_state_dir(args.root);
    work.paths = LockdownPaths::under(work.state_dir);

    if (args.facts) {
        if (!work.dry_run)
            return Error("--facts is for dry runs only");
        std::string name = args.facts->string();
        Result<std::string> text = io::read_file(*args.facts, kMaxFactsBytes);
        if (!text.ok())
            return Error(name + ": " + text.error().message);
        Result<platform::Facts> facts = parse_facts(*text);
        if (!facts.ok())
            return Error(name + ": " + facts.error().message);
        work.file_facts = std::move(facts).value();
    }

    // Queries run in both modes; a dry run's runner only records changes.
    runner::Runner runner = work.dry_run ? runner::Runner::dry_run(io.runner) : runner::Runner::real(io.runner);
    if (work.step == "audit")
        return audit(work, args, io, runner);
    if (work.step != "plan" && work.step != "apply" && work.step != "rotate" && work.step != "break-glass")
        return Error("not a lockdown step: " + work.step);

    Plan plan = OMBA_TRY(build_plan(work, args, io, runner));
    if (work.dry_run)
        return dry_run(plan, io);
    return live_run(work, plan, io, runner);
}

Result<std::string> read_login_password(int input, std::ostream& err) {
    err << "Your login password (stdin): ";
    err.flush();
    std::pair<std::string, bool> line;
    {
        EchoOff quiet(input);
        line = OMBA_TRY(read_line(input));
    }
    auto& [password, ended] = line;
    if (ended && !password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty())
        return Error(std::string(kNoPassword));
    if (!text::is_valid_utf8(password))
        return Error(std::string(kInvalidUtf8));
    return std::move(password);
}

bool lockdown_is_on(const fs::path& state_dir) {
    std::error_code ec;
    return fs::exists(LockdownPaths::under(state_dir).marker, ec);
}

std::optional<std::string> read_duvire_password(const fs::path& state_dir) {
    return read_trimmed(LockdownPaths::under(state_dir).duvire_key);
}

std::optional<std::string> read_recovery_key(const fs::path& state_dir) {
    return read_trimmed(LockdownPaths::under(state_dir).bitlocker_key);
}

} // namespace omba::lockdown
