#pragma once

// How the Davidudu reads a state file: a missing file gives the record's
// default; a file that exists but does not give the record (it cannot be
// read, or its text does not read as the record) is moved to the same name
// with the extension "corrupt" before anything can be written over it. In
// every case but a good read the default record is used.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"

namespace omba::davidudu {

enum class FileState : uint8_t { Read, Missing, Unreadable, Malformed };

template <class T> struct Loaded {
    T record{};
    FileState state = FileState::Missing;
    std::string error; // the system's or the reader's text, for Unreadable and Malformed
    /// Why a file that did not give a record could not be set aside; it is
    /// still in its place then, and must not be written over.
    std::optional<std::string> kept;

    /// The file was there and did not give a record.
    bool failed() const { return state == FileState::Unreadable || state == FileState::Malformed; }
};

/// "gate.json" gives "gate.corrupt" beside it.
std::filesystem::path corrupt_path(const std::filesystem::path& file);

/// Moves `file` to `corrupt_path(file)`, replacing an older one; the
/// system's error when it could not.
[[nodiscard]] Status set_aside(const std::filesystem::path& file);

/// The line logged when a state file did not give its record: "set aside"
/// only when it was, otherwise why it is kept where it is.
std::string set_aside_line(std::string_view name, std::string_view error,
                           const std::optional<std::string>& kept = std::nullopt);

namespace detail {
struct FileText {
    FileState state = FileState::Missing;
    std::string text;
    std::string error;
};
FileText read_state_text(const std::filesystem::path& file);
} // namespace detail

template <class T> Loaded<T> load_state_file(const std::filesystem::path& file) {
    detail::FileText text = detail::read_state_text(file);
    Loaded<T> out;
    out.state = text.state;
    out.error = std::move(text.error);
    if (text.state == FileState::Read) {
        Result<T> read = json::read_text<T>(text.text);
        if (read) {
            out.record = std::move(*read);
            return out;
        }
        out.state = FileState::Malformed;
        out.error = read.error().message;
    }
    if (out.failed())
        if (Status moved = set_aside(file); !moved.ok())
            out.kept = moved.error().message;
    return out;
}

} // namespace omba::davidudu
