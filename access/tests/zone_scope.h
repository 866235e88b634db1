#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace omba::testing {

// Sets TZ for the life of the scope and restores it afterwards.
class ZoneScope {
public:
    explicit ZoneScope(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    std::optional<std::string> m_old; // TZ before the scope, none when unset
};

} // namespace omba::testing
