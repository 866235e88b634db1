#include "duvire/seat/calls.h"

#include <cmath>
#include <utility>

#include "base/text/white_space.h"

namespace omba::seat {

Result<json::Value> convex_call(std::string_view url, std::string_view kind, std::string_view path,
                                const json::Value& args, const CallOptions& options) {
    return household::call(url, kind, path, args, options);
}

Result<std::string> upload_file(std::string_view url, std::string_view content_type, const std::vector<uint8_t>& bytes,
                                const CallOptions& options) {
    return household::upload_file(url, content_type, bytes, options);
}

Error classify(std::string_view message) {
    return household::classify(message);
}

std::optional<wire::SeatCredential> credential(const config::DuvireConfig& settings) {
    if (!settings.seat || text::is_blank(settings.seat->seat_id) || text::is_blank(settings.seat->device_token))
        return std::nullopt;
    return wire::SeatCredential{settings.seat->convex_url, settings.seat->seat_id, settings.seat->device_token};
}

json::Value creds(const wire::SeatCredential& credential) {
    json::Object args;
    args.set("seatId", json::Value(credential.seat_id));
    args.set("deviceToken", json::Value(credential.device_token));
    return json::Value(std::move(args));
}

json::Value with(json::Value base, const json::Value& extra) {
    if (!base.is_object() || !extra.is_object())
        return base;
    for (const auto& [key, value] : extra.as_object())
        base.as_object().set(key, value);
    return base;
}

std::string snake(std::string_view key) {
    std::string out;
    out.reserve(key.size() + 4);
    for (const char c : key) {
        if (c >= 'A' && c <= 'Z') {
            out.push_back('_');
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

json::Value snake_keys(const json::Value& value) {
    switch (value.type()) {
    case json::Value::Type::Object: {
        // Keys are visited in key order, so a later one wins a clash.
        json::Object out;
        for (const auto& [key, member] : value.as_object())
            out.set(snake(key), snake_keys(member));
        return json::Value(std::move(out));
    }
    case json::Value::Type::Array: {
        json::Array out;
        out.reserve(value.as_array().size());
        for (const json::Value& element : value.as_array())
            out.push_back(snake_keys(element));
        return json::Value(std::move(out));
    }
    case json::Value::Type::Double: {
        const double d = value.as_double();
        if (d >= 0 && d < 1e15 && std::floor(d) == d)
            return json::Value(static_cast<uint64_t>(d));
        return value;
    }
    default:
        return value;
    }
}

} // namespace omba::seat
