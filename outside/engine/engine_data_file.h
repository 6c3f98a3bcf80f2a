// The data file of the stand-in server's UNLOAD and LOAD TABLE, written and
// read on the server's side from the format (no code shared with the
// tools' writers): one row per line, its fields separated by the
// delimiter (a comma unless the statement names another). A field is empty
// for NULL, "0x" and hexadecimal digits for a binary value, and otherwise
// the value in apostrophes with an apostrophe doubled, the escape
// character doubled and a control byte as the escape character, "x" and
// two hexadecimal digits. Numbers are quoted as well.
//
// The reader takes files that anyone may have edited: it reads within the
// bytes it is given, a value never grows past c_engine_buf's cap, and a
// row it cannot read ends the reading with the line where the row began
// and the reason. Beside what the writer makes it takes \n, \t, \r and an
// escaped apostrophe inside a quoted value, line ends of "\r\n", a last
// row without its line feed, and unquoted values as they stand (with
// STRIP ON without their trailing blanks); an unquoted "0x..." is binary.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/engine/engine_bytes.h"

// The clauses of UNLOAD and LOAD TABLE that shape the file.
struct a_engine_data_format {
    uint8_t delimiter = ',';
    uint8_t escape = '\\';
    bool quotes = true;   // QUOTES ON: values in apostrophes
    bool escapes = true;  // ESCAPES ON: the escape character is read and written
    bool strip = false;   // STRIP ON: unquoted values lose their trailing blanks
};

// The most fields a row may hold.
constexpr size_t kEngineDataFieldsMax = 2000;

enum class e_engine_data_value { null, text, binary };

struct a_engine_data_field {
    e_engine_data_value kind = e_engine_data_value::null;
    size_t at = 0;  // where its bytes lie in the reader's values()
    size_t length = 0;
};

class c_engine_data_reader {
public:
    c_engine_data_reader(const uint8_t* data, size_t size, const a_engine_data_format& format)
        : p_(data), n_(data != nullptr ? size : 0), f_(format) {}

    enum class e_row { row, end, bad };
    // The next row's fields (their bytes in values() until the next call);
    // end after the last row; bad with line() and why() (and no more rows).
    e_row next(std::vector<a_engine_data_field>* fields);
    const c_engine_buf& values() const { return values_; }
    // The line (from 1) where the last row read, or the damaged one, began.
    size_t line() const { return row_line_; }
    const char* why() const { return why_; }

private:
    e_row bad(const char* why);
    bool quoted(a_engine_data_field* field);
    bool unquoted(a_engine_data_field* field);
    bool at_field_end() const;

    const uint8_t* p_;
    size_t n_;
    a_engine_data_format f_;
    size_t i_ = 0;
    size_t line_ = 1;
    size_t row_line_ = 0;
    bool failed_ = false;
    const char* why_ = "";
    c_engine_buf values_;
};

// One field of a row onto `out`: NULL as nothing, binary as 0x and
// upper-case hex (an empty one as two apostrophes when quotes are on),
// text escaped and, with quotes on, in apostrophes. False when memory is
// short.
[[nodiscard]] bool engine_data_put_field(c_engine_buf* out, e_engine_data_value kind, const uint8_t* bytes,
                                         size_t length, const a_engine_data_format& format);
