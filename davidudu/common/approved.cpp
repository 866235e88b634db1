#include "davidudu/common/approved.h"

#include "base/crypto/crypto.h"
#include "governed/canonical.h"

namespace omba::davidudu {

json::Value strip_proposal_members(const json::Value& value) {
    json::Value out = value;
    if (out.is_object()) {
        out.as_object().erase("source");
        out.as_object().erase("policy_version");
    }
    return out;
}

std::string hash_settings_value(const json::Value& settings) {
    std::string canonical;
    governed::write_canonical(settings, canonical);
    return crypto::sha256_hex(canonical);
}

void Approved::approve(const json::Value& proposed) {
    if (proposed.is_object()) {
        const json::Object& members = proposed.as_object();
        const json::Value* source = members.find("source");
        if (source && source->is_string() && source->as_string() == "cloud") {
            const json::Value* version = members.find("policy_version");
            policy_version.reset();
            if (version && version->type() == json::Value::Type::Unsigned)
                policy_version = version->as_unsigned();
        }
    }
    settings = strip_proposal_members(proposed);
    hash = hash_settings_value(settings);
    ++version;
}

} // namespace omba::davidudu
