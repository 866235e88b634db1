#include "domaindb/device_db.h"

#include <fmt/format.h>

#include <atomic>

#include "base/crypto/crypto.h"
#include "base/text/utf8.h"

namespace omba::domaindb {

namespace {

constexpr uint32_t kKnownFormat = Header::kFormat;

Error format_error(std::string_view message) {
    return Error(fmt::format("not a usable device file: {}", message), device::ErrorKind::Format);
}

Error cut_short(std::string_view part) {
    return format_error(fmt::format("{} is cut short", part));
}

Error signature_error(std::string_view message) {
    return Error(fmt::format("signature: {}", message), device::ErrorKind::Signature);
}

uint64_t read_le(std::span<const uint8_t> data, size_t at, unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(data[at + i]) << (8 * i);
    return value;
}

// A decimal u64 with at most one leading "+", nothing else.
std::optional<uint64_t> parse_mask(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A section of `length` bytes starting at `at`, when the data holds it; the
// comparison is arranged so that no sum can overflow.
bool holds(size_t size, size_t at, uint64_t length) {
    return at <= size && length <= size - at;
}

} // namespace

DeviceDb::Generation DeviceDb::Generation::next() {
    static std::atomic<uint64_t> s_last{0};
    Generation out;
    out.m_value = s_last.fetch_add(1, std::memory_order_relaxed) + 1;
    return out;
}

DomainHit DomainMatch::to_hit() const {
    DomainHit hit;
    hit.matched.assign(matched);
    if (path)
        hit.path = std::string(*path);
    hit.categories = categories;
    return hit;
}

Result<DeviceDb> DeviceDb::open(const std::string& path, const std::optional<PinnedKey>& pinned_key) {
    auto bytes = Bytes::map_file(path);
    if (!bytes.ok())
        return Error(bytes.error().message, device::ErrorKind::Io);
    return parse(std::move(bytes).value(), pinned_key);
}

Result<DeviceDb> DeviceDb::parse(std::shared_ptr<const Bytes> bytes, const std::optional<PinnedKey>& pinned_key) {
    if (!bytes)
        bytes = Bytes::owned({});
    std::span<const uint8_t> data = bytes->span();
    size_t size = data.size();
    auto text_at = [&](size_t at, size_t length) {
        return std::string_view(reinterpret_cast<const char*>(data.data()) + at, length);
    };

    // 1-2: magic and header length.
    if (size < kMagic.size())
        return cut_short("the magic");
    if (text_at(0, kMagic.size()) != kMagic)
        return format_error("wrong magic");
    if (size < 12)
        return cut_short("the header length");
    uint64_t header_length = read_le(data, 8, 4);
    if (!holds(size, 12, header_length))
        return cut_short("the header");

    // 3-4: the header.
    DeviceDb db;
    auto header = read_header(text_at(12, header_length));
    if (!header.ok())
        return format_error(fmt::format("header: {}", header.error().message));
    db.m_header = std::move(header).value();
    if (db.m_header.format != kKnownFormat)
        return format_error(fmt::format("format {} (this reader knows {})", db.m_header.format, kKnownFormat));

    // 5: map and path rows, each behind its 64-bit length.
    size_t at = 12 + header_length;
    if (!holds(size, at, 8))
        return cut_short("the map length");
    uint64_t map_length = read_le(data, at, 8);
    at += 8;
    if (!holds(size, at, map_length))
        return cut_short("the map");
    size_t map_start = at;
    at += map_length;
    if (!holds(size, at, 8))
        return cut_short("the path rows length");
    uint64_t rows_length = read_le(data, at, 8);
    at += 8;
    if (!holds(size, at, rows_length))
        return cut_short("the path rows");
    std::string_view rows = text_at(at, rows_length);
    at += rows_length;

    // 6: the rows must be text.
    if (!text::is_valid_utf8(rows))
        return format_error("path rows are not UTF-8");

    // 7: the trailer.
    size_t signed_end = at;
    if (size == signed_end) {
        if (pinned_key)
            return signature_error("the file is not signed");
        db.m_signature = SignatureState::Unsigned;
    } else if (size - signed_end == kTrailerSize && text_at(size - 8, 8) == kTrailerMagic) {
        db.m_signature = SignatureState::Unverified;
        if (pinned_key) {
            crypto::ByteView message(data.data(), signed_end);
            crypto::ByteView signature(data.data() + signed_end, kSignatureSize);
            if (!crypto::verify_ed25519(crypto::ByteView(pinned_key->data(), pinned_key->size()), message, signature))
                return signature_error("does not match the pinned key");
            db.m_signature = SignatureState::Verified;
        }
    } else {
        return format_error("trailing bytes after the path rows");
    }

    // 8: translation of the file's bit order.
    std::vector<std::string> built_in = built_in_category_names();
    db.m_identity = db.m_header.categories == built_in;
    if (!db.m_identity) {
        db.m_remap.reserve(db.m_header.categories.size());
        for (const std::string& name : db.m_header.categories)
            db.m_remap.push_back(category_from_name(name));
    }

    // 9-10: the map in place, then the rows.
    auto map = fst::Map::open(Part{bytes, map_start, map_start + map_length});
    if (!map.ok())
        return format_error(fmt::format("map: {}", map.error().message));
    db.m_map = std::move(map).value();
    db.m_bytes = std::move(bytes);
    OMBA_TRY(db.read_path_rows(rows));
    db.m_generation = Generation::next();
    return db;
}

Status DeviceDb::read_path_rows(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t newline = text.find('\n', at);
        std::string_view line = text.substr(at, newline == std::string_view::npos ? newline : newline - at);
        if (newline != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        at = newline == std::string_view::npos ? text.size() : newline + 1;

        size_t first_tab = line.find('\t');
        size_t second_tab = first_tab == std::string_view::npos ? first_tab : line.find('\t', first_tab + 1);
        if (second_tab == std::string_view::npos)
            return format_error(fmt::format("bad path row `{}`", line));
        std::string_view host = line.substr(0, first_tab);
        std::string_view path = line.substr(first_tab + 1, second_tab - first_tab - 1);
        std::string_view mask_text = line.substr(second_tab + 1);
        mask_text = mask_text.substr(0, mask_text.find('\t'));
        std::optional<uint64_t> mask = parse_mask(mask_text);
        if (!mask)
            return format_error(fmt::format("bad path row `{}`", line));
        m_paths[host].push_back(PathRow{path, decode(*mask)});
        ++m_path_row_count;
    }
    return ok();
}

CategorySet DeviceDb::decode(uint64_t mask) const {
    if (m_identity)
        return CategorySet(static_cast<uint32_t>(mask & CategorySet::kAllBits));
    CategorySet out;
    size_t positions = std::min<size_t>(m_remap.size(), 64);
    for (size_t i = 0; i < positions; ++i)
        if (m_remap[i] && ((mask >> i) & 1) != 0)
            out.insert(*m_remap[i]);
    return out;
}

} // namespace omba::domaindb
