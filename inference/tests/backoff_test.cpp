#include "inference/backoff.h"

#include <gtest/gtest.h>

namespace omba::inference::byok_http {
namespace {

TEST(Backoff, StatusesAndRetryAfterForms) {
    const struct {
        const char* desc;
        uint16_t status;
        std::optional<std::string_view> retry_after;
        std::optional<uint64_t> pause;
    } cases[] = {
        {"short wait raised to 5", 429, "3", 5},
        {"long wait cut to 120", 429, "600", 120},
        {"no header", 429, std::nullopt, 20},
        {"plus sign", 429, "+30", 30},
        {"http date", 429, "Wed, 21 Oct 2026 07:28:00 GMT", 20},
        {"negative", 429, "-5", 20},
        {"fraction", 429, "7.5", 20},
        {"empty", 429, "", 20},
        {"white space trimmed", 429, "  45 \t", 45},
        {"two signs", 429, "++30", 20},
        {"word", 429, "soon", 20},
        {"overflow", 429, "99999999999999999999", 20},
        {"largest count", 429, "18446744073709551615", 120},
        {"503 alike", 503, "7", 7},
        {"529 alike", 529, std::nullopt, 20},
        {"500 gives none", 500, "30", std::nullopt},
        {"404 gives none", 404, std::nullopt, std::nullopt},
        {"200 gives none", 200, "30", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(backoff_for(c.status, c.retry_after), c.pause) << c.desc;
}

} // namespace
} // namespace omba::inference::byok_http
