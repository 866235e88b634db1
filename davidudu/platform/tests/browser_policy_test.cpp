#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/io/files.h"
#include "davidudu/common/plist.h"
#include "davidudu/platform/browser_policy.h"
#include "platform_fixture.h"

namespace omba::platform::testing {
namespace {

namespace fs = std::filesystem;
using protect::Applied;
using protect::AppliedItem;

const std::string kFraming =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

protect::BrowserPolicy flags(bool block_private, bool safe_search, bool disable_dns) {
    protect::BrowserPolicy policy;
    policy.block_private = block_private;
    policy.safe_search = safe_search;
    policy.disable_browser_dns = disable_dns;
    return policy;
}

TEST(BrowserPolicyText, EachKindsFileByteForByte) {
    struct Case {
        const char* name;
        BrowserKind kind;
        protect::BrowserPolicy policy;
        std::string body;
    };
    const Case cases[] = {
        {"chromium safe search", BrowserKind::Chromium, flags(false, true, false),
         "<dict>\n"
         "\t<key>ForceGoogleSafeSearch</key>\n\t<true/>\n"
         "\t<key>ForceYouTubeRestrict</key>\n\t<integer>2</integer>\n"
         "\t<key>SafeSitesFilterBehavior</key>\n\t<integer>1</integer>\n"
         "</dict>\n"},
        {"edge safe search", BrowserKind::Edge, flags(false, true, false),
         "<dict>\n"
         "\t<key>ForceBingSafeSearch</key>\n\t<integer>2</integer>\n"
         "\t<key>ForceGoogleSafeSearch</key>\n\t<true/>\n"
         "\t<key>ForceYouTubeRestrict</key>\n\t<integer>2</integer>\n"
         "</dict>\n"},
        {"edge private and dns", BrowserKind::Edge, flags(true, false, true),
         "<dict>\n"
         "\t<key>BrowserGuestModeEnabled</key>\n\t<false/>\n"
         "\t<key>DnsOverHttpsMode</key>\n\t<string>off</string>\n"
         "\t<key>InPrivateModeAvailability</key>\n\t<integer>1</integer>\n"
         "</dict>\n"},
        {"brave private", BrowserKind::Brave, flags(true, false, false),
         "<dict>\n"
         "\t<key>BrowserGuestModeEnabled</key>\n\t<false/>\n"
         "\t<key>IncognitoModeAvailability</key>\n\t<integer>1</integer>\n"
         "\t<key>TorDisabled</key>\n\t<true/>\n"
         "</dict>\n"},
        {"firefox safe search", BrowserKind::Firefox, flags(false, true, false),
         "<dict>\n"
         "\t<key>EnterprisePoliciesEnabled</key>\n\t<true/>\n"
         "\t<key>SearchEngines</key>\n\t<dict>\n\t\t<key>PreventInstalls</key>\n\t\t<true/>\n\t</dict>\n"
         "</dict>\n"},
        {"firefox everything", BrowserKind::Firefox, flags(true, true, true),
         "<dict>\n"
         "\t<key>DNSOverHTTPS</key>\n\t<dict>\n"
         "\t\t<key>Enabled</key>\n\t\t<false/>\n\t\t<key>Locked</key>\n\t\t<true/>\n\t</dict>\n"
         "\t<key>DisablePrivateBrowsing</key>\n\t<true/>\n"
         "\t<key>EnterprisePoliciesEnabled</key>\n\t<true/>\n"
         "\t<key>SearchEngines</key>\n\t<dict>\n\t\t<key>PreventInstalls</key>\n\t\t<true/>\n\t</dict>\n"
         "</dict>\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser_policy_text(browser_policy_keys(c.kind, c.policy)), kFraming + c.body + "</plist>\n")
            << c.name;
    EXPECT_EQ(kFraming.size(), 164u);
}

TEST(BrowserPolicyText, NoFlagsNoKeysForAnyKind) {
    protect::BrowserPolicy unmanaged_only;
    unmanaged_only.block_unmanaged_browsers = true;
    for (auto kind : {BrowserKind::Chromium, BrowserKind::Edge, BrowserKind::Brave, BrowserKind::Firefox})
        EXPECT_TRUE(browser_policy_keys(kind, unmanaged_only).empty());
}

TEST(BrowserPolicyText, ItemIds) {
    std::vector<std::string> ids;
    for (const auto& browser : kManagedBrowsers)
        ids.push_back(browser_item_id(browser.name));
    EXPECT_EQ(ids, (std::vector<std::string>{"browser.google_chrome", "browser.microsoft_edge", "browser.brave",
                                             "browser.chromium", "browser.vivaldi", "browser.firefox"}));
}

class ApplyTest : public PlatformTest {
protected:
    void install(const std::string& app) { fs::create_directories(m_paths.app_dirs.front() / app); }
    fs::path policy_file(std::string_view bundle) const {
        return m_paths.managed_prefs / (std::string(bundle) + ".plist");
    }
    static std::vector<AppliedItem> browser_items(const std::vector<AppliedItem>& report) {
        std::vector<AppliedItem> items;
        for (const auto& item : report)
            if (item.id.starts_with("browser."))
                items.push_back(item);
        return items;
    }
    std::vector<AppliedItem> apply(MacPlatform& platform, const protect::ProtectionPolicy& policy) {
        std::vector<AppliedItem> report;
        platform.apply(policy, report);
        return report;
    }
};

TEST_F(ApplyTest, SafeSearchWritesSixFilesWithItemsOnlyForInstalledBrowsers) {
    install("Microsoft Edge.app");
    install("Firefox.app");
    auto platform = make_platform();
    protect::ProtectionPolicy policy;
    policy.browsers.safe_search = true;
    auto report = apply(*platform, policy);

    EXPECT_EQ(browser_items(report), (std::vector<AppliedItem>{
                                         {"browser.microsoft_edge", Applied::On, "managed policy written"},
                                         {"browser.firefox", Applied::On, "managed policy written"},
                                         {"browser.policies", Applied::On, "6 browsers"},
                                     }));
    for (const auto& browser : kManagedBrowsers) {
        const fs::path file = policy_file(browser.bundle_id);
        auto text = io::read_file(file, 1 << 16);
        ASSERT_TRUE(text.ok()) << file;
        EXPECT_EQ(*text, browser_policy_text(browser_policy_keys(browser.kind, policy.browsers)));
        EXPECT_EQ(platform->expected_files().at(file), *text);
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << file;
        const bool edge = browser.kind == BrowserKind::Edge;
        EXPECT_EQ(text->find("ForceBingSafeSearch") != std::string::npos, edge) << file;
        EXPECT_EQ(text->find("SafeSitesFilterBehavior") != std::string::npos,
                  !edge && browser.kind != BrowserKind::Firefox)
            << file;
    }
    EXPECT_NE(io::read_file(policy_file("org.mozilla.firefox"), 1 << 16)->find("EnterprisePoliciesEnabled"),
              std::string::npos);
}

TEST_F(ApplyTest, AllFlagsOffDeletesEveryBrowserFile) {
    auto platform = make_platform();
    protect::ProtectionPolicy policy;
    policy.browsers = flags(true, true, true);
    apply(*platform, policy);
    fs::create_directories(m_paths.managed_prefs);
    std::ofstream(m_paths.managed_prefs / "com.example.Other.plist") << "not ours";

    policy.browsers = {};
    auto report = apply(*platform, policy);
    EXPECT_EQ(browser_items(report), (std::vector<AppliedItem>{{"browser.policies", Applied::Off, ""}}));
    for (const auto& browser : kManagedBrowsers) {
        EXPECT_FALSE(fs::exists(policy_file(browser.bundle_id))) << browser.name;
        EXPECT_FALSE(platform->expected_files().contains(policy_file(browser.bundle_id)));
    }
    EXPECT_TRUE(fs::exists(m_paths.managed_prefs / "com.example.Other.plist"));

    // Without a record of its own the object still removes a stale browser file.
    std::ofstream(policy_file("com.google.Chrome")) << "stale";
    apply(*make_platform(), policy);
    EXPECT_FALSE(fs::exists(policy_file("com.google.Chrome")));
}

TEST_F(ApplyTest, SafariItemOnlyWhenInstalledAndPrivateWindowsAreBlocked) {
    protect::ProtectionPolicy policy;
    policy.browsers.block_private = true;
    auto without = browser_items(apply(*make_platform(), policy));
    EXPECT_EQ(without, (std::vector<AppliedItem>{{"browser.policies", Applied::On, "6 browsers"}}));

    install("Safari.app");
    auto with = browser_items(apply(*make_platform(), policy));
    ASSERT_EQ(with.size(), 2u);
    EXPECT_EQ(with[1], (AppliedItem{"browser.safari", Applied::Unsupported,
                                    "Safari's private windows can only be turned off by an MDM profile"}));

    policy.browsers = flags(false, true, true);
    EXPECT_EQ(browser_items(apply(*make_platform(), policy)).size(), 1u);
}

TEST_F(ApplyTest, UnmanagedBrowsersAreNamedInListOrder) {
    install("Tor Browser.app");
    install("Arc.app");
    protect::ProtectionPolicy policy;
    const std::string detail =
        "No managed policies for: Arc, Tor Browser. Remove them or block them in Omba's app rules.";
    auto items = browser_items(apply(*make_platform(), policy));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1], (AppliedItem{"browser.unmanaged", Applied::Off, detail}));

    policy.browsers.block_unmanaged_browsers = true;
    items = browser_items(apply(*make_platform(), policy));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1], (AppliedItem{"browser.unmanaged", Applied::NeedsSetup, detail}));
}

TEST_F(ApplyTest, NoUnmanagedItemWhenNoneIsInstalled) {
    install("Google Chrome.app");
    install("Safari.app");
    for (const auto& item : apply(*make_platform(), protect::ProtectionPolicy{}))
        EXPECT_NE(item.id, "browser.unmanaged");
}

TEST_F(ApplyTest, UnwritableFileIsAFailedItemNeitherCountedNorRecorded) {
    fs::create_directories(m_paths.managed_prefs.parent_path());
    std::ofstream(m_paths.managed_prefs) << "a file where the folder should be";
    auto platform = make_platform();
    protect::ProtectionPolicy policy;
    policy.browsers.safe_search = true;
    auto items = browser_items(apply(*platform, policy));
    ASSERT_EQ(items.size(), 7u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(items[i].id, browser_item_id(kManagedBrowsers[i].name));
        EXPECT_EQ(items[i].state, Applied::Failed);
        EXPECT_FALSE(items[i].detail.empty());
    }
    EXPECT_EQ(items[6], (AppliedItem{"browser.policies", Applied::Off, "0 browsers"}));
    EXPECT_TRUE(platform->expected_files().empty());
}

TEST_F(ApplyTest, DryRunStillWritesFilesAndMarksTheSummary) {
    auto platform = make_platform(true);
    protect::ProtectionPolicy policy;
    policy.browsers.disable_browser_dns = true;
    auto items = browser_items(apply(*platform, policy));
    EXPECT_EQ(items, (std::vector<AppliedItem>{{"browser.policies", Applied::On, "6 browsers (dry run)"}}));
    EXPECT_TRUE(fs::exists(policy_file("com.vivaldi.Vivaldi")));
}

class HardeningTest : public ApplyTest {
protected:
    void SetUp() override {
        ApplyTest::SetUp();
        for (const auto& file : {m_paths.davidudu_exe, m_paths.daemon_plist}) {
            fs::create_directories(file.parent_path());
            std::ofstream(file) << "x";
        }
        fs::create_directories(m_paths.duvire_app / "Contents");
    }
    std::vector<std::string> ids(const std::vector<AppliedItem>& report) {
        std::vector<std::string> out;
        for (const auto& item : report)
            out.push_back(item.id);
        return out;
    }
};

TEST_F(HardeningTest, LockingWithoutTheAgentPlistFlagsTheOtherThree) {
    auto platform = make_platform();
    ASSERT_TRUE(platform->set_immutable(true).ok());
    EXPECT_EQ(call_lines(calls()), (std::vector<std::string>{
                                       "chflags schg " + m_paths.davidudu_exe.string(),
                                       "chflags schg " + m_paths.daemon_plist.string(),
                                       "chflags -R schg " + m_paths.duvire_app.string(),
                                   }));
    EXPECT_EQ(platform->locked(),
              (std::vector<fs::path>{m_paths.davidudu_exe, m_paths.daemon_plist, m_paths.duvire_app}));
}

TEST_F(HardeningTest, ApplyOrderWithEveryItem) {
    set_state(R"({"services": [{"name": "Wi-Fi", "dns": ["192.168.1.1"]}]})");
    install("Google Chrome.app");
    install("Safari.app");
    install("Opera.app");
    auto platform = make_platform();
    protect::ProtectionPolicy policy; // every hardening flag is on by default
    policy.dns.enabled = true;
    policy.browsers = flags(true, true, true);
    policy.apps.hold_new = true;
    auto report = apply(*platform, policy);
    EXPECT_EQ(ids(report),
              (std::vector<std::string>{"dns.system_settings", "dns.block_other_resolvers", "dns.block_encrypted",
                                        "browser.google_chrome", "browser.policies", "browser.safari",
                                        "browser.unmanaged", "hardening.block_uninstall", "hardening.no_safe_boot",
                                        "hardening.admin_settings", "hardening.no_debugging", "apps"}));
    EXPECT_EQ(report[7], (AppliedItem{"hardening.block_uninstall", Applied::On,
                                      "davidudu, launchd jobs and the app are immutable (schg)"}));
    EXPECT_EQ(report[8], (AppliedItem{"hardening.no_safe_boot", Applied::Unsupported,
                                      "macOS cannot refuse Safe Mode; a safe boot is detected and reported"}));
    EXPECT_EQ(report[9],
              (AppliedItem{"hardening.admin_settings", Applied::Unsupported,
                           "users, date & time and VPN settings stay with the administrator until Lockdown"}));
    EXPECT_EQ(report[10], (AppliedItem{"hardening.no_debugging", Applied::Unsupported,
                                       "debugging tools are an administrator's (Lockdown removes admin)"}));
    EXPECT_EQ(report[11], (AppliedItem{"apps", Applied::Unsupported,
                                       "on desktop the Duvire app enforces app rules (it covers a blocked app)"}));
    // The daemon plist exists, so its expected text is the installer's; the agent plist does not.
    EXPECT_EQ(platform->expected_files().at(m_paths.daemon_plist),
              davidudu::daemon_plist(m_paths.davidudu_exe, m_paths.log_dir));
    EXPECT_FALSE(platform->expected_files().contains(m_paths.agent_plist));
}

TEST_F(HardeningTest, AdminSettingsOnceWithItsStateFromTheLevel) {
    protect::ProtectionPolicy policy;
    policy.hardening = {};
    policy.hardening.block_uninstall = false;
    policy.hardening.no_safe_boot = false;
    policy.hardening.no_debugging = false;
    for (auto level :
         {protect::ProtectionLevel::Standard, protect::ProtectionLevel::Strict, protect::ProtectionLevel::Lockdown}) {
        policy.level = level;
        auto report = apply(*make_platform(), policy);
        size_t count = 0;
        for (const auto& item : report) {
            if (item.id != "hardening.admin_settings")
                continue;
            ++count;
            if (level == protect::ProtectionLevel::Lockdown)
                EXPECT_EQ(item, (AppliedItem{"hardening.admin_settings", Applied::On,
                                             "the person is not an administrator (Lockdown)"}));
            else
                EXPECT_EQ(item.state, Applied::Unsupported);
        }
        EXPECT_EQ(count, 1u);
    }
    // Any one of the three flags is enough; none of them gives no item.
    policy.hardening.no_add_user = policy.hardening.no_config_vpn = false;
    const auto one_flag = ids(apply(*make_platform(), policy));
    EXPECT_EQ(std::count(one_flag.begin(), one_flag.end(), "hardening.admin_settings"), 1);
    policy.hardening.no_config_date_time = false;
    for (const auto& id : ids(apply(*make_platform(), policy)))
        EXPECT_NE(id, "hardening.admin_settings");
}

TEST_F(HardeningTest, LockFailureIsReportedAndUnlockingIsSilent) {
    set_faults(R"([{"tool": "chflags", "args": ["schg"], "output": "Operation not permitted"}])");
    auto platform = make_platform();
    protect::ProtectionPolicy policy;
    auto report = apply(*platform, policy);
    auto item = std::find_if(report.begin(), report.end(),
                             [](const AppliedItem& i) { return i.id == "hardening.block_uninstall"; });
    ASSERT_NE(item, report.end());
    EXPECT_EQ(item->state, Applied::Failed);
    const std::string one = "/usr/bin/chflags exited exit status: 1: Operation not permitted";
    EXPECT_EQ(item->detail, one + "; " + one + "; " + one);
    EXPECT_EQ(platform->locked().size(), 3u);

    policy.hardening.block_uninstall = false;
    clear_calls();
    report = apply(*platform, policy);
    item = std::find_if(report.begin(), report.end(),
                        [](const AppliedItem& i) { return i.id == "hardening.block_uninstall"; });
    EXPECT_EQ(*item, (AppliedItem{"hardening.block_uninstall", Applied::Off, ""}));
    EXPECT_TRUE(platform->locked().empty());
    size_t unlocks = 0;
    for (const auto& line : call_lines(calls()))
        unlocks += line.starts_with("chflags ") && line.find(" noschg ") != std::string::npos;
    EXPECT_EQ(unlocks, 3u);
}

} // namespace
} // namespace omba::platform::testing
