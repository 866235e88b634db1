#include "domaindb/host_list.h"

#include <fmt/format.h>

#include "base/text/white_space.h"
#include "domaindb/category.h"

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

Status read_line(std::string_view line, DatabaseBuilder& builder) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
        return Error("expected `host<TAB>categories`");
    std::string_view target = text::trim(line.substr(0, tab));
    uint64_t mask = OMBA_TRY(read_categories(line.substr(tab + 1)));
    size_t slash = target.find('/');
    if (slash == std::string_view::npos)
        return builder.add_host(target, mask);
    return builder.add_path_row(target.substr(0, slash), target.substr(slash + 1), mask);
}

} // namespace

Status read_host_list(std::string_view text, DatabaseBuilder& builder) {
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        std::string_view trimmed = text::trim(line);
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        Status status = read_line(trimmed, builder);
        if (!status.ok())
            return Error(fmt::format("line {}: {}", number, status.error().message));
    }
    return ok();
}

} // namespace omba::domaindb
