#include "davidudu/common/gate_file.h"

namespace omba::davidudu {

std::string write_gate_file(const GateFile& gate) {
    return json::to_text(gate, json::Layout::Pretty);
}

Result<GateConfigInput> read_gate_config(const json::Value& config) {
    Result<GateConfigInput> read = json::read_value<GateConfigInput>(config);
    if (!read)
        return Error("gate settings: " + read.error().message);
    return read;
}

} // namespace omba::davidudu
