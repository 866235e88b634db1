#pragma once

// Everything the Duvire says to its household backend goes through these:
// one backend function call, the upload of a file to an address the backend
// handed out, the credential and argument object of a call, and the turn of
// the backend's camelCase JSON into the snake_case of the Duvire's records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"
#include "duvire/config/duvire_config.h"
#include "household/call.h"
#include "wire/records.h"

namespace omba::seat {

/// The kind of a failed call's `Error`: `Revoked` or `Failed`.
using CallError = household::CallError;
using household::is_revoked;

/// How the calls reach the backend. `allow_loopback_http` is set only in a
/// development run.
using CallOptions = household::CallOptions;

/// One backend function (`kind` "query", "mutation" or "action"); blocks for
/// the whole exchange, 15 s at most. The failure texts are those of
/// `household::call`; the device token is never among them.
[[nodiscard]] Result<json::Value> convex_call(std::string_view url, std::string_view kind, std::string_view path,
                                              const json::Value& args, const CallOptions& options = {});

/// Posts `bytes` to an upload address of "timeline:uploadUrl"; the stored
/// file's id, or the failure's text.
[[nodiscard]] Result<std::string> upload_file(std::string_view url, std::string_view content_type,
                                              const std::vector<uint8_t>& bytes, const CallOptions& options = {});

/// `Revoked` when the message holds "invalid or revoked device credential", else `Failed`.
Error classify(std::string_view message);

/// The seat's credential as stored, when its id and token are both not blank:
/// the one test of being paired.
std::optional<wire::SeatCredential> credential(const config::DuvireConfig& settings);

/// {"seatId", "deviceToken"}: what every seat function takes.
json::Value creds(const wire::SeatCredential& credential);

/// `base` with every member of `extra` set on it when both are objects;
/// `base` unchanged otherwise.
json::Value with(json::Value base, const json::Value& extra);

/// Each ASCII capital becomes "_" and its lower case; all else is copied.
std::string snake(std::string_view key);

/// Object keys turned by `snake` at every depth (a later key in key order
/// wins a clash); whole, non-negative floats below 1e15 become unsigned
/// integers; everything else is copied.
json::Value snake_keys(const json::Value& value);

} // namespace omba::seat
