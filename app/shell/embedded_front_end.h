#pragma once

// What the build step makes of a front-end output folder and the icon list:
// the compressed files, their script hashes, the pages' inline hashes and
// the default window icon's pixels. The generated source fills one of these.

#include "app/shell/asset_store.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace omba::shell {

struct PageHashes {
    std::string_view page;                      ///< the page's key
    std::span<const std::string_view> sources;  ///< "'sha256-…'" of each inline script
};

struct EmbeddedFrontEnd {
    std::span<const AssetEntry> entries;           ///< sorted by key
    std::span<const std::string_view> script_hashes; ///< one per script file, in key order
    std::span<const PageHashes> page_hashes;       ///< one per page
    std::string_view icon_rgba;                    ///< the default window icon, row by row
    std::uint32_t icon_width = 0;
    std::uint32_t icon_height = 0;
};

/// The asset store over the generated tables (which live as long as the program).
AssetStore make_asset_store(const EmbeddedFrontEnd& front_end);

} // namespace omba::shell
