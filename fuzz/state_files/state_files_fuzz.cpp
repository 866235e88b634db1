// The Duvire's own files ("duvire.json" in either format, "gate.json") can be
// edited or damaged by anyone with access to the folder. Whatever bytes they
// hold, reading them must not crash, and a settings record that reads must
// write back to a text that reads as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/json.h"
#include "duvire/gate/local_gate.h"
#include "duvire/config/migrate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace omba;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)json::read_text<gate::GateFile>(text);

    Result<json::Value> value = json::parse(text);
    if (!value.ok())
        return 0;
    (void)json::read_value<gate::GateFile>(*value);
    (void)config::without_legacy_secrets(*value);
    config::Migration migration = config::migrate(*value);
    std::string written = json::to_text(migration.config, json::Layout::Pretty);
    Result<config::DuvireConfig> back = json::read_text<config::DuvireConfig>(written);
    if (!back.ok() || !(*back == migration.config))
        std::abort();
    return 0;
}
