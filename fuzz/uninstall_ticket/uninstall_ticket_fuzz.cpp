// The uninstall verb reads a gate ticket from whatever text a person gives
// it. Any bytes must either be refused with a text or give a ticket that
// writes back to JSON reading as the same ticket.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/json.h"
#include "wire/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace omba;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Result<wire::GateTicket> ticket = json::read_text<wire::GateTicket>(text);
    if (!ticket.ok()) {
        if (ticket.error().message.empty())
            std::abort();
        return 0;
    }
    Result<wire::GateTicket> again = json::read_text<wire::GateTicket>(json::to_text(*ticket));
    if (!again.ok() || !(*again == *ticket))
        std::abort();
    return 0;
}
