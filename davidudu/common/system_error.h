#pragma once

#include "base/io/system_error.h"

namespace omba::davidudu {

using io::system_error_text;

} // namespace omba::davidudu
