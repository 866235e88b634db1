#pragma once

// What the command-line verbs read from and write to, and the few machine
// facts they depend on. The defaults are the process's own; tests point them
// at fakes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

#include "davidudu/common/paths.h"
#include "davidudu/platform/mac_platform.h"
#include "davidudu/platform/os.h"
#include "runner/runner.h"
#include "wire/client.h"

namespace omba::davidudu::daemon {

struct VerbIo {
    VerbIo(std::ostream& out, std::ostream& err) : out(out), err(err) {}

    std::ostream& out;
    std::ostream& err;
    /// The tools the verbs run, and where a dry run's "dry-run: {}" lines go.
    runner::RunnerOptions runner;
    /// Who sits at the console and which files are locked.
    std::shared_ptr<platform::Os> os = std::make_shared<platform::SystemOs>();
    std::function<uid_t()> effective_uid = [] { return ::geteuid(); };
    /// Wall-clock milliseconds since the epoch; unset reads the system clock.
    std::function<int64_t()> now_ms;
    /// How long a verb waits for the running daemon's answer.
    std::chrono::milliseconds request_timeout = wire::DaviduduClient::kShort;

    int64_t now() const;
};

/// A macOS platform object for a verb's own use over `runner`.
std::unique_ptr<platform::MacPlatform> make_platform(const Paths& paths, runner::Runner runner, const VerbIo& io);

} // namespace omba::davidudu::daemon
