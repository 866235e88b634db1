#include "duvire/mirel/external_data.h"

#include <cstdint>
#include <optional>

#include "base/io/files.h"

namespace omba::mirel {

namespace {

constexpr size_t kMaxModelBytes = 256u << 20;
constexpr int kMaxDepth = 64; // sub-graphs inside sub-graphs

// One field of a protocol buffer message.
struct Field {
    uint32_t number = 0;
    uint32_t wire = 0;
    std::string_view bytes; // the value of a length-delimited field
};

// Walks the fields of one message; any malformed byte ends the walk as a failure.
class Fields {
public:
    explicit Fields(std::string_view message) : m_rest(message) {}

    // The next field; none at the end or on malformed input (see `failed`).
    std::optional<Field> next() {
        if (m_rest.empty() || m_failed)
            return std::nullopt;
        std::optional<uint64_t> tag = varint();
        if (!tag || (*tag >> 3) == 0 || (*tag >> 3) > UINT32_MAX)
            return fail();
        Field field{static_cast<uint32_t>(*tag >> 3), static_cast<uint32_t>(*tag & 7), {}};
        switch (field.wire) {
        case 0:
            if (!varint())
                return fail();
            break;
        case 1:
        case 5: {
            const size_t width = field.wire == 1 ? 8 : 4;
            if (m_rest.size() < width)
                return fail();
            m_rest.remove_prefix(width);
            break;
        }
        case 2: {
            std::optional<uint64_t> length = varint();
            if (!length || *length > m_rest.size())
                return fail();
            field.bytes = m_rest.substr(0, size_t(*length));
            m_rest.remove_prefix(size_t(*length));
            break;
        }
        default: // groups are not used by model files
            return fail();
        }
        return field;
    }

    bool failed() const { return m_failed; }

private:
    std::optional<Field> fail() {
        m_failed = true;
        return std::nullopt;
    }

    std::optional<uint64_t> varint() {
        uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_rest.empty())
                return std::nullopt;
            const auto byte = static_cast<uint8_t>(m_rest.front());
            m_rest.remove_prefix(1);
            value |= uint64_t(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
        return std::nullopt;
    }

    std::string_view m_rest;
    bool m_failed = false;
};

enum class Kind { Model, Graph, Function, Node, Attribute, Tensor, SparseTensor };

// The fields of each message kind that hold messages worth walking into.
std::optional<Kind> child(Kind kind, uint32_t number) {
    switch (kind) {
    case Kind::Model:
        if (number == 7)
            return Kind::Graph;
        if (number == 25)
            return Kind::Function;
        return std::nullopt;
    case Kind::Graph:
        if (number == 1)
            return Kind::Node;
        if (number == 5)
            return Kind::Tensor;
        if (number == 15)
            return Kind::SparseTensor;
        return std::nullopt;
    case Kind::Function:
        return number == 7 ? std::optional(Kind::Node) : std::nullopt;
    case Kind::Node:
        return number == 5 ? std::optional(Kind::Attribute) : std::nullopt;
    case Kind::Attribute:
        if (number == 5 || number == 10)
            return Kind::Tensor;
        if (number == 6 || number == 11)
            return Kind::Graph;
        if (number == 22 || number == 23)
            return Kind::SparseTensor;
        return std::nullopt;
    case Kind::SparseTensor:
        return number == 1 || number == 2 ? std::optional(Kind::Tensor) : std::nullopt;
    case Kind::Tensor:
        return std::nullopt;
    }
    return std::nullopt;
}

// A tensor's external-data entry (key 1, value 2) naming its location.
Status check_entry(std::string_view entry, std::string_view data_name) {
    Fields fields(entry);
    std::string_view key;
    std::string_view value;
    while (std::optional<Field> field = fields.next()) {
        if (field->wire != 2)
            continue;
        if (field->number == 1)
            key = field->bytes;
        else if (field->number == 2)
            value = field->bytes;
    }
    if (fields.failed())
        return Error("the model file is malformed");
    if (key == "location" && value != data_name)
        return Error("a tensor keeps its values outside the package");
    return ok();
}

Status walk(std::string_view message, Kind kind, std::string_view data_name, int depth) {
    if (depth > kMaxDepth)
        return Error("the model file nests too deeply");
    Fields fields(message);
    while (std::optional<Field> field = fields.next()) {
        if (field->wire != 2)
            continue;
        if (kind == Kind::Tensor && field->number == 13) {
            OMBA_TRY(check_entry(field->bytes, data_name));
            continue;
        }
        if (std::optional<Kind> inner = child(kind, field->number))
            OMBA_TRY(walk(field->bytes, *inner, data_name, depth + 1));
    }
    if (fields.failed())
        return Error("the model file is malformed");
    return ok();
}

} // namespace

Status external_data_stays_beside_bytes(std::string_view model, std::string_view data_name) {
    return walk(model, Kind::Model, data_name, 0);
}

Status external_data_stays_beside(const std::filesystem::path& model_file, std::string_view data_name) {
    std::string bytes = OMBA_TRY(io::read_file(model_file, kMaxModelBytes));
    return external_data_stays_beside_bytes(bytes, data_name);
}

} // namespace omba::mirel
