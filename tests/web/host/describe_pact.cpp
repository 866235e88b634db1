// Prints the engine's read-back of a pact in words, for the interface's
// suites to compare with what the page shows: a plain pact as JSON on
// standard input, the compiled pact's description on standard output
// exactly as the engine writes it (no line break added).

#include "base/json/json.h"
#include "engine/pact.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

using namespace omba;

namespace {

constexpr std::string_view kUsage =
    "usage: omba_describe_pact < plain-pact.json\n"
    "Reads a plain pact ({mode, intention, strictness, commitment_strength, clauses}) on standard input,\n"
    "compiles it and prints the engine's description of it.\n";

int fail(std::string_view what, std::string_view why) {
    std::fprintf(stderr, "omba: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(why.size()),
                 why.data());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(kUsage.data(), stdout);
        return 0;
    }
    if (argc != 1) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    Result<json::Value> parsed = json::parse(input);
    if (!parsed)
        return fail("the plain pact is not JSON", parsed.error().message);
    json::Object payload;
    payload.set("pact", std::move(parsed).value());
    Result<engine::PlainPact> plain = engine::PlainPact::from_command(json::Value(std::move(payload)), "pact", "describe_pact");
    if (!plain)
        return fail("the plain pact does not read", plain.error().message);
    Result<engine::Pact> pact = engine::pact::compile_pact(*plain).into_result();
    if (!pact)
        return fail("the pact does not compile", pact.error().message);
    const std::string text = engine::pact::describe_pact(*pact);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
