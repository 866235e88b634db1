#include "app/shell/app_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#ifndef OMBA_HOUSEHOLD_ORIGIN
#error "OMBA_HOUSEHOLD_ORIGIN names the household backend's origin (a build setting)"
#endif

namespace omba::shell {
namespace {

constexpr std::string_view kOperations[] = {
    "event:listen",          "event:unlisten",      "window:inner_size",   "window:is_decorated",
    "window:is_focused",     "window:is_fullscreen", "window:is_maximized", "window:is_minimized",
    "window:is_resizable",   "window:is_visible",   "window:min_inner_size", "window:scale_factor",
    "window:theme",          "window:title",
};

bool parse_number(std::string_view text, std::uint64_t& out) {
    if (text.empty() || (text.size() > 1 && text.front() == '0'))
        return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

ResolvedCapability resolve_capability() {
    ResolvedCapability capability;
    for (const std::string& operation : granted_operations())
        capability.allowed.push_back(AllowedOperation{operation, {"main"}, InvokeContext::Local});
    std::sort(capability.allowed.begin(), capability.allowed.end(),
              [](const AllowedOperation& a, const AllowedOperation& b) { return a.operation < b.operation; });
    return capability;
}

} // namespace

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    SemanticVersion version;
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    std::string_view rest = text;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = i < 2 ? rest.find('.') : rest.size();
        if (dot == std::string_view::npos || !parse_number(rest.substr(0, dot), *parts[i]))
            return Error(fmt::format("not a semantic version: \"{}\"", text));
        rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
    }
    return version;
}

std::string SemanticVersion::to_text() const {
    return fmt::format("{}.{}.{}", major, minor, patch);
}

const AllowedOperation* ResolvedCapability::find(std::string_view operation) const {
    auto it = std::lower_bound(allowed.begin(), allowed.end(), operation,
                               [](const AllowedOperation& entry, std::string_view name) { return entry.operation < name; });
    return it != allowed.end() && it->operation == operation ? &*it : nullptr;
}

Status ResolvedCapability::check(std::string_view operation, std::string_view window, InvokeContext context) const {
    const AllowedOperation* entry = find(operation);
    if (entry != nullptr && entry->context == context &&
        std::any_of(entry->windows.begin(), entry->windows.end(),
                    [&](const std::string& pattern) { return window_pattern_matches(pattern, window); }))
        return ok();
    return Error(fmt::format("{} not allowed on window \"{}\"", operation, window));
}

std::vector<std::string> granted_operations() {
    return std::vector<std::string>(std::begin(kOperations), std::end(kOperations));
}

bool window_pattern_matches(std::string_view pattern, std::string_view label) {
    // Iterative glob with one remembered star: linear in practice, and a
    // pattern of many stars cannot make it run away.
    std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

Result<std::string> page_policy(std::string_view household_origin) {
    constexpr std::string_view scheme = "https://";
    const auto refuse = [&] {
        return Error(fmt::format("the household backend origin must be https://host[:port], not \"{}\"",
                                 household_origin));
    };
    if (!household_origin.starts_with(scheme))
        return refuse();
    const std::string_view authority = household_origin.substr(scheme.size());
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty() || host.front() == '.' || host.front() == '-' || !std::all_of(host.begin(), host.end(), is_host_char))
        return refuse();
    if (colon != std::string_view::npos) {
        std::uint64_t port = 0;
        if (!parse_number(authority.substr(colon + 1), port) || port == 0 || port > 65535)
            return refuse();
    }
    return fmt::format("default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
                       "img-src 'self' data:; connect-src 'self' {} wss://{}",
                       household_origin, authority);
}

std::string_view built_household_origin() {
    return OMBA_HOUSEHOLD_ORIGIN;
}

AssetStore make_asset_store(const EmbeddedFrontEnd& front_end) {
    std::vector<CspHash> scripts;
    for (std::string_view source : front_end.script_hashes)
        scripts.push_back(CspHash{HashKind::Script, std::string(source)});
    std::map<std::string, std::vector<CspHash>, std::less<>> pages;
    for (const PageHashes& page : front_end.page_hashes) {
        std::vector<CspHash>& list = pages[std::string(page.page)];
        for (std::string_view source : page.sources)
            list.push_back(CspHash{HashKind::Script, std::string(source)});
    }
    return AssetStore(front_end.entries, std::move(scripts), std::move(pages));
}

Result<AppContext> build_app_context(const EmbeddedFrontEnd& front_end, std::string_view household_origin) {
    AppContext context;
    context.config.windows.push_back(WindowSettings{});
    context.config.content_security_policy = OMBA_TRY(page_policy(household_origin));
    context.config.icons = {"icons/32x32.png",  "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.icns", "icons/icon.ico",    "icons/icon.png"};
    context.assets = make_asset_store(front_end);
    if (front_end.icon_rgba.size() != std::size_t{front_end.icon_width} * front_end.icon_height * 4)
        return Error("the default window icon's pixels do not match its size");
    context.default_window_icon =
        RgbaImage{front_end.icon_width, front_end.icon_height, std::string(front_end.icon_rgba)};
    context.package = PackageInfo{
        "Omba Duvire",
        OMBA_TRY(SemanticVersion::parse(context.config.version)),
        "",
        "The Duvire's desktop shell: it opens the Duvire's core library, builds the device from the platform layer "
        "of the running system and exposes the user-interface commands.",
        "omba-app",
    };
    context.capability = resolve_capability();
    return context;
}

} // namespace omba::shell
