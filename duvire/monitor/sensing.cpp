// The sensing half of a monitor pass: enforcer and tamper events, the quiet
// time after an intervention, permissions, focus, the site decision, the
// screen text and its seen-lines test, screenshots, typed text and the blind
// test.

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "base/json/json.h"
#include "base/text/chars.h"
#include "base/text/white_space.h"
#include "duvire/monitor/monitor_text.h"
#include "duvire/monitor/pass_internal.h"
#include "duvire/sites/site_decision.h"
#include "engine/redaction.h"

namespace omba::monitor {

namespace {

constexpr uint64_t kMaxTextChars = 6000;
constexpr uint32_t kMaxTextNodes = 400;
constexpr int64_t kPermissionsEveryMs = 5000;
constexpr int64_t kOnDeviceQuietMs = 15'000;
constexpr uint64_t kMaxCooldownSecs = 600;
constexpr uint32_t kTextModelWidth = 768;
constexpr uint32_t kFrameWidth = 2048;
constexpr float kDiffThreshold = 4.0f;

constexpr std::string_view kCountWords[] = {"views", "likes", "comments", "watching", "followers", "subscribers"};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::vector<std::string_view> split_colons(std::string_view line) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t colon = line.find(':', start);
        parts.push_back(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos)
            return parts;
        start = colon + 1;
    }
}

// Digits with an optional leading '+', as a number; none otherwise.
std::optional<int> signed_number(std::string_view part) {
    if (!part.empty() && part.front() == '+')
        part.remove_prefix(1);
    if (part.empty())
        return std::nullopt;
    int value = 0;
    for (char c : part) {
        if (!is_digit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool is_seen(const std::string& line) {
    return is_clock_time(line) || is_count_line(line);
}

} // namespace

size_t KeyedLineHash::operator()(uint64_t fingerprint) const {
    // splitmix64 over the keyed value
    uint64_t z = fingerprint ^ key;
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<size_t>(z ^ (z >> 31));
}

SeenLines new_seen_lines() {
    static thread_local std::mt19937_64 keys(std::random_device{}());
    return SeenLines(0, KeyedLineHash{keys()});
}

bool is_clock_time(std::string_view line) {
    const std::vector<std::string_view> parts = split_colons(line);
    if (parts.size() < 2 || parts.size() > 3)
        return false;
    const std::string_view first = parts[0];
    const size_t digits = first.size() - (first.starts_with('+') ? 1 : 0);
    if (digits < 1 || digits > 2)
        return false;
    const std::optional<int> hours = signed_number(first);
    if (!hours || *hours >= 24)
        return false;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (part.size() != 2 || !(is_digit(part[0]) || part[0] == '+') || !is_digit(part[1]))
            return false;
        const std::optional<int> value = signed_number(part);
        if (!value || *value > 59)
            return false;
    }
    return true;
}

bool is_count_line(std::string_view line) {
    const std::vector<std::string_view> words = text::split_white_space(line);
    if (words.size() != 2)
        return false;
    const std::string_view count = words[0];
    if (count.empty() || !is_digit(count.front()))
        return false;
    for (char c : count)
        if (!is_digit(c) && c != ',' && c != '.' && c != 'K' && c != 'M')
            return false;
    return std::find(std::begin(kCountWords), std::end(kCountWords), words[1]) != std::end(kCountWords);
}

namespace pass {

namespace {

// Values every stage reads from the settings.
void derive_modes(Pass& pass) {
    const config::DuvireConfig& s = pass.settings;
    const bool delivered = !s.seat.has_value() || (s.cloud_policy.has_value() && s.cloud_policy->decider_delivered);
    pass.on_device = s.decider.provider == config::DeciderProvider::Local && delivered;
    const std::string model = s.decider.model_id();
    pass.text_mode = pass.on_device && std::find(std::begin(config::kOnDeviceModels), std::end(config::kOnDeviceModels),
                                                 model) != std::end(config::kOnDeviceModels);
    pass.base_interval_ms = pass.on_device && !s.battery_saver ? 1000 : 2000;
    pass.line_set = !pass.image_only();
}

// 2. Enforcer events; 3. tamper.
void take_events(Context& c, Pass& pass) {
    while (std::optional<platform::EnforcerEvent> event = c.device.enforcer->poll_event()) {
        if (std::holds_alternative<platform::enforcer_event::Dismissed>(*event)) {
            note(c.host, pass.now_ms, "The person dismissed the cover; the screen is back.", true);
        } else if (std::holds_alternative<platform::enforcer_event::LockEnded>(*event)) {
            note(c.host, pass.now_ms, "The lock ended; the screen is back.", true);
        } else {
            const auto& defeated = std::get<platform::enforcer_event::Defeated>(*event);
            c.host.report_tamper({platform::defeated_tamper_event(defeated, pass.now_ms)});
        }
    }
    std::vector<protect::TamperEvent> tamper = c.device.protector->drain_tamper();
    if (!tamper.empty())
        c.host.report_tamper(std::move(tamper));
}

// 4. Overlay check; 5. quiet period. False when the pass ends.
bool overlay_and_quiet(Context& c, Pass& pass) {
    LoopState& st = c.state;
    if (std::optional<protect::Intervention> up = c.device.enforcer->showing()) {
        if (std::holds_alternative<protect::intervention::Cover>(*up)) {
            st.overlay_up = true;
        } else if (const auto* lock = std::get_if<protect::intervention::Lock>(&*up)) {
            if (lock->until_ms > pass.now_ms) {
                st.overlay_up = true;
            } else {
                (void)c.device.enforcer->release();
                note(c.host, pass.now_ms, "The lock ended; the screen is back.", true);
            }
        }
    }
    if (st.overlay_up) {
        st.overlay_up = false;
        const int64_t quiet_ms =
            pass.on_device && judgement_pending(st)
                ? kOnDeviceQuietMs
                : static_cast<int64_t>(std::min<uint64_t>(pass.settings.ladder.cooldown_secs, kMaxCooldownSecs)) * 1000;
        st.quiet_until = pass.now_ms + quiet_ms;
        st.differs.clear();
        st.text_fingerprint.reset();
        st.fresh = true;
        return quiet_ms == 0;
    }
    return pass.now_ms >= st.quiet_until;
}

// 6. Permissions, at most every 5 s.
void read_permissions(Context& c, Pass& pass) {
    LoopState& st = c.state;
    if (pass.now_ms - st.permissions_at >= kPermissionsEveryMs || st.permissions.empty()) {
        st.permissions = c.device.sensor->permissions();
        st.permissions_at = pass.now_ms;
    }
    for (const platform::Permission& row : st.permissions)
        if (row.required && !row.granted)
            pass.missing.push_back(row.label);
}

void reset_worker(const Pass& pass) {
    if (judge::TextWorker* worker = pass.chain->text_worker())
        worker->reset();
}

// 7. Capabilities and focus; 8. protected apps. False when the pass ends.
bool read_focus(Context& c, Pass& pass) {
    LoopState& st = c.state;
    pass.caps = c.device.sensor->caps();
    Result<std::optional<platform::Focus>> focus = c.device.sensor->focus();
    if (!focus.ok())
        c.shared.error(fmt::format("focus: {}", focus.error().message));
    else
        pass.focus = std::move(*focus);
    if (!pass.focus)
        return true;
    const std::vector<std::string>& protected_apps = pass.settings.protection.apps.protected_apps;
    if (pass.focus->app_id &&
        std::find(protected_apps.begin(), protected_apps.end(), *pass.focus->app_id) != protected_apps.end()) {
        st.blind_since.reset();
        st.unanswered_since.reset();
        st.text_fingerprint.reset();
        st.differs.clear();
        st.fresh = true;
        reset_worker(pass);
        return false;
    }
    if (pass.focus->unwatched) {
        st.blind_since.reset();
        pass.focus.reset();
    }
    return true;
}

// 9. The seen-lines set follows the engine instance.
void follow_engine(Context& c, Pass& pass) {
    LoopState& st = c.state;
    std::optional<uint64_t> instance;
    c.host.on_engine([&](DuvireEngine& engine) { instance = engine.id(); });
    auto replace = [&](std::optional<uint64_t> owner) {
        st.seen_lines = new_seen_lines();
        st.text_changed_at.reset();
        st.activity_at.reset();
        st.focus_fingerprint.reset();
        st.seen_lines_engine = owner;
        pass.set_replaced = true;
    };
    if (pass.line_set && instance) {
        if (!(st.seen_lines_engine == instance && pass.focus))
            replace(instance);
    } else if (!pass.focus || st.seen_lines_engine) {
        replace(std::nullopt);
    }
}

// 10. The site decision of the focused address.
bool site_rules_in_force(Context& c, const Pass& pass) {
    const governed::SiteRules& rules = pass.settings.sites;
    if (!rules.enabled)
        return false;
    return !rules.block_domains.empty() || !rules.allow_domains.empty() || c.host.sites().database(rules) != nullptr;
}

void decide_site(Context& c, Pass& pass) {
    LoopState& st = c.state;
    std::optional<domaindb::Decision> decision;
    if (pass.focus && pass.focus->url)
        decision = c.host.sites().decide_url(pass.settings.sites, *pass.focus->url);
    if (!decision) {
        st.site_key.reset();
        return;
    }
    pass.site_label = sites::label(*decision);
    const std::string key =
        fmt::format("{}|{}", json::write_compact(sites::decision_value(*decision)), pass.site_label.value_or(""));
    pass.site_flagged =
        key != st.site_key && (decision->action != domaindb::DomainAction::Allow || (decision->categories.bits() & 2u));
    st.site_key = key;
}

uint64_t count_line_chars(const platform::ScreenRead& read) {
    uint64_t count = 0;
    for (const std::string& line : read.lines)
        count += text::count_chars(line);
    for (const std::string& line : read.offscreen)
        count += text::count_chars(line);
    return count;
}

// 11. The screen text.
void read_text(Context& c, Pass& pass, bool rules_in_force) {
    LoopState& st = c.state;
    const config::DuvireConfig& s = pass.settings;
    if (!pass.focus || !pass.caps.text || !(s.a11y_text || rules_in_force))
        return;
    const uint64_t budget = std::min<uint64_t>(std::max<uint64_t>(s.cadence.text_check_ms, 250) / 3, 400);
    const platform::TextLimits limits{kMaxTextChars, kMaxTextNodes, static_cast<uint32_t>(budget)};
    const int64_t started = c.timing.steady_ms();
    Result<std::optional<platform::ScreenRead>> read = c.device.sensor->text(limits);
    const int64_t took = std::max<int64_t>(c.timing.steady_ms() - started, 0);
    if (!read.ok()) {
        c.shared.error(fmt::format("accessibility text: {}", read.error().message));
        return;
    }
    if (!read->has_value())
        return;
    const platform::ScreenRead& screen = **read;
    const std::optional<uint64_t> fingerprint = text_fingerprint(screen);
    pass.text_changed = !fingerprint || !st.text_fingerprint || *fingerprint != *st.text_fingerprint;
    st.text_fingerprint = fingerprint;
    pass.a11y_chars = count_line_chars(screen);
    {
        auto status = c.shared.status.lock();
        if (!status.poisoned())
            status->a11y = A11yDebug{pass.now_ms,
                                     pass.a11y_chars,
                                     screen.nodes,
                                     screen.images,
                                     screen.walk_ms != 0 ? screen.walk_ms : static_cast<uint64_t>(took),
                                     pass.focus->url.has_value(),
                                     pass.text_changed};
    }
    if (s.a11y_text && !pass.on_device)
        pass.judges_text = sensing_text(screen);
    if (pass.line_set) {
        pass.visible_lines = screen.lines;
        pass.have_lines = !screen.lines.empty();
    }
}

// 14. Focus tracking, then 12. the focus fingerprint.
void track_focus(Context& c, Pass& pass) {
    LoopState& st = c.state;
    if (!st.focus_tracker)
        st.focus_tracker.emplace();
    std::optional<sensing::NativeFocus> native;
    if (pass.focus)
        native = sensing::NativeFocus{pass.focus->app, pass.focus->title, pass.focus->url};
    pass.focus_signal = st.focus_tracker->observe(native, pass.now_ms);
    const bool tracked = pass.focus_signal.has_value();
    if (!pass.line_set) {
        pass.focus_changed = tracked || pass.set_replaced;
        return;
    }
    if (!pass.focus)
        return;
    const std::optional<uint64_t> fingerprint =
        adaptive::fingerprint(fmt::format("{}\n{}", pass.focus->app, pass.focus->url.value_or("")));
    pass.focus_changed =
        tracked || !fingerprint || !st.focus_fingerprint || *fingerprint != *st.focus_fingerprint || pass.set_replaced;
    st.focus_fingerprint = fingerprint;
}

// 13. The seen-lines procedure.
void seen_lines(Context& c, Pass& pass) {
    LoopState& st = c.state;
    if (!pass.line_set)
        return;
    const bool forced = pass.focus_changed || st.fresh || pass.site_flagged;
    if (!pass.have_lines) {
        pass.text_changed = forced || judgement_pending(st);
        if (pass.text_changed)
            st.activity_at = pass.now_ms;
        return;
    }
    SeenLines now = new_seen_lines();
    std::vector<std::string> fresh_lines;
    std::vector<std::string> known_lines;
    for (const std::string& raw : pass.visible_lines) {
        std::string line = text::collapse_white_space(raw);
        if (line.empty() || is_seen(line))
            continue;
        const std::optional<uint64_t> fingerprint = adaptive::fingerprint(line);
        if (!fingerprint) {
            fresh_lines.push_back(std::move(line));
            continue;
        }
        if (!now.insert(*fingerprint).second)
            continue;
        if (st.seen_lines.contains(*fingerprint))
            known_lines.push_back(std::move(line));
        else
            fresh_lines.push_back(std::move(line));
    }
    bool changed = true;
    if (!forced && !judgement_pending(st)) {
        const bool same = now.size() == st.seen_lines.size() &&
                          std::all_of(now.begin(), now.end(), [&](uint64_t fp) { return st.seen_lines.contains(fp); });
        if (same)
            changed = false;
        else if (st.text_changed_at && pass.now_ms - *st.text_changed_at < pass.base_interval_ms)
            changed = false;
    }
    pass.text_changed = changed;
    if (changed) {
        st.seen_lines = std::move(now);
        st.text_changed_at = pass.now_ms;
        st.activity_at = pass.now_ms;
    }
    if (pass.text_mode) {
        std::string joined;
        for (const std::vector<std::string>* list : {&fresh_lines, &known_lines})
            for (const std::string& line : *list) {
                if (!joined.empty())
                    joined += '\n';
                joined += line;
            }
        pass.judges_text = std::move(joined);
    }
}

bool judges_use_screens(const Pass& pass) {
    return pass.on_device || pass.settings.decider.send_screenshot || pass.settings.llm_active() != nullptr;
}

int64_t configured_interval_ms(uint64_t screen_check_secs) {
    return screen_check_secs == 0 ? 1000 : static_cast<int64_t>(std::min<uint64_t>(screen_check_secs, 3600)) * 1000;
}

bool screenshots_due(const LoopState& st, const Pass& pass) {
    const governed::Cadence& cadence = pass.settings.cadence;
    const int64_t since = pass.now_ms - st.last_frames_at;
    if (pass.image_only())
        return since >= std::min<int64_t>(configured_interval_ms(cadence.screen_check_secs), 5000);
    if (!(cadence.screen_check || pass.on_device))
        return false;
    int64_t activity = 5000;
    if (st.activity_at) {
        const int64_t ago = pass.now_ms - *st.activity_at;
        if (ago < 3000)
            activity = pass.base_interval_ms;
        else if (ago < 8000)
            activity = 2 * pass.base_interval_ms;
    }
    return since >= std::min(configured_interval_ms(cadence.screen_check_secs), activity);
}

// The mean of R+G+B over a sample of the frame's pixels, over 3; none for a
// frame too small to have a pixel.
std::optional<double> mean_level(const platform::Frame& frame) {
    const size_t bytes = frame.rgba.size();
    if (bytes <= 3)
        return std::nullopt;
    const size_t step = bytes > 32767 ? bytes >> 14 : 1;
    const size_t pixels = bytes / 4;
    uint64_t sum = 0;
    uint64_t samples = 0;
    for (size_t i = 0; i < pixels; i += step) {
        const uint8_t* p = &frame.rgba[i * 4];
        sum += uint64_t(p[0]) + p[1] + p[2];
        ++samples;
    }
    if (samples == 0)
        return std::nullopt;
    return static_cast<double>(sum) / (3.0 * static_cast<double>(samples));
}

// 15. Screenshots and their change and black tests.
void take_screenshots(Context& c, Pass& pass) {
    LoopState& st = c.state;
    const bool uses = judges_use_screens(pass);
    bool take = false;
    if (pass.caps.frames && uses && pass.focus) {
        const bool changed =
            (pass.text_changed && !pass.image_only()) || pass.focus_changed || st.fresh || pass.site_flagged;
        take = screenshots_due(st, pass) || changed || judgement_pending(st);
    }
    if (!take) {
        pass.frame_state = uses ? "unchanged" : "skipped";
        return;
    }
    pass.frames_due = true;
    st.last_frames_at = pass.now_ms;
    Result<std::vector<platform::Frame>> frames =
        c.device.sensor->frames(pass.text_mode ? kTextModelWidth : kFrameWidth);
    if (!frames.ok()) {
        c.shared.error(fmt::format("screen capture: {}", frames.error().message));
        pass.frame_state = "unavailable";
        pass.frames_missing = true;
        return;
    }
    pass.frames = std::move(*frames);
    pass.frames_missing = pass.frames.empty();
    while (st.differs.size() < pass.frames.size())
        st.differs.emplace_back(kDiffThreshold);
    bool measured = false;
    bool seen = false;
    for (size_t i = 0; i < pass.frames.size(); ++i) {
        const platform::Frame& frame = pass.frames[i];
        if (st.differs[i].changed(frame.width, frame.height, frame.rgba))
            pass.display_changed = true;
        if (std::optional<double> level = mean_level(frame)) {
            measured = true;
            seen = seen || *level > 2.0;
        }
    }
    pass.black = measured && !seen;
    pass.frame_state = pass.display_changed ? "attached" : "unchanged";
    {
        auto status = c.shared.status.lock();
        if (!status.poisoned())
            status->displays = static_cast<uint32_t>(pass.frames.size());
    }
    store_preview(c, pass);
}

// 16. Typed text, redacted before anything keeps it.
void read_typed(Context& c, Pass& pass) {
    if (!pass.settings.capture_keystrokes)
        return;
    std::optional<std::string> typed = c.device.sensor->typed();
    if (typed) {
        const std::string_view trimmed = text::trim(*typed);
        if (!trimmed.empty()) {
            pass.typed = redaction::redact(trimmed);
            pass.typed_chars = text::count_chars(*pass.typed);
        }
        // the raw keys go no further than this frame
        std::fill(typed->begin(), typed->end(), '\0');
    }
    if (pass.line_set && (pass.typed || pass.display_changed))
        c.state.activity_at = pass.now_ms;
}

// 17. The blind test.
void blind_test(Context& c, Pass& pass) {
    LoopState& st = c.state;
    const bool ready = judge_ready(*pass.chain);
    if (!pass.missing.empty()) {
        std::string labels;
        for (const std::string& label : pass.missing)
            labels += (labels.empty() ? "" : ", ") + label;
        pass.blind_reason = fmt::format("Duvire cannot see the screen: {} is not allowed.", labels);
    } else if (pass.on_device && !ready) {
        pass.blind_reason = "On-device model unavailable. Download it again in Settings → Decision model.";
    } else if (pass.on_device && pass.focus && (!pass.caps.frames || pass.frames_missing)) {
        pass.blind_reason = "On-device checks need screen access.";
    } else if (pass.focus && pass.black) {
        pass.blind_reason = "Duvire cannot see the screen: the screenshots are black.";
    }
    if (pass.blind_reason) {
        if (!st.blind_since)
            st.blind_since = pass.now_ms;
    } else {
        st.blind_since.reset();
    }
    auto status = c.shared.status.lock();
    if (status.poisoned())
        return;
    status->sighted = !pass.blind_reason.has_value();
    status->permissions = st.permissions;
    status->judge_ready = ready;
}

} // namespace

bool sense(Context& c, Pass& pass) {
    // 1. The instant and the settings.
    pass.now_ms = std::max<int64_t>(c.timing.now_ms(), 0);
    pass.settings = c.host.config();
    pass.chain = c.host.judge();
    derive_modes(pass);
    take_events(c, pass);
    if (!overlay_and_quiet(c, pass))
        return false;
    read_permissions(c, pass);
    if (!read_focus(c, pass))
        return false;
    follow_engine(c, pass);
    const bool rules_in_force = site_rules_in_force(c, pass);
    decide_site(c, pass);
    read_text(c, pass, rules_in_force);
    track_focus(c, pass);
    seen_lines(c, pass);
    take_screenshots(c, pass);
    read_typed(c, pass);
    blind_test(c, pass);
    return true;
}

} // namespace pass

} // namespace omba::monitor
