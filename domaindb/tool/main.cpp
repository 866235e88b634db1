// omba-domaindb: builds domain database files from host lists, shows what a
// file holds and looks hosts and URLs up in it.
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "domaindb/tool/tool.h"

namespace {

using namespace omba;
using domaindb::tool::Arguments;

constexpr std::string_view kProgram = "omba-domaindb";

Result<Arguments> parse_arguments(int argc, char** argv) {
    Arguments out;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&](std::optional<std::string>& field) -> Status {
            if (i + 1 >= argc)
                return Error(fmt::format("{} needs a value", arg));
            field = argv[++i];
            return ok();
        };
        if (arg == "--tier")
            OMBA_TRY(value(out.tier));
        else if (arg == "--built-at")
            OMBA_TRY(value(out.built_at));
        else if (arg == "--signing-seed")
            OMBA_TRY(value(out.signing_seed));
        else if (arg == "--public-key")
            OMBA_TRY(value(out.public_key));
        else if (arg == "--allow-empty")
            out.allow_empty = true;
        else if (arg.starts_with("--"))
            return Error(fmt::format("unknown option {}", arg));
        else if (out.verb.empty())
            out.verb = arg;
        else
            out.positional.emplace_back(arg);
    }
    if (out.verb.empty())
        return Error("no verb given");
    return out;
}

int fail(std::string_view message, int status) {
    fmt::print(stderr, "{}: {}\n", kProgram, domaindb::tool::printable(message));
    return status;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h" || (i == 1 && arg == "help")) {
            fmt::print("{}", domaindb::tool::usage());
            return 0;
        }
    }
    auto arguments = parse_arguments(argc, argv);
    if (!arguments.ok()) {
        fail(arguments.error().message, 2);
        fmt::print(stderr, "{}", domaindb::tool::usage());
        return 2;
    }
    const std::string& verb = arguments->verb;
    Status status = ok();
    if (verb == "build") {
        status = domaindb::tool::run_build(*arguments);
    } else if (verb == "info") {
        status = domaindb::tool::run_info(*arguments);
    } else if (verb == "lookup") {
        Result<bool> answered = domaindb::tool::run_lookup(*arguments);
        if (answered.ok())
            return *answered ? 0 : 1;
        status = answered.error();
    } else {
        return fail(fmt::format("unknown verb `{}` (try --help)", verb), 2);
    }
    if (!status.ok())
        return fail(status.error().message, status.error().is(domaindb::tool::UsageError::Usage) ? 2 : 1);
    return 0;
}
