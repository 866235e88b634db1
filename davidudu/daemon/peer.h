#pragma once

// Who is on the other end of an accepted connection, and whether it may talk
// to the daemon at all: root may, the same user may in a development run, and
// otherwise only the installed Duvire whose code signature satisfies the
// Duvire's requirement.
//
// The peer is identified by process, never by a path someone could change
// later: its credentials are the kernel's from connect time, and its
// executable is read through that very process at once, right after accept.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "davidudu/common/paths.h"

namespace omba::davidudu::daemon::peer {

/// The kernel's handle on the peer process, 32 bytes. On this system: pid,
/// uid and gid (4 bytes each, host order), then the process start time in
/// clock ticks after boot (8 bytes), which tells a reused pid apart.
using AuditToken = std::array<uint8_t, 32>;

struct PeerInfo {
    int32_t pid = 0;
    uint32_t uid = 0;
    std::string exe_path; // empty when unknown
    std::optional<AuditToken> audit_token;
};

/// "pid {} uid {} {}": names the peer in log lines.
std::string peer_text(const PeerInfo& peer);

inline constexpr std::string_view kClassRoot = "root";
inline constexpr std::string_view kClassSameUser = "same user (dev)";
inline constexpr std::string_view kClassDuvire = "Omba Duvire (signature verified)";

/// The requirement the Duvire's signature must satisfy: its bundle identifier,
/// the Apple anchor and the signing team, the team being a build setting.
std::string duvire_requirement();

/// Where a code-signing check stopped, with the Security framework's status.
struct SigningFailure {
    enum class Step : uint8_t { CodeObject, Requirement, Validity };
    Step step = Step::CodeObject;
    int32_t status = 0;
};

/// The code-signing check of a peer process.
class CodeSigning {
public:
    virtual ~CodeSigning() = default;
    /// None when the process named by `token` is still the one that connected
    /// and its signature satisfies `requirement`.
    virtual std::optional<SigningFailure> check(const AuditToken& token, std::string_view requirement) const = 0;
};

/// This system's stand-in. Its executables carry no code signature, so no
/// process ever satisfies a requirement: the check finds the process behind
/// the token (or reports it gone) and then refuses it as unsigned. A peer that
/// is neither root nor, in a development run, the same user is never let in.
class UnsignedCodeSigning final : public CodeSigning {
public:
    std::optional<SigningFailure> check(const AuditToken& token, std::string_view requirement) const override;
};

struct Accepted {
    PeerInfo info;
    std::string peer_class; // one of the three classes above
};
struct Refused {
    PeerInfo info;
    std::string reason;
    /// Which check refused it, the same for every peer refused alike: the
    /// log counts refusals of one kind rather than writing each.
    std::string_view kind;
};
struct Unknown {
    std::string reason; // why the kernel could not name the peer
};
using Verdict = std::variant<Accepted, Refused, Unknown>;

/// What the kernel says about the peer of the connected socket `fd`: its
/// credentials, then its executable and token read through the process at
/// once. The error (the peer is unknown) is "getpeereid: {}" or
/// "LOCAL_PEERPID: {}" with the system's text.
[[nodiscard]] Result<PeerInfo> read_peer(int fd);

/// The start time (field 22, clock ticks after boot) in the text of a
/// process's "stat" file; none when the text does not hold one. The command
/// name in it is the process's own choice and may hold spaces and
/// parentheses.
std::optional<uint64_t> stat_start_time(std::string_view stat);

/// The decision for a peer already read, in order: root, the same user
/// (`own_uid`) in a development run, the Duvire's bundle folder, the token,
/// the signature.
Verdict judge_peer(PeerInfo info, const Paths& paths, uid_t own_uid, const CodeSigning& signing,
                   std::string_view requirement);

/// `read_peer` then `judge_peer` with this process's real user id and the
/// Duvire's requirement.
Verdict verify_peer(int fd, const Paths& paths, const CodeSigning& signing);

} // namespace omba::davidudu::daemon::peer
