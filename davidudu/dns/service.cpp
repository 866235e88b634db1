#include "davidudu/dns/service.h"

#include "base/io/files.h"
#include "base/json/json.h"

namespace omba::dns {

std::vector<SocketAddress> read_upstreams_file(const std::filesystem::path& state_dir) {
    std::filesystem::path file = state_dir / "upstreams.json";
    Result<std::string> text = io::read_file(file, 1 << 20);
    if (!text.ok())
        return {};
    Result<std::vector<std::string>> texts = json::read_text<std::vector<std::string>>(*text);
    if (!texts.ok()) {
        std::filesystem::path aside = file;
        aside.replace_extension("corrupt");
        std::error_code ignored;
        std::filesystem::rename(file, aside, ignored);
        return {};
    }
    std::vector<SocketAddress> out;
    for (const std::string& entry : *texts)
        if (std::optional<SocketAddress> address = SocketAddress::parse_ip(entry, 53))
            out.push_back(*address);
    return out;
}

void DnsService::stop() {
    if (runtime)
        runtime->stop();
}

std::string DnsService::counters_line() const {
    return "resolver: " + (resolver ? resolver->stats().summary() : ResolverStats().summary());
}

DnsService start_dns(const DnsSetup& setup) {
    DnsService service;
    std::vector<SocketAddress> network = setup.network_resolvers;
    if (network.empty())
        network = read_upstreams_file(setup.state_dir);
    // Off until the first refresh puts the policy's filter in.
    service.resolver =
        std::make_shared<Resolver>(std::make_shared<const DomainFilter>(),
                                   Upstreams::from_network(network, setup.settings.forward), setup.settings);
    service.runtime = DnsRuntime::start(service.resolver, setup.listen);
    if (!service.runtime->listening()) {
        setup.log("the resolver could not start: " + service.runtime->error());
        return service;
    }
    service.listening = true;
    setup.log("resolver listening on " + bound_list_text(service.runtime->bound()));
    (void)io::write_atomic(setup.state_dir / "dns-listen.json", listen_record_json(service.runtime->bound()));
    return service;
}

} // namespace omba::dns
