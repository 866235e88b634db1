#include "davidudu/common/status_document.h"

#include <gtest/gtest.h>

namespace omba::davidudu {
namespace {

TEST(StatusDocument, MembersInNameOrder) {
    protect::ProtectorStatus status;
    status.present = true;
    status.kind = "davidudu 1.0.1 (linux stand-in)";
    status.version = "1.0.1";
    const std::string expected = R"json({
  "status": {
    "kind": "davidudu 1.0.1 (linux stand-in)",
    "level": "standard",
    "needs": [],
    "policy_version": 0,
    "present": true,
    "tier": null,
    "version": "1.0.1"
  },
  "tamper": []
}
)json";
    EXPECT_EQ(status_document(status, {}), expected);
    const std::string with_events = status_document(
        status, {{protect::TamperKind::DnsChanged, -5, "", true}, {protect::TamperKind::Other, 7, "x", false}});
    const std::string events = R"(  "tamper": [
    {
      "at_ms": -5,
      "kind": "dns_changed",
      "repaired": true
    },
    {
      "at_ms": 7,
      "detail": "x",
      "kind": "other",
      "repaired": false
    }
  ]
})";
    EXPECT_NE(with_events.find(events), std::string::npos) << with_events;
}

} // namespace
} // namespace omba::davidudu
