// An independent check of the hash chain: Python's hashlib and json recompute
// every hash of an exported ledger from the hash rule and must find the same
// problems as ledger::verify_chain.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/tests/scripted_run.h"

namespace omba::engine {
namespace {

std::string our_findings(std::string_view jsonl) {
    static constexpr const char* names[] = {"SeqOutOfOrder", "PrevHashMismatch", "HashMismatch"};
    std::vector<LedgerEntry> entries = must(ledger::read_jsonl(jsonl));
    ChainVerification result = ledger::verify_chain(entries);
    std::string out;
    for (const ChainProblem& p : result.problems)
        out += fmt::format("{} {} {}\n", p.index, p.seq, names[static_cast<int>(p.kind)]);
    out += fmt::format("entries {}\n", entries.size());
    return out;
}

std::string python_findings(const std::string& jsonl, const std::string& name) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / fmt::format("omba_ledger_{}_{}.jsonl", getpid(), name);
    {
        std::ofstream out(file, std::ios::binary);
        out << jsonl;
    }
    const std::string command = "/usr/bin/python3 " OMBA_SOURCE_DIR "/engine/tests/ledger_oracle.py " + file.string();
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        output += fmt::format("exit {}", pclose(pipe));
    }
    std::filesystem::remove(file);
    return output;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        out += (i ? "\n" : "") + lines[i];
    return out;
}

/// Changes the first character after `marker` in line `index`.
std::string changed_after(const std::string& jsonl, size_t index, std::string_view marker) {
    std::vector<std::string> lines = lines_of(jsonl);
    std::string& line = lines.at(index);
    size_t at = line.find(marker);
    EXPECT_NE(at, std::string::npos) << line;
    char& c = line[at + marker.size()];
    c = c == 'a' ? 'b' : 'a';
    return joined(lines);
}

TEST(LedgerOracleTest, PythonRecomputesTheSameChain) {
    Engine<testing::ScriptedJudge> engine = test::run_script(424242, 4000);
    const std::string jsonl = engine.ledger().export_jsonl();
    ASSERT_GT(engine.ledger().size(), 4000u);
    std::vector<std::string> lines = lines_of(jsonl);
    // The tampered payload is a verdict's reason, somewhere in the middle.
    size_t reason_line = lines.size() / 2;
    while (lines[reason_line].find(R"("reason":")") == std::string::npos)
        ++reason_line;

    const struct {
        const char* desc;
        std::string text;
        std::string expected;
    } cases[] = {
        {"untouched", jsonl, fmt::format("entries {}\n", lines.size())},
        {"one payload character changed", changed_after(jsonl, reason_line, R"("reason":")"),
         fmt::format("{0} {0} HashMismatch\nentries {1}\n", reason_line, lines.size())},
        {"one hash changed", changed_after(jsonl, 100, R"("hash":")"),
         fmt::format("100 100 HashMismatch\n101 101 PrevHashMismatch\nentries {}\n", lines.size())},
        {"first line removed", jsonl.substr(jsonl.find('\n') + 1),
         fmt::format("0 1 SeqOutOfOrder\n0 1 PrevHashMismatch\nentries {}\n", lines.size() - 1)},
    };
    for (const auto& c : cases) {
        const std::string ours = our_findings(c.text);
        EXPECT_EQ(ours, c.expected) << c.desc;
        EXPECT_EQ(python_findings(c.text, std::to_string(&c - cases)), ours + "exit 0") << c.desc;
    }
}

TEST(LedgerOracleTest, EmptyLedger) {
    EXPECT_EQ(python_findings("", "empty"), "entries 0\nexit 0");
    EXPECT_EQ(our_findings(""), "entries 0\n");
}

} // namespace
} // namespace omba::engine
