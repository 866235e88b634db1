#pragma once

// The model file's tensors may keep their values in files of their own; the
// runtime opens whatever location a tensor names. Before a session is built
// the package's model file is read and every such location must be the one
// data file the package ships beside it.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace omba::mirel {

/// Succeeds when every tensor of the model file (initializers, constants,
/// sub-graphs and functions included) that keeps its values outside the file
/// names exactly `data_name`; fails for any other location or for a file that
/// is not a well-formed model.
[[nodiscard]] Status external_data_stays_beside(const std::filesystem::path& model_file, std::string_view data_name);

/// The same check over the model file's bytes.
[[nodiscard]] Status external_data_stays_beside_bytes(std::string_view model, std::string_view data_name);

} // namespace omba::mirel
