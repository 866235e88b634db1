// The peer check's readings of what a peer process can shape: the "stat"
// text (its command name is the process's own choice) and its executable's
// path. No path lets a peer in that is neither root nor the same user in a
// development run, unless its signature passes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "davidudu/daemon/peer.h"

namespace {

using namespace omba::davidudu;

class RefusingSigning final : public daemon::peer::CodeSigning {
public:
    std::optional<daemon::peer::SigningFailure> check(const daemon::peer::AuditToken&,
                                                      std::string_view) const override {
        return daemon::peer::SigningFailure{daemon::peer::SigningFailure::Step::Validity, -67050};
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)daemon::peer::stat_start_time(text);

    static const Paths paths = Paths::make("/r", false);
    daemon::peer::PeerInfo info;
    info.pid = 42;
    info.uid = 501;
    info.exe_path = std::string(text);
    info.audit_token = daemon::peer::AuditToken{};
    const daemon::peer::Verdict verdict = daemon::peer::judge_peer(info, paths, 502, RefusingSigning{}, "r");
    if (!std::holds_alternative<daemon::peer::Refused>(verdict))
        std::abort();
    return 0;
}
