// The Davidudu's state files can be damaged on disk, and the gate
// configuration and proposed settings arrive from a peer. Whatever bytes they
// hold, reading must not crash, and a record that reads must write back to a
// text that reads as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/json.h"
#include "davidudu/common/approved.h"
#include "davidudu/common/boot_records.h"
#include "davidudu/common/gate_file.h"
#include "davidudu/common/seat_queue.h"
#include "governed/governed_settings.h"
#include "protect/protection_policy.h"

namespace {

template <class T>
void round_trip(std::string_view text) {
    omba::Result<T> read = omba::json::read_text<T>(text);
    if (!read.ok())
        return;
    const std::string written = omba::json::to_text(*read, omba::json::Layout::Pretty);
    omba::Result<T> back = omba::json::read_text<T>(written);
    if (!back.ok() || !(*back == *read))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace omba;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<davidudu::GateFile>(text);
    round_trip<davidudu::BootFile>(text);
    round_trip<davidudu::Planned>(text);
    round_trip<davidudu::SeatQueue>(text);
    round_trip<protect::ProtectionPolicy>(text);
    (void)json::read_text<davidudu::Approved>(text);

    Result<json::Value> value = json::parse(text);
    if (!value.ok())
        return 0;
    (void)davidudu::read_gate_config(*value);
    (void)json::read_value<governed::GovernedSettings>(*value);
    davidudu::Approved approved;
    approved.approve(*value);
    if (approved.hash.size() != 64)
        std::abort();
    return 0;
}
