#pragma once

// The per-launch secret every bridge request carries. It is printed once for
// the person starting the program (in an address fragment, which is never
// sent) and is never logged.

#include <string>
#include <string_view>

namespace omba::shell {

class LaunchToken {
public:
    /// A fresh token: the hexadecimal text of 32 random bytes.
    static LaunchToken generate();

    /// Compares in constant time; the empty text never matches.
    bool matches(std::string_view candidate) const;
    /// The token itself, for the one place that shows it to the person.
    const std::string& reveal() const { return m_text; }

private:
    explicit LaunchToken(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

} // namespace omba::shell
