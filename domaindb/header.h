#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace omba::domaindb {

/// Credit for one data source of a database; kept and shown, never acted on.
struct SourceNote {
    std::string key;
    std::string name;
    std::string license;
    std::string homepage;

    bool operator==(const SourceNote&) const = default;
};

/// The database file's JSON header.
struct Header {
    static constexpr uint32_t kFormat = 1;

    uint32_t format = kFormat;
    /// Free text, shown in the site status.
    std::string built_at;
    /// Free text describing the database, shown in the site status.
    std::string tier;
    /// Informational counts; the reader uses neither.
    uint64_t domains = 0;
    uint64_t path_rows = 0;
    /// Category names in the bit order of the file's masks.
    std::vector<std::string> categories;
    std::vector<SourceNote> sources;

    bool operator==(const Header&) const = default;
};

/// Reads one header from its JSON text (object or positional form); only
/// white space may follow the value. The error is the JSON reader's text.
[[nodiscard]] Result<Header> read_header(std::string_view text);

/// The compact JSON form, keys in declaration order.
std::string write_header(const Header& header);

/// The built-in category names in bit order, as a header lists them.
std::vector<std::string> built_in_category_names();

} // namespace omba::domaindb
