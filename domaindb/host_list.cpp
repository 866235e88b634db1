#include "domaindb/host_list.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text/white_space.h"
#include "domaindb/category.h"
#include "domaindb/policy.h"

namespace omba::domaindb {

namespace {

Result<uint64_t> read_categories(std::string_view field) {
    uint64_t mask = 0;
    while (true) {
        size_t comma = field.find(',');
        std::string_view name = text::trim(field.substr(0, comma));
        if (!name.empty()) {
            std::optional<Category> category = category_from_name(name);
            if (!category)
                return Error(fmt::format("unknown category `{}`", name));
            mask |= CategorySet::bit(*category);
        }
        if (comma == std::string_view::npos)
            break;
        field.remove_prefix(comma + 1);
    }
    if (mask == 0)
        return Error("no categories");
    return mask;
}

// The text after a URL's scheme. Unlike `split_url`, a "://" after the
// first "/" is no scheme but part of the path, which the writer then
// refuses: a list line is never silently read as some other host.
std::string_view after_scheme(std::string_view target) {
    size_t scheme = target.find("://");
    if (scheme == std::string_view::npos || target.substr(0, scheme).find('/') != std::string_view::npos)
        return target;
    return target.substr(scheme + 3);
}

Status read_line(std::string_view line, DatabaseBuilder& builder) {
    // The tab is looked for before any trimming, so "host<TAB>" reads as a
    // host without categories.
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
        return Error("expected `host<TAB>categories`");
    std::string_view target = text::trim(line.substr(0, tab));
    uint64_t mask = OMBA_TRY(read_categories(line.substr(tab + 1)));
    while (target.starts_with("*."))
        target.remove_prefix(2);

    // The authority and the path as `split_url` would cut them; the path is
    // kept raw so that the writer judges a "://" inside it instead of the
    // split starting over at it.
    std::string_view rest = after_scheme(target);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        slash = rest.size();
    std::string_view authority = rest.substr(0, slash);
    std::optional<std::string> host = policy::list_host(authority);
    if (!host)
        return Error(fmt::format("not a host: `{}`", authority));
    std::string_view path = rest.substr(std::min(slash + 1, rest.size()));
    std::string_view before_query = path.substr(0, path.find_first_of("?#"));
    if (before_query.find_first_not_of('/') == std::string_view::npos && path.find("://") == std::string_view::npos)
        return builder.add_host(*host, mask);
    return builder.add_path_row(*host, path, mask);
}

} // namespace

Status read_host_list(std::string_view text, DatabaseBuilder& builder) {
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        std::string_view trimmed = text::trim(line);
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        Status status = read_line(line, builder);
        if (!status.ok())
            return Error(fmt::format("line {}: {}", number, status.error().message));
    }
    return ok();
}

} // namespace omba::domaindb
