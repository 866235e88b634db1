#pragma once

// The shared settings vocabulary the Duvire's settings record is built from,
// named here as the settings code has always named it.

#include "governed/site_rules.h"
#include "governed/vocabulary.h"

namespace omba::config {

using governed::Cadence;
using governed::d_block_categories;
using governed::DataCollection;
using governed::DeciderProvider;
using governed::Firmness;
using governed::LadderSettings;
using governed::LlmMode;
using governed::parse_data_collection;
using governed::parse_firmness;
using governed::SiteRules;

} // namespace omba::config
