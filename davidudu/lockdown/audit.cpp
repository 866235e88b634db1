#include "davidudu/lockdown/audit.h"

#include <fmt/format.h>

#include "davidudu/lockdown/mac_plan.h"
#include "runner/tool_paths.h"

namespace omba::lockdown {

namespace tool = runner::tool;

std::vector<AuditCheck> audit_lockdown(std::string_view person) {
    const std::string p(person);
    return {
        {"duvire password works", password_check(kDuvireAccount, SecretKind::DuvirePassword)},
        {"duvire is an administrator", Check::output_contains("yes", admin_member_command(kDuvireAccount))},
        {"duvire owns the volume", Check::output_contains("ENABLED", token_status_command(kDuvireAccount))},
        {fmt::format("{} is not an administrator", p), Check::output_lacks("yes", admin_member_command(p))},
        {fmt::format("{} is not a volume owner", p), Check::output_contains("DISABLED", token_status_command(p))},
        {"Guest is off",
         Check::output_lacks("enabled", sysadminctl_command({Text::plain("-guestAccount"), Text::plain("status")}))},
        {"System Integrity Protection is on",
         Check::output_contains("enabled", tool_command(tool::csrutil, {"status"}))},
        {"sudo is not open to the person",
         Check::output_lacks(" " + p, tool_command(tool::dscl, {".", "-read", "/Groups/admin", "GroupMembership"}))},
    };
}

} // namespace omba::lockdown
