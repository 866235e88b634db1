#include "davidudu/dns/curated.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text/white_space.h"
#include "domaindb/category.h"
#include "domaindb/database_builder.h"
#include "domaindb/host.h"

namespace omba::dns {

namespace {

struct Row {
    std::string key; // the domain's reversed form
    std::string host;
    uint32_t bits = 0;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view next_token(std::string_view& rest) {
    size_t start = 0;
    while (start < rest.size() && is_space(rest[start]))
        ++start;
    size_t end = start;
    while (end < rest.size() && !is_space(rest[end]))
        ++end;
    std::string_view token = rest.substr(start, end - start);
    rest.remove_prefix(end);
    return token;
}

// One rule line: the map entry it adds, none for "allow", or the failure.
Result<std::optional<Row>> read_rule(std::string_view line) {
    std::string_view rest = line;
    std::string_view domain = next_token(rest);
    std::string_view rule = next_token(rest);
    std::string_view categories = next_token(rest);
    if (rule.empty())
        return Error("expected `domain rule categories note`");

    domaindb::CategorySet set;
    while (true) {
        size_t comma = categories.find(',');
        std::string_view piece = text::trim(categories.substr(0, comma));
        if (!piece.empty() && piece != "-") {
            std::optional<domaindb::Category> category = domaindb::category_from_name(piece);
            if (!category)
                return Error(fmt::format("unknown category `{}`", piece));
            set.insert(*category);
        }
        if (comma == std::string_view::npos)
            break;
        categories.remove_prefix(comma + 1);
    }

    bool mixed = rule == "mixed" || rule == "mixed-users";
    bool exact = rule == "set" || rule == "suffix";
    if (!mixed && !exact && rule != "allow")
        return Error(fmt::format("unknown rule `{}`", rule));
    std::optional<std::string> host = domaindb::canonical_host(domain);
    if (!host)
        return Error(fmt::format("bad domain `{}`", domain));
    if (exact && set.empty())
        return Error("`set` and `suffix` need categories");
    if (!mixed && !exact)
        return std::optional<Row>();
    if (mixed)
        set.insert(domaindb::Category::MixedAdult);
    return std::optional<Row>(Row{domaindb::reversed(*host), std::move(*host), set.bits()});
}

} // namespace

std::string_view curated_rules_text() {
    static constexpr char kText[] =
#include "davidudu/dns/curated_rules.inc"
        ;
    return {kText, sizeof kText - 1};
}

Result<domaindb::DeviceDb> compile_curated_rules() {
    return compile_rules_text(curated_rules_text());
}

Result<domaindb::DeviceDb> compile_rules_text(std::string_view text) {
    std::vector<Row> rows;
    size_t number = 0;
    while (!text.empty()) {
        size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        ++number;
        line = text::trim(line);
        if (line.empty() || line.starts_with('#'))
            continue;
        Result<std::optional<Row>> row = read_rule(line);
        if (!row.ok())
            return Error(fmt::format("curated line {}: {}", number, row.error().message));
        if (*row)
            rows.push_back(std::move(**row));
    }
    // For a repeated domain the earliest row wins.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    rows.erase(std::unique(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key == b.key; }),
               rows.end());

    domaindb::DatabaseBuilder builder;
    builder.set_tier("curated");
    builder.set_built_at("");
    for (const Row& row : rows)
        OMBA_TRY(builder.add_host(row.host, row.bits));
    std::vector<uint8_t> bytes = OMBA_TRY(builder.build());
    return domaindb::DeviceDb::parse(domaindb::Bytes::owned(std::move(bytes)), std::nullopt);
}

} // namespace omba::dns
