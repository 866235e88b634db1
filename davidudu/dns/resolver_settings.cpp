#include "davidudu/dns/resolver_settings.h"

namespace omba::dns {

ResolverSettings ResolverSettings::builtin() {
    ResolverSettings settings;
    SafeSearchTable& safe = settings.safe_search;
    safe.pattern_base = "google";
    safe.pattern_target = "forcesafesearch.google.com";
    safe.engine = {{"bing.com", "www.bing.com"}, "strict.bing.com"};
    safe.video = {{"youtube.com", "www.youtube.com", "m.youtube.com", "youtubei.googleapis.com",
                   "youtube.googleapis.com", "www.youtube-nocookie.com"},
                  "restrict.youtube.com"};
    safe.privacy_engine = {
        {"duckduckgo.com", "www.duckduckgo.com", "start.duckduckgo.com", "html.duckduckgo.com", "lite.duckduckgo.com"},
        "safe.duckduckgo.com"};

    BypassNames& bypass = settings.bypass;
    bypass.canary = "use-application-dns.net";
    bypass.private_relay = {"mask.icloud.com", "mask-h2.icloud.com", "mask-api.icloud.com"};
    bypass.encrypted_dns = {
        "dns.google",
        "dns.google.com",
        "dns64.dns.google",
        "cloudflare-dns.com",
        "one.one.one.one",
        "1dot1dot1dot1.cloudflare-dns.com",
        "security.cloudflare-dns.com",
        "family.cloudflare-dns.com",
        "mozilla.cloudflare-dns.com",
        "chrome.cloudflare-dns.com",
        "dns.quad9.net",
        "dns9.quad9.net",
        "dns10.quad9.net",
        "dns11.quad9.net",
        "dns12.quad9.net",
        "doh.opendns.com",
        "dns.opendns.com",
        "doh.familyshield.opendns.com",
        "doh.umbrella.com",
        "doh.cleanbrowsing.org",
        "family-filter-dns.cleanbrowsing.org",
        "adult-filter-dns.cleanbrowsing.org",
        "security-filter-dns.cleanbrowsing.org",
        "dns.adguard.com",
        "dns.adguard-dns.com",
        "family.adguard-dns.com",
        "unfiltered.adguard-dns.com",
        "dns-family.adguard.com",
        "dns-unfiltered.adguard.com",
        "dns.nextdns.io",
        "firefox.dns.nextdns.io",
        "doh.mullvad.net",
        "adblock.doh.mullvad.net",
        "dns.mullvad.net",
        "doh.libredns.gr",
        "dns.controld.com",
        "freedns.controld.com",
        "doh.dns.sb",
        "dns.twnic.tw",
        "doh.applied-privacy.net",
        "dns.digitale-gesellschaft.ch",
        "dns.switch.ch",
    };

    ForwardSettings& forward = settings.forward;
    forward.fallback_plain = {*SocketAddress::parse("1.1.1.1:53"), *SocketAddress::parse("8.8.8.8:53"),
                              *SocketAddress::parse("[2606:4700:4700::1111]:53")};
    forward.fallback_doh = {"https://1.1.1.1/dns-query", "https://8.8.8.8/dns-query"};
    return settings;
}

} // namespace omba::dns
