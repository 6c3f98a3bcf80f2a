// The SQL text writer: the one place where log consumers turn values into
// SQL text inside the current record of a statement stream (a TempStream of
// the temporary store). It writes column values as literals (plain: quotes
// doubled; escape mode: backslash escapes, "\xHH" for control bytes, for
// a multibyte character cut by the end of the bytes and for one with a
// backslash trail byte), names as identifiers, hexadecimal literals, line
// ends, statement text with its line breaks normalised, and the variables
// that carry long values held in the temporary store (CREATE VARIABLE, SET
// pieces of at most 4000 bytes, DROP VARIABLE).
//
// Character lengths come from the character-set table's lead-byte classes
// (null: every byte is a character). A character cut by the end of one call
// is continued by the next: its remaining bytes are written as "\xHH" too.
// The writer points at the place that holds the current stream, so the
// handler switches streams there when the connection changes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/logscan/column_value.h"
#include "vostras/temp_store.h"

class CollationTable;
struct SchemaCallArg;
struct SchemaValueEntry;

constexpr uint32_t SQL_HEX_PIECE_CHARS = 256;
constexpr uint32_t SQL_LONG_VALUE_PIECE = 4000;

class SQLTextWriter {
public:
    // Out of memory: reported through the callback, then scan status 4 is
    // raised (the caller runs under the error trap).
    static SQLTextWriter* create(ToolMessageCallback error_callback, bool line_reset, bool comment, bool escape,
                                 TempStream** stream_place, const CollationTable* charset);
    static void destroy(SQLTextWriter* writer);

    // NULL writes nothing; binary: a hexadecimal literal ('' when empty);
    // otherwise quoted (bit 0 or 2) or copied as it is.
    void writeValue(const ColumnValue& value);
    // "0x" and two upper-case digits per byte, in pieces of at most 256
    // characters.
    void writeHex(const void* bytes, uint32_t length);
    // The body of an escaped literal (no quotes around it).
    void writeEscaped(const void* bytes, uint32_t length, bool identifier);
    void writeQuote(bool identifier);
    // "\n"; the stream's byte count reset (line-reset flag); "--" (comment
    // flag).
    void endLine();
    // With the line-reset flag CR LF, a lone CR and LF all become LF.
    void writeStatementText(const char* text, uint32_t length);
    // Kind 1 "n", 2 "o", 3 "v", else no letter; then the number.
    void writeVariableName(uint32_t number, int kind);
    // "NULL" for an absent entry or a NULL value, the variable of a value
    // held in the store, else the value.
    void writeEntry(const SchemaValueEntry* entry);
    // A call argument: "NULL" when absent or NULL, else the value.
    void writeArgument(const SchemaCallArg* argument);
    void setComment(bool on) { comment_ = on; }
    bool comment() const { return comment_; }
    void setEscape(bool on) { escape_ = on; }

    // A schema object's or user's name: quoted when `quote` is set, when the
    // name is marked as needing quotes, or when it is not a plain
    // identifier (letters, digits, "_@#$" and bytes above 0x7F), since a
    // quote, a blank or a line break in a bare name would change the SQL
    // around it; otherwise as it is.
    void writeName(const ColumnValue& name, bool quote);
    // Text from the log inside a comment line: every line break (CR, LF or
    // CR LF) goes out as "\n" and "--" (unless "--" follows already), so no
    // text can end the comment and put SQL on the next line.
    void writeCommentText(const char* bytes, uint32_t length);

    // Raw text into the current record. A failed append has already gone to
    // the store's fatal handler.
    void write(const char* bytes, uint32_t length) {
        if (length > 0) (void)(*place_)->appendBytes(bytes, length);
    }
    void writeText(const char* text) { write(text, (uint32_t)__builtin_strlen(text)); }

    // Writes the statements that declare and fill the variable of a long
    // value: "CREATE VARIABLE <name> LONG BINARY|LONG VARCHAR", then the
    // records of the value's stream in pieces of at most 4000 bytes as
    // "SET <name> = piece" and "SET <name> = <name> || piece". Every record
    // gets the statement kind and value. 1, or 0 when the value's stream
    // could not be replayed.
    int declareLongValue(uint32_t number, int name_kind, bool binary, TempStream* value_stream, uint8_t kind,
                         uint32_t value);
    // The same for a stored value of the images at `at` in the value
    // stream (row_images.h).
    int declareStoredValue(uint32_t number, int name_kind, bool binary, TempStream* values, int64_t at, uint8_t kind,
                           uint32_t value);
    // "DROP VARIABLE <name>" as a record of its own.
    void dropLongValue(uint32_t number, int name_kind, uint8_t kind, uint32_t value);

    // The bytes of a cut character still owed to the next call.
    uint32_t pendingBytes() const { return pending_; }
    TempStream* stream() const { return *place_; }

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);

private:
    SQLTextWriter(ToolMessageCallback error, bool line_reset, bool comment, bool escape, TempStream** place,
                  const CollationTable* charset)
        : error_(error), line_reset_(line_reset), comment_(comment), escape_(escape), place_(place),
          charset_(charset) {
        markPlainBytes();
    }
    void markPlainBytes();
    uint32_t charLength(uint8_t lead) const;
    void writeDoubled(const char* bytes, uint32_t length, char quote);
    void beginStatement(uint8_t kind, uint32_t value);
    int declare(uint32_t number, int name_kind, bool binary, TempStream* value_stream, TempStream* values,
                int64_t at, uint8_t kind, uint32_t value);
    static int replayPiece(void* context, void* extra, TempRecordInfo* record);
    void flushLongPiece();

    ToolMessageCallback error_;
    bool line_reset_;
    bool comment_;
    bool escape_;
    TempStream** place_;
    const CollationTable* charset_;
    uint32_t pending_ = 0;
    // Per byte: kPlainInString and kPlainInName when it goes out as it
    // stands inside a quoted string or a quoted name (a single-byte
    // character, no control byte, backslash or that quote).
    static constexpr uint8_t kPlainInString = 1, kPlainInName = 2;
    uint8_t plain_[256] = {};
    // Every printable ASCII byte but the backslash is a character of its
    // own in the character set, so a run of them is plain but for the
    // quote: found 16 bytes at a time.
    bool ascii_single_ = false;

    // The state of a long value being written.
    struct LongValue {
        uint32_t number;
        int name_kind;
        bool binary;
        uint8_t kind;
        uint32_t value;
        bool first;
        uint32_t filled;
        char piece[SQL_LONG_VALUE_PIECE];
    };
    LongValue* long_ = nullptr;
};
