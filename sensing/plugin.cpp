#include "sensing/plugin.h"

namespace omba::sensing::plugin {

Result<Plugin> build(std::string name, std::function<Status()> setup) {
    if (name.empty() || !setup)
        return Error("a plug-in needs a name and a setup step");
    return Plugin{std::move(name), std::move(setup)};
}

Plugin init() {
    Result<Plugin> built = build("omba-sensing", [] { return ok(); });
    if (!built.ok())
        die("valid plugin");
    return std::move(built).value();
}

} // namespace omba::sensing::plugin
