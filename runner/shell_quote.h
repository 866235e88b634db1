#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace omba::runner {

/// The argument as a shell word in a recorded command line: bare when it is
/// non-empty and made only of ASCII letters, digits and `%+,-./:=@_`; otherwise
/// inside single quotes, each ' written as '\''. Only display text: commands
/// never run through a shell.
std::string shell_quote(std::string_view argument);

/// The program and its arguments, each quoted, joined with single spaces.
std::string render_command_line(std::string_view program, const std::vector<std::string>& args);

} // namespace omba::runner
