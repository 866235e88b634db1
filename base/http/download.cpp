#include "base/http/download.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "base/text/case_mapping.h"
#include "base/text/white_space.h"

namespace omba::http {

namespace {

constexpr long kPieceBytes = 128 * 1024;

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

/// One hop's exchange: its head as it arrives, and whether the sink has it.
struct Hop {
    DownloadSink* sink = nullptr;
    DownloadHead head;
    bool redirect = false;  // a 3xx answer: its body is dropped
    bool delivered = false; // the sink has been given the head
    bool stopped = false;   // the sink ended the transfer
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        // A new status line starts the next answer's head ("100 Continue" first).
        hop->head.headers.clear();
        const size_t space = line.find(' ');
        hop->head.status = space == std::string_view::npos
                               ? 0
                               : static_cast<uint16_t>(std::atoi(std::string(line.substr(space + 1, 3)).c_str()));
        return bytes;
    }
    if (text::trim(line).empty()) {
        // The end of a head: a redirect's is kept for the next hop, the final
        // answer's goes to the sink.
        hop->redirect = hop->head.status >= 300 && hop->head.status < 400 && hop->head.header("location");
        if (hop->head.status >= 200 && !hop->redirect) {
            hop->delivered = true;
            if (!hop->sink->head(hop->head)) {
                hop->stopped = true;
                return 0;
            }
        }
        return bytes;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos)
        hop->head.headers.emplace_back(text::to_ascii_lower(text::trim(line.substr(0, colon))),
                                       std::string(text::trim(line.substr(colon + 1))));
    return bytes;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const size_t bytes = size * count;
    if (hop->redirect || !hop->delivered)
        return bytes;
    if (!hop->sink->body({reinterpret_cast<const uint8_t*>(data), bytes})) {
        hop->stopped = true;
        return 0;
    }
    return bytes;
}

} // namespace

std::optional<std::string_view> DownloadHead::header(std::string_view name) const {
    const std::string wanted = text::to_ascii_lower(name);
    for (const auto& [key, value] : headers)
        if (key == wanted)
            return value;
    return std::nullopt;
}

Result<DownloadEnd> download(const DownloadRequest& request, DownloadSink& sink) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.timeout_ms);
    std::string url = request.url;
    for (int hops = 0; hops <= request.max_redirects; ++hops) {
        if (!url.starts_with("https://"))
            return Error("redirected to an address that is not https: " + url, DownloadError::InsecureRedirect);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Error("the download timed out", DownloadError::Transport);

        std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
        if (!curl)
            return Error("the HTTP client could not start", DownloadError::Transport);
        std::unique_ptr<curl_slist, ListFree> headers;
        for (const auto& [name, value] : request.headers) {
            curl_slist* grown = curl_slist_append(headers.get(), (name + ": " + value).c_str());
            if (grown != nullptr) {
                (void)headers.release();
                headers.reset(grown);
            }
        }
        Hop hop;
        hop.sink = &sink;
        hop.head.final_url = url;
        CURL* handle = curl.get();
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L); // each hop is checked here
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout_ms));
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kPieceBytes);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
        if (!request.ca_file.empty())
            curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file.c_str());
        char error_text[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

        const CURLcode code = curl_easy_perform(handle);
        auto description = [&] { return error_text[0] != 0 ? std::string(error_text) : curl_easy_strerror(code); };
        if (hop.delivered) {
            DownloadEnd end;
            end.head = std::move(hop.head);
            end.stopped_by_sink = hop.stopped;
            if (code != CURLE_OK && !hop.stopped)
                end.body_error = description();
            return end;
        }
        if (!hop.redirect || code != CURLE_OK)
            return Error(code != CURLE_OK ? description() : "the server sent no HTTP answer", DownloadError::Transport);
        char* next = nullptr;
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next);
        if (next == nullptr)
            return Error("the redirect named no address", DownloadError::Transport);
        url = next;
    }
    return Error("too many redirects", DownloadError::Transport);
}

} // namespace omba::http
