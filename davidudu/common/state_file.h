#pragma once

// How the Davidudu reads a state file: a missing file gives the record's
// default; a file that cannot be read is left in place (or set aside, where
// its next save would otherwise overwrite it unseen); a file whose text does
// not read as the record is moved to the same name with the extension
// "corrupt". In every case but a good read the default record is used.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json/json.h"

namespace omba::davidudu {

enum class FileState : uint8_t { Read, Missing, Unreadable, Malformed };

/// What is done with a file that exists but cannot be read.
enum class Unreadable : uint8_t { Leave, SetAside };

template <class T> struct Loaded {
    T record{};
    FileState state = FileState::Missing;
    std::string error; // the system's or the reader's text, for Unreadable and Malformed

    /// The file was there and did not give a record.
    bool failed() const { return state == FileState::Unreadable || state == FileState::Malformed; }
};

/// "gate.json" gives "gate.corrupt" beside it.
std::filesystem::path corrupt_path(const std::filesystem::path& file);

/// Moves `file` to `corrupt_path(file)`, replacing an older one; a failed
/// move is ignored.
void set_aside(const std::filesystem::path& file);

/// The line logged when a state file did not give its record.
std::string set_aside_line(std::string_view name, std::string_view error);

namespace detail {
struct FileText {
    FileState state = FileState::Missing;
    std::string text;
    std::string error;
};
FileText read_state_text(const std::filesystem::path& file);
} // namespace detail

template <class T>
Loaded<T> load_state_file(const std::filesystem::path& file, Unreadable unreadable = Unreadable::Leave) {
    detail::FileText text = detail::read_state_text(file);
    Loaded<T> out;
    out.state = text.state;
    out.error = std::move(text.error);
    if (text.state == FileState::Unreadable && unreadable == Unreadable::SetAside)
        set_aside(file);
    if (text.state != FileState::Read)
        return out;
    Result<T> read = json::read_text<T>(text.text);
    if (!read) {
        out.state = FileState::Malformed;
        out.error = read.error().message;
        set_aside(file);
        return out;
    }
    out.record = std::move(*read);
    return out;
}

} // namespace omba::davidudu
