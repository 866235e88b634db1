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

    /// With `dev_options` (for "run" alone) the development options take a
    /// value too; in every other verb they are flags like any unknown name.
    static Args parse(const std::vector<std::string>& arguments, bool dev_options = false);

    std::optional<std::string> option(std::string_view name) const;
    bool has_flag(std::string_view name) const;
    /// The "--root" value resolved (`resolve_root`), "/" when absent.
    std::string root() const;
    /// "--help" or "-h" was given.
    bool asks_for_help() const;

    bool operator==(const Args&) const = default;
};

/// The options that take a value in every verb; every other "--" argument is a flag.
bool is_value_option(std::string_view name);
/// The options that take a value in "run" alone: "--upstream", "--tools",
/// "--console" and "--timings".
bool is_dev_option(std::string_view name);

} // namespace omba::davidudu::daemon
