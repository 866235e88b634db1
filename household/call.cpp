#include "household/call.h"

#include <span>
#include <utility>

#include "base/http/client.h"
#include "base/json/json.h"
#include "base/text/chars.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"

namespace omba::household {

namespace {

/// A seat takes exactly these two names of this machine; "[::1]" is not one.
constexpr std::string_view kLoopbackNames[] = {"127.0.0.1", "localhost"};

std::span<const std::string_view> plain_http_hosts(bool allow_loopback_http) {
    if (!allow_loopback_http)
        return {};
    return kLoopbackNames;
}

/// `text` with every occurrence of `secret` replaced by the mark.
std::string scrub(std::string text, std::string_view secret) {
    if (secret.empty())
        return text;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kTokenMark.size()))
        text.replace(at, secret.size(), kTokenMark);
    return text;
}

Error failed(std::string text, std::string_view token) {
    return Error(scrub(std::move(text), token), CallError::Failed);
}

/// Scrubbed before it is classified and cut, so no part of the token survives a cut.
Error classified(std::string text, std::string_view token, const FailureTexts& texts) {
    Error error = classify(scrub(std::move(text), token));
    if (!is_revoked(error) && texts.failure_chars != 0)
        error.message = std::string(text::first_chars(error.message, texts.failure_chars));
    return error;
}

std::string_view token_of(const json::Value& args) {
    const json::Value* token = args.find("deviceToken");
    return token != nullptr && token->is_string() ? std::string_view(token->as_string()) : std::string_view();
}

http::Request credential_request(std::string url, const CallOptions& options) {
    http::Request request;
    request.url = std::move(url);
    request.carries_credential = true;
    request.plain_http_hosts = plain_http_hosts(options.allow_loopback_http);
    return request;
}

http::Client client_for(const CallOptions& options) {
    return http::Client(http::Limits{options.timeout_ms, options.timeout_ms, options.max_body_bytes});
}

} // namespace

Error classify(std::string_view message) {
    if (message.find(kRevokedText) != std::string_view::npos)
        return Error(std::string(kRevokedText), CallError::Revoked);
    return Error(std::string(message), CallError::Failed);
}

std::string_view stripped_url(std::string_view url) {
    url = text::trim(url);
    while (url.ends_with('/'))
        url.remove_suffix(1);
    return url;
}

bool url_allowed(std::string_view url, bool allow_loopback_http) {
    // The address must read as https (or loopback http) both as written and
    // as libcurl reads it: the prefix keeps the seat's own rule, the shared
    // guard decides on the host actually connected to.
    const bool https = url.starts_with("https://");
    if (!https && !(allow_loopback_http && url.starts_with("http://")))
        return false;
    return http::credential_allowed(url, plain_http_hosts(allow_loopback_http)).ok();
}

Result<json::Value> call(std::string_view url, std::string_view kind, std::string_view path, const json::Value& args,
                         const CallOptions& options, const FailureTexts& texts) {
    url = stripped_url(url);
    if (url.empty())
        return Error(std::string(kNoUrl), CallError::Failed);
    if (!url_allowed(url, options.allow_loopback_http))
        return Error(std::string(kMustBeHttps), CallError::Failed);
    if (kind != "query" && kind != "mutation" && kind != "action")
        return Error("not a Convex call kind: " + std::string(kind), CallError::Failed);

    json::Object body;
    body.set("path", json::Value(path));
    body.set("args", args);
    body.set("format", json::Value("json"));

    http::Request request = credential_request(std::string(url) + "/api/" + std::string(kind), options);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json::write_compact(json::Value(std::move(body)));
    const std::string_view token = token_of(args);
    Result<http::Response> sent = client_for(options).send(request);
    if (!sent.ok())
        return failed(std::move(sent).error().message, token);
    return read_answer(sent->status, sent->body, sent->body_error, token, texts);
}

Result<json::Value> read_answer(uint16_t status, std::string_view body, const std::optional<std::string>& body_error,
                                std::string_view device_token, const FailureTexts& texts) {
    if (status < 200 || status > 299) {
        const std::string kept = body_error ? std::string() : text::to_valid_utf8(body);
        return classified("HTTP " + std::to_string(status) + ": " +
                              std::string(text::first_chars(kept, texts.error_body_chars)),
                          device_token, texts);
    }
    if (body_error)
        return failed("bad response: " + *body_error, device_token);
    Result<json::Value> parsed = json::parse(body);
    if (!parsed.ok())
        return failed("bad response: " + parsed.error().message, device_token);
    const json::Value& envelope = *parsed;
    const json::Value* answer_status = envelope.find("status");
    if (answer_status != nullptr && answer_status->is_string() && answer_status->as_string() == "success") {
        const json::Value* value = envelope.find("value");
        return value != nullptr ? *value : json::Value();
    }
    const json::Value* message = envelope.find("errorMessage");
    if (message != nullptr && message->is_string())
        return classified(message->as_string(), device_token, texts);
    return classify("unknown Convex error");
}

Result<std::string> upload_file(std::string_view url, std::string_view content_type, const std::vector<uint8_t>& bytes,
                                const CallOptions& options) {
    http::Request request = credential_request(std::string(url), options);
    request.headers = {{"Content-Type", std::string(content_type)}};
    request.body.assign(bytes.begin(), bytes.end());
    request.error_status_fails = true;
    if (!url_allowed(url, options.allow_loopback_http))
        return Error(std::string(kMustBeHttps));
    Result<http::Response> sent = client_for(options).send(request);
    if (!sent.ok())
        return Error(std::move(sent).error().message);
    if (sent->status < 200 || sent->status > 299)
        return Error("HTTP " + std::to_string(sent->status));
    if (sent->body_error)
        return Error(*sent->body_error);
    Result<json::Value> parsed = json::parse(sent->body);
    if (!parsed.ok())
        return Error("bad upload response: " + parsed.error().message);
    const json::Value* id = parsed->find("storageId");
    if (id == nullptr || !id->is_string())
        return Error("upload response carried no storageId");
    return id->as_string();
}

} // namespace omba::household
