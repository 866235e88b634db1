#include "davidudu/platform/facts.h"

#include <algorithm>
#include <set>

#include "base/text/white_space.h"
#include "davidudu/platform/text_lines.h"
#include "runner/runner.h"
#include "runner/tool_paths.h"

namespace omba::platform {

namespace {

/// A query's text whether it succeeded or not: a failed tool's error carries
/// its output too, and the callers only look for phrases in it.
std::string query_text(const runner::Runner& runner, std::string_view program, std::vector<std::string> args) {
    auto answer = runner.spawn(program, std::move(args));
    return answer.ok() ? std::move(answer).value() : answer.error().message;
}

bool contains(std::string_view text, std::string_view phrase) {
    return text.find(phrase) != std::string_view::npos;
}

bool has_member(const std::vector<std::string>& members, std::string_view name) {
    return std::find(members.begin(), members.end(), name) != members.end();
}

uint32_t free_hidden_uid(std::string_view listing) {
    std::set<uint32_t> used;
    for (auto line : lines_of(listing))
        if (auto id = last_number(line))
            used.insert(*id);
    for (uint32_t id = 499; id >= 450; --id)
        if (!used.contains(id))
            return id;
    return 0;
}

} // namespace

Result<Facts> gather_facts(const runner::Runner& runner, std::optional<std::string> person,
                           std::optional<std::string> console_name) {
    namespace tool = runner::tool;
    Facts facts;
    if (person)
        facts.human = std::move(*person);
    else if (console_name)
        facts.human = std::move(*console_name);
    else
        return Error("nobody is logged in at the console");

    const std::string duvire(kDuvireAccount);
    auto admins =
        parse_group_members(query_text(runner, tool::dscl, {".", "-read", "/Groups/admin", "GroupMembership"}));
    facts.duvire_exists = runner.spawn(tool::dscl, {".", "-read", "/Users/" + duvire, "UniqueID"}).ok();
    facts.guest_enabled =
        text::trim(query_text(runner, tool::defaults,
                              {"read", "/Library/Preferences/com.apple.loginwindow", "GuestEnabled"})) == "1";
    facts.human_admin = has_member(admins, facts.human);
    facts.human_token =
        contains(query_text(runner, tool::sysadminctl, {"-secureTokenStatus", facts.human}), "is ENABLED");
    facts.duvire_admin = has_member(admins, duvire);
    if (facts.duvire_exists)
        facts.duvire_token =
            contains(query_text(runner, tool::sysadminctl, {"-secureTokenStatus", duvire}), "is ENABLED");
    for (const auto& name : admins)
        if (counts_as_other_admin(facts.human, name))
            facts.other_admins.push_back(name);
    std::string filevault = query_text(runner, tool::fdesetup, {"status"});
    facts.filevault_on = contains(filevault, "FileVault is On") || contains(filevault, "Encryption in progress");
    facts.duvire_uid = free_hidden_uid(query_text(runner, tool::dscl, {".", "-list", "/Users", "UniqueID"}));
    return facts;
}

std::vector<std::string> parse_group_members(std::string_view text) {
    constexpr std::string_view key = "GroupMembership:";
    std::vector<std::string> members;
    for (auto raw : lines_of(text)) {
        std::string_view line = text::trim(raw);
        if (line.starts_with(key))
            for (auto word : text::split_white_space(line.substr(key.size())))
                members.emplace_back(word);
    }
    return members;
}

bool counts_as_other_admin(std::string_view person, std::string_view name) {
    return name != person && name != "root" && name != kDuvireAccount && name != "OmbaDuvire";
}

std::optional<uint32_t> last_number(std::string_view text) {
    auto words = text::split_white_space(text);
    if (words.empty())
        return std::nullopt;
    std::string_view word = words.back();
    if (word.starts_with('+'))
        word.remove_prefix(1);
    if (word.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

} // namespace omba::platform
