#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace omba::davidudu::daemon {

/// Runs `verb` with the arguments after it; the process exit code. A failing
/// verb prints "omba-davidudu: {}" on standard error and answers 1.
int run_verb(std::string_view verb, const std::vector<std::string>& arguments);

} // namespace omba::davidudu::daemon
