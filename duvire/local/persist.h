#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"

namespace omba::local {

/// Stores `bytes` as `folder`/`name`, all or nothing: they go to a new
/// temporary file ".tmp" and 6 random characters in the same folder (created
/// exclusively, never through a link, mode 0600), are flushed to disk and
/// renamed over the name. Fails with "Could not create model storage." when
/// the temporary cannot be made, "Check free space and retry the download."
/// when writing or flushing fails (the temporary is removed), "Could not save
/// the verified model." when the rename fails.
[[nodiscard]] Status persist(const std::filesystem::path& folder, const std::string& name,
                             std::span<const uint8_t> bytes);

} // namespace omba::local
