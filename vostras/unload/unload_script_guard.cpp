// The writers' guard (unload_script_guard.h): a catalogue text read back
// through the script's reading rules, framed as the writers frame it.
#include "vostras/unload/unload_script_guard.h"

#include <cstring>
#include <initializer_list>

#include "utils/ut_message_ids.h"
#include "vostras/error_trap.h"
#include "vostras/grow_buffer.h"
#include "vostras/unload/reload_script_scan.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_sections.h"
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

struct Ignore {
    void put(char, Part) {}
};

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

bool DefinitionReadsBack(const char* text, size_t length, const char* charset) {
    if (text == nullptr || has_nul(text, length)) return false;
    CharLengths lengths;
    CharLengthsForLabel(&lengths, charset);
    size_t first = 0;
    while (first < length && IsScriptBlank(static_cast<unsigned char>(text[first]))) ++first;
    if (first == length) return false;
    // The blanks before it are skipped as the blanks between statements.
    FramedSource in("\n", text, length, "\ngo\n");
    Expect statement(text + first, length - first);
    if (!reload_script::StatementScan<FramedSource, Expect>(in, statement, &lengths).next().go ||
        !statement.whole())
        return false;
    Ignore rest;
    return !reload_script::StatementScan<FramedSource, Ignore>(in, rest, &lengths).next().any;
}

bool FragmentReadsBack(const char* text, size_t length, const char* charset) {
    if (text == nullptr || has_nul(text, length)) return false;
    CharLengths lengths;
    CharLengthsForLabel(&lengths, charset);
    if (ends_in_lead_byte(text, length, lengths)) return false;
    // Text before it on its line: the fragment never starts a line.
    {
        FramedSource in("x ", text, length, "");
        Ignore sink;
        const ScanEnd end = reload_script::StatementScan<FramedSource, Ignore>(in, sink, &lengths).next();
        if (end.go || end.open != reload_script::Open::nothing) return false;
    }
    // A line end may follow it at once.
    FramedSource in("x ", text, length, "\n");
    Ignore sink;
    return !reload_script::StatementScan<FramedSource, Ignore>(in, sink, &lengths).next().go;
}

void RefuseDefinition(UnloadContext* context, const char* kind, const char* name1, const char* name2,
                      const char* name3) {
    GrowBuffer names{};
    for (const char* n : {name1, name2, name3}) {
        if (n == nullptr) continue;
        if (names.length > 0) names.appendChar('.');
        AppendQuotedName(&names, n, 1);
    }
    names.terminate();
    const char* texts[2] = {kind != nullptr ? kind : "", names.data != nullptr ? names.data : ""};
    (void)ReportUnloadMessage(context, context->parms->error_callback, UNLOAD_MSG_DEFINITION_CUTS_SCRIPT, 2, texts);
    names.release();
    if (IsErrorTrapActive()) RaiseErrorTrap(1);
}

int WriteGuardedDefinition(UnloadContext* context, int section, const char* query, const char* kind,
                           const char* name1, const char* name2, const char* name3) {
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
    if (!DefinitionReadsBack(whole, length, context->connectionCharset)) {
        RefuseDefinition(context, kind, name1, name2, name3);
        return 0;
    }
    WriteDefinitionText(context, section, whole, length);
    return 1;
}
