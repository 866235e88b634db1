#include "governed/canonical.h"

#include "base/json/writer.h"

namespace omba::governed {

void write_canonical(const json::Value& value, std::string& out) {
    // The ledger's form drops null members; the settings hash counts them
    // ("llm": null), so they are kept here.
    json::write_canonical(out, value, json::NullMembers::Keep);
}

} // namespace omba::governed
