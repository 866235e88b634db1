#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace omba::runner {

/// The system tools by their macOS paths. Code names a tool by these texts (they
/// are also what recorded command lines show); where the program really runs
/// from is the `ToolPaths` map's business.
namespace tool {
inline constexpr std::string_view bash = "/bin/bash";
inline constexpr std::string_view chflags = "/usr/bin/chflags";
inline constexpr std::string_view chmod = "/bin/chmod";
inline constexpr std::string_view chown = "/usr/sbin/chown";
inline constexpr std::string_view csrutil = "/usr/bin/csrutil";
inline constexpr std::string_view defaults = "/usr/bin/defaults";
inline constexpr std::string_view dscacheutil = "/usr/bin/dscacheutil";
inline constexpr std::string_view dscl = "/usr/bin/dscl";
inline constexpr std::string_view dseditgroup = "/usr/sbin/dseditgroup";
inline constexpr std::string_view fdesetup = "/usr/bin/fdesetup";
inline constexpr std::string_view ipconfig = "/usr/sbin/ipconfig";
inline constexpr std::string_view killall = "/usr/bin/killall";
inline constexpr std::string_view launchctl = "/bin/launchctl";
inline constexpr std::string_view networksetup = "/usr/sbin/networksetup";
inline constexpr std::string_view open = "/usr/bin/open";
inline constexpr std::string_view pfctl = "/sbin/pfctl";
inline constexpr std::string_view route = "/sbin/route";
inline constexpr std::string_view scutil = "/usr/sbin/scutil";
inline constexpr std::string_view security = "/usr/bin/security";
inline constexpr std::string_view sudo = "/usr/bin/sudo";
inline constexpr std::string_view sysadminctl = "/usr/sbin/sysadminctl";
} // namespace tool

/// Where each named tool is executed from. The system map runs every tool from
/// the path it is named by; a folder map runs "/usr/sbin/networksetup" as
/// "{folder}/networksetup", so tests swap in fakes without touching PATH
/// (PATH is never searched). Single entries can be pointed elsewhere.
class ToolPaths {
public:
    /// Every tool from its own path.
    static ToolPaths system();
    /// Every tool from `folder`, by the last component of its path.
    static ToolPaths in_folder(std::filesystem::path folder);

    /// Runs `program` from `actual` instead.
    void set(std::string_view program, std::filesystem::path actual);

    /// The path to execute for `program` (the name a caller used).
    std::filesystem::path resolve(std::string_view program) const;

private:
    std::filesystem::path m_folder;                                        // empty: the system map
    std::map<std::string, std::filesystem::path, std::less<>> m_overrides; // single tools pointed elsewhere
};

} // namespace omba::runner
