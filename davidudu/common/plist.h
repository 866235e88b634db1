#pragma once

// The two launchd jobs, byte for byte as the installer writes them, and the
// property-list value writer. Every text placed in a plist is XML-escaped.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace omba::davidudu {

/// A property-list value: boolean, integer, text or a dictionary kept in key order.
struct PlistValue {
    using Dict = std::map<std::string, PlistValue>;
    std::variant<bool, int64_t, std::string, Dict> value;
};

std::string xml_escape(std::string_view text);

/// Appends the value's lines, each indented by `depth` tabs.
void write_plist_value(std::string& out, const PlistValue& value, int depth);

/// A whole property-list document holding `root`: the XML declaration,
/// Apple's document type, the plist element and the value's lines.
std::string plist_document(const PlistValue& root);

std::string daemon_plist(const std::filesystem::path& davidudu_exe, const std::filesystem::path& log_dir);
std::string agent_plist(const std::filesystem::path& duvire_exe);

} // namespace omba::davidudu
