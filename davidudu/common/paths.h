#pragma once

// Every file and folder the Davidudu touches, built once from a root folder:
// "/" for the installed system, a private folder for a development run.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace omba::davidudu {

inline constexpr std::string_view kDaemonLabel = "com.omba.davidudu";
inline constexpr std::string_view kAgentLabel = "com.omba.duvire";

struct Paths {
    std::string root; // as given; "/" for the real system
    std::filesystem::path support_dir;
    std::filesystem::path state_dir;
    std::filesystem::path log_dir;
    std::filesystem::path davidudu_exe;
    std::filesystem::path duvire_app;
    std::filesystem::path duvire_exe;
    std::string socket;
    std::filesystem::path daemon_plist;
    std::filesystem::path agent_plist;
    std::filesystem::path managed_prefs;
    std::filesystem::path pf_anchor;
    std::filesystem::path uninstall_script;
    std::vector<std::filesystem::path> app_dirs;
    bool dev = false; // a development run: no privileged actions

    /// Every path re-rooted under `root`; never fails.
    static Paths make(std::string_view root, bool dev);

    /// A state file: `state_dir` / `name`.
    std::filesystem::path state_file(std::string_view name) const { return state_dir / name; }

    /// Creates the state folder (and the support folder), the log folder and
    /// the socket's folder, and makes the state folder 0700. Fails with the
    /// first system error.
    [[nodiscard]] Status ensure_dirs() const;

    bool operator==(const Paths&) const = default;
};

/// Whether `path` is the file-system root: "/" compared component by
/// component ("//" and "/." count; the empty text does not).
bool is_root_dir(std::string_view path);

/// Whether a root folder addresses the installed system: the real root, or
/// the empty text, which re-roots nothing.
bool addresses_real_system(std::string_view root);

/// `absolute` under `root`: unchanged for the empty root and the real root,
/// else joined to it with its leading separators removed.
std::filesystem::path reroot(std::string_view root, std::string_view absolute);

/// A root as given on the command line, resolved: made absolute, every link
/// and ".." of its existing part followed, the rest normalised, so that a
/// root that comes to "/" ("/tmp/..", a link to "/") addresses the real
/// system as "/" does. The empty root stays empty.
std::string resolve_root(std::string_view root);

/// The path as text, bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

/// The state folder of a root-run daemon must be root's own and closed to
/// everyone else: owned by uid 0 with mode 0700, and not a link.
[[nodiscard]] Status check_state_dir_private(const std::filesystem::path& state_dir);

} // namespace omba::davidudu
