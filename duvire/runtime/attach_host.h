#pragma once

// The Duvire as the Davidudu link sees it when it attaches at start-up and on
// every heartbeat.

#include <memory>

#include "duvire/davidudu_client/attach.h"
#include "duvire/runtime/duvire.h"

namespace omba::runtime {

/// The host interface over a shared Duvire; keeps it alive.
std::shared_ptr<davidudu_client::AttachHost> attach_host(std::shared_ptr<Duvire> duvire);

} // namespace omba::runtime
