#pragma once

// Every change Lockdown makes to the accounts is first written down as a plan:
// steps of actions, the checks that prove them and the actions that take them
// back. A plan never holds a secret, only placeholders; the values come from a
// `Secrets` record at the moment a command runs.

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace omba::lockdown {

enum class SecretKind { YourPassword, DuvirePassword, NewDuvirePassword, RecoveryKey };

/// "<your-password>", "<duvire-password>", "<new-duvire-password>", "<recovery-key>".
std::string_view placeholder(SecretKind kind);

/// The secret values of one execution; never stored, logged or rendered.
struct Secrets {
    std::optional<std::string> your_password;
    std::optional<std::string> duvire_password;
    std::optional<std::string> new_duvire_password;
    std::optional<std::string> recovery_key;

    const std::optional<std::string>& get(SecretKind kind) const;
};

/// A literal text, or a secret that stands as its placeholder until it runs.
struct Text {
    std::variant<std::string, SecretKind> value;

    static Text plain(std::string text) { return Text{std::move(text)}; }
    static Text secret(SecretKind kind) { return Text{kind}; }
    bool is_secret() const { return value.index() == 1; }

    /// The literal, or the secret's value; "missing secret {placeholder}" when absent.
    [[nodiscard]] Result<std::string> resolve(const Secrets& secrets) const;
    /// The literal raw, or the placeholder.
    std::string shown() const;
};

/// Shorthands for plan builders.
inline Text plain(std::string_view text) {
    return Text::plain(std::string(text));
}
inline Text secret(SecretKind kind) {
    return Text::secret(kind);
}

/// Standard input of a command; whatever is fed is followed by one "\n".
struct Stdin {
    enum class Kind { None, Lines, Words, File };
    Kind kind = Kind::None;
    /// `Lines`: joined with "\n". `Words`: joined with " " into one command line
    /// for the tool to split; a word with white space, a quote or a backslash
    /// is fed in double quotes with backslash escapes.
    std::vector<Text> texts;
    std::filesystem::path file; ///< `File`: the file's bytes

    static Stdin none() { return {}; }
    static Stdin lines(std::vector<Text> texts) { return {Kind::Lines, std::move(texts), {}}; }
    static Stdin words(std::vector<Text> texts) { return {Kind::Words, std::move(texts), {}}; }
    static Stdin from_file(std::filesystem::path path) { return {Kind::File, {}, std::move(path)}; }
};

struct Command {
    std::string program; ///< absolute path, "/usr/sbin/sysadminctl"
    std::vector<Text> args;
    Stdin stdin_input;
    /// How long the command may take; none is the runner's default.
    std::optional<std::chrono::milliseconds> timeout;

    std::string render() const;
};

/// A command with plain arguments only.
Command tool_command(std::string_view program, std::vector<std::string> args);

struct Action {
    struct Run {
        Command command;
    };
    struct WriteSecret {
        std::filesystem::path path;
        SecretKind secret;
    };
    struct WriteFile {
        std::filesystem::path path;
        std::string contents;
    };
    struct Redirect {
        Command command;
        std::filesystem::path path;
    };
    struct Remove {
        std::filesystem::path path;
    };
    struct Rename {
        std::filesystem::path from;
        std::filesystem::path to;
    };
    std::variant<Run, WriteSecret, WriteFile, Redirect, Remove, Rename> value;

    static Action run(Command command) { return Action{Run{std::move(command)}}; }
    std::string render() const;
};

struct Check {
    enum class Kind { Succeeds, OutputContains, OutputLacks };
    Kind kind = Kind::Succeeds;
    std::string text; ///< the expected text of the output forms
    Command command;

    static Check succeeds(Command command) { return {Kind::Succeeds, {}, std::move(command)}; }
    static Check output_contains(std::string text, Command command) {
        return {Kind::OutputContains, std::move(text), std::move(command)};
    }
    static Check output_lacks(std::string text, Command command) {
        return {Kind::OutputLacks, std::move(text), std::move(command)};
    }
    std::string render() const;
};

/// What a step's undo means for the way back into the machine, so that a
/// rollback never removes the last way in after putting the person back failed.
enum class UndoRole {
    Ordinary,
    /// The undo gives back a way in: the person's administrator rights or
    /// token, or the duvire password that duvire.key holds.
    RestoresAccess,
    /// The undo removes the duvire account or a file holding its password.
    RemovesWayBack,
};

struct Step {
    std::optional<Check> skip_if;
    std::string id;
    std::string description;
    std::vector<Action> actions;
    std::vector<Check> verify;
    std::vector<Action> undo;
    /// Once this step ran or was skipped, nothing up to it is undone.
    bool commit_point = false;
    UndoRole undo_role = UndoRole::Ordinary;

    Step() = default;
    Step(std::string id, std::string description, std::vector<Action> actions, std::vector<Check> verify,
         std::vector<Action> undo)
        : id(std::move(id)), description(std::move(description)), actions(std::move(actions)),
          verify(std::move(verify)), undo(std::move(undo)) {}
};

enum class PlanKind { Lockdown, BreakGlass, Rotate };
enum class TargetOs { Mac, Windows };
std::string_view name(PlanKind kind);
std::string_view name(TargetOs os);

struct Plan {
    std::string person; ///< empty in a rotation plan
    std::vector<Step> steps;
    TargetOs os = TargetOs::Mac;
    PlanKind kind = PlanKind::Lockdown;
};

/// The lockdown files in the state directory.
struct LockdownPaths {
    std::filesystem::path duvire_key;
    std::filesystem::path duvire_key_new;
    std::filesystem::path marker;
    std::filesystem::path authdb_backup;
    std::filesystem::path bitlocker_key;
    std::filesystem::path bitlocker_id;
    std::filesystem::path bitlocker_escrowed;
    std::filesystem::path bitlocker_sealed;
    std::filesystem::path bitlocker_backup;

    /// Pure path joining; touches nothing.
    static LockdownPaths under(const std::filesystem::path& state_dir);
};

/// The plan for people: a header, then each step with its actions, checks and undo.
std::string render_plan(const Plan& plan);

/// The text with every single quote replaced by `replacement`.
std::string replace_quotes(std::string_view text, std::string_view replacement);

} // namespace omba::lockdown
