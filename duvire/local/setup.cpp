#include "duvire/local/setup.h"

#include <fmt/format.h>

#include "base/crypto/crypto.h"
#include "base/http/download.h"
#include "duvire/local/classifier.h"
#include "duvire/local/persist.h"

namespace omba::local {

namespace {

constexpr const char* kDownloadAgain = "Open Settings → Decision model and download the on-device model again.";

/// Keeps at most `limit` bytes of the body: one more than the file's size is
/// enough to tell a body that is too long.
class CappedBody final : public http::DownloadSink {
public:
    explicit CappedBody(size_t limit) : m_limit(limit) {}

    bool head(const http::DownloadHead&) override { return true; }
    bool body(std::span<const uint8_t> bytes) override {
        const size_t take = std::min(bytes.size(), m_limit - m_bytes.size());
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(take));
        return m_bytes.size() < m_limit;
    }

    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    size_t m_limit;
    std::vector<uint8_t> m_bytes;
};

} // namespace

Status check(const std::filesystem::path& folder, const ClassifierPins& pins) {
    Classifier classifier = OMBA_TRY(Classifier::load(folder, pins));
    return classifier.probe();
}

Status check_model(const std::filesystem::path& folder, const std::string& model_id, const ClassifierPins& pins,
                   const mirel::TextModels& text) {
    OMBA_TRY(check(folder, pins));
    if (model_id == kClassifierModelId)
        return ok();
    return text.check(folder, model_id);
}

Status install(const std::filesystem::path& folder, const ClassifierPins& pins) {
    http::DownloadRequest request;
    request.url = pins.url;
    request.ca_file = pins.ca_file;
    request.timeout_ms = pins.timeout_ms;
    CappedBody body(static_cast<size_t>(pins.size) + 1);
    Result<http::DownloadEnd> end = http::download(request, body);
    if (!end.ok() && end.error().is(http::DownloadError::InsecureRedirect))
        return Error("The download needs a secure connection.");
    if (!end.ok() || end->head.status >= 400)
        return Error("Could not reach the model host. Check your connection and try again.");
    if (!end->head.final_url.starts_with("https://"))
        return Error("The download needs a secure connection.");
    if (end->body_error)
        return Error("Could not read the complete model. Please retry.");
    const std::vector<uint8_t>& bytes = body.bytes();
    if (bytes.size() != pins.size || crypto::sha256_hex(bytes) != pins.digest)
        return Error(fmt::format("Model verification failed. {}", kDownloadAgain));

    Classifier classifier = OMBA_TRY(Classifier::build(std::vector<uint8_t>(bytes)));
    OMBA_TRY(classifier.probe());
    OMBA_TRY(persist(folder, kRecoveryFileName, bytes));
    return persist(folder, kModelFileName, bytes);
}

} // namespace omba::local
