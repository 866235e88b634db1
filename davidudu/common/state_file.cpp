#include "davidudu/common/state_file.h"

#include <cerrno>
#include <cstdio>

#include "base/io/files.h"
#include "davidudu/common/system_error.h"

namespace omba::davidudu {

namespace {

// Far above any state file the Davidudu writes; a larger file is not read.
constexpr std::size_t kMaxStateFileBytes = 64u << 20;

} // namespace

std::filesystem::path corrupt_path(const std::filesystem::path& file) {
    std::filesystem::path aside = file;
    aside.replace_extension("corrupt");
    return aside;
}

Status set_aside(const std::filesystem::path& file) {
    if (::rename(file.c_str(), corrupt_path(file).c_str()) != 0)
        return Error(system_error_text(errno));
    return ok();
}

std::string set_aside_line(std::string_view name, std::string_view error, const std::optional<std::string>& kept) {
    std::string line(name);
    line += " was unreadable (";
    line += error;
    if (kept) {
        line += "); it could not be set aside (";
        line += *kept;
        line += ") and is kept, never written over; starting fresh";
    } else {
        line += "); set aside as .corrupt, starting fresh";
    }
    return line;
}

namespace detail {

FileText read_state_text(const std::filesystem::path& file) {
    Result<std::string> read = io::read_file(file, kMaxStateFileBytes);
    if (read)
        return {FileState::Read, std::move(*read), {}};
    if (read.error().is(io::IoError::NotFound))
        return {FileState::Missing, {}, {}};
    return {FileState::Unreadable, {}, read.error().message};
}

} // namespace detail

} // namespace omba::davidudu
