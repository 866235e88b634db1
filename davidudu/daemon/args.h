#pragma once

// The arguments after the verb: options with values, flags and words.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omba::davidudu::daemon {

struct Args {
    std::vector<std::string> words;
    std::vector<std::string> flags;             // every other "--" argument, in order, repeats kept
    std::map<std::string, std::string> options; // the later of two values wins

    static Args parse(const std::vector<std::string>& arguments);

    std::optional<std::string> option(std::string_view name) const;
    bool has_flag(std::string_view name) const;
    /// The "--root" value, "/" when absent.
    std::string root() const;

    bool operator==(const Args&) const = default;
};

/// The options that take a value; every other "--" argument is a flag.
bool is_value_option(std::string_view name);

} // namespace omba::davidudu::daemon
