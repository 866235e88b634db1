#include "runner/runner.h"

#include <algorithm>
#include <mutex>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/io/files.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "runner/shell_quote.h"

namespace omba::runner {

struct Runner::Shared {
    RunnerOptions options;
    mutable std::mutex mutex;
    std::vector<std::string> action_log; // guarded by mutex
};

Runner Runner::real(RunnerOptions options) {
    auto shared = std::make_shared<Shared>();
    shared->options = std::move(options);
    return Runner(std::move(shared), false);
}

Runner Runner::dry_run(RunnerOptions options) {
    auto shared = std::make_shared<Shared>();
    shared->options = std::move(options);
    return Runner(std::move(shared), true);
}

Result<std::string> Runner::run(std::string_view program, std::vector<std::string> args) const {
    std::string line = render_command_line(program, args);
    if (m_dry_run) {
        log(fmt::format("dry-run: {}", line));
        std::lock_guard lock(m_shared->mutex);
        m_shared->action_log.push_back(std::move(line));
        return std::string();
    }
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->action_log.push_back(std::move(line));
    }
    return spawn(program, std::move(args));
}

Result<std::string> Runner::spawn(std::string_view program, std::vector<std::string> args) const {
    Invocation invocation;
    invocation.program = std::string(program);
    invocation.args = std::move(args);
    return spawn(invocation);
}

Result<ProcessOutput> Runner::execute(const Invocation& invocation) const {
    ProcessRequest request;
    request.program = m_shared->options.tools.resolve(invocation.program);
    request.args = invocation.args;
    request.input = invocation.input;
    request.timeout = invocation.timeout.value_or(m_shared->options.timeout);
    auto output = run_process(request);
    if (!output)
        return Error(fmt::format("{}: {}", invocation.program, output.error().message));
    return std::move(output).value();
}

Result<std::string> Runner::spawn(const Invocation& invocation) const {
    ProcessOutput output = OMBA_TRY(execute(invocation));
    std::string text = combined_output(output, invocation.redactions);
    if (output.status.success())
        return text;
    std::string tail = trim_and_cut(text, kErrorOutputChars);
    if (output.status.kind == ExitStatus::Kind::TimedOut)
        return Error(timeout_text(invocation.program, invocation.timeout.value_or(default_timeout()), tail));
    return Error(fmt::format("{} exited {}: {}", invocation.program, status_words(output.status), tail));
}

std::vector<std::string> Runner::actions() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->action_log;
}

std::chrono::milliseconds Runner::default_timeout() const {
    return m_shared->options.timeout;
}

std::string timeout_text(std::string_view program, std::chrono::milliseconds limit, std::string_view tail) {
    std::string message =
        fmt::format("{} timed out after {:g} s and was stopped", program, static_cast<double>(limit.count()) / 1000.0);
    if (!tail.empty())
        message += fmt::format(": {}", tail);
    return message;
}

const ToolPaths& Runner::tools() const {
    return m_shared->options.tools;
}

void Runner::log(std::string_view message) const {
    if (m_shared->options.log)
        m_shared->options.log(message);
}

std::string status_words(const ExitStatus& status) {
    switch (status.kind) {
    case ExitStatus::Kind::Exited:
        return fmt::format("exit status: {}", status.code);
    case ExitStatus::Kind::Signalled:
        return fmt::format("signal: {}{}", status.signal, status.core_dumped ? " (core dumped)" : "");
    case ExitStatus::Kind::TimedOut:
        break;
    }
    return "timed out";
}

std::string redact(std::string text, const std::vector<Redaction>& redactions) {
    std::vector<const Redaction*> ordered;
    for (const auto& redaction : redactions)
        if (!redaction.value.empty())
            ordered.push_back(&redaction);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Redaction* a, const Redaction* b) { return a->value.size() > b->value.size(); });
    for (const Redaction* redaction : ordered) {
        size_t at = 0;
        while ((at = text.find(redaction->value, at)) != std::string::npos) {
            text.replace(at, redaction->value.size(), redaction->placeholder);
            at += redaction->placeholder.size();
        }
    }
    return text;
}

std::string combined_output(const ProcessOutput& output, const std::vector<Redaction>& redactions) {
    // Secrets are taken out of the raw bytes, before decoding could split them.
    std::string text = redact(output.out, redactions);
    std::string err = redact(output.err, redactions);
    return text::to_valid_utf8(text) + text::to_valid_utf8(err);
}

std::string trim_and_cut(std::string_view text, size_t max_chars) {
    std::string_view trimmed = text::trim(text);
    size_t offset = 0;
    for (size_t chars = 0; chars < max_chars && offset < trimmed.size(); ++chars) {
        auto step = text::decode_scalar(trimmed, offset);
        offset += std::max<size_t>(step.length, 1);
    }
    return std::string(trimmed.substr(0, offset));
}

Status write_readable_file(const std::filesystem::path& path, std::string_view text) {
    OMBA_TRY(io::write_atomic(path, text));
    std::error_code error;
    std::filesystem::permissions(path, std::filesystem::perms(0644), std::filesystem::perm_options::replace, error);
    if (error)
        return Error(fmt::format("{} (os error {})", error.message(), error.value()));
    return ok();
}

} // namespace omba::runner
