// Package::install: the resumable download of a package's files.

#include "duvire/mirel/assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "base/http/download.h"
#include "base/io/fd.h"
#include "base/io/files.h"

namespace omba::mirel::assets {

namespace {

constexpr const char* kCouldNotSave = "Could not save the model. Check free storage and retry.";
constexpr const char* kInterrupted = "Download interrupted. Check your connection and resume the download.";
constexpr const char* kVerificationFailed =
    "Model verification failed. Resume the download in Settings → Decision model.";
constexpr uint64_t kReportEvery = 2 * 1024 * 1024;

/// Receives one file's answer into its partial file.
class PartialFile final : public http::DownloadSink {
public:
    PartialFile(const std::filesystem::path& path, const Asset& asset, uint64_t held, uint64_t done, uint64_t total,
                ProgressSink& progress)
        : m_path(path), m_asset(asset), m_held(held), m_done(done), m_total(total), m_progress(progress) {}

    bool head(const http::DownloadHead& head) override {
        if (!head.final_url.starts_with("https://"))
            return fail(kInterrupted);
        int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
        if (head.status == 200) {
            // The server sends the whole file, whatever was asked: the count
            // starts again from the first byte.
            m_held = 0;
        } else if (head.status == 206) {
            const std::string expected = fmt::format("bytes {}-{}/{}", m_held, m_asset.size - 1, m_asset.size);
            if (head.header("content-range") != std::optional<std::string_view>(expected))
                return fail(kInterrupted);
            flags |= O_APPEND;
        } else {
            return fail(kInterrupted);
        }
        // A new partial file is made exclusively; one being resumed or
        // restarted is reopened. Neither is ever opened through a link.
        struct stat info {};
        const bool exists = ::lstat(m_path.c_str(), &info) == 0;
        if (!exists)
            flags |= O_CREAT | O_EXCL;
        else if (m_held == 0)
            flags |= O_TRUNC;
        m_fd.reset(::open(m_path.c_str(), flags, 0600));
        if (!m_fd)
            return fail(kCouldNotSave);
        return true;
    }

    bool body(std::span<const uint8_t> bytes) override {
        // Never more than one byte past the size is taken: enough to tell an
        // over-long body.
        const uint64_t room = m_asset.size + 1 - m_held;
        if (bytes.size() > room)
            bytes = bytes.first(static_cast<size_t>(room));
        if (m_held + bytes.size() > m_asset.size) {
            m_fd.reset();
            ::unlink(m_path.c_str());
            return fail(kVerificationFailed);
        }
        while (!bytes.empty()) {
            const ssize_t written = ::write(m_fd.get(), bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return fail(kCouldNotSave);
            bytes = bytes.subspan(static_cast<size_t>(written));
            m_held += static_cast<uint64_t>(written);
            m_unreported += static_cast<uint64_t>(written);
        }
        if (m_unreported >= kReportEvery) {
            m_unreported = 0;
            m_progress.report(m_done + m_held, m_total);
        }
        return true;
    }

    /// After the body: the file complete and on disk, or why not.
    Status finish() {
        if (m_failure)
            return *m_failure;
        if (m_held != m_asset.size)
            return Error(kInterrupted); // the partial file stays for the next attempt
        if (::fsync(m_fd.get()) != 0 || m_fd.close() != 0)
            return Error(kCouldNotSave);
        return ok();
    }

    const std::optional<Error>& failure() const { return m_failure; }

private:
    bool fail(const char* text) {
        m_failure = Error(text);
        return false;
    }

    const std::filesystem::path& m_path;
    const Asset& m_asset;
    uint64_t m_held;  // bytes of the file the partial file holds
    uint64_t m_done;  // bytes of the package's earlier files
    uint64_t m_total; // bytes of the whole package
    ProgressSink& m_progress;
    uint64_t m_unreported = 0; // bytes since the last report
    io::Fd m_fd;               // the partial file, once the head was accepted
    std::optional<Error> m_failure;
};

/// The bytes a partial file already holds (0 when there is none), or the
/// "Could not save" error for one that is not a regular file or too large.
Result<uint64_t> held_bytes(const std::filesystem::path& partial, const Asset& asset) {
    struct stat info {};
    if (::lstat(partial.c_str(), &info) != 0)
        return uint64_t{0};
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > asset.size)
        return Error(kCouldNotSave);
    return static_cast<uint64_t>(info.st_size);
}

Status fetch(const Package& package, const Asset& asset, const std::filesystem::path& partial, uint64_t held,
             uint64_t done, ProgressSink& progress) {
    http::DownloadRequest request;
    request.url = package.url(asset);
    request.ca_file = package.hub.ca_file;
    request.timeout_ms = package.hub.timeout_ms;
    if (held > 0)
        request.headers.emplace_back("Range", fmt::format("bytes={}-", held));
    PartialFile file(partial, asset, held, done, package.total(), progress);
    Result<http::DownloadEnd> end = http::download(request, file);
    if (file.failure())
        return *file.failure();
    if (!end.ok() || end->body_error)
        return Error(kInterrupted);
    return file.finish();
}

} // namespace

Status Package::install(const std::filesystem::path& dir, ProgressSink& progress) const {
    const std::filesystem::path folder = dir / id;
    struct stat info {};
    if (!io::create_folders(folder, 0777).ok() || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Error(kCouldNotSave);
    const uint64_t all = total();
    uint64_t done = 0;
    for (const Asset& asset : assets) {
        const std::filesystem::path final_path = folder / asset.name;
        if (asset.verify(final_path).ok()) {
            progress.report(done + asset.size, all);
            done += asset.size;
            continue;
        }
        const std::filesystem::path partial = folder / (asset.name + ".part");
        const uint64_t held = OMBA_TRY(held_bytes(partial, asset));
        if (held < asset.size)
            OMBA_TRY(fetch(*this, asset, partial, held, done, progress));
        if (!asset.verify(partial).ok()) {
            ::unlink(partial.c_str());
            return Error(kVerificationFailed);
        }
        if (::rename(partial.c_str(), final_path.c_str()) != 0)
            return Error(kCouldNotSave);
        progress.report(done + asset.size, all);
        done += asset.size;
    }
    return ok();
}

} // namespace omba::mirel::assets
