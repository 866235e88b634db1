#pragma once

// What Lockdown must know about the accounts on this Mac before it plans.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"
#include "base/result.h"

namespace omba::runner {
class Runner;
}

namespace omba::platform {

/// The duvire account's short name.
inline constexpr std::string_view kDuvireAccount = "_ombaduvire";

struct Facts {
    std::string human;
    std::string human_sid; ///< always empty on this system
    bool human_admin = false;
    bool human_token = false;
    bool duvire_exists = false;
    bool duvire_admin = false;
    bool duvire_token = false;
    /// Admin members other than the person, the duvire and root, in the group's order.
    std::vector<std::string> other_admins;
    bool filevault_on = false;
    bool bitlocker_on = false; ///< always false on this system
    bool guest_enabled = false;
    /// The highest free id from 499 down to 450; 0 when all are taken.
    uint32_t duvire_uid = 0;

    bool operator==(const Facts&) const = default;
};

/// Queries the directory and security tools (they run also in a dry run).
/// `person` none means the console user, whose name `console_name` supplies;
/// the only error is "nobody is logged in at the console".
[[nodiscard]] Result<Facts> gather_facts(const runner::Runner& runner, std::optional<std::string> person,
                                         std::optional<std::string> console_name);

/// The members listed on "GroupMembership:" lines of a dscl answer, in order.
std::vector<std::string> parse_group_members(std::string_view text);

/// Whether an admin-group member is another administrator: not the person,
/// "root", "_ombaduvire" or "OmbaDuvire" (case matters).
bool counts_as_other_admin(std::string_view person, std::string_view name);

/// The text's last white-space-separated word as an unsigned 32-bit decimal
/// (one leading "+" allowed); none otherwise.
std::optional<uint32_t> last_number(std::string_view text);

} // namespace omba::platform

namespace omba::json {
template <> struct Record<platform::Facts> {
    static constexpr std::string_view name = "Facts";
    static constexpr auto members = json::members(json::required("human", &platform::Facts::human),
                                                  json::required("human_sid", &platform::Facts::human_sid),
                                                  json::required("human_admin", &platform::Facts::human_admin),
                                                  json::required("human_token", &platform::Facts::human_token),
                                                  json::required("duvire_exists", &platform::Facts::duvire_exists),
                                                  json::required("duvire_admin", &platform::Facts::duvire_admin),
                                                  json::required("duvire_token", &platform::Facts::duvire_token),
                                                  json::required("other_admins", &platform::Facts::other_admins),
                                                  json::required("filevault_on", &platform::Facts::filevault_on),
                                                  json::required("bitlocker_on", &platform::Facts::bitlocker_on),
                                                  json::required("guest_enabled", &platform::Facts::guest_enabled),
                                                  json::required("duvire_uid", &platform::Facts::duvire_uid));
};
} // namespace omba::json
