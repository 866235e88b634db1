#pragma once

// What a development run of omba-app prints before it serves: the bridge's
// address and launch token, then the page's address.

#include <chrono>
#include <sstream>
#include <string>

#include "base/testing/process.h"

namespace omba::shell::testing {

struct BridgeAddress {
    std::string origin; ///< "http://127.0.0.1:{port}"
    std::string token;  ///< empty: the run never got to its hand-off
};

/// Waits for the page's line, then reads the bridge's line before it.
inline BridgeAddress wait_for_bridge(testkit::Process& process, std::chrono::milliseconds bound) {
    BridgeAddress address;
    if (!process.wait_for_output("omba-app: page ", bound))
        return address;
    std::istringstream lines(process.out());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string who, what, origin, label, token;
        words >> who >> what >> origin >> label >> token;
        if (what == "bridge")
            address = {origin, token};
    }
    return address;
}

} // namespace omba::shell::testing
