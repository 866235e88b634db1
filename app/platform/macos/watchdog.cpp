#include "app/platform/macos/watchdog.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "base/io/files.h"
#include "base/text/utf8.h"

namespace omba::platform::macos::watchdog {

namespace {

namespace fs = std::filesystem;

fs::path agents_folder(const fs::path& home) {
    return home / "Library" / "LaunchAgents";
}

std::string domain() {
    return fmt::format("gui/{}", uid());
}

std::string service() {
    return fmt::format("gui/{}/{}", uid(), kLabel);
}

Result<runner::ProcessOutput> launchctl(const Host& host, std::vector<std::string> args) {
    runner::RunnerOptions options;
    options.tools = host.tools;
    options.timeout = host.timeout;
    runner::Invocation invocation;
    invocation.program = std::string(runner::tool::launchctl);
    invocation.args = std::move(args);
    return runner::Runner::real(std::move(options)).execute(invocation);
}

// The text as XML character data: markup characters escaped, a carriage
// return as a reference (a reader would otherwise turn it into a line feed).
Result<std::string> xml_text(std::string_view text) {
    if (!text::is_valid_utf8(text))
        return Error("a property list cannot hold this text: it is not UTF-8");
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return Error("a property list cannot hold this text: it has a control character");
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

Host Host::system() {
    Host host;
    const char* home = std::getenv("HOME");
    if (home && *home)
        host.home = fs::path(home);
    return host;
}

std::string uid() {
    return std::to_string(::getuid());
}

std::optional<fs::path> plist_path(const Host& host) {
    if (!host.home)
        return std::nullopt;
    return agents_folder(*host.home) / fmt::format("{}.plist", kLabel);
}

bool managed(const Host& host) {
    if (!host.home)
        return false;
    std::error_code error;
    const fs::file_status found = fs::status(agents_folder(*host.home) / fmt::format("{}.plist", kManagedLabel), error);
    return !error && fs::exists(found);
}

bool is_running(const Host& host) {
    if (managed(host))
        return true;
    auto printed = launchctl(host, {"print", service()});
    return printed.ok() && printed->status.success();
}

Status install(std::string_view exe, const Host& host) {
    // 1. A managed installation looks after the Duvire itself.
    if (managed(host)) {
        uninstall(host);
        return ok();
    }
    // 2-4. The agent file, replacing an earlier one.
    const std::optional<fs::path> path = plist_path(host);
    if (!path)
        return Error(std::string(kNoHome));
    const std::string plist = OMBA_TRY(agent_plist(exe));
    OMBA_TRY(io::create_folders(path->parent_path(), 0777));
    OMBA_TRY(io::write_atomic(*path, plist));
    // 5. Load it into the person's domain. A launchctl that never finishes
    // is a failure: the agent may or may not be loaded, and success would
    // tell the person they are covered when they might not be.
    runner::ProcessOutput bootstrap = OMBA_TRY(launchctl(host, {"bootstrap", domain(), path->string()}));
    if (bootstrap.status.kind == runner::ExitStatus::Kind::TimedOut)
        return Error(runner::timeout_text(runner::tool::launchctl, host.timeout,
                                          runner::trim_and_cut(runner::combined_output(bootstrap, {}),
                                                               runner::kErrorOutputChars)));
    // 6. An agent that is already loaded (or an older launchd) refuses the
    // bootstrap; the older verb loads it or leaves it as it is.
    if (!bootstrap.status.success())
        (void)launchctl(host, {"load", "-w", path->string()});
    return ok();
}

void uninstall(const Host& host) {
    (void)launchctl(host, {"bootout", service()});
    if (const std::optional<fs::path> path = plist_path(host)) {
        std::error_code ignored;
        fs::remove(*path, ignored);
    }
}

Result<std::string> agent_plist(std::string_view exe) {
    const std::string label = OMBA_TRY(xml_text(kLabel));
    const std::string program = OMBA_TRY(xml_text(exe));
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n"
                       "<dict>\n"
                       "  <key>Label</key><string>{}</string>\n"
                       "  <key>ProgramArguments</key><array><string>{}</string></array>\n"
                       "  <key>RunAtLoad</key><true/>\n"
                       "  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>\n"
                       "</dict>\n"
                       "</plist>\n",
                       label, program);
}

} // namespace omba::platform::macos::watchdog
