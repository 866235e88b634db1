#include "governed/site_rules.h"

namespace omba::governed {

std::vector<std::string> d_block_categories() {
    return {"adult"};
}

} // namespace omba::governed
