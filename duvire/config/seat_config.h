#pragma once

// This device's place in a household, and the record of the household policy
// last applied to the settings.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/json.h"

namespace omba::config {

/// The seat credential and household name. `device_token` is a secret: it
/// lives in the credential store, and the settings file holds "" in its place.
struct SeatConfig {
    std::string convex_url;   // the household backend deployment
    std::string seat_id;      // this device's seat
    std::string device_token; // the device's credential (secret)
    std::string garden_name;  // the household's display name

    /// A seat id and a device token that are both not blank.
    bool paired() const;

    bool operator==(const SeatConfig&) const = default;
};

/// What the last applied household policy set. Version 0 marks a record
/// made by the legacy migration or by pairing.
struct CloudPolicyMeta {
    uint64_t version = 0;
    std::optional<int64_t> applied_at_ms;
    bool allow_local_pause = false;
    std::optional<std::string> profile_name;
    bool decider_key_from_cloud = false;
    bool llm_key_from_cloud = false;
    bool decider_delivered = false;
    bool llm_delivered = false;

    bool operator==(const CloudPolicyMeta&) const = default;
};

} // namespace omba::config

namespace omba::json {

template <>
struct Record<config::SeatConfig> {
    static constexpr std::string_view name = "SeatConfig";
    static constexpr auto members = json::members(required("convex_url", &config::SeatConfig::convex_url),
                                                  required("seat_id", &config::SeatConfig::seat_id),
                                                  defaulted("device_token", &config::SeatConfig::device_token),
                                                  defaulted("garden_name", &config::SeatConfig::garden_name));
};

template <>
struct Record<config::CloudPolicyMeta> {
    using M = config::CloudPolicyMeta;
    static constexpr std::string_view name = "CloudPolicyMeta";
    static constexpr auto members =
        json::members(required("version", &M::version), optional("applied_at_ms", &M::applied_at_ms),
                      defaulted("allow_local_pause", &M::allow_local_pause), optional("profile_name", &M::profile_name),
                      defaulted("decider_key_from_cloud", &M::decider_key_from_cloud),
                      defaulted("llm_key_from_cloud", &M::llm_key_from_cloud),
                      defaulted("decider_delivered", &M::decider_delivered),
                      defaulted("llm_delivered", &M::llm_delivered));
};

} // namespace omba::json
