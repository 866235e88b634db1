// Feeds arbitrary bytes to the JSON text reader and the record codec. Beyond
// "no crash", it checks that whatever reads as a value writes back to a text
// that reads as the same value, that the bytes written as one string always
// read back (as their UTF-8 repair), that a double written reads back as
// the same double, and that the reader's shortcut for escapes agrees with its
// plain decoding.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/json.h"
#include "base/text/utf8.h"

namespace fuzz {

enum class Word : uint8_t { Alpha, Beta, Gamma };

struct Inner {
    uint32_t a = 0;
    std::string b;
};

struct Outer {
    uint64_t id = 0;
    std::optional<Inner> inner;
    std::vector<Inner> list;
    Word word = Word::Alpha;
    double ratio = 0;
    omba::json::Value extra;
    int64_t delta = 0;
};

struct Ping {
    uint8_t n = 0;
};
struct Pong {};
using Message = std::variant<Ping, Pong, Outer>;

} // namespace fuzz

namespace omba::json {
template <> struct Enum<fuzz::Word> {
    static constexpr std::string_view name = "Word";
    static constexpr std::array<std::string_view, 3> words{"alpha", "beta", "gamma"};
};
template <> struct Record<fuzz::Inner> {
    static constexpr std::string_view name = "Inner";
    static constexpr auto members = json::members(required("a", &fuzz::Inner::a), defaulted("b", &fuzz::Inner::b));
};
template <> struct Record<fuzz::Outer> {
    static constexpr std::string_view name = "Outer";
    static constexpr auto members = json::members(
        required("id", &fuzz::Outer::id), optional("inner", &fuzz::Outer::inner), defaulted("list", &fuzz::Outer::list),
        defaulted("word", &fuzz::Outer::word), defaulted("ratio", &fuzz::Outer::ratio),
        defaulted("extra", &fuzz::Outer::extra), defaulted("delta", &fuzz::Outer::delta));
};
template <> struct Record<fuzz::Ping> {
    static constexpr std::string_view name = "Ping";
    static constexpr auto members = json::members(required("n", &fuzz::Ping::n));
};
template <> struct Union<fuzz::Message> {
    static constexpr std::string_view name = "Message";
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 3> words{"ping", "pong", "outer"};
    static constexpr std::array<std::string_view, 3> variants{"Ping", "Pong", "Outer"};
};
} // namespace omba::json

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace omba::json;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    omba::Result<Value> value = parse(text);
    if (value.ok()) {
        omba::Result<Value> again = parse(write_compact(*value));
        if (!again.ok() || !(*again == *value))
            std::abort();
        (void)read_value<fuzz::Outer>(*value);
        (void)read_content<fuzz::Message>(*value);
        (void)canonical(*value, NullMembers::Drop);
        (void)write_pretty(*value);
    }
    (void)parse_content(text);
    omba::Result<fuzz::Outer> outer = read_text<fuzz::Outer>(text);
    if (outer.ok()) {
        omba::Result<fuzz::Outer> back = read_text<fuzz::Outer>(to_text(*outer, Layout::Pretty));
        if (!back.ok() || to_text(*back) != to_text(*outer))
            std::abort();
    }
    (void)read_text<fuzz::Message>(text);

    // The reader's shortcut for well-formed escapes decodes a string as the
    // plain reader does: same text or same error, stopping at the same byte.
    if (!text.empty() && text[0] == '"') {
        TextReader quick(text), plain(text);
        quick.eat();
        plain.eat();
        std::string quick_out, plain_out;
        omba::Status a = quick.parse_string(quick_out);
        omba::Status b = internal::parse_string_plain(plain, plain_out);
        if (a.ok() != b.ok() || quick.index() != plain.index() ||
            (a.ok() ? quick_out != plain_out : a.error().message != b.error().message))
            std::abort();
    }

    // Whatever bytes a caller hands the writer, the document reads back.
    omba::Result<Value> quoted = parse(write_compact(Value(text)));
    if (!quoted.ok() || !quoted->is_string() || quoted->as_string() != omba::text::to_valid_utf8(text))
        std::abort();
    if (size >= sizeof(double)) {
        double d;
        std::memcpy(&d, data, sizeof d);
        if (std::isfinite(d)) {
            omba::Result<Value> number = parse(write_compact(Value(d)));
            if (!number.ok() || !number->is_number() || number->as_double() != d ||
                std::signbit(number->as_double()) != std::signbit(d))
                std::abort();
        }
    }
    return 0;
}
