#pragma once

// A real omba-davidudu process for tests: started with arguments, its
// standard output and error read through pipes with time-outs, killed and
// reaped at the end of the scope whatever happened.

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/testing/process.h"

namespace omba::davidudu::daemon::testing {

class ChildProcess : public testkit::Process {
public:
    /// `prefix` runs first (for example setpriv with its options).
    explicit ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& prefix = {})
        : Process(command(arguments, prefix)) {}

private:
    static std::vector<std::string> command(const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& prefix) {
        std::vector<std::string> all = prefix;
        all.push_back(OMBA_DAVIDUDU_EXE);
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }
};

/// A finished run of the program: its exit code and both outputs.
struct Finished {
    int code;
    std::string out;
    std::string err;
};

inline Finished run_program(const std::vector<std::string>& arguments, const std::vector<std::string>& prefix = {}) {
    ChildProcess child(arguments, prefix);
    if (!child.started())
        return {-1, "", "not started"};
    const int code = child.wait_exit();
    return {code, child.out(), child.err()};
}

/// What runs the program as an ordinary user: nothing when the tests already
/// run as one, setpriv to nobody under root; none when setpriv is missing.
inline std::optional<std::vector<std::string>> as_ordinary_user() {
    if (::geteuid() != 0)
        return std::vector<std::string>{};
    if (::access("/usr/bin/setpriv", X_OK) != 0)
        return std::nullopt;
    return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

} // namespace omba::davidudu::daemon::testing
