// The writers' guard (unload_script_guard.h): a catalogue text read back
// through the script's reading rules, framed as the writers frame it.
#include "vostras/unload/unload_script_guard.h"

#include <cstring>
#include <initializer_list>

#include "utils/ut_message_ids.h"
#include "vostras/error_trap.h"
#include "vostras/tool_common.h"
#include "vostras/grow_buffer.h"
#include "vostras/unload/reload_script_scan.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"
#include "vostras/unload/unload_text.h"

namespace {

using reload_script::IsScriptBlank;
using reload_script::Part;
using reload_script::ScanEnd;

// The text between what the writer puts before and after it, read as one
// stream.
class FramedSource {
public:
    FramedSource(const char* before, const char* text, size_t length, const char* after)
        : pieces_{{before, strlen(before)}, {text, length}, {after, strlen(after)}} {}
    int peek() {
        while (piece_ < 3 && at_ >= pieces_[piece_].length) {
            ++piece_;
            at_ = 0;
        }
        return piece_ < 3 ? static_cast<unsigned char>(pieces_[piece_].bytes[at_]) : -1;
    }
    int take() {
        const int c = peek();
        if (c < 0) return c;
        ++at_;
        column_ = c == '\n' ? 0 : column_ + 1;
        return c;
    }
    int column() const { return column_; }

private:
    struct Piece {
        const char* bytes;
        size_t length;
    };
    Piece pieces_[3];
    int piece_ = 0;
    size_t at_ = 0;
    int column_ = 0;
};

// Compares what the reading gives with the bytes it must give: the text,
// then the line feed the writer put after it.
class Expect {
public:
    Expect(const char* text, size_t length) : text_(text), length_(length) {}
    void put(char byte, Part) {
        const char want = at_ < length_ ? text_[at_] : '\n';
        if (at_ <= length_ && byte == want) {
            ++at_;
        } else {
            same_ = false;
        }
    }
    // Everything expected came, and nothing else.
    bool whole() const { return same_ && at_ == length_ + 1; }

private:
    const char* text_;
    size_t length_;
    size_t at_ = 0;
    bool same_ = true;
};

// The server's own statement separators: a ";" in code ends a statement
// outside compound statements (BEGIN ... END, and CASE ... END, which the
// words of code count; END IF, END LOOP and the like close what was not
// counted). A text is one statement when nothing but blanks and ";" follows
// the first such ";". Where the counting errs, it errs towards a ";" that
// ends a statement: such a text is left out, never run in pieces.
class Separators {
public:
    void put(char byte, Part part) {
        const bool code = part == Part::code;
        if (ended_) {
            if (!code || !(IsScriptBlank(static_cast<unsigned char>(byte)) || byte == ';')) more_ = true;
            return;
        }
        if (code && word_byte(byte)) {
            if (length_ < sizeof word_) word_[length_] = upper(byte);
            ++length_;
            return;
        }
        end_word();
        if (!code || IsScriptBlank(static_cast<unsigned char>(byte))) return;
        settle_end();
        if (byte == ';' && depth_ == 0) ended_ = true;
    }
    // After the text's last byte: whether the server reads one statement.
    bool one() {
        end_word();
        settle_end();
        return !more_;
    }
    // A ";" ended the statement (a fragment must hold none).
    bool ended() const { return ended_; }

private:
    static bool word_byte(char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '_' || c == '$' ||
               c == '#' || c == '@' || u >= 0x80;
    }
    static char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
    bool is(const char* w) const { return length_ == strlen(w) && memcmp(word_, w, length_) == 0; }
    void close() {
        if (depth_ > 0) --depth_;
    }
    void settle_end() {
        if (!pending_end_) return;
        pending_end_ = false;
        close();
    }
    void end_word() {
        if (length_ == 0) return;
        if (length_ > sizeof word_) length_ = 0;  // no word counted is this long
        if (pending_end_) {
            pending_end_ = false;
            if (is("IF") || is("LOOP") || is("FOR") || is("WHILE") || is("REPEAT")) {
                length_ = 0;
                return;
            }
            close();
            if (is("CASE")) {
                length_ = 0;
                return;
            }
        }
        if (is("BEGIN") || is("CASE"))
            ++depth_;
        else if (is("END"))
            pending_end_ = true;
        length_ = 0;
    }

    char word_[8] = {};
    size_t length_ = 0;
    int depth_ = 0;
    bool pending_end_ = false;
    bool ended_ = false;
    bool more_ = false;
};

// One reading of a framed text: what each byte belonged to, and how the
// server's separators fell.
class Reading {
public:
    Reading(Expect* expect, const CharLengths& lengths) : expect_(expect), lengths_(lengths) {}
    ~Reading() { parts_.release(); }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    void put(char byte, Part part) {
        if (expect_ != nullptr) expect_->put(byte, part);
        parts_.appendChar(static_cast<char>(part));
        separators_.put(byte, part);
        // A double-byte character's later byte 0x5C is no backslash: the
        // bytes are counted by character as the scanner takes them.
        const unsigned char u = static_cast<unsigned char>(byte);
        if (later_ > 0 && IsLaterCharacterByte(u)) {
            --later_;
            return;
        }
        later_ = lengths_.length[u] > 1 ? lengths_.length[u] - 1 : 0;
        if (part == Part::literal && byte == '\\') backslash_ = true;
    }
    // A literal holds a backslash.
    bool backslash() const { return backslash_; }
    Separators& separators() { return separators_; }
    bool same_parts(const Reading& other) const {
        return parts_.length == other.parts_.length &&
               (parts_.length == 0 || memcmp(parts_.data, other.parts_.data, (size_t)parts_.length) == 0);
    }

private:
    Expect* expect_;
    GrowBuffer parts_{};
    Separators separators_;
    const CharLengths& lengths_;
    size_t later_ = 0;  // later bytes of the character still to come
    bool backslash_ = false;
};

struct Ignore {
    void put(char, Part) {}
};

using reload_script::Escapes;

// The rule from the two readings: each whole or not, alike or not, and
// whether a literal holds a backslash.
ReadBackRule rule_of(bool on, bool off, bool alike, bool backslash) {
    if (on && off) return !alike ? ReadBackRule::none : backslash ? ReadBackRule::alike : ReadBackRule::either;
    if (on) return ReadBackRule::on;
    if (off) return ReadBackRule::off;
    return ReadBackRule::none;
}

bool has_nul(const char* text, size_t length) { return length > 0 && memchr(text, 0, length) != nullptr; }

// Whether the text's last character is a lead byte that nothing follows:
// the byte the writer puts after the text would become part of it. Read
// by character from the start, as the readers read; they part from a
// character's bytes only at a line feed, which no character holds.
bool ends_in_lead_byte(const char* text, size_t length, const CharLengths& lengths) {
    size_t i = 0;
    while (i < length) {
        size_t n = lengths.length[static_cast<unsigned char>(text[i])];
        if (n > 1 && i + 1 == length) return true;
        size_t k = 1;
        while (k < n && i + k < length && IsLaterCharacterByte(static_cast<unsigned char>(text[i + k]))) ++k;
        i += k;
    }
    return false;
}

struct Released {
    GrowBuffer b{};
    ~Released() { b.release(); }
};

// Closes the kind however the scope is left (the trap unwinds through it).
struct CursorGuard {
    UnloadConnection* connection;
    int kind;
    ~CursorGuard() { connection->closeCursor(kind); }
};

}  // namespace

ReadBackRule BothReadBack(ReadBackRule a, ReadBackRule b) {
    if (a == ReadBackRule::either) return b;
    if (b == ReadBackRule::either || a == b) return a;
    // A text both rules read alike goes under the other's.
    if (a == ReadBackRule::alike && b != ReadBackRule::none) return b;
    if (b == ReadBackRule::alike && a != ReadBackRule::none) return a;
    return ReadBackRule::none;
}

ReadBackRule RuleToWrite(UnloadContext* context, ReadBackRule rule) {
    if (rule != ReadBackRule::alike) return rule;
    if (context->sourceRule == 0) {
        const bool off = QueryHasRow(context,
                                     "SELECT 1 FROM SYS.SYSOPTION o, SYS.SYSUSERPERM u WHERE o.user_id = u.user_id "
                                     "AND u.user_name = 'PUBLIC' AND o.\"option\" = 'Escape_character' AND "
                                     "lower(o.\"setting\") = 'off'");
        context->sourceRule = off ? 2 : 1;
    }
    return context->sourceRule == 2 ? ReadBackRule::off : ReadBackRule::on;
}

namespace {

// One rule's reading of a definition; `reading` records it.
bool definition_under(Escapes rule, const CharLengths& lengths, const char* text, size_t length, Reading* reading,
                      Expect* statement) {
    // The blanks before it are skipped as the blanks between statements.
    FramedSource in("\n", text, length, "\ngo\n");
    if (!reload_script::StatementScan<FramedSource, Reading>(in, *reading, &lengths, rule).next().go ||
        !statement->whole())
        return false;
    if (!reading->separators().one()) return false;
    Ignore rest;
    return !reload_script::StatementScan<FramedSource, Ignore>(in, rest, &lengths, rule).next().any;
}

// One rule's reading of a fragment; `reading` records it after other text.
bool fragment_under(Escapes rule, const CharLengths& lengths, const char* text, size_t length, Reading* reading) {
    // Text before it on its line: the fragment never starts a line.
    {
        FramedSource in("x ", text, length, "");
        const ScanEnd end = reload_script::StatementScan<FramedSource, Reading>(in, *reading, &lengths, rule).next();
        if (end.go || end.open != reload_script::Open::nothing || reading->separators().ended()) return false;
    }
    // A line end may follow it at once.
    FramedSource in("x ", text, length, "\n");
    Ignore sink;
    return !reload_script::StatementScan<FramedSource, Ignore>(in, sink, &lengths, rule).next().go;
}

}  // namespace

ReadBackRule DefinitionReadBack(const char* text, size_t length, const char* charset) {
    if (text == nullptr || has_nul(text, length)) return ReadBackRule::none;
    CharLengths lengths;
    CharLengthsForLabel(&lengths, charset);
    size_t first = 0;
    while (first < length && IsScriptBlank(static_cast<unsigned char>(text[first]))) ++first;
    if (first == length) return ReadBackRule::none;
    Expect on_text(text + first, length - first), off_text(text + first, length - first);
    Reading on(&on_text, lengths), off(&off_text, lengths);
    const bool whole_on = definition_under(Escapes::on, lengths, text, length, &on, &on_text);
    const bool whole_off = definition_under(Escapes::off, lengths, text, length, &off, &off_text);
    return rule_of(whole_on, whole_off, on.same_parts(off), on.backslash());
}

ReadBackRule FragmentReadBack(const char* text, size_t length, const char* charset) {
    if (text == nullptr || has_nul(text, length)) return ReadBackRule::none;
    CharLengths lengths;
    CharLengthsForLabel(&lengths, charset);
    if (ends_in_lead_byte(text, length, lengths)) return ReadBackRule::none;
    Reading on(nullptr, lengths), off(nullptr, lengths);
    const bool whole_on = fragment_under(Escapes::on, lengths, text, length, &on);
    const bool whole_off = fragment_under(Escapes::off, lengths, text, length, &off);
    return rule_of(whole_on, whole_off, on.same_parts(off), on.backslash());
}

namespace {

// The kind and the names as the warnings give them.
void append_object(GrowBuffer* names, const char* name1, const char* name2, const char* name3) {
    for (const char* n : {name1, name2, name3}) {
        if (n == nullptr) continue;
        if (names->length > 0) names->appendChar('.');
        AppendQuotedName(names, n, 1);
    }
    names->terminate();
}

void report(UnloadContext* context, int32_t id, const char* kind, const char* name1, const char* name2,
            const char* name3, const char* rule) {
    GrowBuffer names{};
    append_object(&names, name1, name2, name3);
    const char* texts[3] = {kind != nullptr ? kind : "", names.data != nullptr ? names.data : "", rule};
    (void)ReportUnloadMessage(context, context->parms->error_callback, id, rule != nullptr ? 3 : 2, texts);
    names.release();
}

const char* rule_word(ReadBackRule rule) { return rule == ReadBackRule::off ? "Off" : "On"; }

}  // namespace

void LeaveOutDefinition(UnloadContext* context, const char* kind, const char* name1, const char* name2,
                        const char* name3) {
    report(context, UNLOAD_MSG_DEFINITION_LEFT_OUT, kind, name1, name2, name3, nullptr);
    ++context->leftOutObjects;
}

void WarnRulePinned(UnloadContext* context, ReadBackRule rule, const char* kind, const char* name1,
                    const char* name2, const char* name3) {
    report(context, UNLOAD_MSG_DEFINITION_RULE_PINNED, kind, name1, name2, name3, rule_word(rule));
}

namespace {

using reload_script::kRuleOffStatement;
using reload_script::kRuleOnStatement;

void write_bytes(UnloadContext* context, int section, const char* text, size_t length) {
    FILE* out = SectionStream(context, section);
    if (out != nullptr && length > 0) (void)fwrite(text, 1, length, out);
}

void write_text(UnloadContext* context, int section, const char* text) {
    write_bytes(context, section, text, strlen(text));
}

// The setting right before a text written under the rule (none for either).
void write_rule_before(UnloadContext* context, int section, ReadBackRule rule) {
    if (rule == ReadBackRule::off) write_text(context, section, kRuleOffStatement);
    if (rule == ReadBackRule::on) write_text(context, section, kRuleOnStatement);
}

// Back to the rule of the script's own texts after one written for Off.
void write_rule_after(UnloadContext* context, int section, ReadBackRule rule) {
    if (rule == ReadBackRule::off) write_text(context, section, kRuleOnStatement);
}

// The held output: a stream whose bytes go into a GrowBuffer.
ssize_t held_write(void* cookie, const char* bytes, size_t size) {
    static_cast<GrowBuffer*>(cookie)->appendBytes(size, bytes);
    return static_cast<ssize_t>(size);
}

}  // namespace

void WriteUnderRule(UnloadContext* context, int section, ReadBackRule rule, const char* text, size_t length) {
    if (rule == ReadBackRule::none) return;
    rule = RuleToWrite(context, rule);
    write_rule_before(context, section, rule);
    write_bytes(context, section, text, length);
    write_rule_after(context, section, rule);
}

HeldStatement::HeldStatement(UnloadContext* context, int section) : context_(context), section_(section) {
    saved_ = context->sections[section].stream;
    if (saved_ == nullptr) return;
    cookie_io_functions_t io{};
    io.write = held_write;
    held_ = fopencookie(&bytes_, "w", io);
    // Without a stream to hold it the statement is lost, never written
    // unchecked: the run fails.
    if (held_ == nullptr) {
        (void)ToolReportAllocFailure(1, context->parms->error_callback);
        if (context->status == TOOL_OK) context->status = TOOL_FAILED;
        rule_ = ReadBackRule::none;
    }
    context->sections[section].stream = held_;
}

void HeldStatement::restore() {
    if (held_ != nullptr) (void)fclose(held_);
    held_ = nullptr;
    context_->sections[section_].stream = saved_;
}

HeldStatement::~HeldStatement() {
    restore();
    bytes_.release();
    object_.release();
}

void HeldStatement::name(const char* kind, const char* name1, const char* name2, const char* name3) {
    object_.length = 0;
    for (const char* t : {kind, name1, name2, name3}) {
        // A missing name stays missing: the text "\1" marks it.
        object_.appendText(t != nullptr ? t : "\1");
        object_.appendChar('\0');
    }
}

bool HeldStatement::admit(ReadBackRule rule) {
    if (rule == ReadBackRule::none || rule_ == ReadBackRule::none) return false;
    const ReadBackRule both = BothReadBack(rule_, rule);
    if (both == ReadBackRule::none) return false;
    rule_ = both;
    alike_ = alike_ || rule == ReadBackRule::alike;
    return true;
}

bool HeldStatement::admitFragment(const char* text) {
    return text == nullptr || admit(FragmentReadBack(text, strlen(text), context_->scriptCharset));
}

bool HeldStatement::under(ReadBackRule rule) {
    if (!admit(rule)) rule_ = ReadBackRule::none;
    return rule_ != ReadBackRule::none;
}

bool HeldStatement::fragment(const char* text) {
    return text == nullptr || under(FragmentReadBack(text, strlen(text), context_->scriptCharset));
}

bool HeldStatement::literal(const char* text) {
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p)
        if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20) return under(ReadBackRule::on);
    return rule_ != ReadBackRule::none;
}

void HeldStatement::finish() {
    const bool held = held_ != nullptr;
    restore();
    if (!held || rule_ == ReadBackRule::none) return;
    const ReadBackRule rule = RuleToWrite(context_, rule_);
    if (alike_ && object_.length > 0) {
        // The kind and names as name() kept them; \1 marks a missing one.
        const char* parts[4] = {};
        const char* p = object_.data;
        for (const char*& part : parts) {
            part = strcmp(p, "\1") == 0 ? nullptr : p;
            p += strlen(p) + 1;
        }
        WarnRulePinned(context_, rule, parts[0], parts[1], parts[2], parts[3]);
    }
    write_rule_before(context_, section_, rule);
    write_bytes(context_, section_, bytes_.data != nullptr ? bytes_.data : "",
                bytes_.length > 0 ? static_cast<size_t>(bytes_.length) : 0);
    write_rule_after(context_, section_, rule);
}

int WriteGuardedDefinition(UnloadContext* context, int section, const char* query, const char* kind,
                           const char* name1, const char* name2, const char* name3, HeldStatement* within) {
    UnloadConnection* s = context->source;
    constexpr int k = UNLOAD_CURSOR_LONGDEFN;
    if (s->openCursor(k, query) == 0) return 0;
    CursorGuard guard{s, k};
    if (s->fetch(k) != 1) return 0;
    // One reading of the text, owner and all: what is checked is what is
    // written.
    Released text;
    if (!ReadDefinitionColumn(context, section, k, 0, &text.b)) return 0;
    const char* whole = text.b.data != nullptr ? text.b.data : "";
    const size_t length = text.b.length > 0 ? static_cast<size_t>(text.b.length) : 0;
    ReadBackRule rule = DefinitionReadBack(whole, length, context->scriptCharset);
    if (within != nullptr) {
        // The statement the definition ends goes under one rule.
        if (!within->under(rule)) {
            LeaveOutDefinition(context, kind, name1, name2, name3);
            return 0;
        }
        WriteDefinitionText(context, section, whole, length);
        return 1;
    }
    if (rule == ReadBackRule::none) {
        LeaveOutDefinition(context, kind, name1, name2, name3);
        return 0;
    }
    const ReadBackRule written = RuleToWrite(context, rule);
    if (rule == ReadBackRule::alike) WarnRulePinned(context, written, kind, name1, name2, name3);
    write_rule_before(context, section, written);
    WriteDefinitionText(context, section, whole, length);
    write_rule_after(context, section, written);
    return 1;
}
