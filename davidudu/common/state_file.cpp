#include "davidudu/common/state_file.h"

#include <cstdio>

#include "base/io/files.h"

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

void set_aside(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::rename(file, corrupt_path(file), ignored);
}

std::string set_aside_line(std::string_view name, std::string_view error) {
    std::string line(name);
    line += " was unreadable (";
    line += error;
    line += "); set aside as .corrupt, starting fresh";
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
