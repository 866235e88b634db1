// The household backend's answers are outside input: whatever bytes arrive,
// reading them must not crash, a failure never shows the device token, and a
// policy read from them keeps its blind grace within its bounds. The same
// bytes also stand for a damaged "bitlocker.id".
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/json.h"
#include "davidudu/common/seat/convex.h"
#include "davidudu/common/seat/round.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace omba;
    using namespace omba::davidudu;
    if (size == 0)
        return 0;
    const uint16_t status = data[0] < 128 ? 200 : static_cast<uint16_t>(200 + data[0]);
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    constexpr std::string_view token = "zq9"; // shares no character with the mark put in its place

    Result<json::Value> answer = seat::read_answer(status, body, std::nullopt, token);
    if (!answer.ok()) {
        if (answer.error().message.find(token) != std::string::npos)
            std::abort();
    } else if (std::optional<protect::ProtectionPolicy> policy = seat::household_protection(*answer)) {
        if (policy->blind_grace_secs < seat::kMinBlindGraceSecs || policy->blind_grace_secs > seat::kMaxBlindGraceSecs)
            std::abort();
    }
    (void)seat::escrow_key_id(body);
    return 0;
}
