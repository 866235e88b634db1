#include "duvire/config/folders.h"

#include <cstdlib>

namespace omba::config {

Result<std::filesystem::path> duvire_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return Error("HOME is not set");
    return std::filesystem::path(home) / "Library" / "Application Support" / "com.omba.duvire";
}

std::filesystem::path settings_path(const std::filesystem::path& duvire_folder) {
    return duvire_folder / "duvire.json";
}

std::filesystem::path default_domain_db_path(const std::filesystem::path& duvire_folder) {
    return duvire_folder / "omba-domains.odb";
}

} // namespace omba::config
