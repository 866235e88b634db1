#pragma once

#include <filesystem>
#include <vector>

namespace omba::platform {

/// The installation paths the platform object touches; the daemon fills them
/// from its own layout (re-rooted in a dev run).
struct PlatformPaths {
    std::filesystem::path root;                  ///< "/" on the real system
    bool dev = false;                            ///< a dev run: no privileged actions
    std::filesystem::path support_dir;           ///< "/Library/Application Support/Omba"
    std::filesystem::path state_dir;             ///< support_dir/"state"
    std::filesystem::path davidudu_exe;          ///< support_dir/"omba-davidudu"
    std::filesystem::path log_dir;               ///< "/Library/Logs/Omba"
    std::filesystem::path duvire_app;            ///< "/Applications/Omba Duvire.app"
    std::filesystem::path duvire_exe;            ///< duvire_app/"Contents/MacOS/omba-app"
    std::filesystem::path daemon_plist;          ///< "/Library/LaunchDaemons/com.omba.davidudu.plist"
    std::filesystem::path agent_plist;           ///< "/Library/LaunchAgents/com.omba.duvire.plist"
    std::filesystem::path managed_prefs;         ///< "/Library/Managed Preferences"
    std::filesystem::path pf_anchor;             ///< support_dir/"pf.omba.conf"
    std::filesystem::path uninstall_script;      ///< support_dir/"uninstall.sh"
    std::vector<std::filesystem::path> app_dirs; ///< where application bundles are looked for
};

} // namespace omba::platform
