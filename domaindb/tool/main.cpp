// omba-domaindb-build: turns a host list ("host<TAB>categories" lines) into a
// domain database file, optionally signed.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/io/files.h"
#include "base/text/white_space.h"
#include "domaindb/database_builder.h"
#include "domaindb/host_list.h"
#include "domaindb/pinned_key.h"

namespace {

using namespace omba;

constexpr size_t kMaxListBytes = size_t{1} << 30;
constexpr std::string_view kUsage =
    "usage: omba-domaindb-build [--tier TEXT] [--built-at TEXT] [--signing-seed FILE] LIST OUTPUT\n"
    "  LIST holds one \"host<TAB>categories\" entry a line (categories joined by \",\";\n"
    "  \"host/path\" makes a path row); FILE holds the Ed25519 seed as 64 hex digits.\n";

struct Options {
    std::string tier = "custom";
    std::string built_at;
    std::string seed_path;
    std::string list_path;
    std::string output_path;
};

Result<Options> parse_arguments(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&](std::string& out) -> Status {
            if (i + 1 >= argc)
                return Error(fmt::format("{} needs a value", arg));
            out = argv[++i];
            return ok();
        };
        if (arg == "--tier")
            OMBA_TRY(value(options.tier));
        else if (arg == "--built-at")
            OMBA_TRY(value(options.built_at));
        else if (arg == "--signing-seed")
            OMBA_TRY(value(options.seed_path));
        else if (arg.starts_with("--"))
            return Error(fmt::format("unknown option {}", arg));
        else
            positional.emplace_back(arg);
    }
    if (positional.size() != 2)
        return Error("expected a list and an output path");
    options.list_path = positional[0];
    options.output_path = positional[1];
    return options;
}

Result<domaindb::SigningSeed> read_seed(const std::string& path) {
    auto text = io::read_file(path, 4096);
    if (!text.ok())
        return Error(fmt::format("cannot read the signing seed: {}", text.error().message));
    // A seed is 32 bytes in hex, like a public key.
    std::optional<domaindb::PinnedKey> bytes = domaindb::pinned_key_from_hex(text::trim(*text));
    if (!bytes)
        return Error("the signing seed must be 64 hex digits");
    return domaindb::SigningSeed(*bytes);
}

Status run(const Options& options) {
    std::optional<domaindb::SigningSeed> seed;
    if (!options.seed_path.empty())
        seed = OMBA_TRY(read_seed(options.seed_path));
    auto list = io::read_file(options.list_path, kMaxListBytes);
    if (!list.ok())
        return Error(fmt::format("cannot read {}: {}", options.list_path, list.error().message));

    domaindb::DatabaseBuilder builder;
    builder.set_tier(options.tier);
    builder.set_built_at(options.built_at);
    Status read = domaindb::read_host_list(*list, builder);
    if (!read.ok())
        return Error(fmt::format("{}: {}", options.list_path, read.error().message));
    std::vector<uint8_t> bytes = OMBA_TRY(builder.build(seed));
    std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Status written = io::write_atomic(options.output_path, content);
    if (!written.ok())
        return Error(fmt::format("cannot write {}: {}", options.output_path, written.error().message));
    fmt::print("wrote {} (hosts: {}, path rows: {}, bytes: {}, {})\n", options.output_path, builder.host_count(),
               builder.path_row_count(), bytes.size(), seed ? "signed" : "unsigned");
    return ok();
}

} // namespace

int main(int argc, char** argv) {
    auto options = parse_arguments(argc, argv);
    if (!options.ok()) {
        fmt::print(stderr, "omba-domaindb-build: {}\n{}", options.error().message, kUsage);
        return 2;
    }
    Status status = run(*options);
    if (!status.ok()) {
        fmt::print(stderr, "omba-domaindb-build: {}\n", status.error().message);
        return 1;
    }
    return 0;
}
