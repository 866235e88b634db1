// The engine's readers of outside input: raw signals read from JSON, the
// person's pact in its plain form (or the compiled form), judge answers of any
// bytes, the host's texts, and an exported ledger read back. Beyond "no crash",
// it checks what must hold whatever the input:
// - the engine's own ledger verifies, and its export reads back to entries
//   that verify and write back byte for byte;
// - a ledger read from outside writes back to a text that reads as the same
//   entries and verifies the same way;
// - every timeline text is valid UTF-8 and timeline seqs run on by one;
// - a compiled pact renders back to a plain pact that compiles to itself.
//
// Input: the first byte chooses the mode. 'L': the rest is an exported
// ledger. Otherwise the byte's bits choose the judge and ladder settings, and
// the rest is lines: the pact first, then one operation per line (see
// `Run::line`). Work is bounded: at most kMaxSignals signals and kMaxLines
// lines per input.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "base/text/utf8.h"
#include "engine/engine.h"
#include "engine/ledger.h"
#include "engine/pact.h"
#include "engine/test_judges.h"

namespace {

using namespace omba;
using namespace omba::engine;
using omba::engine::testing::ScriptedJudge;

constexpr size_t kMaxSignals = 64;
constexpr size_t kMaxLines = 256;

using List = std::vector<std::string>;

void check(bool condition) {
    if (!condition)
        std::abort();
}

int64_t later(int64_t at, int64_t by) {
    int64_t out = 0;
    return __builtin_add_overflow(at, by, &out) ? std::numeric_limits<int64_t>::max() : out;
}

/// The compact lines `Ledger::export_jsonl` writes, for entries read back.
std::string export_entries(std::span<const LedgerEntry> entries) {
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i != 0)
            out += '\n';
        json::write(out, entries[i]);
    }
    return out;
}

/// An exported ledger from outside: whatever reads writes back to a text that
/// reads as the same entries, and verification does not depend on the trip.
void fuzz_ledger(std::string_view text) {
    Result<std::vector<LedgerEntry>> read = ledger::read_jsonl(text);
    if (!read.ok())
        return;
    const ChainVerification first = ledger::verify_chain(*read);
    check(first.valid == first.problems.empty());
    const std::string written = export_entries(*read);
    Result<std::vector<LedgerEntry>> again = ledger::read_jsonl(written);
    check(again.ok());
    check(again->size() == read->size());
    const ChainVerification second = ledger::verify_chain(*again);
    check(second.valid == first.valid && second.problems == first.problems);
    check(export_entries(*again) == written);
}

Pact fallback_pact() {
    Pact pact;
    pact.intention = "Write the thesis";
    pact.strictness = Strictness::Firm;
    pact.rules.push_back(PactRule{"r0", Disposition::Deny, PactMatcher{List{"social"}, {}, {}, {}}, "no feeds"});
    pact.rules.push_back(PactRule{"r1", Disposition::Allow, PactMatcher{List{"work"}, {}, {}, {}}, std::nullopt});
    pact.rules.push_back(PactRule{"r2", Disposition::Review, PactMatcher{{}, {}, List{"video"}, {}}, std::nullopt});
    return pact;
}

/// The pact line: the plain form compiled, else the compiled form, else a
/// fixed pact so that the signals are still worth running.
Pact read_pact(std::string_view line) {
    if (Result<PlainPact> plain = json::read_text<PlainPact>(line); plain.ok()) {
        if (PactCompileResult compiled = pact::compile_pact(*plain); compiled.ok()) {
            PactCompileResult again = pact::compile_pact(pact::render_pact(compiled.value()));
            check(again.ok() && json::to_text(*again) == json::to_text(*compiled));
            (void)pact::describe_pact(*compiled);
            return std::move(compiled).value();
        }
    }
    if (Result<Pact> compiled = json::read_text<Pact>(line); compiled.ok()) {
        (void)pact::describe_pact(*compiled);
        return std::move(compiled).value();
    }
    return fallback_pact();
}

EngineConfig config_for(uint8_t flags, Pact pact) {
    static constexpr std::array<int64_t, 4> holds{ladder::kDefaultBaseHoldMs, 0, 1,
                                                  std::numeric_limits<int64_t>::max()};
    EngineConfig config;
    config.pact = std::move(pact);
    if (flags & 0x04)
        config.ladder = LadderSettings{holds[(flags >> 4) & 3], static_cast<Strictness>((flags >> 6) % 3)};
    return config;
}

class Run {
public:
    Run(uint8_t flags, Pact pact)
        : m_judge(std::make_shared<ScriptedJudge>(std::vector<JudgeAnswer>{}, "fuzz", (flags & 0x01) != 0)),
          m_engine(config_for(flags, std::move(pact)), m_judge), m_split((flags & 0x02) != 0) {}

    /// One operation. '{' a raw signal (one step), 'b{' a raw signal whose
    /// judgement stays parked, 'F' the parked judgement finished, 'z' the
    /// parked judgement handed to another engine; 'j' an action digit, the
    /// message, '|' and the note as the judge's next answer, 'e' a judge
    /// error; 't' typed text, 'a' the summary, 'c' change flags; 'n' / 'r' a
    /// note (with release); 's' the screen unchanged; 'o' an override of the
    /// next byte's rung; 'f' a flush; 'p' switches between one call and the
    /// split step.
    void line(std::string_view line) {
        if (line.empty())
            return;
        const char op = line[0];
        std::string_view rest = line.substr(1);
        const int64_t now = later(m_engine.last_signal_ms(), 1000);
        switch (op) {
        case '{':
            signal(line, false);
            break;
        case 'b':
            signal(rest, true);
            break;
        case 'F':
            finish_parked();
            break;
        case 'z':
            stale_parked();
            break;
        case 'j':
            judgment(rest);
            break;
        case 'e':
            m_judge->push(JudgeError{std::string(rest)});
            break;
        case 't':
            m_engine.set_typed(std::string(rest));
            break;
        case 'a':
            m_engine.set_a11y_summary(std::string(rest));
            break;
        case 'c':
            changes(rest);
            break;
        case 'n':
            m_engine.note(now, rest);
            break;
        case 'r':
            m_engine.note_release(now, rest);
            break;
        case 's':
            event(m_engine.static_tick(now));
            break;
        case 'o':
            (void)m_engine.override_rung(rest.empty() ? 0 : static_cast<uint8_t>(rest[0]));
            break;
        case 'f':
            event(m_engine.flush());
            break;
        case 'p':
            m_split = !m_split;
            break;
        default:
            break;
        }
        check_timeline();
    }

    /// Finishes what is parked and checks the ledger and the timeline.
    void end() {
        finish_parked();
        check_timeline();
        const EngineState state = m_engine.state();
        for (const TimelineEntry& entry : state.timeline)
            check(text::is_valid_utf8(entry.text));
        (void)json::to_text(state);

        const Ledger& own = m_engine.ledger();
        check(ledger::verify_chain(own.entries()).valid);
        const std::string exported = own.export_jsonl();
        Result<std::vector<LedgerEntry>> read = ledger::read_jsonl(exported);
        check(read.ok() && read->size() == own.size());
        check(ledger::verify_chain(*read).valid);
        check(export_entries(*read) == exported);
    }

    size_t signals() const { return m_signals; }

private:
    void signal(std::string_view text, bool park) {
        if (m_signals >= kMaxSignals)
            return;
        ++m_signals;
        Result<RawSignalLike> raw = json::read_text<RawSignalLike>(text);
        if (!raw.ok())
            return;
        const size_t ledger_before = m_engine.ledger().size();
        if (!park && !m_split) {
            Result<EngineEvent> done = m_engine.process_signal(*raw);
            if (done.ok())
                event(std::move(done).value());
            else
                check(m_engine.ledger().size() == ledger_before);
            return;
        }
        Result<Step> step = m_engine.begin_signal(*raw);
        if (!step.ok()) {
            check(m_engine.ledger().size() == ledger_before);
            return;
        }
        if (auto* done = std::get_if<EngineEvent>(&*step)) {
            event(std::move(*done));
            return;
        }
        auto& pending = std::get<PendingJudgement>(*step);
        if (park) {
            finish_parked();
            m_parked = std::move(pending);
            return;
        }
        JudgeAnswer answer = m_judge->judge(pending.request);
        event(m_engine.finish_judgement(std::move(pending), std::move(answer)));
    }

    void finish_parked() {
        if (!m_parked)
            return;
        PendingJudgement pending = std::move(*m_parked);
        m_parked.reset();
        JudgeAnswer answer = m_judge->judge(pending.request);
        std::optional<EngineEvent> done = m_engine.finish_judgement(std::move(pending), std::move(answer));
        check(done.has_value());
        event(std::move(done));
    }

    /// The host replaced the engine while the judge ran: the answer is dropped.
    void stale_parked() {
        if (!m_parked)
            return;
        EngineConfig config;
        config.pact = m_engine.pact();
        Engine<ScriptedJudge> other(std::move(config), m_judge);
        PendingJudgement pending = std::move(*m_parked);
        m_parked.reset();
        check(!other.finish_judgement(std::move(pending), JudgeError{"late"}).has_value());
        check(other.ledger().size() == 0 && other.timeline().next_seq() == 0);
    }

    void judgment(std::string_view rest) {
        Judgment answer;
        if (!rest.empty()) {
            answer.action = static_cast<JudgeAction>(static_cast<uint8_t>(rest[0]) % 5);
            rest.remove_prefix(1);
        }
        const size_t bar = rest.find('|');
        answer.message = std::string(rest.substr(0, bar));
        if (bar != std::string_view::npos)
            answer.note = std::string(rest.substr(bar + 1));
        m_judge->push(std::move(answer));
    }

    void changes(std::string_view rest) {
        const uint8_t bits = rest.empty() ? 0 : static_cast<uint8_t>(rest[0]);
        m_engine.set_changes(ChangeFlags{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0});
    }

    void event(const std::optional<EngineEvent>& done) {
        if (!done)
            return;
        if (done->timeline_seq)
            check(*done->timeline_seq < m_engine.timeline().next_seq());
        (void)json::to_text(*done);
    }

    /// The entries written since the last look: valid texts, seqs one apart.
    void check_timeline() {
        FreshTimeline fresh = m_engine.take_fresh_timeline();
        check(fresh.engine_id == m_engine.id());
        for (const TimelineEntry& entry : fresh.entries) {
            check(entry.seq == m_next_seq);
            ++m_next_seq;
            check(text::is_valid_utf8(entry.text));
        }
        check(m_engine.timeline().next_seq() == m_next_seq);
    }

    std::shared_ptr<ScriptedJudge> m_judge; // shared with the engine
    Engine<ScriptedJudge> m_engine;
    bool m_split = false;                     // signals through begin_signal + finish_judgement
    std::optional<PendingJudgement> m_parked; // a judgement the host has not answered yet
    size_t m_signals = 0;                     // signals taken, bounded by kMaxSignals
    uint64_t m_next_seq = 0;                  // the seq the next timeline entry must carry
};

void fuzz_engine(uint8_t flags, std::string_view text) {
    const size_t first_end = text.find('\n');
    const std::string_view pact_line = text.substr(0, first_end);
    text = first_end == std::string_view::npos ? std::string_view() : text.substr(first_end + 1);
    Run run(flags, read_pact(pact_line));
    for (size_t lines = 0; !text.empty() && lines < kMaxLines; ++lines) {
        const size_t end = text.find('\n');
        run.line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    run.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] == 'L')
        fuzz_ledger(text);
    else
        fuzz_engine(data[0], text);
    return 0;
}
