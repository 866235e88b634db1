#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace omba::domaindb {

/// The immutable bytes of one database file, held once and shared by
/// reference count between the database and its map view: a read-only
/// mapping of the whole file, or a buffer built in memory.
class Bytes {
public:
    enum class Source : uint8_t { Mapped, Owned };

    static std::shared_ptr<const Bytes> owned(std::vector<uint8_t> bytes);
    /// Maps the whole file read-only. Fails with the operating system's text,
    /// or "not a regular file" for a FIFO, socket or device, without waiting.
    /// The mapping stays valid as long as the file is replaced by renaming a
    /// new one over it, never rewritten in place.
    [[nodiscard]] static Result<std::shared_ptr<const Bytes>> map_file(const std::string& path);

    ~Bytes();
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    std::span<const uint8_t> span() const { return {m_data, m_size}; }
    size_t size() const { return m_size; }
    Source source() const { return m_source; }

private:
    Bytes() = default;

    Source m_source = Source::Owned;
    // The buffer's storage when owned; empty when mapped.
    std::vector<uint8_t> m_owned;
    // Start and length of the bytes (the mapping or m_owned's data).
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

/// A view into shared bytes: the buffer and the start and end offsets of one
/// section, kept alive by the view.
struct Part {
    std::shared_ptr<const Bytes> bytes;
    size_t start = 0;
    size_t end = 0;

    std::span<const uint8_t> span() const {
        return bytes ? bytes->span().subspan(start, end - start) : std::span<const uint8_t>();
    }
};

} // namespace omba::domaindb
