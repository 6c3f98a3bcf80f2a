// Values, names and long-value variables written as SQL text.
#include "vostras/logscan/sql_text_writer.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utils/ut_alloc.h"
#include "utils/ut_collation.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/logscan/row_images.h"
#include "vostras/logscan/schema_dict.h"
#include "vostras/tool_common.h"

namespace {

// Turns column values, names and log text into SQL text appended to the current record of whatever
// stream the place pointer holds at that moment. Short values go out directly as literals. A value
// held in the temporary store becomes a variable instead: declare replays its records through
// replayPiece into a buffer, and flushLongPiece writes each filled buffer as a SET statement in a
// record of its own. The calls share the count of bytes owed by a multibyte character cut at a
// piece's end, so this count has to be zeroed before an unrelated value starts.
constexpr char kHex[] = "0123456789ABCDEF";
constexpr uint32_t kShortValue = 64;

// Fills exactly four characters and adds no terminator, so out needs room for four. Byte 0x0A
// becomes \x0A.
void hex_escape(char* out, uint8_t byte) {
    out[0] = '\\';
    out[1] = 'x';
    out[2] = kHex[byte >> 4];
    out[3] = kHex[byte & 15];
}

}  // namespace

void* SQLTextWriter::operator new(size_t size) noexcept { return ut_try_alloc(size); }
void SQLTextWriter::operator delete(void* block) { ut_free(block); }

SQLTextWriter* SQLTextWriter::create(ToolMessageCallback error_callback, bool line_reset, bool comment, bool escape,
                                     TempStream** stream_place, const CollationTable* charset) {
    auto* writer = new SQLTextWriter(error_callback, line_reset, comment, escape, stream_place, charset);
    // The class's operator new is noexcept, so on short memory the new expression yields null
    // without running the constructor, and the test below can work.
    if (writer == nullptr) {
        ToolReportAllocFailure(sizeof(SQLTextWriter), error_callback);
        LogScanThrow(4);
    }
    return writer;
}

void SQLTextWriter::destroy(SQLTextWriter* writer) {
    if (writer == nullptr) return;
    // The class has no destructor of its own, so the long-value buffer that declare allocated on
    // first use has to be freed here.
    ut_free(writer->long_);
    delete writer;
}

uint32_t SQLTextWriter::charLength(uint8_t lead) const {
    return charset_ != nullptr ? (uint32_t)charset_->charLength(lead) : 1;
}

// Runs once from the constructor, after charset_ is set. A byte gets one bit per kind of quoting:
// an apostrophe is plain inside a quoted name but not inside a string, a double quote the other
// way round. Control bytes, the backslash and lead bytes of longer characters keep 0 and so reach
// the slow path of writeEscaped.
void SQLTextWriter::markPlainBytes() {
    for (unsigned b = 0x20; b < 256; ++b) {
        if (b == '\\' || charLength((uint8_t)b) != 1) continue;
        plain_[b] = (uint8_t)((b != '\'' ? kPlainInString : 0) | (b != '"' ? kPlainInName : 0));
    }
    ascii_single_ = true;
    for (unsigned b = 0x20; b < 0x7F; ++b)
        if (b != '\\' && charLength((uint8_t)b) != 1) ascii_single_ = false;
}

void SQLTextWriter::writeQuote(bool identifier) { write(identifier ? "\"" : "'", 1); }

// The prefix shares the first piece, which therefore holds 127 bytes as 254 digits; later pieces
// hold 128. An empty input still writes a bare 0x, so writeValue handles that case before calling.
void SQLTextWriter::writeHex(const void* bytes, uint32_t length) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    char piece[SQL_HEX_PIECE_CHARS];
    uint32_t used = 0;
    piece[used++] = '0';
    piece[used++] = 'x';
    for (uint32_t i = 0; i < length; ++i) {
        if (used + 2 > SQL_HEX_PIECE_CHARS) {
            write(piece, used);
            used = 0;
        }
        piece[used++] = kHex[in[i] >> 4];
        piece[used++] = kHex[in[i] & 15];
    }
    write(piece, used);
}

// Leaves from on the quote just written, so the next run starts with that same quote and doubles
// it without a buffer. For it's, the first write is it' and the last one 's, which together give
// it''s.
void SQLTextWriter::writeDoubled(const char* bytes, uint32_t length, char quote) {
    uint32_t from = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (bytes[i] != quote) continue;
        write(bytes + from, i + 1 - from);  // the quote once here, once more below
        from = i;
    }
    write(bytes + from, length - from);
}

// Copies runs of plain bytes directly and collects everything else in a 256-byte buffer. With
// string quoting, a'b\c becomes a''b\\c and a line feed becomes \x0A. A character cut at the end
// leaves its missing byte count in pending_, and the next call takes that many bytes as its
// continuation, whatever they are.
void SQLTextWriter::writeEscaped(const void* bytes, uint32_t length, bool identifier) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    const uint8_t quote = identifier ? '"' : '\'';
    const uint8_t plain = identifier ? kPlainInName : kPlainInString;
    char out[256];
    uint32_t used = 0;
    auto flush = [&] {
        write(out, used);
        used = 0;
    };
    auto put_escaped = [&](uint8_t byte) {
        if (used + 4 > sizeof out) flush();
        hex_escape(out + used, byte);
        used += 4;
    };
    auto put = [&](uint8_t byte) {
        if (used + 1 > sizeof out) flush();
        out[used++] = (char)byte;
    };
    uint32_t i = 0;
    // The rest of a character the previous call cut.
    for (; pending_ > 0 && i < length; ++i, --pending_) put_escaped(in[i]);
    while (i < length) {
        // A run of single-byte characters that need nothing goes out as it
        // stands, after what is waiting in `out`.
        uint32_t run = i;
#if defined(__SSE2__)
        if (ascii_single_) {
            // Printable ASCII other than the backslash and the quote: what the
            // table says of those bytes, 16 at a time; the table goes on
            // from the first byte this does not vouch for.
            const __m128i space = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
            const __m128i backslash = _mm_set1_epi8('\\'), quote_byte = _mm_set1_epi8((char)quote);
            while (length - run >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + run));
                // The comparisons are signed: bytes from 0x80 up count as negative, fail the first
                // test and are left to the table.
                const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, space), _mm_cmplt_epi8(v, del));
                const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, quote_byte));
                const unsigned other = ~(unsigned)_mm_movemask_epi8(_mm_andnot_si128(special, printable)) & 0xFFFFu;
                if (other != 0) {
                    // The lowest set bit is the first byte that is not plain. With abc' at the
                    // start of the block, bit 3 is set and the run grows by 3.
                    run += (uint32_t)__builtin_ctz(other);
                    break;
                }
                run += 16;
            }
        }
#endif
        while (run < length && (plain_[in[run]] & plain) != 0) ++run;
        if (run > i) {
            // Characters waiting in out come before this run in the value, so they must be written
            // first to keep the order.
            flush();
            write(reinterpret_cast<const char*>(in + i), run - i);
            i = run;
            if (i == length) break;
        }
        const uint8_t lead = in[i];
        // The byte at i is always the start of a character here, because i advances by whole
        // characters or by runs of single-byte ones.
        const uint32_t n = charLength(lead);
        if (n > length - i) {
            // Cut by the end of the bytes: what is here now, the rest next call.
            pending_ = n - (length - i);
            while (i < length) put_escaped(in[i++]);
            break;
        }
        bool escaped = lead < 0x20;
        // A multibyte character that starts with the quote or the backslash
        // cannot be doubled safely: a reader would take the byte alone.
        if (n > 1 && (lead == '\\' || lead == quote)) escaped = true;
        // One backslash among the trail bytes escapes the whole character: 0x83 0x5C goes out as
        // \x83\x5C, so no raw backslash reaches the reader.
        for (uint32_t k = 1; k < n && !escaped; ++k) escaped = in[i + k] == '\\';
        if (escaped) {
            for (uint32_t k = 0; k < n; ++k) put_escaped(in[i + k]);
        } else if (n == 1 && (lead == quote || lead == '\\')) {
            put(lead);
            put(lead);
        } else {
            for (uint32_t k = 0; k < n; ++k) put(in[i + k]);
        }
        i += n;
    }
    flush();
}

void SQLTextWriter::writeValue(const ColumnValue& value) {
    // A whole value: a character cut at the end of an earlier one does not
    // reach into it.
    pending_ = 0;
    if (value.flags & COLUMN_VALUE_NULL) return;
    // An empty string stands in for null data, so that memchr and memcpy below get a valid pointer
    // even when the length is 0.
    const char* data = value.data != nullptr ? value.data : "";
    if (value.flags & COLUMN_VALUE_BINARY) {
        if (value.length == 0) write("''", 2);
        else writeHex(data, value.length);
        return;
    }
    const bool identifier = (value.flags & COLUMN_VALUE_IDENTIFIER) != 0;
    const bool quoted = (value.flags & (COLUMN_VALUE_QUOTED | COLUMN_VALUE_IDENTIFIER)) != 0;
    if (!quoted) {
        write(data, value.length);
        return;
    }
    const char quote = identifier ? '"' : '\'';
    // The buffer allows two characters per byte plus the two quotes: 64 quotes give 128 + 2 = 130,
    // its exact size. Escape mode is kept out because one byte can grow to four characters there.
    if (!escape_ && value.length <= kShortValue) {
        // Most values and names are short: quoted and doubled on the stack
        // and written in one piece.
        char text[2 * kShortValue + 2];
        uint32_t n = 0;
        text[n++] = quote;
        if (memchr(data, quote, value.length) == nullptr) {
            // Mostly so: nothing to double.
            memcpy(text + n, data, value.length);
            n += value.length;
        } else {
            for (uint32_t i = 0; i < value.length; ++i) {
                text[n++] = data[i];
                if (data[i] == quote) text[n++] = quote;
            }
        }
        text[n++] = quote;
        write(text, n);
        return;
    }
    writeQuote(identifier);
    if (escape_) writeEscaped(data, value.length, identifier);
    else writeDoubled(data, value.length, quote);
    writeQuote(identifier);
    // If the value ended in a cut character, the count must not make a later writeEscaped call
    // take its first bytes for the rest of it.
    pending_ = 0;
}

namespace {

// The bytes a name may hold and still go out unquoted.
struct NameBytes {
    bool plain[256] = {};
    constexpr NameBytes() {
        for (unsigned c = 0; c < 256; ++c)
            plain[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '@' || c == '#' || c == '$' || c >= 0x80;
    }
};
constexpr NameBytes kNameBytes;

// An empty name is not plain, so writeName sends it out as a pair of double quotes instead of
// writing nothing.
bool plain_name(const ColumnValue& name) {
    if (name.length == 0 || name.data == nullptr) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(name.data);
    for (uint32_t i = 0; i < name.length; ++i)
        if (!kNameBytes.plain[p[i]]) return false;
    return true;
}

}  // namespace

void SQLTextWriter::writeName(const ColumnValue& name, bool quote) {
    if (name.flags & COLUMN_VALUE_NULL) return;
    if (!quote && !(name.flags & COLUMN_VALUE_QUOTED) && plain_name(name)) {
        write(name.data, name.length);
        return;
    }
    ColumnValue as_identifier = name;
    // The flags are replaced, not added to: a binary flag left in place would send the name down
    // the hexadecimal branch of writeValue.
    as_identifier.flags = (uint8_t)(COLUMN_VALUE_IDENTIFIER | COLUMN_VALUE_QUOTED);
    writeValue(as_identifier);
}

void SQLTextWriter::writeCommentText(const char* bytes, uint32_t length) {
    uint32_t from = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n') continue;
        write(bytes + from, i - from);
        // Stepping over the line feed of a CR LF pair makes it one break, and lets the test below
        // look at the text after the pair.
        if (bytes[i] == '\r' && i + 1 < length && bytes[i + 1] == '\n') ++i;
        write("\n", 1);
        // A break already followed by "--" (an audit text's) needs no more.
        if (!(i + 2 < length && bytes[i + 1] == '-' && bytes[i + 2] == '-')) write("--", 2);
        from = i + 1;
    }
    write(bytes + from, length - from);
}

void SQLTextWriter::endLine() {
    write("\n", 1);
    // The count is reset after the line feed and before the comment dashes, so the dashes count
    // towards the new line.
    if (line_reset_) (*place_)->resetAppendedBytes();
    if (comment_) write("--", 2);
}

void SQLTextWriter::writeStatementText(const char* text, uint32_t length) {
    if (!line_reset_) {
        write(text, length);
        return;
    }
    // Only carriage returns are searched for; a lone line feed is already in the wanted form and
    // goes out with the run around it.
    uint32_t from = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] != '\r') continue;
        write(text + from, i - from);
        write("\n", 1);
        if (i + 1 < length && text[i + 1] == '\n') ++i;  // CR LF: one line feed
        from = i + 1;
    }
    write(text + from, length - from);
}

void SQLTextWriter::writeVariableName(uint32_t number, int kind) {
    char name[16];
    uint32_t used = 0;
    if (kind == 1) name[used++] = 'n';
    else if (kind == 2) name[used++] = 'o';
    else if (kind == 3) name[used++] = 'v';
    char digits[12];
    int d = 0;
    // Digits come out lowest first and are reversed below; the do loop makes number 0 give one
    // digit. A letter and the ten digits of the largest 32-bit number fit in name.
    do {
        digits[d++] = (char)('0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (d > 0) name[used++] = digits[--d];
    write(name, used);
}

void SQLTextWriter::writeEntry(const SchemaValueEntry* entry) {
    if (entry == nullptr) {
        writeText("NULL");
        return;
    }
    // Tested before the NULL flag because a stored entry keeps only an empty value in memory. The
    // variable name comes from the column index and image kind, so the declaration must have used
    // the same pair.
    if (entry->stored) {
        writeVariableName(entry->column != nullptr ? entry->column->index : 0, entry->image_kind);
        return;
    }
    if (entry->value.flags & COLUMN_VALUE_NULL) {
        writeText("NULL");
        return;
    }
    writeValue(entry->value);
}

void SQLTextWriter::writeArgument(const SchemaCallArg* argument) {
    if (argument == nullptr || (argument->value.flags & COLUMN_VALUE_NULL)) writeText("NULL");
    else writeValue(argument->value);
}

void SQLTextWriter::beginStatement(uint8_t kind, uint32_t value) { (void)(*place_)->beginRecord(kind, value, 0); }

int SQLTextWriter::declareLongValue(uint32_t number, int name_kind, bool binary, TempStream* value_stream,
                                    uint8_t kind, uint32_t value) {
    return declare(number, name_kind, binary, value_stream, nullptr, -1, kind, value);
}

int SQLTextWriter::declareStoredValue(uint32_t number, int name_kind, bool binary, TempStream* values, int64_t at,
                                      uint8_t kind, uint32_t value) {
    return declare(number, name_kind, binary, nullptr, values, at, kind, value);
}

int SQLTextWriter::declare(uint32_t number, int name_kind, bool binary, TempStream* value_stream, TempStream* values,
                           int64_t at, uint8_t kind, uint32_t value) {
    // Allocated at the first long value and then reused by later ones until destroy.
    if (long_ == nullptr) {
        long_ = static_cast<LongValue*>(ut_try_alloc(sizeof(LongValue)));
        if (long_ == nullptr) {
            ToolReportAllocFailure(sizeof(LongValue), error_);
            LogScanThrow(4);
        }
    }
    beginStatement(kind, value);
    writeText("CREATE VARIABLE ");
    writeVariableName(number, name_kind);
    writeText(binary ? " LONG BINARY" : " LONG VARCHAR");
    *long_ = LongValue{number, name_kind, binary, kind, value, true, 0, {}};
    pending_ = 0;
    const int ok = value_stream != nullptr ? value_stream->replay(0, 0, 0, replayPiece, this, nullptr)
                                           : LogReplayStoredValue(values, at, replayPiece, this, nullptr);
    // Writes what is still buffered when the last record replayed was marked as continued;
    // otherwise the buffer is already empty and this does nothing.
    flushLongPiece();
    pending_ = 0;
    if (long_->first) {
        // An empty value still sets the variable: left alone it is NULL.
        beginStatement(kind, value);
        writeText("SET ");
        writeVariableName(number, name_kind);
        writeText(" = ''");
    }
    return ok;
}

// Gathers record bytes into pieces independent of how the store split them. The buffer has room
// whenever the loop starts, since a full one is flushed at once. A single record of 9000 bytes
// gives SETs of 4000, 4000 and 1000 bytes.
int SQLTextWriter::replayPiece(void* context, void*, TempRecordInfo* record) {
    auto* self = static_cast<SQLTextWriter*>(context);
    LongValue& lv = *self->long_;
    const auto* data = reinterpret_cast<const char*>(record->data);
    uint32_t left = record->length;
    while (left > 0) {
        const uint32_t take = left < SQL_LONG_VALUE_PIECE - lv.filled ? left : SQL_LONG_VALUE_PIECE - lv.filled;
        memcpy(lv.piece + lv.filled, data, take);
        lv.filled += take;
        data += take;
        left -= take;
        if (lv.filled == SQL_LONG_VALUE_PIECE) self->flushLongPiece();
    }
    // A record's last piece ends its last SET.
    if (!record->continued) self->flushLongPiece();
    return (int)record->length;
}

void SQLTextWriter::flushLongPiece() {
    LongValue& lv = *long_;
    // A record that ends exactly on a full piece asks for a second flush; without this test it
    // would add a SET with an empty literal.
    if (lv.filled == 0) return;
    beginStatement(lv.kind, lv.value);
    writeText("SET ");
    writeVariableName(lv.number, lv.name_kind);
    writeText(" = ");
    // The first SET assigns and later ones append to the variable, so the pieces must be written
    // in the order of the value.
    if (!lv.first) {
        writeVariableName(lv.number, lv.name_kind);
        writeText(" || ");
    }
    if (lv.binary) {
        writeHex(lv.piece, lv.filled);
    } else {
        writeQuote(false);
        // Escapes whatever the escape setting is. pending_ is left alone between pieces: a
        // two-byte character whose lead is byte 4000 ends this literal as one \xHH, and its second
        // byte opens the next literal as another. The 4000 limit counts source bytes, so the
        // escaped text can be up to four times as long.
        writeEscaped(lv.piece, lv.filled, false);
        writeQuote(false);
    }
    lv.first = false;
    lv.filled = 0;
}

// The number and name kind must be those given at the declaration, since the variable's name is
// built from them again.
void SQLTextWriter::dropLongValue(uint32_t number, int name_kind, uint8_t kind, uint32_t value) {
    beginStatement(kind, value);
    writeText("DROP VARIABLE ");
    writeVariableName(number, name_kind);
}
