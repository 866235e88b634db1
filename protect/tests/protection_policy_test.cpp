#include "protect/protection_policy.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json/json.h"
#include "protect/tests/read_outcome.h"

namespace omba::protect {
namespace {

using testing::From;
using testing::read_outcome;
using testing::ReadCase;

constexpr const char* kDefaultDns =
    R"({"enabled":false,"block_categories":[],"block_domains":[],"allow_domains":[],"safe_search":false,"block_encrypted_dns":false})";
constexpr const char* kDefaultBrowsers =
    R"({"block_private":false,"safe_search":false,"disable_browser_dns":false,"block_unmanaged_browsers":false})";
constexpr const char* kDefaultHardening =
    R"({"block_uninstall":true,"no_safe_boot":true,"no_factory_reset":true,"no_debugging":true,"no_add_user":true,)"
    R"("no_unknown_sources":true,"no_config_vpn":true,"no_config_date_time":true,"no_usb_file_transfer":true,)"
    R"("no_tethering":true})";
constexpr const char* kDefaultApps = R"({"blocked":[],"hold_new":false,"approved":[],"protected":[]})";

std::string policy_text(std::string_view version, std::string_view level, std::string_view dns,
                        std::string_view hardening = kDefaultHardening) {
    return "{\"version\":" + std::string(version) + ",\"level\":\"" + std::string(level) +
           "\",\"dns\":" + std::string(dns) + ",\"browsers\":" + kDefaultBrowsers +
           ",\"hardening\":" + std::string(hardening) + ",\"apps\":" + kDefaultApps +
           ",\"hold_when_blind\":false,\"blind_grace_secs\":18}";
}

TEST(ProtectionPolicy, DefaultIsWrittenWithEveryKeyInOrder) {
    EXPECT_EQ(json::to_text(ProtectionPolicy{}), policy_text("0", "standard", kDefaultDns));
    const std::string sorted = json::write_compact(json::to_value(ProtectionPolicy{}));
    EXPECT_EQ(sorted.substr(0, 8), R"({"apps":)");
    EXPECT_EQ(must(json::read_text<ProtectionPolicy>(sorted)), ProtectionPolicy{});
}

TEST(ProtectionPolicy, ReadsObjectAndPositionalForms) {
    const std::string default_ok = "ok " + policy_text("0", "standard", kDefaultDns);
    const std::string v5 = "ok " + policy_text("5", "standard", kDefaultDns);
    const std::string dns_on =
        "ok " +
        policy_text(
            "0", "standard",
            R"({"enabled":true,"block_categories":[],"block_domains":[],"allow_domains":[],"safe_search":false,"block_encrypted_dns":false})");
    const std::string lockdown = "ok " + policy_text("18446744073709551615", "lockdown", kDefaultDns);
    const std::string hardening_off =
        "ok " +
        policy_text(
            "0", "standard", kDefaultDns,
            R"({"block_uninstall":false,"no_safe_boot":true,"no_factory_reset":true,"no_debugging":true,"no_add_user":true,)"
            R"("no_unknown_sources":true,"no_config_vpn":true,"no_config_date_time":true,"no_usb_file_transfer":true,)"
            R"("no_tethering":true})");
    const struct {
        const char* desc;
        From from;
        std::string text;
        std::string expected;
    } cases[] = {
        {"empty object", From::Text, "{}", default_ok},
        {"empty array", From::Text, "[]", default_ok},
        {"version only, positional", From::Text, "[5]", v5},
        {"version only, from a value", From::Value, "[5]", v5},
        {"unknown keys ignored", From::Text, R"({"zzz":1,"version":5})", v5},
        {"nested empty object", From::Text, R"({"dns":{}})", default_ok},
        {"nested positional", From::Text, R"({"dns":[true]})", dns_on},
        {"missing hardening is all on, missing browsers all off", From::Value, R"({"version":0,"browsers":{}})",
         default_ok},
        {"one hardening flag off", From::Text, R"({"hardening":{"block_uninstall":false}})", hardening_off},
        {"largest version and lockdown", From::Text, R"({"version":18446744073709551615,"level":"lockdown"})",
         lockdown},
        {"null nested record", From::Text, R"({"dns":null})",
         "invalid type: null, expected struct DnsFilter at line 1 column 11"},
        {"null nested record from a value", From::Value, R"({"dns":null})",
         "invalid type: null, expected struct DnsFilter"},
        {"null flag", From::Value, R"({"hold_when_blind":null})", "invalid type: null, expected a boolean"},
        {"null version", From::Value, R"({"version":null})", "invalid type: null, expected u64"},
        {"capitalised level", From::Value, R"({"level":"Strict"})",
         "unknown variant `Strict`, expected one of `standard`, `strict`, `lockdown`"},
        {"duplicate key", From::Text, R"({"version":1,"version":2})", "duplicate field `version` at line 1 column 22"},
        {"not a record", From::Value, R"("policy")",
         R"(invalid type: string "policy", expected struct ProtectionPolicy)"},
        {"number for a nested record", From::Value, R"({"browsers":3})",
         "invalid type: integer `3`, expected struct BrowserPolicy"},
        {"string for hardening", From::Value, R"({"hardening":"all"})",
         R"(invalid type: string "all", expected struct Hardening)"},
        {"bool for apps", From::Value, R"({"apps":true})", "invalid type: boolean `true`, expected struct AppRules"},
        {"browser array of five", From::Value, R"({"browsers":[true,true,true,true,true]})",
         "invalid length 5, expected fewer elements in array"},
        {"policy array of nine", From::Value, "[0,\"standard\",{},{},{},{},false,18,1]",
         "invalid length 9, expected fewer elements in array"},
        {"version with a fraction", From::Value, R"({"version":1.0})",
         "invalid type: floating point `1.0`, expected u64"},
        {"negative version", From::Value, R"({"version":-1})", "invalid value: integer `-1`, expected u64"},
        {"grace above 2^32-1", From::Value, R"({"blind_grace_secs":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"list entry not a string", From::Value, R"({"dns":{"block_domains":["a",1]}})",
         "invalid type: integer `1`, expected a string"},
        {"list not a list", From::Value, R"({"apps":{"blocked":"x"}})",
         R"(invalid type: string "x", expected a sequence)"},
        {"flag as a number", From::Value, R"({"browsers":{"block_private":1}})",
         "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_outcome<ProtectionPolicy>(c.from, c.text), c.expected) << c.desc << " [" << c.text << "]";
}

TEST(ProtectionPolicy, ListsAreKeptExactlyAndRoundTrip) {
    ProtectionPolicy p;
    p.version = 9;
    p.level = ProtectionLevel::Strict;
    p.dns.block_domains = {"b.test", "A.test ", "b.test", ""};
    p.apps.protected_apps = {"com.example.one"};
    p.blind_grace_secs = 0;
    const ProtectionPolicy back = must(json::read_text<ProtectionPolicy>(json::to_text(p, json::Layout::Pretty)));
    EXPECT_EQ(back, p);
    EXPECT_EQ(back.dns.block_domains.size(), 4u);
    EXPECT_EQ(must(json::read_value<ProtectionPolicy>(json::to_value(p))), p);
}

TEST(ProtectionPolicy, LevelNamesForPeople) {
    EXPECT_EQ(level_name(ProtectionLevel::Standard), "Standard");
    EXPECT_EQ(level_name(ProtectionLevel::Strict), "Strict");
    EXPECT_EQ(level_name(ProtectionLevel::Lockdown), "Lockdown");
}

TEST(ProtectionPolicy, EqualityCountsEveryField) {
    ProtectionPolicy a;
    ProtectionPolicy b;
    EXPECT_EQ(a, b);
    b.version = 1;
    EXPECT_NE(a, b) << "a changed version alone makes the protector apply again";
    b = a;
    b.apps.approved = {"x"};
    EXPECT_NE(a, b);
    b = a;
    b.hardening.no_tethering = false;
    EXPECT_NE(a, b);
}

using Edit = std::function<void(ProtectionPolicy& current, ProtectionPolicy& proposed)>;

struct LoosenCase {
    const char* desc;
    Edit edit;
    bool loosened;
};

TEST(ProtectionPolicy, LooseningRules) {
    using L = ProtectionLevel;
    const LoosenCase cases[] = {
        {"identical defaults", [](auto&, auto&) {}, false},
        {"only the version differs", [](auto& c, auto& p) { c.version = 4, p.version = 1; }, false},
        // 1. level
        {"lockdown to strict", [](auto& c, auto& p) { c.level = L::Lockdown, p.level = L::Strict; }, true},
        {"strict to standard", [](auto& c, auto& p) { c.level = L::Strict, p.level = L::Standard; }, true},
        {"standard to lockdown", [](auto& c, auto& p) { c.level = L::Standard, p.level = L::Lockdown; }, false},
        {"lowered level with everything else tightened",
         [](auto& c, auto& p) {
             c.level = L::Strict, p.level = L::Standard;
             p.dns.enabled = true, p.blind_grace_secs = 1;
         },
         true},
        {"raised level does not hide a flag switched off",
         [](auto& c, auto& p) { c.browsers.block_private = true, p.level = L::Lockdown; }, true},
        // 2. DNS flags
        {"dns enabled off", [](auto& c, auto&) { c.dns.enabled = true; }, true},
        {"dns enabled on", [](auto&, auto& p) { p.dns.enabled = true; }, false},
        {"dns safe search off", [](auto& c, auto&) { c.dns.safe_search = true; }, true},
        {"dns encrypted-dns block off", [](auto& c, auto&) { c.dns.block_encrypted_dns = true; }, true},
        // 3. block lists
        {"block domain added", [](auto&, auto& p) { p.dns.block_domains = {"a.test"}; }, false},
        {"block domain removed", [](auto& c, auto&) { c.dns.block_domains = {"a.test"}; }, true},
        {"block domains reordered",
         [](auto& c, auto& p) {
             c.dns.block_domains = {"a.test", "b.test"}, p.dns.block_domains = {"b.test", "a.test"};
         },
         false},
        {"block domain case changed",
         [](auto& c, auto& p) { c.dns.block_domains = {"a.test"}, p.dns.block_domains = {"A.test"}; }, true},
        {"block domain trailing space",
         [](auto& c, auto& p) { c.dns.block_domains = {"a.test"}, p.dns.block_domains = {"a.test "}; }, true},
        {"duplicate block entry dropped",
         [](auto& c, auto& p) {
             c.dns.block_domains = {"a.test", "a.test"}, p.dns.block_domains = {"a.test"};
         },
         false},
        {"block category removed", [](auto& c, auto&) { c.dns.block_categories = {"adult"}; }, true},
        {"block category added", [](auto&, auto& p) { p.dns.block_categories = {"adult"}; }, false},
        // 4. allow list
        {"allow domain added", [](auto&, auto& p) { p.dns.allow_domains = {"ok.test"}; }, true},
        {"allow domain removed", [](auto& c, auto&) { c.dns.allow_domains = {"ok.test"}; }, false},
        {"allow domain empty text added", [](auto&, auto& p) { p.dns.allow_domains = {""}; }, true},
        // 5. browsers
        {"browser private off", [](auto& c, auto&) { c.browsers.block_private = true; }, true},
        {"browser safe search off", [](auto& c, auto&) { c.browsers.safe_search = true; }, true},
        {"browser dns off", [](auto& c, auto&) { c.browsers.disable_browser_dns = true; }, true},
        {"unmanaged browsers off", [](auto& c, auto&) { c.browsers.block_unmanaged_browsers = true; }, true},
        {"browser flag on", [](auto&, auto& p) { p.browsers.block_unmanaged_browsers = true; }, false},
        // 6. hardening
        {"hardening first flag off", [](auto&, auto& p) { p.hardening.block_uninstall = false; }, true},
        {"hardening last flag off", [](auto&, auto& p) { p.hardening.no_tethering = false; }, true},
        {"hardening date-time off", [](auto&, auto& p) { p.hardening.no_config_date_time = false; }, true},
        {"hardening flag on again", [](auto& c, auto&) { c.hardening.no_debugging = false; }, false},
        // 7. blocked apps
        {"blocked app added", [](auto&, auto& p) { p.apps.blocked = {"Game"}; }, false},
        {"blocked app removed", [](auto& c, auto&) { c.apps.blocked = {"Game"}; }, true},
        // 8. hold new
        {"hold new off", [](auto& c, auto&) { c.apps.hold_new = true; }, true},
        {"hold new on", [](auto&, auto& p) { p.apps.hold_new = true; }, false},
        // 9. protected apps
        {"protected app added", [](auto&, auto& p) { p.apps.protected_apps = {"Bank"}; }, true},
        {"protected app removed", [](auto& c, auto&) { c.apps.protected_apps = {"Bank"}; }, true},
        {"protected apps swapped",
         [](auto& c, auto& p) {
             c.apps.protected_apps = {"A", "B"}, p.apps.protected_apps = {"B", "A"};
         },
         true},
        {"protected apps identical",
         [](auto& c, auto& p) {
             c.apps.protected_apps = {"A", "B"}, p.apps.protected_apps = {"A", "B"};
         },
         false},
        // 10. approved apps
        {"approved app added", [](auto&, auto& p) { p.apps.approved = {"Editor"}; }, true},
        {"approved app withdrawn", [](auto& c, auto&) { c.apps.approved = {"Editor"}; }, false},
        // 11. hold when blind
        {"hold when blind off", [](auto& c, auto&) { c.hold_when_blind = true; }, true},
        {"hold when blind on", [](auto&, auto& p) { p.hold_when_blind = true; }, false},
        // 12. grace
        {"grace 18 to 30", [](auto&, auto& p) { p.blind_grace_secs = 30; }, true},
        {"grace 30 to 18", [](auto& c, auto&) { c.blind_grace_secs = 30; }, false},
        {"grace 18 to 0", [](auto&, auto& p) { p.blind_grace_secs = 0; }, false},
    };
    for (const auto& c : cases) {
        ProtectionPolicy current;
        ProtectionPolicy proposed;
        c.edit(current, proposed);
        EXPECT_EQ(current.loosened_by(proposed), c.loosened) << c.desc;
    }
}

} // namespace
} // namespace omba::protect
