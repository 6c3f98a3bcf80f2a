// The reader of collation definition files (DBParseCollation and
// DBParseCollationLabel, vostra9.h): one pass over the file's lines through
// four states (header, sort order, encodings, properties), then the rules
// that complete the tables at the end of the file. Every line is read
// through a bounded cursor, so a line may hold any byte, NUL included, and
// be of any length. The first error ends the parse with its message; the
// warnings go to the message callback and the parse goes on.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"
#include "vostra9.h"
#include "vostras/collation_file.h"
#include "vostras/collations.h"
#include "vostras/tool_common.h"
#include "vostras/tools_start.h"

namespace {

constexpr uint8_t kLetter = 0x20;
constexpr uint8_t kDigit = 0x40;
constexpr uint8_t kSpace = 0x80;
constexpr uint8_t kProperties = kLetter | kDigit | kSpace;
constexpr uint8_t kLengthBits = 0x03;
constexpr int kMaxSets = 4;
constexpr uint32_t kHighestPosition = 255;
constexpr size_t kFirstLineSize = 10;
constexpr size_t kLineGrowth = 100;
constexpr size_t kErrorTextSize = 256;
constexpr char kHeaderKeyword[] = "collation";

bool is_blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// The rest of a line: [pos, end).
struct Cursor {
    const char* pos;
    const char* end;

    bool at_end() const { return pos == end; }
    bool at(char c) const { return pos != end && *pos == c; }
    void skip_blanks() {
        while (pos != end && is_blank(*pos)) ++pos;
    }
    // The rest without its trailing blanks.
    size_t trimmed_length() const {
        const char* e = end;
        while (e != pos && is_blank(e[-1])) --e;
        return static_cast<size_t>(e - pos);
    }
    // The rest, without trailing blanks, equal to the word in any case.
    bool is_word(const char* word) const {
        const size_t n = strlen(word);
        return trimmed_length() == n && ut_strnicmp(pos, word, n) == 0;
    }
};

// A header text without its trailing blanks.
size_t header_text_length(const char* start, const char* end) { return Cursor{start, end}.trimmed_length(); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One character token, as written from start to end.
struct Token {
    uint32_t value = 0;
    const char* start = nullptr;
    const char* end = nullptr;
};

// 'c', \xHH, \dNNN or a single character not among `reserved`, after
// blanks; the blanks after it are skipped too. A decimal value that does
// not fit 32 bits is no token; callers check the value's range themselves.
bool read_token(Cursor& c, const char* reserved, Token* token) {
    c.skip_blanks();
    if (c.at_end()) return false;
    const char* s = c.pos;
    const size_t left = static_cast<size_t>(c.end - s);
    token->start = s;
    if (*s == '\'') {
        if (left < 3 || s[2] != '\'') return false;
        token->value = static_cast<unsigned char>(s[1]);
        c.pos = s + 3;
    } else if (*s == '\\' && left >= 2 && (s[1] == 'x' || s[1] == 'X')) {
        if (left < 4 || hex_digit(s[2]) < 0 || hex_digit(s[3]) < 0) return false;
        token->value = static_cast<uint32_t>(hex_digit(s[2]) * 16 + hex_digit(s[3]));
        c.pos = s + 4;
    } else if (*s == '\\' && left >= 2 && (s[1] == 'd' || s[1] == 'D')) {
        const char* p = s + 2;
        uint64_t value = 0;
        for (; p != c.end && *p >= '0' && *p <= '9'; ++p) {
            value = value * 10 + static_cast<uint64_t>(*p - '0');
            if (value > UINT32_MAX) return false;
        }
        if (p == s + 2) return false;
        token->value = static_cast<uint32_t>(value);
        c.pos = p;
    } else {
        if (strchr(reserved, *s) != nullptr && *s != '\0') return false;
        token->value = static_cast<unsigned char>(*s);
        c.pos = s + 1;
    }
    token->end = c.pos;
    c.skip_blanks();
    return true;
}

// A character: a token whose value is a byte. A larger value (\d256 and
// up) is refused here, so no table is ever indexed past its 256 entries.
bool read_character(Cursor& c, const char* reserved, Token* token) {
    return read_token(c, reserved, token) && token->value <= 0xFF;
}

// "[" items "]", an item a character or two joined by "-" (a range in either
// order), items parted by ","; "[]" is the empty set.
bool read_byte_set(Cursor& c, bool set[256]) {
    static const char kReserved[] = "[],-";
    memset(set, 0, 256);
    c.skip_blanks();
    if (!c.at('[')) return false;
    ++c.pos;
    c.skip_blanks();
    if (c.at(']')) {
        ++c.pos;
        return true;
    }
    for (;;) {
        Token first, last;
        if (!read_character(c, kReserved, &first)) return false;
        last = first;
        if (c.at('-')) {
            ++c.pos;
            if (!read_character(c, kReserved, &last)) return false;
        }
        const uint32_t low = first.value < last.value ? first.value : last.value;
        const uint32_t high = first.value < last.value ? last.value : first.value;
        for (uint32_t b = low; b <= high; ++b) set[b] = true;
        if (c.at(',')) {
            ++c.pos;
            continue;
        }
        if (!c.at(']')) return false;
        ++c.pos;
        return true;
    }
}

// Lines of any length, without their line feed; the buffer grows as a
// line needs it.
class LineReader {
public:
    explicit LineReader(FILE* file) : file_(file) {}
    ~LineReader() { ut_free(buffer_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    enum Result { LINE, END, READ_ERROR, NO_MEMORY };
    Result next() {
        length_ = 0;
        int ch = 0;
        while ((ch = getc(file_)) != EOF && ch != '\n') {
            if (length_ == size_ && !grow()) return NO_MEMORY;
            buffer_[length_++] = static_cast<char>(ch);
        }
        if (ferror(file_)) return READ_ERROR;
        return ch == EOF && length_ == 0 ? END : LINE;
    }
    Cursor line() const { return Cursor{buffer_, buffer_ + length_}; }
    // The size last asked for, for the report of a failed growth.
    size_t wanted() const { return wanted_; }

private:
    // Growth in proportion to the size keeps a very long line linear.
    bool grow() {
        wanted_ = size_ == 0 ? kFirstLineSize : size_ + (size_ > kLineGrowth ? size_ : kLineGrowth);
        // A new block and a copy: a failed resize would end the process.
        auto* bigger = static_cast<char*>(ut_try_alloc(wanted_));
        if (bigger == nullptr) return false;
        if (length_ > 0) memcpy(bigger, buffer_, length_);
        ut_free(buffer_);
        buffer_ = bigger;
        size_ = wanted_;
        return true;
    }

    FILE* file_;
    char* buffer_ = nullptr;
    size_t size_ = 0;
    size_t length_ = 0;
    size_t wanted_ = 0;
};

class FileCloser {
public:
    explicit FileCloser(FILE* file) : file_(file) {}
    ~FileCloser() {
        if (file_ != nullptr) fclose(file_);
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    FILE* file_;
};

// "%02X" of a value; "\x%02x" of a byte.
struct Hex {
    char text[16];
    explicit Hex(uint32_t value) { snprintf(text, sizeof text, "%02X", value); }
};
struct ByteEscape {
    char text[8];
    explicit ByteEscape(uint32_t value) { snprintf(text, sizeof text, "\\x%02x", value & 0xFF); }
};

// A token as written, for a message (a long one is cut).
struct Written {
    char text[48];
    explicit Written(const Token& token) {
        size_t n = static_cast<size_t>(token.end - token.start);
        if (n >= sizeof text) n = sizeof text - 1;
        if (n > 0) memcpy(text, token.start, n);
        text[n] = '\0';
    }
};

// A message's text (the header fields' names), empty without a catalogue.
struct MessageText {
    char text[UT_MSG_TEXT_SIZE] = "";
    explicit MessageText(int32_t id) {
        if (UTMsgCatalog* catalog = ToolMessages()) ut_msg_format_id(catalog, id, text, sizeof text);
    }
};

enum class State { HEADER, SORT_ORDER, ENCODINGS, PROPERTIES };

// The header's five parenthesised fields: where each goes and its name.
struct HeaderField {
    size_t offset;
    int32_t name_id;
};
const HeaderField kHeaderFields[] = {
    {DB_COLLATION_NAME_OFFSET, TOOL_MSG_COLLATION_FIELD_NAME},
    {DB_COLLATION_CS_LABEL_OFFSET, TOOL_MSG_COLLATION_FIELD_CHARSET},
    {DB_COLLATION_CASE_LABEL_OFFSET, TOOL_MSG_COLLATION_FIELD_CASE_SORT},
    {DB_COLLATION_CASELESS_LABEL_OFFSET, TOOL_MSG_COLLATION_FIELD_CASELESS_SORT},
    {DB_COLLATION_JDK_LABEL_OFFSET, TOOL_MSG_COLLATION_FIELD_JDK},
};

class CollationParser {
public:
    CollationParser(const DBCollationParseParms& parms, bool label_only)
        : parms_(parms),
          label_only_(label_only),
          order_(parms.data + DB_COLLATION_ORDER_OFFSET),
          sort_(order_ + COLLATION_SORT_OFFSET),
          caseless_(order_ + COLLATION_CASELESS_OFFSET),
          upper_(order_ + COLLATION_UPPER_OFFSET),
          lower_(order_ + COLLATION_LOWER_OFFSET),
          classes_(order_ + COLLATION_CLASSES_OFFSET) {}

    int run();

private:
    template <typename... A>
    bool error(int32_t id, const A&... args) {
        ToolPrintMessage(parms_.error_callback, id, args...);
        return false;
    }
    template <typename... A>
    void warn(int32_t id, const A&... args) {
        ToolPrintMessage(parms_.message_callback, id, args...);
    }

    void set_defaults();
    int open_failure(int error_number);
    bool header_line(Cursor c);
    bool header_field(Cursor& c, const HeaderField& field);
    bool sort_line(Cursor c);
    bool sort_entry(Cursor& c, uint32_t position, unsigned entry);
    bool encoding_line(Cursor c);
    bool end_encodings();
    bool property_line(Cursor c);
    void finish();

    const DBCollationParseParms& parms_;
    const bool label_only_;
    uint8_t* const order_;
    uint8_t* const sort_;
    uint8_t* const caseless_;
    uint8_t* const upper_;
    uint8_t* const lower_;
    uint8_t* const classes_;
    State state_ = State::HEADER;
    unsigned line_ = 0;
    int64_t previous_position_ = -1;
    bool placed_[256] = {};
    bool encoded_[256] = {};
};

void CollationParser::set_defaults() {
    memset(parms_.data + DB_COLLATION_LABEL_OFFSET, 0, DB_COLLATION_BLOCK_SIZE - DB_COLLATION_LABEL_OFFSET);
    for (int b = 0; b < 256; ++b) {
        uint8_t cls = 0;
        if (isalpha(b)) cls |= kLetter;
        if (isdigit(b)) cls |= kDigit;
        if (isspace(b)) cls |= kSpace;
        classes_[b] = cls;
        encoded_[b] = true;
    }
}

int CollationParser::open_failure(int error_number) {
    char reason[kErrorTextSize];
    ToolPrintMessage(parms_.error_callback, TOOL_MSG_COLLATION_FILE_OPEN, parms_.file_name,
                     ToolErrnoText(error_number, reason, sizeof reason));
    return TOOL_FILE_ERROR;
}

int CollationParser::run() {
    set_defaults();
    // A built-in collation's label names that collation, never a file.
    if (BuiltinCollationNumber(parms_.file_name) > 0) return open_failure(ENOENT);
    FILE* file = fopen(parms_.file_name, "r");
    if (file == nullptr) return open_failure(errno);
    FileCloser closer(file);
    LineReader reader(file);
    for (;;) {
        const LineReader::Result r = reader.next();
        if (r == LineReader::END) break;
        if (r == LineReader::NO_MEMORY) {
            ToolReportAllocFailure(reader.wanted(), parms_.error_callback);
            return TOOL_OUT_OF_MEMORY;
        }
        if (r == LineReader::READ_ERROR) {
            char reason[kErrorTextSize];
            ToolPrintMessage(parms_.error_callback, TOOL_MSG_COLLATION_FILE_READ, parms_.file_name,
                             ToolErrnoText(errno, reason, sizeof reason));
            return TOOL_FILE_ERROR;
        }
        ++line_;
        Cursor c = reader.line();
        c.skip_blanks();
        if (c.at_end() || c.at('%') || (c.end - c.pos >= 2 && c.pos[0] == '-' && c.pos[1] == '-')) continue;
        const bool header = static_cast<size_t>(c.end - c.pos) > strlen(kHeaderKeyword) &&
                            ut_strnicmp(c.pos, kHeaderKeyword, strlen(kHeaderKeyword)) == 0 &&
                            is_blank(c.pos[strlen(kHeaderKeyword)]);
        bool ok = true;
        switch (state_) {
        case State::HEADER:
            ok = header ? header_line(c) : error(TOOL_MSG_COLLATION_NO_HEADER);
            if (ok && label_only_) return TOOL_OK;
            state_ = State::SORT_ORDER;
            break;
        case State::SORT_ORDER:
            if (header) {
                ok = error(TOOL_MSG_COLLATION_SECOND_HEADER);
            } else if (c.is_word("encodings:")) {
                memset(encoded_, 0, sizeof encoded_);
                state_ = State::ENCODINGS;
            } else {
                ok = sort_line(c);
            }
            break;
        case State::ENCODINGS:
            if (header) {
                ok = error(TOOL_MSG_COLLATION_SECOND_HEADER);
            } else if (c.is_word("properties:")) {
                ok = end_encodings();
                state_ = State::PROPERTIES;
            } else {
                ok = encoding_line(c);
            }
            break;
        case State::PROPERTIES:
            ok = header ? error(TOOL_MSG_COLLATION_SECOND_HEADER) : property_line(c);
            break;
        }
        if (!ok) return TOOL_PARTIAL;
    }
    // A file without its header line defines no collation.
    if (state_ == State::HEADER) {
        error(TOOL_MSG_COLLATION_NO_HEADER);
        return TOOL_PARTIAL;
    }
    if (!label_only_) finish();
    return TOOL_OK;
}

bool CollationParser::header_line(Cursor c) {
    // The header ends at a NUL: a text cut there could not keep its
    // parentheses balanced, and the block holds its texts up to a NUL.
    if (const void* nul = memchr(c.pos, '\0', static_cast<size_t>(c.end - c.pos)))
        c.end = static_cast<const char*>(nul);
    c.pos += strlen(kHeaderKeyword);
    c.skip_blanks();
    const char* paren = static_cast<const char*>(memchr(c.pos, '(', static_cast<size_t>(c.end - c.pos)));
    if (paren == nullptr) return error(TOOL_MSG_COLLATION_NO_OPEN_PAREN, line_);
    const size_t length = header_text_length(c.pos, paren);
    if (length == 0) {
        return error(TOOL_MSG_COLLATION_FIELD_EMPTY, MessageText(TOOL_MSG_COLLATION_FIELD_LABEL).text, line_);
    }
    if (length > COLLATION_LABEL_MAX) {
        return error(TOOL_MSG_COLLATION_FIELD_TOO_LONG, MessageText(TOOL_MSG_COLLATION_FIELD_LABEL).text,
                     static_cast<unsigned>(COLLATION_LABEL_MAX), line_);
    }
    memcpy(parms_.data + DB_COLLATION_LABEL_OFFSET, c.pos, length);
    c.pos = paren;
    for (const HeaderField& field : kHeaderFields) {
        if (!header_field(c, field)) return false;
    }
    // Whatever follows the last field is not read.
    return true;
}

// "(" text ")", the text holding balanced parentheses of its own.
bool CollationParser::header_field(Cursor& c, const HeaderField& field) {
    c.skip_blanks();
    if (!c.at('(')) return error(TOOL_MSG_COLLATION_NO_OPEN_PAREN, line_);
    const char* start = ++c.pos;
    int depth = 1;
    bool closing_seen = false;
    const char* p = start;
    for (; p != c.end; ++p) {
        if (*p == '(') {
            ++depth;
        } else if (*p == ')') {
            closing_seen = true;
            if (--depth == 0) break;
        }
    }
    if (p == c.end) {
        return error(closing_seen ? TOOL_MSG_COLLATION_UNBALANCED : TOOL_MSG_COLLATION_NO_CLOSE_PAREN,
                     MessageText(field.name_id).text, line_);
    }
    const size_t length = header_text_length(start, p);
    if (length == 0) return error(TOOL_MSG_COLLATION_FIELD_EMPTY, MessageText(field.name_id).text, line_);
    if (length > COLLATION_NAME_MAX) {
        return error(TOOL_MSG_COLLATION_FIELD_TOO_LONG, MessageText(field.name_id).text,
                     static_cast<unsigned>(COLLATION_NAME_MAX), line_);
    }
    memcpy(parms_.data + field.offset, start, length);
    c.pos = p + 1;
    return true;
}

bool CollationParser::sort_line(Cursor c) {
    uint64_t position = 0;
    Token label;
    const bool implied = c.at(':');
    if (implied) {
        position = static_cast<uint64_t>(previous_position_ + 1);
    } else {
        if (!read_token(c, "", &label)) return error(TOOL_MSG_COLLATION_BAD_POSITION, line_);
        position = label.value;
    }
    if (position > kHighestPosition) {
        warn(TOOL_MSG_COLLATION_POSITION_WRAPS, static_cast<unsigned long long>(position), kHighestPosition, line_);
        position %= 256;
    }
    if (!c.at(':')) return error(TOOL_MSG_COLLATION_NO_COLON, Written(label).text, line_);
    ++c.pos;
    previous_position_ = static_cast<int64_t>(position);
    c.skip_blanks();
    if (c.at_end()) return true;  // a position without characters
    for (unsigned entry = 1;; ++entry) {
        if (!sort_entry(c, static_cast<uint32_t>(position), entry)) return false;
        if (c.at_end()) return true;
        if (!c.at(',')) return error(TOOL_MSG_COLLATION_ENTRY_END, entry, line_);
        ++c.pos;
    }
}

// The character, then its upper- and lower-case forms when given.
bool CollationParser::sort_entry(Cursor& c, uint32_t position, unsigned entry) {
    static const char kReserved[] = ",";
    Token ch, up, low;
    if (!read_character(c, kReserved, &ch)) return error(TOOL_MSG_COLLATION_BAD_CHARACTER, entry, line_);
    const bool has_upper = !c.at_end() && !c.at(',');
    if (has_upper && !read_character(c, kReserved, &up)) return error(TOOL_MSG_COLLATION_BAD_UPPER, entry, line_);
    const bool has_lower = has_upper && !c.at_end() && !c.at(',');
    if (has_lower && !read_character(c, kReserved, &low)) return error(TOOL_MSG_COLLATION_BAD_LOWER, entry, line_);
    const uint32_t b = ch.value;
    if (placed_[b]) {
        error(TOOL_MSG_COLLATION_PLACED_TWICE, Written(ch).text, Hex(b).text, line_);
        return error(TOOL_MSG_COLLATION_POSITIONS, Hex(sort_[b]).text, Hex(position).text);
    }
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
        const char letter[2] = {static_cast<char>(b), '\0'};
        if (!has_upper) warn(TOOL_MSG_COLLATION_NO_UPPER, letter);
        if (!has_lower) warn(TOOL_MSG_COLLATION_NO_LOWER, letter);
    }
    sort_[b] = static_cast<uint8_t>(position);
    upper_[b] = static_cast<uint8_t>(has_upper ? up.value : b);
    lower_[b] = static_cast<uint8_t>(has_lower ? low.value : b);
    placed_[b] = true;
    return true;
}

bool CollationParser::encoding_line(Cursor c) {
    bool first[256] = {};
    bool further[256] = {};
    int sets = 0;
    for (c.skip_blanks(); !c.at_end(); c.skip_blanks()) {
        if (sets == kMaxSets && c.at('[')) return error(TOOL_MSG_COLLATION_TOO_MANY_SETS, line_);
        if (!read_byte_set(c, sets == 0 ? first : further)) return error(TOOL_MSG_COLLATION_BAD_ENCODING, line_);
        ++sets;
    }
    for (int b = 0; b < 256; ++b) {
        if (!first[b]) continue;
        if (encoded_[b]) return error(TOOL_MSG_COLLATION_ENCODED_TWICE, line_, ByteEscape(b).text);
        encoded_[b] = true;
        classes_[b] = static_cast<uint8_t>((classes_[b] & ~kLengthBits) | (sets - 1));
    }
    return true;
}

bool CollationParser::end_encodings() {
    for (int b = 0; b < 256; ++b) {
        if (!encoded_[b]) return error(TOOL_MSG_COLLATION_NOT_ENCODED, ByteEscape(b).text, line_);
    }
    for (int b = 0; b < 256; ++b) classes_[b] &= static_cast<uint8_t>(~kProperties);
    return true;
}

bool CollationParser::property_line(Cursor c) {
    struct Property {
        const char* word;
        uint8_t bit;
    };
    static const Property kProperty[] = {{"space", kSpace}, {"digit", kDigit}, {"alpha", kLetter}};
    constexpr size_t kWordLength = 5;
    const Property* property = nullptr;
    if (static_cast<size_t>(c.end - c.pos) >= kWordLength) {
        for (const Property& p : kProperty) {
            if (ut_strnicmp(c.pos, p.word, kWordLength) == 0) property = &p;
        }
    }
    if (property == nullptr) return error(TOOL_MSG_COLLATION_BAD_PROPERTY, line_);
    c.pos += kWordLength;
    c.skip_blanks();
    if (!c.at(':')) return error(TOOL_MSG_COLLATION_BAD_PROPERTY, line_);
    ++c.pos;
    bool set[256];
    if (!read_byte_set(c, set)) return error(TOOL_MSG_COLLATION_BAD_PROPERTY, line_);
    c.skip_blanks();
    if (!c.at_end()) return error(TOOL_MSG_COLLATION_BAD_PROPERTY, line_);
    for (int b = 0; b < 256; ++b) {
        if (!set[b]) continue;
        if (classes_[b] & kProperties) return error(TOOL_MSG_COLLATION_PROPERTY_TWICE, line_, ByteEscape(b).text);
        classes_[b] |= property->bit;
    }
    return true;
}

// Characters never placed keep their own value everywhere, so that the
// case-insensitive position of any character can be its upper-case form's
// position. Characters without a property that share a position with a
// letter are letters; a character made a letter that way holds its own
// positions as a letter too, so the rule repeats until nothing changes and
// a file written from the result reads back to the same classes.
void CollationParser::finish() {
    const bool quiet = (parms_.flags & DB_COLLATION_NO_UNASSIGNED_WARNINGS) != 0;
    for (int b = 0; b < 256; ++b) {
        if (placed_[b]) continue;
        if (!quiet) {
            const char as_written[2] = {static_cast<char>(b), '\0'};
            warn(TOOL_MSG_COLLATION_UNASSIGNED, Hex(b).text, as_written, Hex(b).text);
        }
        sort_[b] = upper_[b] = lower_[b] = static_cast<uint8_t>(b);
    }
    for (int b = 0; b < 256; ++b) caseless_[b] = sort_[upper_[b]];
    for (bool changed = true; changed;) {
        bool marked[256] = {};
        for (int b = 0; b < 256; ++b) {
            if (classes_[b] & kLetter) marked[sort_[b]] = marked[caseless_[b]] = true;
        }
        changed = false;
        for (int b = 0; b < 256; ++b) {
            if ((classes_[b] & kProperties) == 0 && marked[sort_[b]]) {
                classes_[b] |= kLetter;
                changed = true;
            }
        }
    }
}

int parse(const DBCollationParseParms* block, bool label_only) {
    if (block == nullptr) return TOOL_FAILED;
    if (const int refused = ToolVersionGate(block->version, block->error_callback)) return refused;
    if (block->file_name == nullptr || block->data == nullptr) return TOOL_FAILED;
    CollationParser parser(*block, label_only);
    return parser.run();
}

}  // namespace

int DBParseCollation(const DBCollationParseParms* block) { return parse(block, false); }

int DBParseCollationLabel(const DBCollationParseParms* block) { return parse(block, true); }
