#include "app/shell/launch_token.h"

#include <sodium/utils.h>

#include "base/crypto/crypto.h"

namespace omba::shell {

LaunchToken LaunchToken::generate() {
    return LaunchToken(crypto::to_hex(crypto::random_bytes(32)));
}

bool LaunchToken::matches(std::string_view candidate) const {
    return !m_text.empty() && candidate.size() == m_text.size() &&
           sodium_memcmp(candidate.data(), m_text.data(), m_text.size()) == 0;
}

} // namespace omba::shell
