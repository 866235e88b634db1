// `omba-domaindb build LIST OUT`: a host list to a database file.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/io/files.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "domaindb/database_builder.h"
#include "domaindb/host_list.h"
#include "domaindb/pinned_key.h"
#include "domaindb/tool/tool.h"

namespace omba::domaindb::tool {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxListBytes = size_t{1} << 30;
constexpr std::string_view kDefaultTier = "custom";
// The person's program reads a database that root built: the file is
// public data, not a secret.
constexpr mode_t kOutputMode = 0644;

// The present instant in UTC, as 2024-06-01T12:00:00Z.
std::string utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

Result<SigningSeed> read_seed(const std::string& path) {
    auto text = io::read_file(path, 4096);
    if (!text.ok())
        return Error(fmt::format("cannot read the signing seed {}: {}", path, text.error().message));
    // A seed is 32 bytes in hex, like a public key.
    std::optional<PinnedKey> bytes = pinned_key_from_hex(text::trim(*text));
    if (!bytes)
        return Error("the signing seed must be 64 hex digits");
    return SigningSeed(*bytes);
}

Status check_text_option(std::string_view option, const std::optional<std::string>& value) {
    if (value && !text::is_valid_utf8(*value))
        return Error(fmt::format("{} is not UTF-8", option), UsageError::Usage);
    return ok();
}

// The output's folder must already be there: a mistyped path is an error,
// never a new folder.
Status check_output_folder(const std::string& output) {
    fs::path folder = fs::path(output).parent_path();
    if (folder.empty())
        folder = ".";
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Error(fmt::format("cannot write {}: no folder {}", output, folder.string()));
    return ok();
}

Status write_output(const std::string& output, const std::vector<uint8_t>& bytes) {
    std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Status written = io::write_atomic(output, content);
    if (!written.ok())
        return Error(fmt::format("cannot write {}: {}", output, written.error().message));
    // The atomic writer makes its files private; this one is public data.
    if (::chmod(output.c_str(), kOutputMode) != 0)
        return Error(fmt::format("cannot make {} readable: {}", output, std::strerror(errno)));
    return ok();
}

} // namespace

Status run_build(const Arguments& arguments) {
    if (arguments.positional.size() != 2)
        return Error("build takes a list and an output path", UsageError::Usage);
    const std::string& list_path = arguments.positional[0];
    const std::string& output = arguments.positional[1];
    OMBA_TRY(check_text_option("--tier", arguments.tier));
    OMBA_TRY(check_text_option("--built-at", arguments.built_at));
    OMBA_TRY(check_output_folder(output));

    std::optional<SigningSeed> seed;
    if (arguments.signing_seed)
        seed = OMBA_TRY(read_seed(*arguments.signing_seed));
    auto list = io::read_file(list_path, kMaxListBytes);
    if (!list.ok())
        return Error(fmt::format("cannot read {}: {}", list_path, list.error().message));

    DatabaseBuilder builder;
    builder.set_tier(arguments.tier.value_or(std::string(kDefaultTier)));
    builder.set_built_at(arguments.built_at ? *arguments.built_at : utc_now());
    Status read = read_host_list(*list, builder);
    if (!read.ok())
        return Error(fmt::format("{}: {}", list_path, read.error().message));
    if (builder.host_count() == 0 && builder.path_row_count() == 0 && !arguments.allow_empty)
        return Error(fmt::format("{} holds no entries (--allow-empty builds an empty database)", list_path));
    std::vector<uint8_t> bytes = OMBA_TRY(builder.build(seed));

    // What is written must open: the reader judges the bytes first.
    auto check = DeviceDb::parse(Bytes::owned(bytes), std::nullopt);
    if (!check.ok())
        return Error(fmt::format("the database would not open: {}", check.error().message));
    OMBA_TRY(write_output(output, bytes));
    fmt::print("wrote {} (hosts: {}, path rows: {}, bytes: {}, {})\n", printable(output), builder.host_count(),
               builder.path_row_count(), bytes.size(), seed ? "signed" : "unsigned");
    return ok();
}

} // namespace omba::domaindb::tool
