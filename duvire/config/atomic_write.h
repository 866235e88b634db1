#pragma once

// The one writer of the Duvire's own files ("duvire.json", "gate.json"):
// pretty JSON, no final newline, all or nothing (see io::write_atomic).

#include <filesystem>

#include "base/io/files.h"
#include "base/json/json.h"
#include "base/result.h"

namespace omba::config {

template <class T>
[[nodiscard]] Status write_atomic(const std::filesystem::path& target, const T& record,
                                  const io::UnsyncedFolder& unsynced = {}) {
    std::string text;
    text.reserve(128);
    json::write(text, record, json::Layout::Pretty);
    return io::write_atomic(target, text, unsynced);
}

} // namespace omba::config
