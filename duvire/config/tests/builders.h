#pragma once

// Ready records for tests, every field away from its default.

#include "duvire/config/diagnostics.h"
#include "duvire/config/duvire_config.h"

namespace omba::config::testing {

inline ByokConfig sample_llm(std::string key = "sk-llm-secret") {
    return ByokConfig{"anthropic", "claude-haiku-4-5", std::move(key), "", OutputStyle::Tools, Thinking::Low,
                      Memory::Chat, 12, 4, 2, 640, false};
}

inline SeatConfig sample_seat(std::string token = "device-token-secret") {
    return SeatConfig{"https://backend.test", "seat-7", std::move(token), "The Garden"};
}

/// A record with every member set, secrets included.
inline DuvireConfig full_config() {
    DuvireConfig c = DuvireConfig::defaults();
    c.setup_complete = true;
    c.intention = "Work on the \"thesis\"\n— no feeds";
    c.strictness = Firmness::Strict;
    c.decider = DeciderConfig{DeciderProvider::Custom, "m-1", "https://decider.test/v1", "sk-decider-secret", false};
    c.llm = sample_llm();
    c.llm_mode = LlmMode::Unsure;
    c.cadence = Cadence{500, false, 30};
    c.ladder = LadderSettings{60, 0};
    c.allow_message = false;
    c.capture_keystrokes = true;
    c.sites.enabled = false;
    c.sites.block_categories = {"adult", "gambling"};
    c.sites.block_domains = {"feeds.test"};
    c.sites.allow_domains = {"docs.test"};
    c.sites.db_path = "/tmp/x.odb";
    c.sites.db_public_key = "AAAA";
    c.protection.version = 3;
    c.protection.level = protect::ProtectionLevel::Strict;
    c.protection.dns.enabled = true;
    c.protection.hold_when_blind = true;
    c.data_collection = DataCollection::Screenshots;
    c.a11y_text = false;
    c.a11y_live = false;
    c.battery_saver = true;
    c.access.sentence_enabled = true;
    c.access.schedules = {access::AccessSchedule{-1, 8, 30, 60}};
    c.password = access::PasswordRecord{"c2FsdHNhbHRzYWx0c2FsdA==", "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g="};
    c.sentence = access::PasswordRecord{"c2VudHNlbnRzZW50c2VudA==", "c2VudGhhc2hzZW50aGFzaHNlbnRoYXNoc2VudGhhc2g="};
    c.sentence_text = "I choose this freely";
    c.seat = sample_seat();
    c.cloud_policy = CloudPolicyMeta{9, 1700000000000, true, "Evenings", true, false, true, false};
    return c;
}

} // namespace omba::config::testing
