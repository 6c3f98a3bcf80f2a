// Text and number conversions that the tools' log processing, replication,
// synchronisation, unload and collation code share: 64-bit numbers and log
// offsets as text and back, values written as quoted literals with
// hexadecimal escapes, durations and byte sizes with unit suffixes, a command
// line cut into an argument vector, file paths split and joined, UUID text
// and the login name. Text is walked by character through the client
// charset's character table (utils/ut_chartab.h), so the trail byte of a
// double-byte character is never taken for a separator, an escape or a
// quote, and no bounded copy ends inside a character.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_charlen.h"

// ---- Numbers and log offsets ----

struct LogOffsetFormat {
    uint8_t hexadecimal = 0;  // non-zero: base 16, else base 10
    uint8_t relative = 0;     // count from the base offset
    uint8_t split = 0;        // remainder ':' quotient of the divisor
    uint64_t base = UINT64_MAX;  // all ones: none
    uint32_t divisor = 0;
};

constexpr size_t LOG_OFFSET_FIELD = 22;       // characters at most
constexpr size_t LOG_OFFSET_TEXT_SIZE = 23;   // with the terminator
constexpr size_t UINT64_TEXT_SIZE = 21;
constexpr size_t UUID_TEXT_SIZE = 37;

// The value (upper-case digits), zero-padded to at least 10 characters. The
// split form is the remainder (at least 4 digits), ':' and the quotient; a
// divisor of 0, or a split form longer than the field, gives the plain
// digits. A null options record means plain decimal.
void FormatLogOffset(uint64_t value, char* text, const LogOffsetFormat* options);
// Decimal, zero-padded to at least 10 digits.
void FormatUInt64(uint64_t value, char* text);
// The value of the leading decimal digits; 0 when there are none, for a null
// text, and when the value does not fit 64 bits.
uint64_t ParseUInt64(const char* text);
// A leading decimal number and its unit: none or 'm' minutes, 'h' hours, 'd'
// days, anything else seconds. Results beyond 32 bits give 0xFFFFFFFF.
uint32_t ParseDurationSeconds(const char* text);
// A leading decimal number and its unit: 'k', 'm' or 'g' (any case) for
// KiB, MiB, GiB, anything else bytes. Results beyond 32 bits give 0xFFFFFFFF.
uint32_t ParseByteSize(const char* text);
// 32 lower-case hexadecimal digits in groups of 8-4-4-4-12: 36.
int FormatUuidText(const uint8_t bytes[16], char* text);

// ---- Literals ----

using ToolOutputFunction = void (*)(const char* bytes, size_t length, void* context);

// Character lengths (utils/ut_charlen.h) serve text walked in a charset
// other than the client's; a null table in the writers below means the
// client charset's (ut_chartab.h).

// The bytes at the end of the value that begin a character the value cuts
// off (0 when its last character is whole): a value read in pieces keeps
// them for the next piece.
size_t CutCharacterTail(const void* bytes, size_t length, const CharLengths* lengths);

// The value as a literal through output calls: runs of plain bytes as they
// are, each other byte as an escape sequence (the quote twice when doubling,
// the escape character twice, else the escape character, 'x' and two
// upper-case hexadecimal digits), inside the quote text when write_quotes is
// set and there is one. Doubling needs a one-character quote text. While
// quotes are written, a byte equal to the quote's first character never goes
// out plain, so no value can end its literal early. A double-byte character
// goes out whole only when all its bytes are plain, else each byte as an
// escape sequence; a character cut off by the end of the value has its
// first byte escaped and the bytes after it read as characters of their own.
// Character lengths come from the table (null: the client charset's).
void WriteEscapedLiteral(const void* bytes, size_t length, const char* quote, char escape, int write_quotes,
                         int double_quote, ToolOutputFunction output, void* context,
                         const CharLengths* lengths = nullptr);
// The text as a script literal through output calls, inside the quote when
// write_quotes is set: a character of more than one byte (by the table; null:
// the client charset's) as it is, its later bytes unexamined; the escape and
// the quote each twice; any other byte below 0x20 as a backslash, 'x' and
// two upper-case hexadecimal digits, whatever the escape. A character the
// end of the text cuts off, or one with a byte below 0x20 after its first,
// has its first byte written as \xHH and the bytes after it read as
// characters of their own, so a literal never swallows its closing quote
// and never holds a raw control byte.
void WriteScriptLiteral(const void* bytes, size_t length, char quote, char escape, int write_quotes,
                        const CharLengths* lengths, ToolOutputFunction output, void* context);
// The text as a quoted SQL literal appended to the buffer (WriteScriptLiteral
// with the apostrophe, the backslash and the client charset), so the server
// reads back exactly the text (names, keys, labels of the tools' statements).
struct GrowBuffer;
void AppendSqlLiteral(GrowBuffer* out, const char* text);
// Output function appending to the GrowBuffer given as context.
void AppendToGrowBuffer(const char* bytes, size_t length, void* context);
// The name as a quoted SQL identifier appended to the buffer: between double
// quotes, an inner double quote doubled, every other byte as it is, so a
// name can never end its identifier early.
void AppendSqlIdentifier(GrowBuffer* out, const char* name);
// Every byte as the escape character, 'x' and two upper-case hexadecimal
// digits, inside the quote text when asked.
void WriteHexEscapedBytes(const void* bytes, size_t length, const char* quote, char escape, int write_quotes,
                          ToolOutputFunction output, void* context);

// ---- Words, blanks and paths ----

// Turns the ASCII letters a to z into A to Z in place, leaving the trail
// bytes of double-byte characters alone: the text (null stays null).
char* ToolStrUpper(char* text);
// Removes trailing blanks in place: the new length (0 for a null text).
size_t TrimTrailingBlanks(char* text);
// Cuts the command line, in place, into words after the program name: the
// number of entries (the program name included) of a new vector that ends in
// a null entry. Words are parted by blanks, carriage returns and line feeds;
// a word in double quotes may hold them, with \" for a quote and \\ for a
// backslash (a quoted network path "\\host\share\\" keeps its backslashes);
// elsewhere \" stands for a quote. The words point into the command line;
// FreeArgumentVector frees the vector only. Exhausted memory ends the process.
int BuildArgumentVector(char* command_line, const char* program_name, char*** vector);
void FreeArgumentVector(int count, char** vector);

// The path's directory (through its last '/'), name and extension (from the
// name's last '.') into the buffers given; the drive part is always empty.
// A missing part gives an empty text. 1, or 0 when a part did not fit (it is
// then cut at a character boundary).
int SplitPath(const char* path, char* drive, size_t drive_size, char* directory, size_t directory_size, char* name,
              size_t name_size, char* extension, size_t extension_size);
// The directory, a '/' when it lacks one, the name, and the extension with a
// '.' unless it has one; the drive is ignored. 1, or 0 when something did not
// fit (what fitted stays, cut at a character boundary).
int MakePath(char* buffer, size_t size, const char* drive, const char* directory, const char* name,
             const char* extension);

// The user name of the real user's password-file entry, cut to the buffer:
// 1, or 0 (and an empty text) when there is no entry.
int GetLoginName(char* buffer, size_t size);
