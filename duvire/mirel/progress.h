#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "duvire/mirel/assets.h"

namespace omba::mirel::assets {

/// The channel install progress goes out on.
inline constexpr const char* kProgressChannel = "local-model://progress";

/// The payload of one progress event: {"done", "model", "total"}.
json::Value progress_payload(std::string_view model, uint64_t done, uint64_t total);

/// Sends each report as an event through the shell's emitter; a failed emit
/// is not looked at.
class EventProgress final : public ProgressSink {
public:
    using Emit = std::function<void(std::string_view channel, const json::Value& payload)>;
    EventProgress(Emit emit, std::string model) : m_emit(std::move(emit)), m_model(std::move(model)) {}

    void report(uint64_t done, uint64_t total) override {
        m_emit(kProgressChannel, progress_payload(m_model, done, total));
    }

private:
    Emit m_emit;         // the application handle's emitter
    std::string m_model; // the model id being installed
};

} // namespace omba::mirel::assets
