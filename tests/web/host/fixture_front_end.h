#pragma once

// The page host's front end, pointed at the one the program embeds (the web
// project's build): the host's source asks for the fixture by this header's
// name, and this folder comes first on its include path.

#include "embedded_front_end.h"

namespace omba::shell {

inline const EmbeddedFrontEnd& fixture_front_end() { return embedded_front_end(); }

} // namespace omba::shell
