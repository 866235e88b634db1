#include "domaindb/header.h"

#include "base/json/json.h"
#include "domaindb/category.h"

namespace omba::json {

template <> struct Record<domaindb::SourceNote> {
    using T = domaindb::SourceNote;
    static constexpr std::string_view name = "SourceNote";
    static constexpr auto members = json::members(required("key", &T::key), required("name", &T::name),
                                                  required("license", &T::license), required("homepage", &T::homepage));
};

template <> struct Record<domaindb::Header> {
    using T = domaindb::Header;
    static constexpr std::string_view name = "Header";
    static constexpr auto members =
        json::members(required("format", &T::format), required("built_at", &T::built_at), required("tier", &T::tier),
                      required("domains", &T::domains), required("path_rows", &T::path_rows),
                      required("categories", &T::categories), required("sources", &T::sources));
};

} // namespace omba::json

namespace omba::domaindb {

Result<Header> read_header(std::string_view text) {
    return json::read_text<Header>(text);
}

std::string write_header(const Header& header) {
    return json::to_text(header);
}

std::vector<std::string> built_in_category_names() {
    std::vector<std::string> names;
    names.reserve(kCategoryCount);
    for (Category category : kAllCategories)
        names.emplace_back(category_name(category));
    return names;
}

} // namespace omba::domaindb
