#include "base/http/client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/text/case_mapping.h"
#include "base/text/white_space.h"

namespace omba::http {

namespace {

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

/// `url` read by libcurl's parser into the handle the transfer will use.
/// Unknown schemes are read too (the transfer refuses them); a missing
/// scheme is never guessed.
Result<UrlHandle> parse(std::string_view url) {
    if (url.find('\0') != std::string_view::npos)
        return Error("the address cannot be read: it holds a NUL character");
    UrlHandle handle(curl_url());
    if (!handle)
        return Error("the HTTP client could not start");
    const std::string text(url);
    const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK)
        return Error(std::string("the address cannot be read: ") + curl_url_strerror(code));
    return handle;
}

/// One part of a read address; none when the address has no such part.
std::optional<std::string> part_of(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK)
        return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

Address address_of(CURLU* url) {
    Address address;
    address.scheme = text::to_ascii_lower(part_of(url, CURLUPART_SCHEME).value_or(""));
    address.host = part_of(url, CURLUPART_HOST).value_or("");
    // An empty user name ("http://@host/") is user information too.
    address.user_info =
        part_of(url, CURLUPART_USER) || part_of(url, CURLUPART_PASSWORD) || part_of(url, CURLUPART_OPTIONS);
    address.zone = part_of(url, CURLUPART_ZONEID).has_value();
    return address;
}

Status allowed(const Address& address, std::span<const std::string_view> plain_http_hosts) {
    if (address.user_info)
        return Error("refusing to send a credential to an address with a user name or password in it");
    if (address.scheme == "https")
        return ok();
    if (address.scheme != "http")
        return Error("refusing to send a credential other than over https");
    if (plain_http_hosts.empty())
        return Error("refusing to send a credential over plain http");
    const std::string host = text::to_ascii_lower(address.host);
    if (!address.zone)
        for (std::string_view allowed_host : plain_http_hosts)
            if (host == allowed_host)
                return ok();
    return Error("refusing to send a credential over plain http to a host other than this machine");
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

template <class Body> struct Exchange {
    size_t max_body = 0;
    bool cut_long_body = false;
    BasicResponse<Body> response;
    bool too_long = false;
};

template <class Body> size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange<Body>*>(user);
    Body& body = exchange->response.body;
    const size_t bytes = size * count;
    if (body.size() + bytes > exchange->max_body) {
        if (exchange->cut_long_body)
            body.insert(body.end(), data, data + (exchange->max_body - body.size()));
        exchange->too_long = true;
        return 0; // ends the transfer with a write error
    }
    body.insert(body.end(), data, data + bytes);
    return bytes;
}

template <class Body> size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange<Body>*>(user);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    // A new status line starts the headers of the next answer (after a
    // "100 Continue", say): only the final answer's headers are kept.
    if (line.starts_with("HTTP/")) {
        exchange->response.headers.clear();
        return bytes;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return bytes;
    exchange->response.headers.emplace_back(text::to_ascii_lower(text::trim(line.substr(0, colon))),
                                            std::string(text::trim(line.substr(colon + 1))));
    return bytes;
}

} // namespace

template <class Body> std::optional<std::string_view> BasicResponse<Body>::header(std::string_view name) const {
    const std::string wanted = text::to_ascii_lower(name);
    for (const auto& [key, value] : headers)
        if (key == wanted)
            return value;
    return std::nullopt;
}

template struct BasicResponse<std::string>;
template struct BasicResponse<std::vector<uint8_t>>;

Result<Address> read_address(std::string_view url) {
    UrlHandle handle = OMBA_TRY(parse(url));
    return address_of(handle.get());
}

Status credential_allowed(std::string_view url, std::span<const std::string_view> plain_http_hosts) {
    UrlHandle handle = OMBA_TRY(parse(url));
    return allowed(address_of(handle.get()), plain_http_hosts);
}

Client::Client(Limits limits) : m_limits(limits) {
    global_init();
}

Result<Response> Client::send(const Request& request) const {
    return perform<std::string>(request);
}

Result<ByteResponse> Client::send_bytes(const Request& request) const {
    return perform<std::vector<uint8_t>>(request);
}

template <class Body> Result<BasicResponse<Body>> Client::perform(const Request& request) const {
    // The transfer uses this very reading of the address, so the host
    // checked is the host libcurl connects to.
    UrlHandle url = OMBA_TRY(parse(request.url));
    if (request.carries_credential)
        OMBA_TRY(allowed(address_of(url.get()), request.plain_http_hosts));
    std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
    if (!curl)
        return Error("the HTTP client could not start");
    std::unique_ptr<curl_slist, ListFree> headers;
    auto add_header = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown != nullptr) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    for (const auto& [name, value] : request.headers)
        add_header(name + ": " + value);
    add_header("Expect:"); // no "100 Continue" round trip for large bodies

    Exchange<Body> exchange;
    exchange.max_body = m_limits.max_body_bytes;
    exchange.cut_long_body = m_limits.cut_long_body;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_CURLU, url.get());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROXY, ""); // no proxy from the environment
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(m_limits.timeout_ms));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_limits.connect_timeout_ms));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body<Body>);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    if (request.keep_headers) {
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header<Body>);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    }
    if (request.accept_compressed)
        curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    if (!request.ca_file.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file.c_str());
    if (request.error_status_fails)
        curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    if (request.method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    auto description = [&] { return error_text[0] != 0 ? std::string(error_text) : curl_easy_strerror(code); };
    if (status <= 0) {
        if (code == CURLE_OK)
            return Error("the server sent no HTTP answer");
        return Error(description());
    }
    if (code == CURLE_HTTP_RETURNED_ERROR)
        return Error(description());
    exchange.response.status = static_cast<uint16_t>(status);
    if (exchange.too_long) {
        if (!exchange.cut_long_body)
            exchange.response.body_error =
                "the answer is longer than " + std::to_string(m_limits.max_body_bytes) + " bytes";
    } else if (code != CURLE_OK)
        exchange.response.body_error = description();
    return std::move(exchange.response);
}

} // namespace omba::http
