#include "duvire/config/file_credential_store.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/io/files.h"

namespace omba::config {

namespace fs = std::filesystem;

namespace {

// Secrets are short; anything longer is not an item of ours.
constexpr size_t kMaxItemBytes = 64 * 1024;

// Accounts become file names: letters, digits, '.', '_' and '-' only, and
// never a name starting with '.', so no account can leave the folder.
bool valid_account(std::string_view account) {
    if (account.empty() || account.front() == '.')
        return false;
    for (char c : account) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (!plain)
            return false;
    }
    return true;
}

Error invalid_account(std::string_view account) {
    return Error(fmt::format("\"{}\" is not a credential store item name", account));
}

} // namespace

FileCredentialStore FileCredentialStore::in_duvire_folder(const fs::path& duvire_folder) {
    return FileCredentialStore(duvire_folder / "credentials");
}

fs::path FileCredentialStore::item_path(std::string_view account) const {
    return m_folder / (std::string(account) + ".item");
}

Status FileCredentialStore::ensure_folder() const {
    if (m_folder.has_parent_path())
        OMBA_TRY(io::create_folders(m_folder.parent_path(), 0777));
    if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Error(std::strerror(errno));
    struct stat info;
    if (::lstat(m_folder.c_str(), &info) != 0)
        return Error(std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return Error(fmt::format("{} is not a folder", m_folder.string()));
    // An older folder with looser bits is tightened rather than trusted.
    if ((info.st_mode & 07777) != 0700 && ::chmod(m_folder.c_str(), 0700) != 0)
        return Error(std::strerror(errno));
    return ok();
}

Result<std::optional<std::string>> FileCredentialStore::get(std::string_view account) {
    if (!valid_account(account))
        return invalid_account(account);
    const auto unreadable = [&](std::string_view reason) {
        return Error(fmt::format("Could not read {} from the credential store: {}", account, reason));
    };
    const fs::path path = item_path(account);
    // Never through a link: an item is a plain file of ours or nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<std::string>();
        return unreadable(std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return unreadable(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return unreadable("it is not a regular file");
    std::string secret;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return unreadable(std::strerror(errno));
        }
        if (n == 0)
            break;
        secret.append(buffer, static_cast<size_t>(n));
        if (secret.size() > kMaxItemBytes)
            return unreadable("it is too large");
    }
    return std::optional<std::string>(std::move(secret));
}

Status FileCredentialStore::put(std::string_view account, std::string_view secret) {
    if (!valid_account(account))
        return invalid_account(account);
    if (Status folder = ensure_folder(); !folder)
        return Error(fmt::format("Could not save {} in the credential store: {}", account, folder.error().message));
    if (Status written = io::write_atomic(item_path(account), secret); !written)
        return Error(fmt::format("Could not save {} in the credential store: {}", account, written.error().message));
    return ok();
}

Status FileCredentialStore::remove(std::string_view account) {
    if (!valid_account(account))
        return invalid_account(account);
    const fs::path path = item_path(account);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return Error(fmt::format("Could not remove {} from the credential store: {}", account, std::strerror(errno)));
    // A save of this item cut short by a crash left the secret in its
    // temporary; removing the item must not leave that copy behind.
    io::remove_stale_temporaries(path);
    return ok();
}

} // namespace omba::config
