#pragma once

// The shell plug-in "omba-sensing". On the desktop it has no work: its setup
// does nothing and it offers no commands.

#include <functional>
#include <string>

#include "base/result.h"

namespace omba::sensing::plugin {

/// A plug-in of the desktop shell: its name and the step the shell runs
/// once at start-up.
struct Plugin {
    std::string name;
    std::function<Status()> setup;
};

/// A plug-in needs a name and a setup step.
[[nodiscard]] Result<Plugin> build(std::string name, std::function<Status()> setup);

/// "omba-sensing" with a setup that succeeds at once. Cannot fail; if it
/// did, start-up would stop with "valid plugin".
Plugin init();

} // namespace omba::sensing::plugin
