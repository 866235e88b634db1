#include "engine/wasm/api.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/json.h"
#include "engine/wasm/records.h"

namespace omba::engine::wasm {
namespace {

json::Value content(std::string_view text) { return must(json::parse_content(text)); }

// Members of values in written order are looked up by walking them.
const json::Value& member(const json::Value& object, std::string_view key) {
    for (const auto& [name, value] : object.as_object())
        if (name == key)
            return value;
    static const json::Value none;
    ADD_FAILURE() << "no member " << key;
    return none;
}

const char* const kPlain = R"({"mode":"self","intention":" write the report ","strictness":"firm",)"
                           R"("commitment_strength":"soft","clauses":[]})";

struct RefusalCase {
    const char* desc;
    std::string (*run)();
    const char* message; // the start of the refusal's text
};

template <class T>
std::string refusal(const Result<T>& result) {
    return result ? std::string("(accepted)") : result.error().message;
}

TEST(PageApiTest, RefusalsCarryTheEngineAndReaderTexts) {
    const RefusalCase cases[] = {
        {"empty intention",
         [] { return refusal(compile_pact(content(R"({"mode":"self","intention":"  ","strictness":"firm",)"
                                                  R"("commitment_strength":"soft","clauses":[]})"))); },
         "intention must not be empty"},
        {"signal of the wrong type names its record",
         [] { return refusal(must(PageEngine::create(must(compile_pact(content(kPlain)))))->process_signal(
                  content(R"({"timestamp":"soon"})"))); },
         "invalid type: string \"soon\", expected i64"},
        {"signal that is not an object",
         [] { return refusal(must(PageEngine::create(must(compile_pact(content(kPlain)))))->process_signal(
                  content("5"))); },
         "invalid type: integer `5`, expected struct RawSignalJson"},
        {"unknown signal type",
         [] { return refusal(must(PageEngine::create(must(compile_pact(content(kPlain)))))->process_signal(
                  content(R"({"timestamp":5,"type":"teleport"})"))); },
         "unknown signal type: teleport"},
        {"short key", [] { return refusal(encrypt_secret("hi", "AAAA")); }, "expected 32 bytes"},
        {"pact missing its intention",
         [] { return refusal(describe_pact(content(R"({"version":1,"mode":"self"})"))); }, "missing field"},
        {"ledger text that is not JSON", [] { return refusal(ledger_verify("{\"seq\":")); }, "ledger line 1: EOF while parsing"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.run().rfind(c.message, 0), 0u) << c.desc << ": " << c.run();
}

TEST(PageApiTest, CompiledPactReadsBackAndKeepsDeclaredOrder) {
    json::Value pact = must(compile_pact(content(kPlain)));
    const std::string text = json::to_text(pact);
    EXPECT_EQ(text.rfind(R"({"version":1,"mode":"self","intention":)", 0), 0u) << text;
    json::Value plain = must(render_pact(pact));
    EXPECT_EQ(json::to_text(plain),
              R"({"mode":"self","intention":" write the report ","strictness":"firm","commitment_strength":"soft","clauses":[]})");
    EXPECT_FALSE(must(describe_pact(pact)).empty());
}

TEST(PageApiTest, EngineLedgerVerifiesAndAChangedDigitIsFound) {
    auto engine = must(PageEngine::create(must(compile_pact(content(kPlain)))));
    int64_t now = 1700000000000;
    for (const char* app : {"Editor", "YouTube", "Reddit", "Editor"}) {
        std::string raw = std::string(R"({"timestamp":)") + std::to_string(now) + R"(,"type":"app_change","app":")" +
                          app + R"(","title":"watch video"})";
        must(engine->process_signal(content(raw)));
        now += 70000;
    }
    engine->flush();
    const std::string exported = engine->export_ledger();
    ASSERT_FALSE(exported.empty());
    EXPECT_EQ(json::to_text(must(ledger_verify(exported))), R"({"valid":true,"problems":[]})");
    EXPECT_EQ(json::to_text(engine->verify_ledger()), R"({"valid":true,"problems":[]})");
    std::string changed = exported;
    const size_t at = changed.find("\"hash\":\"") + 8;
    changed[at] = changed[at] == '0' ? '1' : '0';
    const std::string answer = json::to_text(must(ledger_verify(changed)));
    EXPECT_NE(answer.find("hash_mismatch"), std::string::npos) << answer;
}

TEST(PageApiTest, GapsAreTheMissingRuns) {
    auto engine = must(PageEngine::create(must(compile_pact(content(kPlain)))));
    for (int i = 0; i < 6; ++i)
        engine->note(1000 + i, "n");
    for (int64_t t : {1700000000000LL, 1700000100000LL, 1700000200000LL, 1700000300000LL, 1700000400000LL})
        must(engine->process_signal(content(R"({"timestamp":)" + std::to_string(t) + R"(,"type":"focus_change","app":"A"})")));
    std::string exported = engine->export_ledger();
    std::vector<std::string> lines;
    for (size_t start = 0; start <= exported.size();) {
        size_t end = exported.find('\n', start);
        if (end == std::string::npos)
            end = exported.size();
        lines.push_back(exported.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_GE(lines.size(), 4u);
    const std::string kept = lines[0] + "\n" + lines[3];
    EXPECT_EQ(json::to_text(must(ledger_detect_gaps(kept))), R"([{"from":1,"to":2}])");
    EXPECT_EQ(json::to_text(must(ledger_detect_gaps(exported))), "[]");
}

TEST(PageApiTest, BoxesAndSignaturesOpenWithTheRightKeysOnly) {
    json::Value sender = generate_box_keypair();
    json::Value recipient = generate_box_keypair();
    auto key = [](const json::Value& pair, const char* name) { return member(pair, name).as_string(); };
    json::Value box = must(encrypt_box("hello", key(recipient, "public_key"), key(sender, "secret_key")));
    EXPECT_EQ(must(decrypt_box(box, key(recipient, "secret_key"))), crypto::Bytes({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_FALSE(decrypt_box(box, key(sender, "secret_key")));

    json::Value signer = generate_sign_keypair();
    std::string signature = must(sign("message", key(signer, "secret_key")));
    EXPECT_TRUE(must(verify_signature("message", signature, key(signer, "public_key"))));
    EXPECT_FALSE(must(verify_signature("massage", signature, key(signer, "public_key"))));
}

TEST(PageApiTest, AWrappedKeyOpensForItsRecipientOnly) {
    json::Value davidudu = generate_box_keypair();
    json::Value sender = generate_box_keypair();
    json::Value stranger = generate_box_keypair();
    auto key = [](const json::Value& pair, const char* name) { return member(pair, name).as_string(); };
    const std::string secret = generate_symmetric_key();
    json::Value wrapped = must(wrap_key_to_davidudu(secret, key(davidudu, "public_key"), sender));

    const std::string text = json::to_text(wrapped);
    EXPECT_EQ(
        text.rfind(R"({"recipient_public_key":")" + key(davidudu, "public_key") + R"(","payload":{"kind":"box",)", 0),
        0u)
        << text;
    EXPECT_EQ(member(wrapped, "kind").as_string(), "wrapped_key");
    EXPECT_EQ(member(wrapped, "ciphertext"), member(member(wrapped, "payload"), "ciphertext"));
    EXPECT_EQ(member(wrapped, "nonce"), member(member(wrapped, "payload"), "nonce"));
    EXPECT_EQ(member(member(wrapped, "payload"), "sender_public_key").as_string(), key(sender, "public_key"));
    // The payload is a box the box functions open as well.
    EXPECT_EQ(crypto::to_base64(must(decrypt_box(member(wrapped, "payload"), key(davidudu, "secret_key")))), secret);

    EXPECT_EQ(must(unwrap_key(wrapped, key(davidudu, "secret_key"), std::nullopt)), secret);
    const std::string davidudu_public = key(davidudu, "public_key");
    EXPECT_EQ(must(unwrap_key(wrapped, key(davidudu, "secret_key"), davidudu_public)), secret);

    // A copy of `wrapped` with one member replaced.
    auto with = [&](std::string_view name, json::Value value) {
        std::vector<json::Member> members;
        for (const auto& [k, v] : wrapped.as_object())
            members.emplace_back(k, k == name ? value : v);
        return json::Value(json::Object::in_written_order(std::move(members)));
    };
    json::Value other_payload = must(encrypt_box("hello", davidudu_public, key(sender, "secret_key")));
    const std::string stranger_public = key(stranger, "public_key");
    const std::string short_key = crypto::to_base64(crypto::Bytes(16, 7));
    struct Case {
        const char* desc;
        std::string answer; // the refusal's text
        const char* message;
    };
    const std::string davidudu_secret = key(davidudu, "secret_key");
    const std::string stranger_secret = key(stranger, "secret_key");
    // A wrapped key whose payload is a box of five bytes rather than a key.
    std::vector<json::Member> not_a_key;
    not_a_key.emplace_back("recipient_public_key", json::Value(davidudu_public));
    not_a_key.emplace_back("payload", other_payload);
    not_a_key.emplace_back("kind", json::Value("wrapped_key"));
    not_a_key.emplace_back("ciphertext", member(other_payload, "ciphertext"));
    not_a_key.emplace_back("nonce", member(other_payload, "nonce"));
    const json::Value five_bytes(json::Object::in_written_order(std::move(not_a_key)));
    const Case cases[] = {
        {"a stranger's secret key", refusal(unwrap_key(wrapped, stranger_secret, std::nullopt)),
         "wrapped key is not addressed to this recipient"},
        {"a stranger's public key named", refusal(unwrap_key(wrapped, davidudu_secret, stranger_public)),
         "wrapped key is not addressed to this recipient"},
        {"the right address, the wrong secret", refusal(unwrap_key(wrapped, stranger_secret, davidudu_public)),
         "box decryption failed: wrong key or tampered ciphertext"},
        {"another kind", refusal(unwrap_key(with("kind", json::Value("box")), davidudu_secret, std::nullopt)),
         "expected wrapped_key envelope, got \"box\""},
        {"an outer ciphertext that differs from the payload's",
         refusal(unwrap_key(with("ciphertext", member(other_payload, "ciphertext")), davidudu_secret, std::nullopt)),
         "wrapped key decryption failed: wrong key or tampered ciphertext"},
        {"a payload holding something other than a key", refusal(unwrap_key(five_bytes, davidudu_secret, std::nullopt)),
         "wrapped key must be 32 bytes, got 5"},
        {"a record that is not a wrapped key",
         refusal(unwrap_key(content(R"({"kind":"wrapped_key"})"), davidudu_secret, std::nullopt)),
         "missing field `recipient_public_key`"},
        {"a short key to wrap", refusal(wrap_key_to_davidudu(short_key, davidudu_public, sender)), "expected 32 bytes"},
        {"a short Davidudu key", refusal(wrap_key_to_davidudu(secret, short_key, sender)), "expected 32 bytes"},
        {"a sender that is not a key pair", refusal(wrap_key_to_davidudu(secret, davidudu_public, json::Value("x"))),
         "invalid type: string \"x\", expected struct BoxKeyPairJson"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.answer, c.message) << c.desc;
}

TEST(PageApiTest, RedactRecordRedactsTextsOnly) {
    json::Value record = content(R"({"note":"mail me at someone@example.com","count":3,"list":["x"]})");
    json::Value out = redact_record(record);
    EXPECT_EQ(member(out, "note").as_string(), redact("mail me at someone@example.com"));
    EXPECT_NE(member(out, "note").as_string(), "mail me at someone@example.com");
    EXPECT_EQ(member(out, "count").as_unsigned(), 3u);
}

} // namespace
} // namespace omba::engine::wasm
