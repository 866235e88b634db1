#include "duvire/local/persist.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/crypto/crypto.h"
#include "base/io/fd.h"
#include "duvire/local/persist_internal.h"

namespace omba::local {

namespace {

constexpr std::string_view kNameCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string temporary_name() {
    std::string name = ".tmp";
    for (uint8_t byte : crypto::random_bytes(6))
        name += kNameCharacters[byte % kNameCharacters.size()];
    return name;
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return true;
}

} // namespace

Status persist(const std::filesystem::path& folder, const std::string& name, std::span<const uint8_t> bytes) {
    return detail::persist_with_names(folder, name, bytes, temporary_name);
}

Status detail::persist_with_names(const std::filesystem::path& folder, const std::string& name,
                                  std::span<const uint8_t> bytes, const std::function<std::string()>& next_name) {
    // A name that is taken (by a leftover or a planted link) is not reused:
    // another random name is tried.
    std::filesystem::path temporary;
    io::Fd fd;
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        temporary = folder / next_name();
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST)
            break;
    }
    if (!fd)
        return Error("Could not create model storage.");
    if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
        ::unlink(temporary.c_str());
        return Error("Check free space and retry the download.");
    }
    if (::rename(temporary.c_str(), (folder / name).c_str()) != 0) {
        ::unlink(temporary.c_str());
        return Error("Could not save the verified model.");
    }
    // The rename is the store; syncing the folder only makes it survive a
    // power loss sooner, so its failure changes nothing.
    io::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        (void)::fsync(dir.get());
    return ok();
}

} // namespace omba::local
