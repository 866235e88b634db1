#include "base/json/json.h"

namespace omba::json {

namespace {

Result<Value> parse_with(std::string_view text, MemberOrder order) {
    TextReader reader(text);
    Value value;
    OMBA_TRY(reader.parse_value(value, order));
    OMBA_TRY(reader.end());
    return value;
}

} // namespace

Result<Value> parse(std::string_view text) { return parse_with(text, MemberOrder::Sorted); }

Result<Value> parse_content(std::string_view text) { return parse_with(text, MemberOrder::Written); }

} // namespace omba::json
