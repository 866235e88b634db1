#include "duvire/config/diagnostics.h"

#include <ostream>

#include "base/json/json.h"

namespace omba::config {

namespace {

void mask(std::string& secret) {
    if (!secret.empty())
        secret = "<set>";
}

void mask(std::optional<std::string>& secret) {
    if (secret)
        mask(*secret);
}

void mask(std::optional<access::PasswordRecord>& record) {
    if (record) {
        record->salt_b64 = "<set>";
        record->hash_b64 = "<set>";
    }
}

DeciderConfig masked(DeciderConfig c) {
    mask(c.api_key);
    return c;
}
ByokConfig masked(ByokConfig c) {
    mask(c.api_key);
    return c;
}
SeatConfig masked(SeatConfig c) {
    mask(c.device_token);
    return c;
}

} // namespace

std::string debug_text(const DuvireConfig& config) {
    DuvireConfig c = config;
    c.decider = masked(std::move(c.decider));
    if (c.llm)
        c.llm = masked(std::move(*c.llm));
    if (c.seat)
        c.seat = masked(std::move(*c.seat));
    mask(c.password);
    mask(c.sentence);
    mask(c.sentence_text);
    return json::to_text(c);
}

void PrintTo(const DuvireConfig& config, std::ostream* out) { *out << debug_text(config); }
void PrintTo(const DeciderConfig& config, std::ostream* out) { *out << json::to_text(masked(config)); }
void PrintTo(const ByokConfig& config, std::ostream* out) { *out << json::to_text(masked(config)); }
void PrintTo(const SeatConfig& config, std::ostream* out) { *out << json::to_text(masked(config)); }

} // namespace omba::config
