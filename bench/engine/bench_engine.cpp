// Prints engine and ledger figures:
//   bench_engine [--quick]
// --quick uses a tenth of the sizes (for a smoke run).

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "bench/common/help.h"
#include "bench/common/side_by_side.h"
#include "engine/engine.h"
#include "engine/serialization.h"
#include "engine/test_judges.h"

namespace {

using namespace omba::engine;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Bytes handed out by malloc right now (small blocks and mapped ones).
size_t allocated_bytes() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

Pact bench_pact() {
    Pact pact;
    pact.intention = "Finish the quarterly report";
    pact.strictness = Strictness::Firm;
    auto add = [&](std::string id, Disposition d, std::vector<std::string> cats, std::vector<std::string> urls) {
        PactRule rule;
        rule.id = std::move(id);
        rule.disposition = d;
        if (!cats.empty())
            rule.matcher.categories = std::move(cats);
        if (!urls.empty())
            rule.matcher.url_contains = std::move(urls);
        pact.rules.push_back(std::move(rule));
    };
    add("r0", Disposition::Deny, {"social", "adult"}, {});
    add("r1", Disposition::Allow, {"work"}, {});
    add("r2", Disposition::Deny, {}, {"reddit", "tiktok", "instagram"});
    add("r3", Disposition::Review, {"video"}, {});
    add("r4", Disposition::Allow, {}, {"docs.example", "mail.example"});
    return pact;
}

RawSignalLike signal_at(int64_t at, const char* app, const char* category, const char* url) {
    RawSignalLike raw;
    raw.timestamp = at;
    raw.type = "focus_change";
    raw.app = app;
    raw.category = category;
    raw.url = url;
    raw.title = "Quarterly report - Draft 3";
    return raw;
}

template <class J>
void run_steps(const char* name, Engine<J>& engine, size_t count, const std::vector<RawSignalLike>& signals) {
    Clock::time_point start = Clock::now();
    size_t events = 0;
    for (size_t i = 0; i < count; ++i) {
        RawSignalLike raw = signals[i % signals.size()];
        raw.timestamp = static_cast<int64_t>(1700000000000 + i * 1500);
        omba::Result<EngineEvent> event = engine.process_signal(raw);
        events += event.ok();
    }
    const double elapsed = seconds_since(start);
    std::printf("%-44s %9zu steps %8.3f s %10.0f steps/s %7.2f us/step (%zu ledger entries)\n", name, events, elapsed,
                count / elapsed, elapsed * 1e6 / count, engine.ledger().size());
}

void bench_steps(size_t count) {
    // Rule-decided: every screen is allowed or denied by the pact.
    const std::vector<RawSignalLike> rule_signals = {
        signal_at(0, "Numbers", "work", "https://docs.example/report"),
        signal_at(0, "Numbers", "work", "https://docs.example/report?tab=2"),
        signal_at(0, "Safari", "social", "https://social.example/feed"),
        signal_at(0, "Mail", "email", "https://mail.example/inbox"),
    };
    auto instant = std::make_shared<testing::FixedJudge>(
        Judgment{"Back to the report.", "video during work hours", JudgeAction::Nudge}, "bench:instant", true);
    EngineConfig config{bench_pact(), std::nullopt, std::nullopt};
    Engine<testing::FixedJudge> rules(config, instant);
    run_steps("engine step, rule-decided", rules, count, rule_signals);

    // Judged: no rule decides (or a review rule does), the instant judge answers.
    const std::vector<RawSignalLike> judged_signals = {
        signal_at(0, "Player", "video", "https://tube.example/watch?v=1"),
        signal_at(0, "Preview", "news", "https://news.example/today"),
    };
    struct InstantJudge {
        JudgeCapabilities capabilities() const { return {"bench:instant", true, true}; }
        JudgeAnswer judge(const JudgeRequest&) { return Judgment{"Back to the report.", "", JudgeAction::Nudge}; }
    };
    Engine<InstantJudge> judged(config, std::make_shared<InstantJudge>());
    judged.set_a11y_summary("Quarterly report: revenue grew 4 % over the last quarter");
    run_steps("engine step, judged (instant judge)", judged, count, judged_signals);
}

/// A ledger of `count` entries like the engine writes: a verdict for every
/// step and an episode every fourth.
Ledger build_ledger(size_t count) {
    Ledger ledger;
    Verdict verdict;
    verdict.action = JudgeAction::Cover;
    verdict.reason = "Blocked by Pact rule: social media during work hours";
    verdict.signals_used = {"pact:r0", "pact:r2"};
    Episode episode;
    episode.app = "Safari";
    episode.title = "Feed - Social";
    for (size_t i = 0; ledger.size() < count; ++i) {
        verdict.verdict_id = "v-" + std::to_string(i);
        verdict.timestamp = static_cast<int64_t>(1700000000000 + i * 1500);
        if (i % 4 == 3) {
            episode.episode_id = "ep-" + std::to_string(i / 4);
            episode.start_time = verdict.timestamp - 4500;
            episode.end_time = verdict.timestamp;
            episode.duration_ms = 4500;
            episode.verdict = verdict;
            ledger.append(EpisodePayload{serialization::serialize_episode(episode)});
            continue;
        }
        ledger.append(VerdictPayload{serialization::serialize_verdict(verdict), "ep-" + std::to_string(i / 4), 2});
    }
    return ledger;
}

/// The export as one JSON object per entry record, as written before the
/// ledger kept its canonical texts.
std::string export_records(const std::vector<LedgerEntry>& entries) {
    std::string out;
    out.reserve(entries.size() * 384);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i != 0)
            out += '\n';
        omba::json::write(out, entries[i]);
    }
    return out;
}

/// The kept form against the entry records the ledger held before (one
/// `LedgerEntry` with its value tree per entry): memory, and verification
/// and export timed in turns by the shared side-by-side helper.
void bench_ledger(size_t count, int blocks) {
    size_t before = allocated_bytes();
    Clock::time_point start = Clock::now();
    Ledger ledger = build_ledger(count);
    const double append_s = seconds_since(start);
    const size_t kept_bytes = allocated_bytes() - before;

    before = allocated_bytes();
    const std::vector<LedgerEntry> records = ledger.entries();
    const size_t record_bytes = allocated_bytes() - before;

    const double n = static_cast<double>(count);
    const bool valid = ledger::verify_chain(ledger).valid && ledger::verify_chain(records).valid;
    const std::string exported = ledger.export_jsonl();
    const bool same = exported == export_records(records);
    std::printf("ledger %zu entries: append %.2f us/entry%s%s\n", count, append_s * 1e6 / n,
                valid ? "" : ", CHAIN INVALID", same ? "" : ", EXPORTS DIFFER");
    std::printf("ledger %zu entries memory: kept %.0f B/entry | records %.0f B/entry | ratio %.2fx smaller\n", count,
                kept_bytes / n, record_bytes / n, double(record_bytes) / double(kept_bytes));
    const std::string label = "ledger " + std::to_string(count) + " entries ";
    omba::bench::compare({.what = label + "verify_chain", .unit = "entries", .units_per_call = n, .blocks = blocks},
                         {"kept", [&] { omba::bench::keep(ledger::verify_chain(ledger).valid); }},
                         {"records", [&] { omba::bench::keep(ledger::verify_chain(records).valid); }});
    omba::bench::compare(
        {.what = label + "export_jsonl", .unit = "MB", .units_per_call = exported.size() / 1e6, .blocks = blocks},
        {"kept", [&] { omba::bench::keep(ledger.export_jsonl()); }},
        {"records", [&] { omba::bench::keep(export_records(records)); }});
}

/// The floor under every append and every verified entry: one SHA-256 of a
/// hashed text of the usual size.
void bench_hash_floor(const Ledger& sample) {
    std::string text = "123456 " + sample.entries().back().prev_hash + " ";
    ledger::append_canonical_payload(text, sample.entries().back().payload);
    const size_t rounds = 200000;
    Clock::time_point start = Clock::now();
    uint8_t sink = 0;
    for (size_t i = 0; i < rounds; ++i) {
        text[0] = static_cast<char>('1' + (i & 7));
        sink ^= omba::crypto::sha256(text)[0];
    }
    const double elapsed = seconds_since(start);
    std::printf("sha256 of one hashed text (%zu bytes): %.2f us (%.0f MB/s) [%u]\n", text.size(),
                elapsed * 1e6 / rounds, text.size() * rounds / elapsed / 1e6, sink);
}

} // namespace

int main(int argc, char** argv) {
    if (omba::bench::answered_help(argc, argv, "Engine steps and ledger verification."))
        return 0;
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const size_t scale = quick ? 10 : 1;
    bench_hash_floor(build_ledger(4));
    bench_steps(100000 / scale);
    omba::bench::pin_to_one_core();
    bench_ledger(100000 / scale, quick ? 3 : 7);
    bench_ledger(1000000 / scale, 3);
    return 0;
}
