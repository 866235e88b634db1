// Redaction in MB/s over about 1 MiB of text: realistic screen and typed text
// in several scripts with a few secrets in it, and inputs shaped to make a
// backtracking matcher retry (long "a-a-a-" runs, digit runs, an "@" at the
// end of a long local part, and so on). For each input the anchored search
// and the first form (a search of the whole text) run in turns in this one
// process, and both rates and their ratio are printed:
//   bench_redaction [--quick] [NAME]   (NAME: only the inputs whose name starts so)

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/common/help.h"
#include "bench/common/side_by_side.h"
#include "engine/redaction.h"
#include "engine/redaction_reference.h"

namespace {

constexpr size_t kMiB = 1 << 20;

std::string repeat_to_mib(std::initializer_list<const char*> pieces) {
    std::string text;
    while (text.size() < kMiB) {
        for (const char* piece : pieces)
            text += piece;
    }
    return text;
}

std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct Input {
    const char* name;
    std::string text;
};

std::vector<Input> inputs() {
    std::vector<Input> v;
    v.push_back({"mixed", repeat_to_mib({
                              "Inbox (3) - Mail - Mozilla Firefox\n",
                              "Hi Anna, the meeting moved to 3pm; call me on +44 20 7946 0958 if needed.\n",
                              "Stra\u00dfe \u00c4PFEL caf\u00e9 \u2014 \u041c\u043e\u0441\u043a\u0432\u0430 "
                              "\u65e5\u672c\u8a9e \u0627\u0644\u0639\u0631\u0628\u064a\u0629 \U0001f600\n",
                              "password: hunter2 and the rest of the sentence\n",
                              "curl -H 'Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.sig' https://api.test\n",
                              "order 4111 1111 1111 1111 shipped to jo.doe+news@example.org today\n",
                              "id 123e4567-e89b-12d3-a456-426614174000 and sk_live_0123456789abcdefghijABCDEFGHIJ\n",
                              "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.\n",
                          })});
    v.push_back({"a-a-a-", repeat("a-", kMiB / 2)});
    v.push_back({"a- x16, dashes, space", repeat("a-", 16) + std::string(kMiB, '-') + " "});
    v.push_back({"digits", std::string(kMiB, '7')});
    v.push_back({"digit-space", repeat("1 ", kMiB / 2)});
    v.push_back({"local-part-then-@", repeat("a-", kMiB / 2 - 1) + "a@."});
    v.push_back({"a@a@", repeat("a@", kMiB / 2)});
    v.push_back({"keywords", repeat("password ", kMiB / 9)});
    v.push_back({"bearer-dashes", "Bearer " + std::string(kMiB, '-')});
    v.push_back({"separator-spaces", "password:" + std::string(kMiB, ' ')});
    v.push_back({"dotted-domain", "a@" + repeat("a.", kMiB / 2)});
    return v;
}

/// Both forms on one input, timed in turns by the shared side-by-side helper.
void compare(const Input& input, bool jit, int blocks) {
    const omba::redaction::MatchOptions options{10'000'000, jit};
    const omba::redaction::Redactor redactor(options);
    const bool same = redactor.redact(input.text) == omba::redaction::reference::redact(input.text, options);
    omba::bench::compare(
        {.what = std::string(input.name) + (jit ? " (jit)" : " (interpreter)") + (same ? "" : " OUTPUTS DIFFER"),
         .unit = "MB",
         .units_per_call = input.text.size() / 1e6,
         .blocks = blocks},
        {"anchored", [&] { omba::bench::keep(redactor.redact(input.text)); }},
        {"whole-text", [&] { omba::bench::keep(omba::redaction::reference::redact(input.text, options)); }});
}

} // namespace

int main(int argc, char** argv) {
    if (omba::bench::answered_help(argc, argv, "Redaction of sensitive text."))
        return 0;
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::string_view only = argc > 1 + quick ? argv[1 + quick] : "";
    omba::bench::pin_to_one_core();
    for (const Input& input : inputs()) {
        if (!std::string_view(input.name).starts_with(only))
            continue;
        compare(input, true, quick ? 3 : 9);
        // The interpreter (the browser build's matcher) searching the whole
        // text takes seconds per adversarial megabyte: two inputs suffice.
        if (input.name == std::string_view("mixed") || input.name == std::string_view("a- x16, dashes, space"))
            compare(input, false, 3);
    }
    return 0;
}
