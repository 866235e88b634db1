#include "davidudu/common/paths.h"

#include <cerrno>
#include <sys/stat.h>

#include "base/io/files.h"
#include "base/text/utf8.h"
#include "davidudu/common/system_error.h"

namespace omba::davidudu {

namespace fs = std::filesystem;

bool is_root_dir(std::string_view path) {
    if (path.empty() || path.front() != '/')
        return false;
    for (const auto& part : fs::path(path).relative_path())
        if (!part.empty() && part != ".")
            return false;
    return true;
}

bool addresses_real_system(std::string_view root) {
    return root.empty() || is_root_dir(root);
}

fs::path reroot(std::string_view root, std::string_view absolute) {
    if (addresses_real_system(root))
        return fs::path(absolute);
    const size_t start = absolute.find_first_not_of("/\\");
    const std::string_view rest = start == std::string_view::npos ? std::string_view() : absolute.substr(start);
    return fs::path(root) / rest;
}

std::string resolve_root(std::string_view root) {
    if (root.empty())
        return {};
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(root), ec);
    if (ec)
        absolute = fs::path(root);
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec)
        resolved = absolute.lexically_normal();
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string path_text(const fs::path& path) {
    return text::to_valid_utf8(path.native());
}

Paths Paths::make(std::string_view root, bool dev) {
    Paths p;
    p.root = std::string(root);
    p.support_dir = reroot(root, "/Library/Application Support/Omba");
    p.state_dir = p.support_dir / "state";
    p.log_dir = reroot(root, "/Library/Logs/Omba");
    p.davidudu_exe = p.support_dir / "omba-davidudu";
    p.duvire_app = reroot(root, "/Applications/Omba Duvire.app");
    p.duvire_exe = p.duvire_app / "Contents/MacOS/omba-app";
    p.socket = path_text(reroot(root, "/var/run/omba-davidudu.sock"));
    p.daemon_plist = reroot(root, "/Library/LaunchDaemons/" + std::string(kDaemonLabel) + ".plist");
    p.agent_plist = reroot(root, "/Library/LaunchAgents/" + std::string(kAgentLabel) + ".plist");
    p.managed_prefs = reroot(root, "/Library/Managed Preferences");
    p.pf_anchor = p.support_dir / "pf.omba.conf";
    p.uninstall_script = p.support_dir / "uninstall.sh";
    p.app_dirs = {reroot(root, "/Applications")};
    p.dev = dev;
    return p;
}

Status Paths::ensure_dirs() const {
    auto make_folder = [](const fs::path& folder) -> Status {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return Error(system_error_text(ec.value()));
        return ok();
    };
    OMBA_TRY(make_folder(state_dir));
    OMBA_TRY(make_folder(log_dir));
    if (::chmod(state_dir.c_str(), 0700) != 0)
        return Error(system_error_text(errno));
    const fs::path socket_dir = fs::path(socket).parent_path();
    if (!socket_dir.empty())
        OMBA_TRY(make_folder(socket_dir));
    return ok();
}

Status check_state_dir_private(const fs::path& state_dir) {
    struct stat info;
    if (::lstat(state_dir.c_str(), &info) != 0)
        return Error(path_text(state_dir) + ": " + system_error_text(errno));
    if (!S_ISDIR(info.st_mode))
        return Error(path_text(state_dir) + ": not a folder");
    if (info.st_uid != 0 || (info.st_mode & 07777) != 0700)
        return Error(path_text(state_dir) + ": must be owned by root with mode 0700");
    return ok();
}

} // namespace omba::davidudu
