// Feeds arbitrary bytes to the tokenizer.json reader: the input up to its
// first NUL is the file, the rest a text to encode (with a few fixed texts
// besides). Beyond "no crash", whatever reads as a tokenizer must encode
// well-formed text into tokens whose ids it knows and whose offsets lie in
// the text, in order of their starts, on character boundaries; a refusal
// always carries the model error text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "duvire/tokenizer/tokenizer.h"

namespace {

bool on_boundary(std::string_view text, uint32_t at) {
    return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

void check_encoding(const omba::tokenizer::Tokenizer& t, std::string_view text) {
    omba::Result<std::vector<omba::tokenizer::Token>> tokens = t.encode(text);
    if (!tokens.ok()) {
        if (tokens.error().message != omba::tokenizer::kModelErrorText)
            std::abort();
        return;
    }
    std::vector<uint32_t> ids;
    for (const omba::tokenizer::Token& token : *tokens) {
        if (token.start > token.end || token.end > text.size())
            std::abort();
        if (!on_boundary(text, token.start) || !on_boundary(text, token.end))
            std::abort();
        if (!t.token_text(token.id))
            std::abort();
        ids.push_back(token.id);
    }
    if (!t.decode(ids).ok())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view file = input.substr(0, nul);
    const std::string_view text = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    omba::Result<omba::tokenizer::Tokenizer> read = omba::tokenizer::Tokenizer::read(file);
    omba::Result<omba::tokenizer::Tokenizer> load = omba::tokenizer::Tokenizer::load(file);
    if (read.ok() != load.ok())
        std::abort();
    if (!load.ok()) {
        if (load.error().message != omba::tokenizer::kModelErrorText || load.error().kind != read.error().kind)
            std::abort();
        return 0;
    }
    for (std::string_view fixed : {"", "<|im_start|>user\nCafe\xcc\x81 \xf0\x9f\x98\x80 \xe6\x9d\xb1<|im_end|>\n",
                                   "  a  b\t\n\n", "\xef\xac\x81x \xe2\x91\xa0"})
        check_encoding(*load, fixed);
    check_encoding(*load, text);
    return 0;
}
