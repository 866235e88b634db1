#include <fmt/format.h>

#include "base/text/utf8.h"
#include "domaindb/tool/tool.h"

namespace omba::domaindb::tool {

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const text::DecodedScalar scalar = text::decode_scalar(text, at);
        const auto byte = static_cast<unsigned char>(text[at]);
        if (!scalar.valid) {
            out += fmt::format("\\x{:02x}", byte);
            ++at;
            continue;
        }
        if (byte == '\t')
            out += "\\t";
        else if (byte == '\n')
            out += "\\n";
        else if (byte == '\r')
            out += "\\r";
        else if (byte == '\\')
            out += "\\\\";
        else if (scalar.scalar < 0x20 || scalar.scalar == 0x7F)
            out += fmt::format("\\x{:02x}", byte);
        else if (scalar.scalar >= 0x80 && scalar.scalar < 0xA0)
            out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(scalar.scalar));
        else
            out.append(text.substr(at, scalar.length));
        at += scalar.length;
    }
    return out;
}

} // namespace omba::domaindb::tool
