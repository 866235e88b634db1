// `omba-domaindb info FILE` and `omba-domaindb lookup FILE HOST-OR-URL...`,
// and the usage text.
#include <fmt/format.h>

#include "domaindb/category.h"
#include "domaindb/pinned_key.h"
#include "domaindb/tool/tool.h"

namespace omba::domaindb::tool {

namespace {

Result<DeviceDb> open_file(const std::string& path, const std::optional<PinnedKey>& key) {
    auto db = DeviceDb::open(path, key);
    if (!db.ok())
        return Error(fmt::format("{}: {}", path, db.error().message));
    return db;
}

std::string category_list(const DeviceDb& db) {
    const std::vector<std::string>& names = db.header().categories;
    if (names == built_in_category_names())
        return fmt::format("the built-in list of {}", names.size());
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty())
            out += ", ";
        out += printable(name);
        if (!category_from_name(name))
            out += " (unknown, ignored)";
    }
    return out.empty() ? "none" : out;
}

std::string names_or_none(CategorySet categories) {
    return categories.empty() ? "no categories" : categories.names();
}

// A URL has a path or a scheme; anything else is looked up as a host.
bool is_url(std::string_view text) {
    return text.find('/') != std::string_view::npos;
}

} // namespace

Result<std::optional<PinnedKey>> checking_key(const Arguments& arguments) {
    if (!arguments.public_key)
        return built_in_pinned_key();
    std::optional<PinnedKey> key = pinned_key_from_hex(*arguments.public_key);
    if (!key)
        return Error("--public-key must be 64 hex digits", UsageError::Usage);
    return key;
}

Status run_info(const Arguments& arguments) {
    if (arguments.positional.size() != 1)
        return Error("info takes one database file", UsageError::Usage);
    const std::string& path = arguments.positional[0];
    std::optional<PinnedKey> key = OMBA_TRY(checking_key(arguments));
    DeviceDb db = OMBA_TRY(open_file(path, std::nullopt));

    const Header& header = db.header();
    fmt::print("file: {}\n", printable(path));
    fmt::print("format: {}\n", header.format);
    fmt::print("built_at: {}\n", printable(header.built_at));
    fmt::print("tier: {}\n", printable(header.tier));
    fmt::print("hosts: {} (the header says {})\n", db.len(), header.domains);
    fmt::print("path rows: {} (the header says {})\n", db.path_row_count(), header.path_rows);
    fmt::print("categories: {}\n", category_list(db));
    fmt::print("sources: {}\n", header.sources.empty() ? "none" : std::to_string(header.sources.size()));
    for (const SourceNote& note : header.sources)
        fmt::print("  {}: {}, {}, {}\n", printable(note.key), printable(note.name), printable(note.license),
                   printable(note.homepage));

    // Only a signature a key has checked counts as signed.
    if (!db.has_trailer()) {
        fmt::print("signature: none\n");
        return ok();
    }
    if (!key) {
        fmt::print("signature: present, not verified (no key to check it with)\n");
        return ok();
    }
    auto checked = DeviceDb::open(path, key);
    if (!checked.ok()) {
        fmt::print("signature: present, does not match the key\n");
        return Error(fmt::format("{}: {}", path, checked.error().message));
    }
    fmt::print("signature: verified\n");
    return ok();
}

Result<bool> run_lookup(const Arguments& arguments) {
    if (arguments.positional.size() < 2)
        return Error("lookup takes a database file and at least one host or URL", UsageError::Usage);
    std::optional<PinnedKey> key = OMBA_TRY(checking_key(arguments));
    DeviceDb db = OMBA_TRY(open_file(arguments.positional[0], key));
    bool all_read = true;
    for (size_t i = 1; i < arguments.positional.size(); ++i) {
        const std::string& query = arguments.positional[i];
        // A host is looked up as the DNS filter does, a URL as the site
        // service does (with the path rows).
        std::optional<DomainHit> hit;
        bool readable = false;
        if (is_url(query)) {
            readable = split_url(query).has_value();
            hit = db.lookup_url(query);
        } else {
            readable = canonical_host(query).has_value();
            hit = db.lookup_host(query);
        }
        if (!readable) {
            fmt::print("{}\tnot a host or URL\n", printable(query));
            all_read = false;
        } else if (!hit) {
            fmt::print("{}\tno entry\n", printable(query));
        } else {
            std::string matched =
                hit->path && !hit->path->empty() ? fmt::format("{}/{}", hit->matched, *hit->path) : hit->matched;
            fmt::print("{}\t{}\t{}\n", printable(query), printable(matched), names_or_none(hit->categories));
        }
    }
    return all_read;
}

std::string usage() {
    std::string categories;
    for (const std::string& name : built_in_category_names())
        categories += (categories.empty() ? "" : ", ") + name;
    return fmt::format(
        "usage: omba-domaindb build LIST OUT [--tier TEXT] [--built-at TEXT] [--signing-seed FILE] [--allow-empty]\n"
        "       omba-domaindb info FILE [--public-key HEX]\n"
        "       omba-domaindb lookup FILE [--public-key HEX] HOST-OR-URL...\n"
        "\n"
        "build   turns LIST into the database file OUT (mode 0644, replaced atomically; its folder must exist).\n"
        "        LIST holds one entry a line: a host, \"*.\" and a host, or a URL; a tab; category names\n"
        "        joined by \",\". An entry with a path (example.test/videos) refines that path only.\n"
        "        Blank lines and lines starting with \"#\" are skipped.\n"
        "  --tier TEXT          what the database is (default \"custom\")\n"
        "  --built-at TEXT      when it was built (default: now, in UTC, as 2024-06-01T12:00:00Z)\n"
        "  --signing-seed FILE  sign with the Ed25519 seed in FILE (64 hex digits)\n"
        "  --allow-empty        write a database even when LIST holds no entries\n"
        "info    shows the header, the counts and whether a key verified the signature.\n"
        "lookup  answers each host as the DNS filter looks it up and each URL (anything with a \"/\") as the\n"
        "        site service does, with the categories found.\n"
        "  --public-key HEX     the Ed25519 public key to check signatures with (default: this build's key)\n"
        "\n"
        "categories: {}\n",
        categories);
}

} // namespace omba::domaindb::tool
