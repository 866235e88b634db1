#pragma once

// Redaction as it was first written: each pattern searched over the whole text
// by the regular-expression engine. Kept as the reference the faster form in
// redaction.cpp is compared with (the differential fuzz target, the tests and
// the benchmark); nothing in the programs links it.

#include <string>
#include <string_view>

#include "engine/redaction.h"

namespace omba::redaction::reference {

std::string redact(std::string_view text, const MatchOptions& options = {});
std::string redact_pii(std::string_view text, const MatchOptions& options = {});
std::string redact_passwords(std::string_view text, const MatchOptions& options = {});
std::string redact_sensitive_patterns(std::string_view text, const MatchOptions& options = {});

} // namespace omba::redaction::reference
