// The macOS tools' answers are outside text: a service or account name can hold
// anything. The readers must never crash, and what they hand on must hold.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/json.h"
#include "davidudu/platform/facts.h"
#include "davidudu/platform/network_dns.h"
#include "runner/runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace omba;
    std::string_view input(reinterpret_cast<const char*>(data), size);

    for (const auto& service : platform::parse_network_services(input))
        if (service.empty())
            std::abort();
    for (const auto& server : platform::parse_dns_servers(input))
        if (!platform::canonical_ip(server))
            std::abort();
    for (const auto& server : platform::parse_scutil_nameservers(input))
        if (platform::canonical_ip(server) != server)
            std::abort();
    (void)platform::parse_route_interface(input);
    for (const auto& member : platform::parse_group_members(input))
        if (member.empty())
            std::abort();
    (void)platform::last_number(input);
    if (runner::trim_and_cut(input, size % 450).size() > input.size())
        std::abort();
    (void)json::read_text<std::map<std::string, std::vector<std::string>>>(input);
    (void)json::read_text<platform::Facts>(input);
    return 0;
}
