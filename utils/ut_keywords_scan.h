// The item scanner of keyword texts: where the items of a name=value text
// begin and end, and where each one's keyword and value lie, by the parser's
// rules (separators "=" and "#", quoted values, bracketed blocks, START=
// lines taken out ahead of the items). The parser (ut_keywords.cpp) stores
// what a walk finds; the password masker of the connect step hides the secret
// values. Both read a text through this one walk, so they agree by
// construction about where a value starts and ends. Internal to the runtime
// and the connection layer: nothing else reads keyword texts but through the
// parsers of ut_keywords.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_keywords.h"

// A text being walked: a copy of the text given, from which START= items and
// the blanks around the rest are cut as the parser cuts them. With origins,
// every byte remembers its offset in the text given, so that what the walk
// finds can be placed in the original.
class c_cs_scan_text {
public:
    c_cs_scan_text() = default;
    ~c_cs_scan_text();  // wipes the copy: it may hold passwords
    c_cs_scan_text(const c_cs_scan_text&) = delete;
    c_cs_scan_text& operator=(const c_cs_scan_text&) = delete;

    // False when memory is short (only with may_fail; otherwise exhausted
    // memory ends the process).
    [[nodiscard]] bool init(const char* text, bool origins, bool may_fail);
    const char* text() const { return text_; }
    size_t length() const { return length_; }
    // The offset in the text given of byte `at` (at == length: where the
    // text now ends). Without origins, `at` itself.
    size_t origin(size_t at) const;
    // Takes [from, to) out.
    void cut(size_t from, size_t to);

    // One forward pass that takes items out without moving the rest each
    // time: the bytes kept so far stand at the front, those from the
    // reading position on are still as given. keep moves byte `from` to
    // `at` (at <= from); take_out notes that [from, to) goes; close_up ends
    // the pass, the bytes from `from` on following those kept before `at`.
    void keep(size_t at, size_t from);
    void take_out(size_t from, size_t to);
    void close_up(size_t at, size_t from);

private:
    char* text_ = nullptr;
    size_t* origins_ = nullptr;
    size_t size_ = 0;  // of the copy, which cuts never shrink
    size_t length_ = 0;
    size_t end_origin_ = 0;
};

// One item as the walk reads it; offsets into the walked text.
struct a_cs_scan_item {
    size_t begin = 0;       // where the item's text begins
    size_t keyword = 0;     // leading ";" skipped, trailing spaces and tabs cut
    size_t keyword_length = 0;
    size_t separator = 0;   // its "=" or "#"
    int row = -1;           // its row in the table; -1 when the table lacks it
    size_t value = 0;       // the value's first byte after blanks (a quote when quoted)
    bool quoted = false;
    size_t close = 0;       // quoted: the closing quote
    size_t end = 0;         // the ";" that ends the item, or the text's end
    size_t next = 0;        // where the next item begins
    bool start_line = false;  // a START= item, taken out ahead of the others
};

// What a reader of keyword texts does with the items of a walk. The text
// handed over is the walked text as it stands at that moment; while START=
// items are being taken out, only the item's own bytes, from item.begin to
// item.end, are whole (the text before the item is being closed up).
class c_cs_item_sink {
public:
    virtual ~c_cs_item_sink() = default;
    // An item read whole, a START= item among them. Nonzero ends the walk
    // with that result.
    virtual int item(const char* text, const a_cs_scan_item& item) = 0;
    // The parser refuses the text at this item: CS_PARSE_NO_SEPARATOR (no
    // "=" or "#" from item.begin on), CS_PARSE_OPEN_QUOTE or
    // CS_PARSE_OPEN_BLOCK (item.end is then the text's end). Nonzero ends the
    // walk with that result; 0 reads on, the item's value then running
    // plainly to the next ";" (neither quotes nor blocks). After a missing
    // separator nothing is left to read.
    virtual int fault(int code, const char* text, const a_cs_scan_item& item) = 0;
};

// Walks a keyword text as the general parse reads it; with start_lines
// (a table with the start line in row 7), every START= item is taken out
// first, as the start-line parse does.
int i_cs_WalkKeywordText(c_cs_scan_text& text, const a_cs_keyword* table, bool start_lines, c_cs_item_sink& sink);

// Whether a text takes the older positional form: it has no "=" and no "#"
// (an empty text too).
bool i_cs_IsPositional(const char* text);
// Field `n` (from 0) of a positional text, split at ",": its offset and
// length. False when the text has fewer fields.
bool i_cs_PositionalField(const char* text, int n, size_t* from, size_t* length);

// The item's value as stored: the quoted part with each doubled quote
// character made one, then the rest of the item with its trailing spaces and
// tabs cut (blanks the writer put inside the quotes stay). Writes at most
// item.end - item.value bytes at out, no NUL; with positions, also the offset
// in text of each byte written. Returns the length.
size_t i_cs_ItemValue(const char* text, const a_cs_scan_item& item, char* out, size_t* positions);

// The row of a keyword (long name, short name or alias, ignoring case; the
// first match), or -1.
int i_cs_KeywordRow(const a_cs_keyword* table, const char* keyword, size_t length);

// Where the parser ends the value that starts at `value`: its next ";" or
// the NUL, passing over bracketed blocks when `blocks`. NULL for a block that
// never closes.
const char* i_cs_ValueEnd(const char* value, bool blocks);

// The next "START" (any case) from `from` on that begins `text`, an item or
// a word: where the start-line scan looks for its item. NULL when none.
const char* i_cs_NextStartWord(const char* text, const char* from);
