#pragma once

// The Davidudu's log: one line "{UTC time} omba-davidudu: {message}" per
// event on standard output, which launchd sends to "davidudu.log".

#include <string>
#include <string_view>

namespace omba::davidudu {

/// The current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::string utc_timestamp();

/// The line as written, without the line feed.
std::string log_line(std::string_view message);

/// Writes the line and a line feed to standard output in one write, so lines
/// of several threads never interleave.
void log(std::string_view message);

} // namespace omba::davidudu
