// The reload script's text writers over the shared literal loops of
// tool_text.h: script literals by the connection's charset label, data-file
// values by the collation's character lengths, and long column values read
// whole, with a character that a piece cuts off carried into the next one.
#include "vostras/unload/unload_text.h"

#include <cctype>
#include <cstring>
#include <memory>

#include "tamso9.h"
#include "utils/ut_alloc.h"
#include "utils/ut_chartab.h"
#include "utils/ut_charset.h"
#include "utils/ut_collation.h"
#include "utils/ut_locale_defaults.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_common.h"
#include "vostras/tools_start.h"
#include "vostras/unload/reload_script_scan.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_sections.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr size_t kHexBreak = 1000;

struct FreeBlock {
    void operator()(void* p) const { ut_free(p); }
};

// The character lengths of a collation's classes, null for none (the
// client charset's). Kept per thread for the classes seen last: a data
// unload asks for the same table at every field.
const CharLengths* table_lengths(const CollationTable* table) {
    if (table == nullptr) return nullptr;
    thread_local struct {
        bool built = false;
        uint8_t classes[256];
        CharLengths lengths;
    } cache;
    if (!cache.built || memcmp(cache.classes, table->classes, sizeof cache.classes) != 0) {
        memcpy(cache.classes, table->classes, sizeof cache.classes);
        CharLengthsFromClasses(&cache.lengths, table->classes);
        cache.built = true;
    }
    return &cache.lengths;
}

size_t char_length(const CharLengths* lengths, unsigned char b) {
    return lengths != nullptr ? lengths->length[b] : (size_t)ut_char_len(b);
}

void to_stream(const char* bytes, size_t length, void* handle) {
    (void)fwrite(bytes, 1, length, static_cast<FILE*>(handle));
}

// A data file's output: the first failed or short write is kept.
struct FileOutput {
    FILE* file;
    bool ok;
};
void to_file(const char* bytes, size_t length, void* handle) {
    auto* f = static_cast<FileOutput*>(handle);
    if (WriteBytes(bytes, length, f->file) != length) f->ok = false;
}

// Calls f(bytes, length) for the column's value piece by piece: the block
// the fetch filled, then get-data from the offset already read while the
// value was cut, up to the value's length where the fetch told it (a cut
// indicator below the variable limit holds it). A NULL column calls
// nothing. A piece the server answers with NULL, one past the value's end,
// or an end before it is no part of the value: reported (10907) and the
// trap raised, so no byte that is not the value's reaches a file; false.
// A value whose length the fetch could not tell is still longer than the
// block it filled, so it does not end right there either.
template <typename F>
bool each_piece(UnloadContext* context, int kind, int column, F&& f) {
    UnloadConnection* s = context->source;
    if (s->isNull(kind, column)) return true;
    const auto bad = [&] {
        s->badPiece(kind, column + 1);
        return false;
    };
    // A value the block cannot hold was not written by the fetch.
    const sqlda_varying* v = s->columnData(kind, column);
    if (v == nullptr) return bad();
    f(v->bytes, (size_t)v->length);
    if (!s->isTruncated(kind, column)) return true;
    const int16_t cut = s->indicator(kind, column);
    const int64_t whole = cut < kUnloadColumnMax ? int64_t{cut} - 2 : -1;  // -1: not told
    std::unique_ptr<char, FreeBlock> piece(static_cast<char*>(ut_alloc(kUnloadPieceSize + 2)));
    for (int64_t offset = v->length; whole < 0 || offset < whole;) {
        if (offset > INT32_MAX) return bad();
        const int read =
            s->getColumnData(kind, column + 1, (int32_t)offset, piece.get(), (int16_t)(kUnloadPieceSize + 2));
        if (read == kUnloadPieceNull) return bad();
        uint16_t n = 0;
        if (read == 1) memcpy(&n, piece.get(), sizeof n);
        if (n == 0) return whole < 0 && offset > v->length ? true : bad();
        if (n > kUnloadPieceSize || (whole >= 0 && offset + n > whole)) return bad();
        f(piece.get() + 2, (size_t)n);
        offset += n;
    }
    return true;
}

// Escapes a value that comes in pieces: a character the end of a piece
// cuts off waits for the rest of it, so its bytes go out together; one the
// value's end cuts off goes out as it stands, to be escaped.
class PieceEscaper {
public:
    explicit PieceEscaper(const CharLengths* lengths) : lengths_(lengths) {}
    template <typename E>
    void piece(const char* p, size_t n, E&& escape) {
        if (carried_ > 0) {
            const size_t need = char_length(lengths_, (unsigned char)carry_[0]) - carried_;
            const size_t take = need < n ? need : n;
            memcpy(carry_ + carried_, p, take);
            carried_ += take;
            p += take;
            n -= take;
            if (take < need) return;
            escape(carry_, carried_);
            carried_ = 0;
        }
        const size_t tail = CutCharacterTail(p, n, lengths_);
        if (n > tail) escape(p, n - tail);
        memcpy(carry_, p + n - tail, tail);
        carried_ = tail;
    }
    template <typename E>
    void finish(E&& escape) {
        if (carried_ > 0) escape(carry_, carried_);
        carried_ = 0;
    }

private:
    const CharLengths* lengths_;
    char carry_[4] = {};
    size_t carried_ = 0;
};

void write_hex_bytes(const char* p, size_t n, ToolOutputFunction output, void* handle) {
    char chunk[512];
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        chunk[used++] = kHex[(unsigned char)p[i] >> 4];
        chunk[used++] = kHex[(unsigned char)p[i] & 15];
        if (used == sizeof chunk) {
            output(chunk, used, handle);
            used = 0;
        }
    }
    if (used > 0) output(chunk, used, handle);
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_letter(char c) { return isalpha((unsigned char)c) != 0; }
bool name_byte(char c) {
    const auto b = (unsigned char)c;
    return isalnum(b) != 0 || c == '_' || c == '$' || c == '#' || c == '@' || b >= 0x80;
}
// The word (lower case) at p, followed by white space.
bool word_at(const char* p, const char* end, const char* word) {
    const size_t n = strlen(word);
    if ((size_t)(end - p) <= n) return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower((unsigned char)p[i]) != word[i]) return false;
    return is_white(p[n]);
}

// What each byte of a definition is to the script's readers
// (reload_script_scan.h), so that a keyword or a name counts only in code:
// never inside a literal, a quoted, bracketed or back-quoted name, or a
// comment. The definition is one statement whole, so none of its lines is
// a "go" line here.
class DefinitionParts {
public:
    DefinitionParts(const char* text, size_t length, const CharLengths* lengths)
        : parts_(static_cast<reload_script::Part*>(ut_alloc(length + 1))), length_(length) {
        for (size_t i = 0; i < length; ++i) parts_[i] = reload_script::Part::code;
        WholeText in(text, length);
        Record record{in, parts_, length};
        (void)reload_script::StatementScan<WholeText, Record>(in, record, lengths).next();
    }
    ~DefinitionParts() { ut_free(parts_); }
    DefinitionParts(const DefinitionParts&) = delete;
    DefinitionParts& operator=(const DefinitionParts&) = delete;

    reload_script::Part at(size_t i) const { return parts_[i]; }
    // Past the bytes from i on that belong where byte i does.
    size_t runEnd(size_t i) const {
        size_t end = i + 1;
        while (end < length_ && parts_[end] == parts_[i]) ++end;
        return end;
    }

private:
    struct WholeText : reload_script::TextSource {
        using TextSource::TextSource;
        int column() const { return 0; }
    };
    // Each byte is told right after it is taken.
    struct Record {
        const WholeText& in;
        reload_script::Part* parts;
        size_t length;
        void put(char, reload_script::Part part) {
            const size_t at = in.at();
            if (at > 0 && at <= length) parts[at - 1] = part;
        }
    };

    reload_script::Part* parts_;
    size_t length_;
};

// Frees a buffer however the scope is left (the trap unwinds through it).
struct HeldBuffer {
    GrowBuffer b{};
    ~HeldBuffer() { b.release(); }
};

}  // namespace

int ReportUnloadMessage(UnloadContext* context, ToolMessageCallback callback, int32_t id, int count,
                        const char* const* texts) {
    if (count < 0) count = 0;
    if (count > 3) count = 3;
    const UTMsgCatalog* catalog = ToolMessages();
    const ut_charset_entry* row = catalog != nullptr ? ut_charset_by_index(catalog->text_charset) : nullptr;
    const char* target = row != nullptr ? row->label : ut_charset_current()->label;
    char* converted[3] = {};
    ut_msg_arg args[4];
    for (int i = 0; i < count; ++i) {
        const char* t = texts[i] != nullptr ? texts[i] : "";
        if (context->source != nullptr && context->connectionCharset[0] != '\0')
            converted[i] = context->source->convertCharset(t, strlen(t), target, context->connectionCharset);
        args[i] = ut_msg_arg(converted[i] != nullptr ? (const char*)converted[i] : t);
    }
    const int result = ToolPrintMessageArgs(callback, id, ut_msg_arg_list{args, (size_t)count});
    for (char* c : converted)
        if (c != nullptr) DBFree(c);
    return result;
}

int IsLeadByte(unsigned char byte, const char* label) {
    CharLengths lengths;
    CharLengthsForLabel(&lengths, label);
    return lengths.length[byte] == 2 ? 1 : 0;
}

void WriteEscapedText(UnloadContext* context, int section, const char* text, char quote, char escape) {
    FILE* stream = SectionStream(context, section);
    if (stream == nullptr || text == nullptr) return;
    CharLengths lengths;
    CharLengthsForLabel(&lengths, context->scriptCharset);
    WriteScriptLiteral(text, strlen(text), quote, escape, 0, &lengths, to_stream, stream);
}

void WriteQuotedText(UnloadContext* context, int section, const char* text, char quote, char escape) {
    FILE* stream = SectionStream(context, section);
    if (stream == nullptr) return;
    const char* t = text != nullptr ? text : "";
    CharLengths lengths;
    CharLengthsForLabel(&lengths, context->scriptCharset);
    WriteScriptLiteral(t, strlen(t), quote, escape, 1, &lengths, to_stream, stream);
}

void AppendQuotedText(UnloadContext* context, GrowBuffer* buffer, const char* text, char quote, char escape) {
    const char* t = text != nullptr ? text : "";
    CharLengths lengths;
    CharLengthsForLabel(&lengths, context->scriptCharset);
    WriteScriptLiteral(t, strlen(t), quote, escape, 1, &lengths, AppendToGrowBuffer, buffer);
    buffer->terminate();
}

void WriteEscapedValue(const void* bytes, size_t length, const char* quote, char escape, int write_quotes,
                       int double_quote, ToolOutputFunction output, void* handle, const CollationTable* table) {
    WriteEscapedLiteral(bytes, length, quote, escape, write_quotes, double_quote, output, handle,
                        table_lengths(table));
}

bool WriteDataValue(UnloadContext* context, FILE* file, int kind, int column, char escape,
                    const CollationTable* table) {
    UnloadConnection* s = context->source;
    if (s->isNull(kind, column)) return true;
    FileOutput out{file, file != nullptr};
    if (s->isBinaryColumn(kind, column)) {
        const sqlda_varying* v = s->columnData(kind, column);
        if (v != nullptr && v->length == 0 && !s->isTruncated(kind, column)) {
            to_file("''", 2, &out);
            return out.ok;
        }
        to_file("0x", 2, &out);
        const bool whole =
            each_piece(context, kind, column, [&](const char* p, size_t n) { write_hex_bytes(p, n, to_file, &out); });
        return whole && out.ok;
    }
    const CharLengths* lengths = table_lengths(table);
    const auto escape_run = [&](const char* p, size_t n) {
        WriteEscapedLiteral(p, n, "'", escape, 0, 1, to_file, &out, lengths);
    };
    PieceEscaper pieces(lengths);
    to_file("'", 1, &out);
    const bool whole =
        each_piece(context, kind, column, [&](const char* p, size_t n) { pieces.piece(p, n, escape_run); });
    pieces.finish(escape_run);
    to_file("'", 1, &out);
    return whole && out.ok;
}

char* InsertOwnerName(UnloadContext* context, const char* definition, const char* owner) {
    using reload_script::Part;
    const char* const text = definition != nullptr ? definition : "";
    const size_t size = strlen(text);
    const char* const end = text + size;
    CharLengths lengths;
    CharLengthsForLabel(&lengths, context->scriptCharset);
    const DefinitionParts parts(text, size, &lengths);
    const auto part = [&](const char* q) { return parts.at((size_t)(q - text)); };
    const auto run_end = [&](const char* q) { return text + parts.runEnd((size_t)(q - text)); };
    GrowBuffer out{};
    int stage = 0;
    size_t name_at = 0;  // where the owner goes in the output
    bool named = false;
    const char* p = text;
    const auto copy = [&](const char* from, const char* to) {
        if (to > from) out.appendBytes((size_t)(to - from), from);
    };
    while (p < end) {
        const Part here = part(p);
        if (here == Part::comment) {
            const char* q = run_end(p);
            copy(p, q);
            p = q;
            continue;
        }
        if (stage == 2 && !named && (here == Part::name || (here == Part::code && name_byte(*p)))) {
            // The name: a quoted, bracketed or back-quoted one whole (blanks,
            // full stops and the word as inside it included), else a run of
            // name bytes.
            named = true;
            name_at = (size_t)out.length;
            const char* q = p + 1;
            if (here == Part::name) q = run_end(p);
            else
                while (q < end && name_byte(*q)) ++q;
            copy(p, q);
            p = q;
            continue;
        }
        if (stage == 2 && named && !(here == Part::code && is_white(*p))) {
            // The first thing after the name decides: a full stop means the
            // name is already qualified; anything else is the name's end.
            if (!(here == Part::code && *p == '.')) {
                GrowBuffer name{};
                AppendQuotedName(&name, owner != nullptr ? owner : "", 1);
                name.appendChar('.');
                name.terminate();
                out.insertText(name_at, name.data);
                name.release();
            }
            copy(p, end);
            break;
        }
        if (here != Part::code) {
            // A literal, or a name before the one created: no keyword in it.
            const char* q = run_end(p);
            copy(p, q);
            p = q;
            continue;
        }
        if (stage == 0 && is_letter(*p) && word_at(p, end, "create")) {
            out.appendChar(*p);
            out.appendBytes(6, "reate ");
            p += 7;
            stage = 1;
            continue;
        }
        if (stage == 1 && is_letter(*p) && p > text && is_white(p[-1])) {
            static const char* const kWords[] = {"procedure", "view", "function"};
            bool found = false;
            for (const char* w : kWords) {
                if (!word_at(p, end, w)) continue;
                const size_t n = strlen(w);
                out.appendChar(*p);
                out.appendBytes(n - 1, w + 1);
                out.appendChar(' ');
                p += n + 1;
                stage = 2;
                found = true;
                break;
            }
            if (found) continue;
        }
        // Code steps by the characters its parts were read by.
        const char* q = p + 1;
        for (int more = lengths.length[(unsigned char)*p] - 1;
             more > 0 && q < end && IsLaterCharacterByte((unsigned char)*q); --more)
            ++q;
        copy(p, q);
        p = q;
    }
    out.terminate();
    if (out.data == nullptr) return ut_strdup("");
    return out.data;
}

void AppendDefinitionAsWritten(UnloadContext* context, const char* text, size_t length, const char* owner,
                               GrowBuffer* out) {
    const char* t = text != nullptr ? text : "";
    if (text == nullptr) length = 0;
    if (owner == nullptr) {
        out->appendBytes(length, t);
        out->terminate();
        return;
    }
    // A NUL inside the value ends what the owner's scan sees: the rest as it is.
    const size_t seen = strnlen(t, length);
    std::unique_ptr<char, FreeBlock> head(static_cast<char*>(ut_alloc(seen + 1)));
    memcpy(head.get(), t, seen);
    head.get()[seen] = '\0';
    std::unique_ptr<char, FreeBlock> with_owner(InsertOwnerName(context, head.get(), owner));
    out->appendText(with_owner.get());
    out->appendBytes(length - seen, t + seen);
    out->terminate();
}

bool ReadDefinitionColumn(UnloadContext* context, int section, int kind, int column, GrowBuffer* out) {
    UnloadConnection* s = context->source;
    if (s->isNull(kind, column)) return false;
    const bool owned = section == UNLOAD_SECTION_FUNCTIONS || section == UNLOAD_SECTION_VIEWS ||
                       section == UNLOAD_SECTION_PROCEDURES;
    // The owner is read before the pieces: get-data leaves the row's other
    // columns as fetched, but the text is taken now all the same.
    std::unique_ptr<char, FreeBlock> owner(owned ? ut_strdup(s->columnTextOrNull(kind, 1) != nullptr
                                                                 ? s->columnText(kind, 1)
                                                                 : "")
                                                 : nullptr);
    // The owner goes into the whole text: a name after a long leading
    // comment lies beyond the first piece.
    HeldBuffer text;
    each_piece(context, kind, column, [&](const char* p, size_t n) { text.b.appendBytes(n, p); });
    AppendDefinitionAsWritten(context, text.b.data, text.b.length > 0 ? (size_t)text.b.length : 0, owner.get(), out);
    return true;
}

void WriteDefinitionText(UnloadContext* context, int section, const char* text, size_t length) {
    FILE* stream = SectionStream(context, section);
    if (stream == nullptr) return;
    to_stream("\n", 1, stream);
    if (text != nullptr) to_stream(text, length, stream);
    to_stream("\ngo\n", 4, stream);
}

void WriteDefinitionColumn(UnloadContext* context, int section, int kind, int column, int comment_body,
                           int escape) {
    UnloadConnection* s = context->source;
    if (s->isNull(kind, column)) return;
    FILE* stream = SectionStream(context, section);
    if (stream == nullptr) return;
    if (comment_body != 0) {
        CharLengths lengths;
        CharLengthsForLabel(&lengths, context->scriptCharset);
        const auto escape_run = [&](const char* p, size_t n) {
            if (escape != 0)
                WriteScriptLiteral(p, n, '\'', '\\', 0, &lengths, to_stream, stream);
            else
                to_stream(p, n, stream);
        };
        PieceEscaper pieces(&lengths);
        each_piece(context, kind, column, [&](const char* p, size_t n) { pieces.piece(p, n, escape_run); });
        pieces.finish(escape_run);
        return;
    }
    HeldBuffer text;
    if (ReadDefinitionColumn(context, section, kind, column, &text.b))
        WriteDefinitionText(context, section, text.b.data, text.b.length > 0 ? (size_t)text.b.length : 0);
}

void WriteCommentOn(UnloadContext* context, int section, int kind, int column, const char* word,
                    const char* name1, const char* name2, const char* name3) {
    if (context->hasGroups == 0 || context->source->isNull(kind, column)) return;
    FILE* stream = SectionStream(context, section);
    if (stream == nullptr) return;
    // The names as identifiers, so a double quote in one cannot end it.
    GrowBuffer head{};
    head.appendText("COMMENT ON ");
    head.appendText(word != nullptr ? word : "");
    head.appendChar(' ');
    AppendQuotedName(&head, name1 != nullptr ? name1 : "", 1);
    for (const char* n : {name2, name3}) {
        if (n == nullptr) continue;
        head.appendChar('.');
        AppendQuotedName(&head, n, 1);
    }
    head.appendText(" IS \n\t'");
    to_stream(head.data, (size_t)head.length, stream);
    head.release();
    WriteDefinitionColumn(context, section, kind, column, 1, 1);
    to_stream("'\ngo\n", 5, stream);
}

void WriteHexColumn(UnloadContext* context, int section, int kind, int column, const char* variable) {
    if (context->source->isNull(kind, column)) return;
    FILE* stream = SectionStream(context, section);
    if (stream == nullptr) return;
    const bool named = variable != nullptr;
    if (named)
        (void)fprintf(stream, "\nset %s = 0x", variable);
    else
        to_stream("0x", 2, stream);
    // A statement every 1000 bytes, counted over the pieces, and never an
    // empty continuation after the last byte.
    size_t counted = 0;
    each_piece(context, kind, column, [&](const char* p, size_t n) {
        while (n > 0) {
            if (counted == kHexBreak) {
                counted = 0;
                if (named) (void)fprintf(stream, "\ngo\nset %s = %s || 0x", variable, variable);
            }
            const size_t take = n < kHexBreak - counted ? n : kHexBreak - counted;
            write_hex_bytes(p, take, to_stream, stream);
            counted += take;
            p += take;
            n -= take;
        }
    });
    if (named) to_stream("\ngo\n", 4, stream);
}

void AppendColumnText(UnloadContext* context, int kind, int column, GrowBuffer* buffer) {
    each_piece(context, kind, column, [&](const char* p, size_t n) { buffer->appendBytes(n, p); });
    buffer->terminate();
}

size_t WriteBytes(const void* bytes, size_t length, FILE* file) {
    if (file == nullptr || length == 0) return 0;
    return fwrite(bytes, 1, length, file);
}

void AppendBytes(const void* bytes, size_t length, GrowBuffer* buffer) { buffer->appendBytes(length, bytes); }

int SwitchOwner(UnloadContext* context, int section, const char* owner, const char* fallback_user) {
    const char* o = owner != nullptr ? owner : "";
    if (context->lastOwner != nullptr && strcmp(context->lastOwner, o) == 0) return 0;
    ut_free(context->lastOwner);
    context->lastOwner = ut_strdup(o);
    const char* fallback = fallback_user != nullptr ? fallback_user : "";
    WriteSetuser(context, section, fallback);
    if (strcmp(o, fallback) != 0) WriteSetuser(context, section, o);
    return 1;
}

int IsNameInList(const char* name, const char* const* list) {
    if (list == nullptr || name == nullptr) return 0;
    for (; *list != nullptr; ++list)
        if (ut_stricmp(name, *list) == 0) return 1;
    return 0;
}

namespace {

// Closes the kind however the scope is left (the trap unwinds through it).
struct CursorGuard {
    UnloadConnection* connection;
    int kind;
    ~CursorGuard() { connection->closeCursor(kind); }
};

}  // namespace

int WriteDefinitionFromQuery(UnloadContext* context, int section, const char* query) {
    UnloadConnection* s = context->source;
    if (s->openCursor(UNLOAD_CURSOR_LONGDEFN, query) == 0) return 0;
    CursorGuard guard{s, UNLOAD_CURSOR_LONGDEFN};
    if (s->fetch(UNLOAD_CURSOR_LONGDEFN) != 1 || s->isNull(UNLOAD_CURSOR_LONGDEFN, 0)) return 0;
    WriteDefinitionColumn(context, section, UNLOAD_CURSOR_LONGDEFN, 0, 0, 0);
    return 1;
}

void WriteHexColumnFromQuery(UnloadContext* context, int section, const char* query, const char* variable) {
    UnloadConnection* s = context->source;
    if (s->openCursor(UNLOAD_CURSOR_LONGDEFN, query) == 0) return;
    CursorGuard guard{s, UNLOAD_CURSOR_LONGDEFN};
    if (s->fetch(UNLOAD_CURSOR_LONGDEFN) == 1) WriteHexColumn(context, section, UNLOAD_CURSOR_LONGDEFN, 0, variable);
}

void AppendCatalogueNumber(GrowBuffer* out, const char* text) {
    const char* t = text != nullptr ? text : "";
    bool digits = t[0] != '\0';
    for (const char* p = t; *p != '\0'; ++p)
        if (!((*p >= '0' && *p <= '9') || (p == t && *p == '-' && p[1] != '\0'))) digits = false;
    if (digits) out->appendText(t);
    else AppendSqlLiteral(out, t);
}

int DefinitionLacksOwner(UnloadContext* context, const char* table, const char* id_column,
                         const char* definition_column, const char* id) {
    UnloadConnection* s = context->source;
    const char* query = FormatText(context,
                                   "SELECT %s, user_name FROM SYS.%s, SYS.SYSUSERPERM WHERE SYS.SYSUSERPERM.user_id = "
                                   "SYS.%s.creator  AND %s=%s",
                                   definition_column, table, table, id_column, id);
    std::unique_ptr<char, FreeBlock> text_copy(ut_strdup(query));
    if (s->openCursor(UNLOAD_CURSOR_LONGDEFN, text_copy.get()) == 0) return 0;
    CursorGuard guard{s, UNLOAD_CURSOR_LONGDEFN};
    if (s->fetch(UNLOAD_CURSOR_LONGDEFN) != 1) return 0;
    GrowBuffer definition{};
    AppendColumnText(context, UNLOAD_CURSOR_LONGDEFN, 0, &definition);
    const char* owner = s->columnTextOrNull(UNLOAD_CURSOR_LONGDEFN, 1);
    std::unique_ptr<char, FreeBlock> with_owner(
        InsertOwnerName(context, definition.data != nullptr ? definition.data : "", owner != nullptr ? owner : ""));
    const bool changed = strlen(with_owner.get()) != (definition.data != nullptr ? strlen(definition.data) : 0);
    definition.release();
    return changed ? 1 : 0;
}
