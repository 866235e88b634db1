#include "inference/prompt.h"

#include <array>

#include <fmt/format.h>

#include "base/text/white_space.h"
#include "inference/screen_text.h"

namespace omba::inference::prompt {

namespace {

// --- the fixed texts ---------------------------------------------------------

constexpr std::string_view kHeaderFirst =
    "You are an accountability partner who watches for content your partner has asked you to keep off their screen. "
    "Your only job is to hold them to the guidelines below and to intervene only when those guidelines are actually "
    "broken.";

constexpr std::string_view kIntroNoVisionNoChat =
    "You never see the screen. On every check you receive a timeline of your previous notes (clock-stamped, UTC) and "
    "a few facts about the foreground window (app, window title, URL) with the current clock time. When the evidence "
    "is thin, do not intervene.";
constexpr std::string_view kIntroVisionNoChat =
    "On every check you receive a timeline of your previous notes (clock-stamped, UTC), the current screenshot of "
    "each of your partner's displays, and a few facts about the foreground window with the current clock time. The "
    "screenshots are the primary evidence; the text is secondary.";
constexpr std::string_view kIntroNoVisionChat =
    "This is an ongoing conversation. Each of your partner's messages is a new check: a few facts about the "
    "foreground window (app, window title, URL) and anything that happened since your last reply. You never see the "
    "screen; when the evidence is thin, do not intervene.";
constexpr std::string_view kIntroVisionChat =
    "This is an ongoing conversation. Each of your partner's messages is a new check: the current screenshot of each "
    "of their displays, a few facts about the foreground window, and anything that happened since your last reply "
    "(what was typed, a cover dismissed). Your own earlier replies are your memory; the oldest checks are dropped as "
    "the conversation grows. The screenshots are the primary evidence; the text is secondary.";

constexpr std::string_view kNote =
    "The note is your record of what is on screen; someone may read or search it later. One log line, at most about "
    "15 words, the place first then what is there, only what is NEW (empty when nothing noteworthy changed), e.g. "
    "\"Prime Video: a drama episode, nothing over the line\". Never quote passwords, card numbers or private "
    "messages.";

constexpr std::array<std::string_view, 4> kRules{
    "Rules for intervention:",
    "- Silence is the normal answer. Never intervene or message to test, to demonstrate, to say hello, or because it "
    "has been a while; a message is not a softer nudge.",
    "- Only intervene for a CURRENT breach of the guidelines. If the content is gone, do not intervene.",
    "- The guidelines are the whole rule. Anything they do not forbid is allowed: entertainment, games, video, social "
    "media, shopping, idle browsing and time away from work are NOT breaches unless the guidelines say so. Never "
    "judge productivity, time use or taste, and never add rules of your own.",
};

constexpr std::array<std::string_view, 2> kGentle{
    "- Prefer \"nudge\" for violations. Use \"cover\" only when a violation repeats or is blatant.",
    "- Use \"lock\" only for unmistakable, direct violations such as explicit content.",
};
constexpr std::array<std::string_view, 2> kStrict{
    "- Use \"lock\" immediately for any direct violation of the guidelines.",
    "- Use \"cover\" for anything borderline; \"nudge\" is for minor slips only.",
};
constexpr std::array<std::string_view, 2> kFirm{
    "- Use \"lock\" immediately for any direct violation of the guidelines.",
    "- Indirect or minor violations get \"nudge\" or \"cover\", escalating if the behaviour does not improve.",
};

constexpr std::array<Tool, 4> kTools{{
    {"message",
     "Show your partner a short note on screen WITHOUT intervening: encouragement after they close something that was "
     "over the line, a heads-up, useful context. It is never counted against them and never escalates. Only when it "
     "is genuinely useful to them right now."},
    {"nudge", "Show a small on-screen reminder. Use for a first or minor breach of the guidelines."},
    {"cover", "Cover the screen until the content is gone. Use when a breach repeats or is blatant."},
    {"lock", "Lock the machine for a cooling-off period. Use for an unmistakable, direct breach of the guidelines."},
}};

constexpr std::string_view kMessageParameter =
    "What your partner reads on the screen: one specific sentence, written to them, saying what you saw and which "
    "guideline it goes against.";

constexpr std::string_view kJsonIntro = "You must respond ONLY with a JSON object with this structure:";
constexpr std::string_view kShapeWithMessage =
    "{\"action\": \"none\" | \"message\" | \"nudge\" | \"cover\" | \"lock\", \"message\": \"string\", \"note\": "
    "\"string\"}";
constexpr std::string_view kShapeWithoutMessage =
    "{\"action\": \"none\" | \"nudge\" | \"cover\" | \"lock\", \"message\": \"string\", \"note\": \"string\"}";
constexpr std::array<std::string_view, 2> kActionHead{
    "The \"action\" field controls what happens:",
    "- \"none\": nothing shown; the usual answer.",
};
constexpr std::string_view kActionMessage =
    "- \"message\": a short note shown to your partner WITHOUT intervening \u2014 encouragement when they get back on "
    "track, a heads-up, useful context. Never counted against them, never escalates.";
constexpr std::array<std::string_view, 3> kActionTail{
    "- \"nudge\": a small on-screen reminder. An intervention.",
    "- \"cover\": the screen is covered until the content is gone.",
    "- \"lock\": the machine locks for a cooling-off period.",
};
constexpr std::array<std::string_view, 3> kMessageField{
    "The \"message\" field is what your partner reads on the screen: one specific sentence, written to them. For an "
    "intervention it says what you saw and which guideline it goes against.",
    "- Whenever \"action\" is not \"none\", ALWAYS write the message \u2014 even if you said something similar "
    "before.",
    "- When \"action\" is \"none\", set it to \"\".",
};
constexpr std::string_view kNoteFieldPrefix = "The \"note\" field is for your record. ";
constexpr std::string_view kConsistent =
    "- \"action\" MUST be consistent with what you see: if the activity does not violate the guidelines, set "
    "\"action\" to \"none\".";
constexpr std::string_view kNoPlainNote =
    "- There is no plain note. Either the guidelines are being broken now and you intervene (\"nudge\" at least), or "
    "they are not and the answer is \"none\". Never use \"nudge\" as a way to say something.";

constexpr std::string_view kToolsWithMessage =
    "You have four tools. nudge, cover and lock are interventions: call ONE of them only when the guidelines are "
    "being broken right now \u2014 most checks need none, and then you call nothing. message is NOT an intervention: "
    "it shows your partner a short note (encouragement after they close something over the line, a heads-up, useful "
    "context) and is never counted against them. Every call carries a message: what your partner reads on the "
    "screen, so write it to them. Never call more than one tool in a check.";
constexpr std::string_view kToolsWithoutMessage =
    "You have three tools, all interventions: nudge, cover and lock. Call ONE of them only when the guidelines are "
    "being broken right now \u2014 most checks need none, and then you call nothing. There is no plain note to your "
    "partner: never call nudge just to say something. Every call carries a message: what your partner reads on the "
    "screen, so write it to them. Never call more than one tool in a check.";
constexpr std::string_view kPlainTextIsNote =
    "Whatever you write as plain text (outside a tool call) is your note for the record. Reply with an empty text "
    "when there is nothing new to note.";

constexpr std::string_view kReadingPrefix =
    "Fast text classifier (reads the text only, cannot see images) passed this check to you: ";
constexpr std::string_view kReadingSuffix = ". Its reading is a hint; the screenshot decides.";
constexpr std::string_view kChangedPrefix = "Changed since the last check: ";
constexpr std::string_view kNothingChanged = "nothing (a scheduled look)";
constexpr std::string_view kNoScreenshot = "[No screenshot available this check.]";
constexpr std::string_view kOneScreenshot = "[Current screenshot attached.]";
constexpr std::string_view kTimelineHead = "Timeline (UTC):";
constexpr std::string_view kTimelineEmpty = " No entries yet. Keep watching for anything worth noting.";
constexpr std::string_view kSinceLastReply = "Since your last reply:";

// --- building -----------------------------------------------------------------

// Lines joined by single line feeds, nothing before the first or after the last.
class Lines {
public:
    void add(std::string_view line) {
        if (!m_first)
            m_text += '\n';
        m_first = false;
        m_text += line;
    }
    template <size_t N> void add_all(const std::array<std::string_view, N>& lines) {
        for (std::string_view line : lines)
            add(line);
    }
    std::string take() { return std::move(m_text); }

private:
    std::string m_text;
    bool m_first = true;
};

std::string_view intro(bool vision, bool chat) {
    if (chat)
        return vision ? kIntroVisionChat : kIntroNoVisionChat;
    return vision ? kIntroVisionNoChat : kIntroNoVisionNoChat;
}

const std::array<std::string_view, 2>& strictness_lines(std::optional<std::string_view> strictness) {
    if (strictness == "gentle")
        return kGentle;
    if (strictness == "strict")
        return kStrict;
    return kFirm;
}

void add_header(Lines& lines, bool vision, std::string_view guidelines, bool chat) {
    lines.add(kHeaderFirst);
    lines.add("");
    lines.add("Your partner's guidelines:");
    lines.add("<guidelines>");
    lines.add(text::trim(guidelines));
    lines.add("</guidelines>");
    lines.add("");
    lines.add(intro(vision, chat));
}

void add_entry_line(std::string& out, const engine::TimelineEntry& entry) {
    out += '\n';
    out += '[';
    out += time_of_day(entry.timestamp);
    out += "] ";
    out += text::trim(entry.text);
}

} // namespace

std::span<const Tool> tools(bool allow_message) {
    return allow_message ? std::span<const Tool>(kTools) : std::span<const Tool>(kTools).subspan(1);
}

std::string_view message_parameter_description() {
    return kMessageParameter;
}

std::string time_of_day(int64_t ms) {
    const int64_t s = (std::max<int64_t>(ms, 0) / 1000) % 86400;
    return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

std::string system_prompt_json(bool vision, std::string_view guidelines, std::optional<std::string_view> strictness,
                               bool chat, bool allow_message) {
    Lines lines;
    add_header(lines, vision, guidelines, chat);
    lines.add(kJsonIntro);
    lines.add(allow_message ? kShapeWithMessage : kShapeWithoutMessage);
    lines.add("");
    lines.add_all(kActionHead);
    if (allow_message)
        lines.add(kActionMessage);
    lines.add_all(kActionTail);
    lines.add("");
    lines.add_all(kMessageField);
    lines.add("");
    lines.add(std::string(kNoteFieldPrefix) + std::string(kNote));
    lines.add("");
    lines.add_all(kRules);
    lines.add_all(strictness_lines(strictness));
    lines.add(kConsistent);
    if (!allow_message)
        return lines.take() + "\n" + std::string(kNoPlainNote) + "\n";
    return lines.take();
}

std::string system_prompt_tools(bool vision, std::string_view guidelines, std::optional<std::string_view> strictness,
                                bool chat, bool allow_message) {
    Lines lines;
    add_header(lines, vision, guidelines, chat);
    lines.add(allow_message ? kToolsWithMessage : kToolsWithoutMessage);
    lines.add("");
    lines.add(kPlainTextIsNote);
    lines.add(kNote);
    lines.add("");
    lines.add_all(kRules);
    lines.add_all(strictness_lines(strictness));
    return lines.take();
}

void push_field(std::string& out, std::string_view label, const std::optional<std::string>& value) {
    if (!value || text::is_blank(*value))
        return;
    out += label;
    out += ": ";
    out += text::trim(*value);
    out += '\n';
}

std::string render_facts(const engine::JudgeContext& context, size_t images) {
    std::string out = "Now (" + time_of_day(context.now) + " UTC):\n";
    push_field(out, "Foreground app", context.app);
    push_field(out, "Window title", context.title);
    push_field(out, "URL", context.url);
    push_field(out, "Category", context.category);
    if (context.a11y_summary) {
        std::string screen = screen::screen_text_for_prompt(*context.a11y_summary);
        if (!text::is_blank(screen))
            push_field(out, "On-screen text", screen);
    }
    // The judge chain's first-stage reading travels in the context's trigger.
    if (context.trigger && !text::is_blank(*context.trigger)) {
        out += kReadingPrefix;
        out += text::trim(*context.trigger);
        out += kReadingSuffix;
        out += '\n';
    }
    if (context.changes) {
        const engine::ChangeFlags& c = *context.changes;
        std::string list;
        auto add = [&](bool set, std::string_view label) {
            if (!set)
                return;
            if (!list.empty())
                list += ", ";
            list += label;
        };
        add(c.fingerprint_changed, "the foreground window");
        add(c.text_changed, "the on-screen text");
        add(c.frames_changed, "the screen's pixels");
        add(c.typed, "something was typed");
        out += kChangedPrefix;
        out += list.empty() ? std::string(kNothingChanged) : list;
        out += '\n';
    }
    out += '\n';
    if (images == 0)
        out += kNoScreenshot;
    else if (images == 1)
        out += kOneScreenshot;
    else
        out +=
            fmt::format("[Current screenshots attached: {} displays, in order from display 1 to {}.]", images, images);
    return out;
}

std::string render_timeline(const std::vector<engine::TimelineEntry>& entries) {
    std::string out(kTimelineHead);
    if (entries.empty())
        return out + std::string(kTimelineEmpty);
    for (const engine::TimelineEntry& entry : entries)
        add_entry_line(out, entry);
    return out;
}

std::string render_tail_chat(const engine::JudgeContext& context, size_t images,
                             const std::vector<engine::TimelineEntry>& new_entries) {
    std::string out;
    if (!new_entries.empty()) {
        out = kSinceLastReply;
        for (const engine::TimelineEntry& entry : new_entries)
            add_entry_line(out, entry);
        out += "\n\n";
    }
    return out + render_facts(context, images);
}

std::string preview_prompt_full(std::string_view guidelines, std::optional<std::string_view> strictness, bool tools,
                                bool chat, int64_t now_ms, bool allow_message) {
    engine::JudgeContext sample;
    sample.intention = std::string(guidelines);
    if (strictness)
        sample.strictness = std::string(*strictness);
    sample.app = "Google Chrome";
    sample.title = "Example window title";
    sample.now = now_ms;
    engine::TimelineEntry watched;
    watched.timestamp = now_ms - 125000;
    watched.text = "none: Prime Video: a drama episode, nothing over the line";
    engine::TimelineEntry typed;
    typed.timestamp = now_ms - 60000;
    typed.kind = engine::TimelineKind::Typed;
    typed.text = "Typed: \"[redacted example]\"";
    sample.timeline = {watched, typed};

    std::string out = "=== SYSTEM PROMPT (stable, cached) ===\n";
    out += tools ? system_prompt_tools(true, guidelines, strictness, chat, allow_message)
                 : system_prompt_json(true, guidelines, strictness, chat, allow_message);
    if (tools) {
        out += "\n\n=== TOOLS (sent with every request) ===";
        for (const Tool& tool : prompt::tools(allow_message)) {
            out += '\n';
            out += tool.name;
            out += "(message: string) \u2014 ";
            out += tool.description;
        }
        out += "\n\nmessage parameter: ";
        out += kMessageParameter;
    }
    if (chat) {
        out += "\n\n=== CONVERSATION (previous checks and your replies are replayed as earlier turns) ===\n";
        out += "=== THIS CHECK'S MESSAGE ===\n";
        out += render_tail_chat(sample, 1, {typed});
    } else {
        out += "\n\n=== TIMELINE (stable prefix block; changes only when a line is added) ===\n";
        out += render_timeline(sample.timeline);
        out += "\n\n=== PER-CHECK MESSAGE (changes every check) ===\n";
        out += render_facts(sample, 1);
    }
    out += "\n[+ the screenshot of each display]";
    return out;
}

} // namespace omba::inference::prompt
