#include "davidudu/lockdown/plan.h"

#include <fmt/format.h>

#include "base/json/debug_text.h"
#include "runner/shell_quote.h"

namespace omba::lockdown {

using runner::shell_quote;

std::string_view placeholder(SecretKind kind) {
    switch (kind) {
    case SecretKind::YourPassword:
        return "<your-password>";
    case SecretKind::DuvirePassword:
        return "<duvire-password>";
    case SecretKind::NewDuvirePassword:
        return "<new-duvire-password>";
    case SecretKind::RecoveryKey:
        return "<recovery-key>";
    }
    return "<secret>";
}

const std::optional<std::string>& Secrets::get(SecretKind kind) const {
    switch (kind) {
    case SecretKind::YourPassword:
        return your_password;
    case SecretKind::DuvirePassword:
        return duvire_password;
    case SecretKind::NewDuvirePassword:
        return new_duvire_password;
    case SecretKind::RecoveryKey:
        break;
    }
    return recovery_key;
}

Result<std::string> Text::resolve(const Secrets& secrets) const {
    if (const auto* literal = std::get_if<std::string>(&value))
        return *literal;
    SecretKind kind = std::get<SecretKind>(value);
    const auto& secret = secrets.get(kind);
    if (!secret)
        return Error(fmt::format("missing secret {}", placeholder(kind)));
    return *secret;
}

std::string Text::shown() const {
    if (const auto* literal = std::get_if<std::string>(&value))
        return *literal;
    return std::string(placeholder(std::get<SecretKind>(value)));
}

namespace {

std::string joined(const std::vector<Text>& texts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i)
            out += separator;
        out += texts[i].shown();
    }
    return out;
}

} // namespace

std::string Command::render() const {
    std::string line = shell_quote(program);
    for (const auto& arg : args) {
        line += ' ';
        line += arg.is_secret() ? arg.shown() : shell_quote(arg.shown());
    }
    switch (stdin_input.kind) {
    case Stdin::Kind::None:
        break;
    case Stdin::Kind::Lines:
        line += "  <<< stdin: " + joined(stdin_input.texts, " / ");
        break;
    case Stdin::Kind::Words:
        line += "  <<< stdin: " + joined(stdin_input.texts, " ");
        break;
    case Stdin::Kind::File:
        line += " < " + shell_quote(stdin_input.file.string());
        break;
    }
    return line;
}

Command tool_command(std::string_view program, std::vector<std::string> args) {
    Command command;
    command.program = std::string(program);
    for (auto& arg : args)
        command.args.push_back(Text::plain(std::move(arg)));
    return command;
}

std::string Action::render() const {
    struct Renderer {
        std::string operator()(const Run& run) const { return run.command.render(); }
        std::string operator()(const WriteSecret& write) const {
            return fmt::format("(write {} to {}, mode 0600)", placeholder(write.secret), write.path.string());
        }
        std::string operator()(const WriteFile& write) const { return fmt::format("(write {})", write.path.string()); }
        std::string operator()(const Redirect& redirect) const {
            return fmt::format("{} > {}", redirect.command.render(), shell_quote(redirect.path.string()));
        }
        std::string operator()(const Remove& remove) const { return fmt::format("(remove {})", remove.path.string()); }
        std::string operator()(const Rename& rename) const {
            return fmt::format("(rename {} -> {})", rename.from.string(), rename.to.string());
        }
    };
    return std::visit(Renderer{}, value);
}

std::string Check::render() const {
    switch (kind) {
    case Kind::Succeeds:
        return command.render() + "  # must succeed";
    case Kind::OutputContains:
        return command.render() + "  # output contains " + json::debug_text(text);
    case Kind::OutputLacks:
        break;
    }
    return command.render() + "  # output lacks " + json::debug_text(text);
}

std::string_view name(PlanKind kind) {
    switch (kind) {
    case PlanKind::Lockdown:
        return "Lockdown";
    case PlanKind::BreakGlass:
        return "BreakGlass";
    case PlanKind::Rotate:
        break;
    }
    return "Rotate";
}

std::string_view name(TargetOs os) {
    return os == TargetOs::Mac ? "Mac" : "Windows";
}

LockdownPaths LockdownPaths::under(const std::filesystem::path& state_dir) {
    return LockdownPaths{
        state_dir / "duvire.key",
        state_dir / "duvire.key.new",
        state_dir / "lockdown.json",
        state_dir / "authdb-backup",
        state_dir / "bitlocker.key",
        state_dir / "bitlocker.id",
        state_dir / "bitlocker-escrowed.json",
        state_dir / "bitlocker-sealed.json",
        state_dir / "bitlocker-backup",
    };
}

std::string render_plan(const Plan& plan) {
    std::string out = fmt::format("# {} plan ({}) for {}\n", name(plan.kind), name(plan.os), plan.person);
    out += "# On any failure every completed step is undone in reverse order.\n";
    for (size_t i = 0; i < plan.steps.size(); ++i) {
        const Step& step = plan.steps[i];
        out += fmt::format("\n## {}. {} \u2014 {}\n", i + 1, step.id, step.description);
        if (step.skip_if)
            out += "   skip if: " + step.skip_if->render() + "\n";
        for (const auto& action : step.actions)
            out += "   $ " + action.render() + "\n";
        for (const auto& check : step.verify)
            out += "   verify: " + check.render() + "\n";
        for (const auto& action : step.undo)
            out += "   undo: " + action.render() + "\n";
    }
    return out;
}

std::string replace_quotes(std::string_view text, std::string_view replacement) {
    std::string out;
    for (char c : text) {
        if (c == '\'')
            out += replacement;
        else
            out += c;
    }
    return out;
}

} // namespace omba::lockdown
