#include "davidudu/daemon/peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/io/fd.h"
#include "davidudu/common/system_error.h"

#ifndef OMBA_DUVIRE_TEAM_ID
#error "OMBA_DUVIRE_TEAM_ID names the team whose signature the Duvire must carry"
#endif

// Older C library headers lack it; the kernel has had it since 6.5.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace omba::davidudu::daemon::peer {

namespace {

constexpr std::string_view kDuvireBundleId = "com.omba.duvire";

// The Security framework's statuses the stand-in answers with.
constexpr int32_t kNoSuchCode = -67065;     // the process behind the token is gone
constexpr int32_t kBadRequirement = -67052; // the requirement text does not read
constexpr int32_t kUnsigned = -67062;       // the code carries no signature

std::optional<uint64_t> start_time(int proc_dir) {
    io::Fd file(::openat(proc_dir, "stat", O_RDONLY | O_CLOEXEC));
    if (!file)
        return std::nullopt;
    char buffer[1024];
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n <= 0)
        return std::nullopt;
    return stat_start_time(std::string_view(buffer, static_cast<size_t>(n)));
}

AuditToken make_token(pid_t pid, uid_t uid, gid_t gid, uint64_t started) {
    AuditToken token{};
    const uint32_t words[3] = {static_cast<uint32_t>(pid), uid, gid};
    std::memcpy(token.data(), words, sizeof words);
    std::memcpy(token.data() + sizeof words, &started, sizeof started);
    return token;
}

io::Fd open_proc_dir(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid);
    return io::Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Whether the process behind `pidfd` has not ended. While it has not, its pid
// cannot have been given to another process.
bool still_running(int pidfd) {
    pollfd watch{pidfd, POLLIN, 0};
    return ::poll(&watch, 1, 0) == 0;
}

std::string read_exe(int proc_dir) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlinkat(proc_dir, "exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
        return {};
    return path_text(std::filesystem::path(std::string(buffer, static_cast<size_t>(n))));
}

} // namespace

std::optional<uint64_t> stat_start_time(std::string_view stat) {
    // Fields are counted from the command name's closing parenthesis, the
    // last one on the line; after it come fields 3, 4, ... and field 22 is
    // the twentieth of them.
    size_t at = stat.rfind(')');
    if (at == std::string_view::npos)
        return std::nullopt;
    for (int field = 3; field <= 22; ++field) {
        if (at + 1 >= stat.size() || stat[at + 1] != ' ')
            return std::nullopt;
        at += 2;
        const size_t end = std::min(stat.find(' ', at), stat.find('\n', at));
        if (field == 22) {
            const std::string_view digits = stat.substr(at, end == std::string_view::npos ? end : end - at);
            if (digits.empty() || digits.size() > 19 ||
                digits.find_first_not_of("0123456789") != std::string_view::npos)
                return std::nullopt;
            uint64_t value = 0;
            for (char c : digits)
                value = value * 10 + static_cast<uint64_t>(c - '0');
            return value;
        }
        if (end == std::string_view::npos || stat[end] != ' ')
            return std::nullopt;
        at = end - 1;
    }
    return std::nullopt;
}

std::string peer_text(const PeerInfo& peer) {
    return "pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid) + " " + peer.exe_path;
}

std::string duvire_requirement() {
    return "identifier \"" + std::string(kDuvireBundleId) +
           "\" and anchor apple generic and certificate leaf[subject.OU] = \"" OMBA_DUVIRE_TEAM_ID "\"";
}

std::optional<SigningFailure> UnsignedCodeSigning::check(const AuditToken& token, std::string_view requirement) const {
    uint32_t words[3];
    uint64_t started = 0;
    std::memcpy(words, token.data(), sizeof words);
    std::memcpy(&started, token.data() + sizeof words, sizeof started);
    io::Fd proc_dir = open_proc_dir(static_cast<pid_t>(words[0]));
    if (!proc_dir || start_time(proc_dir.get()) != started)
        return SigningFailure{SigningFailure::Step::CodeObject, kNoSuchCode};
    if (requirement.empty())
        return SigningFailure{SigningFailure::Step::Requirement, kBadRequirement};
    return SigningFailure{SigningFailure::Step::Validity, kUnsigned};
}

Result<PeerInfo> read_peer(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return Error("getpeereid: " + system_error_text(errno));
    // A peer in a process namespace this one cannot see has no pid here.
    if (cred.pid <= 0)
        return Error("LOCAL_PEERPID: " + system_error_text(ESRCH));
    PeerInfo info;
    info.pid = cred.pid;
    info.uid = cred.uid;

    // The pidfd holds the very process that connected. The /proc folder opened
    // while that process still runs is that process's, and reads through it
    // keep naming it (they fail once it is gone, never name a successor).
    int pidfd = -1;
    length = sizeof pidfd;
    io::Fd process(::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 ? pidfd : -1);
    io::Fd proc_dir = open_proc_dir(cred.pid);
    if (!proc_dir)
        return info;
    const bool same_process = process && still_running(process.get());
    // Without that certainty the path may be a successor's: it is kept for the
    // log, but no token is made, so the signature check can never pass on it.
    info.exe_path = read_exe(proc_dir.get());
    if (same_process)
        if (std::optional<uint64_t> started = start_time(proc_dir.get()))
            info.audit_token = make_token(cred.pid, cred.uid, cred.gid, *started);
    return info;
}

Verdict judge_peer(PeerInfo info, const Paths& paths, uid_t own_uid, const CodeSigning& signing,
                   std::string_view requirement) {
    if (info.uid == 0)
        return Accepted{std::move(info), std::string(kClassRoot)};
    if (paths.dev && info.uid == own_uid)
        return Accepted{std::move(info), std::string(kClassSameUser)};
    const std::string prefix = path_text(paths.duvire_app) + "/Contents/MacOS/";
    if (!info.exe_path.starts_with(prefix)) {
        std::string reason = peer_text(info) + " is not the installed Omba Duvire";
        return Refused{std::move(info), std::move(reason), "not the installed Omba Duvire"};
    }
    if (!info.audit_token)
        return Refused{std::move(info), "no audit token for the peer", "no audit token"};
    const std::optional<SigningFailure> failure = signing.check(*info.audit_token, requirement);
    if (!failure)
        return Accepted{std::move(info), std::string(kClassDuvire)};
    const std::string status = std::to_string(failure->status);
    switch (failure->step) {
    case SigningFailure::Step::CodeObject:
        return Refused{std::move(info), "no code object for the peer (OSStatus " + status + ")", "no code object"};
    case SigningFailure::Step::Requirement:
        return Refused{std::move(info), "bad requirement (OSStatus " + status + ")", "bad requirement"};
    case SigningFailure::Step::Validity:
        break;
    }
    return Refused{std::move(info),
                   "the peer's signature does not satisfy `" + std::string(requirement) + "` (OSStatus " + status + ")",
                   "signature not satisfied"};
}

Verdict verify_peer(int fd, const Paths& paths, const CodeSigning& signing) {
    Result<PeerInfo> info = read_peer(fd);
    if (!info.ok())
        return Unknown{info.error().message};
    return judge_peer(std::move(info).value(), paths, ::getuid(), signing, duvire_requirement());
}

} // namespace omba::davidudu::daemon::peer
