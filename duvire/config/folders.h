#pragma once

// Where the Duvire keeps its files. The path is the product's macOS one, kept
// as it is; HOME moves it (tests point HOME at a temporary folder).

#include <filesystem>

#include "base/result.h"

namespace omba::config {

/// "$HOME/Library/Application Support/com.omba.duvire"; fails with
/// "HOME is not set" when there is no home folder to put it in.
[[nodiscard]] Result<std::filesystem::path> duvire_folder();

/// "duvire.json" in the Duvire's folder.
std::filesystem::path settings_path(const std::filesystem::path& duvire_folder);

/// The domain database used when the site rules name none ("omba-domains.odb").
std::filesystem::path default_domain_db_path(const std::filesystem::path& duvire_folder);

} // namespace omba::config
