// Text and number conversions of the tools: digits, literals, words and
// paths, each walked by character through the client charset's table.
#include "vostras/tool_text.h"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utils/ut_alloc.h"
#include "utils/ut_chartab.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_userdir.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_statement_text.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr uint64_t kBeyond32 = uint64_t{UINT32_MAX} + 1;

// ---- Characters ----

// Bytes of the character at p, never past end.
size_t char_bytes(const char* p, const char* end) {
    const size_t n = (size_t)ut_char_len((unsigned char)*p);
    const size_t left = (size_t)(end - p);
    return n <= left ? n : left;
}

// In a terminated text a lead byte right before the terminator stands alone.
size_t char_bytes(const char* p) {
    return ut_char_len((unsigned char)*p) == 2 && p[1] != '\0' ? 2 : 1;
}

bool is_byte(const char* p, const char* end, char c) { return *p == c && char_bytes(p, end) == 1; }

// Appends len bytes of src to the text of `used` bytes in buffer (size > used)
// and keeps it terminated; what does not fit is cut before the first
// character that would cross the end. True when all of it fitted.
bool put_chars(char* buffer, size_t size, size_t* used, const char* src, size_t len) {
    const size_t room = size - 1 - *used;
    size_t take = len;
    if (len > room) {
        take = 0;
        for (size_t n; take < len && take + (n = char_bytes(src + take, src + len)) <= room;) take += n;
    }
    memcpy(buffer + *used, src, take);
    *used += take;
    buffer[*used] = '\0';
    return take == len;
}

// ---- Digits ----

// The digits of value in base, most significant first; their count (at
// least 1, at most 20).
size_t digits_of(uint64_t value, unsigned base, char* out) {
    char reversed[20];
    size_t n = 0;
    do {
        reversed[n++] = kDigits[value % base];
        value /= base;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}

// The digits of value zero-padded on the left to at least `width`.
size_t padded_digits(uint64_t value, unsigned base, size_t width, char* out) {
    char digits[20];
    const size_t n = digits_of(value, base, digits);
    const size_t pad = n < width ? width - n : 0;
    memset(out, '0', pad);
    memcpy(out + pad, digits, n);
    return pad + n;
}

// The leading decimal number, held at kBeyond32 once it passes 32 bits; the
// end of its digits through `after`.
uint64_t leading_number(const char* text, const char** after) {
    uint64_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (uint64_t)(*p - '0');
        if (value > kBeyond32) value = kBeyond32;
    }
    *after = p;
    return value;
}

uint32_t saturated(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : (uint32_t)value; }

struct Unit {
    char letter;  // lower case; the upper-case letter counts the same
    uint64_t factor;
};

// A leading decimal number (0 when absent) times the factor of the unit
// letter right after it: `at_end` when the text ends there, 1 for any other
// character. Held at 0xFFFFFFFF rather than wrapped.
uint32_t number_with_unit(const char* text, std::initializer_list<Unit> units, uint64_t at_end) {
    if (text == nullptr) return 0;
    const char* after;
    const uint64_t n = leading_number(text, &after);
    uint64_t factor = *after == '\0' ? at_end : 1;
    for (const Unit& u : units) {
        if ((*after | 0x20) == u.letter) factor = u.factor;
    }
    // n is at most 2^32 and a factor at most 2^30: no 64-bit overflow.
    return saturated(n * factor);
}

// ---- Literals ----

struct LiteralRules {
    const char* quote;  // null when there is none
    size_t quote_length;
    char escape;
    bool doubling;
    int guarded;  // the byte that must not go out plain beside the escape; -1 none

    bool plain(unsigned char b) const {
        return b >= 0x20 && b != (unsigned char)escape && (guarded < 0 || b != (unsigned)guarded);
    }
};

void write_hex(unsigned char b, char escape, ToolOutputFunction output, void* context) {
    const char sequence[4] = {escape, 'x', kDigits[b >> 4], kDigits[b & 15]};
    output(sequence, sizeof sequence, context);
}

void write_escaped(unsigned char b, const LiteralRules& rules, ToolOutputFunction output, void* context) {
    if (rules.doubling && b == (unsigned char)rules.quote[0]) {
        const char twice[2] = {rules.quote[0], rules.quote[0]};
        output(twice, 2, context);
    } else if (b == (unsigned char)rules.escape) {
        const char twice[2] = {rules.escape, rules.escape};
        output(twice, 2, context);
    } else {
        write_hex(b, rules.escape, output, context);
    }
}

// Output gathered into blocks: callers only ever join what they are handed,
// so the literal goes out in a few large calls rather than one per run and
// per escape. `room` keeps in bounds what 64 bytes can become (four bytes
// each), with a last 64-byte store and a 4-byte sequence past that.
class LiteralBlock {
public:
    LiteralBlock(ToolOutputFunction output, void* context) : output_(output), context_(context) {}
    ~LiteralBlock() { flush(); }
    LiteralBlock(const LiteralBlock&) = delete;
    LiteralBlock& operator=(const LiteralBlock&) = delete;

    // Writing straight into the block: the place to go on from, and the
    // place past which a step must hand its end back to `after` (which
    // flushes and returns where to go on). The writes between two checks
    // reach at most kRoom bytes past where they start.
    char* at() { return bytes_ + used_; }
    const char* full() const { return bytes_ + kFull; }
    char* after(char* end) {
        used_ = (size_t)(end - bytes_);
        flush();
        return bytes_;
    }
    void put(const char* p, size_t n) {
        if (n > kFull - used_) {
            flush();
            if (n > kFull) {
                output_(p, n, context_);
                return;
            }
        }
        memcpy(bytes_ + used_, p, n);
        used_ += n;
    }
    void flush() {
        if (used_ > 0) output_(bytes_, used_, context_);
        used_ = 0;
    }

private:
    static constexpr size_t kRoom = 64 * 4 + 64 + 4;
    static constexpr size_t kFull = 8192;
    ToolOutputFunction output_;
    void* context_;
    size_t used_ = 0;
    char bytes_[kFull + kRoom];
};

// The sequence each byte goes out as when it is not plain, for one escape
// and doubled quote (-1 none): the quote with doubling and the escape
// twice, any other byte as the escape, 'x' and two digits. Four bytes are
// stored whole, of which `length` count. Kept per thread for the rules used
// last, which hardly ever change.
struct Sequences {
    int escape = -1, doubled = -2;
    char bytes[256][4];
    uint8_t length[256];
};

__attribute__((noinline)) const Sequences& sequences_for(char escape, int doubled) {
    thread_local Sequences t;
    const auto e = (unsigned char)escape;
    if (t.escape != e || t.doubled != doubled) {
        for (unsigned b = 0; b < 256; ++b) {
            const bool twice = (int)b == doubled || b == e;
            t.bytes[b][0] = twice ? (char)b : escape;
            t.bytes[b][1] = twice ? (char)b : 'x';
            t.bytes[b][2] = kDigits[b >> 4];
            t.bytes[b][3] = kDigits[b & 15];
            t.length[b] = twice ? 2 : 4;
        }
        t.escape = e;
        t.doubled = doubled;
    }
    return t;
}

// The value in a single-byte charset: plain bytes are copied sixteen at a
// time up to the first that is not plain, which goes out as its sequence.
// Nothing in a step branches on the bytes: in real text plain runs and the
// kinds of escape come mixed, and a wrong guess costs more than doing both.
void write_single_byte(const char* p, const char* end, const LiteralRules& rules, LiteralBlock& block) {
    const Sequences& sequences = sequences_for(rules.escape, rules.doubling ? (unsigned char)rules.quote[0] : -1);
    const char(*const sequence)[4] = sequences.bytes;
    const uint8_t* const sequence_length = sequences.length;
    char* o = block.at();
    const char* const full = block.full();
    // The byte's sequence after the run of n plain bytes; none when
    // `special` is 0.
    const auto put = [&](size_t n, unsigned char b, unsigned special) {
        o += n;
        memcpy(o, sequence[b], 4);
        o += sequence_length[b] & (0u - special);
    };
    const auto put_sequence = [&](size_t n, unsigned char b, unsigned special) {
        put(n, b, special);
        if (o > full) o = block.after(o);
    };
#if defined(__SSE2__)
    const __m128i control_top = _mm_set1_epi8(0x1F);
    const __m128i escape_bytes = _mm_set1_epi8(rules.escape);
    // Without a guarded byte the escape stands in for it: the same test twice.
    const __m128i guarded = _mm_set1_epi8(rules.guarded >= 0 ? (char)rules.guarded : rules.escape);
    // Bit i set when at[i] is not plain, for 16 bytes.
    const auto not_plain = [&](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, control_top), v);
        return (unsigned)_mm_movemask_epi8(
            _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, escape_bytes), _mm_cmpeq_epi8(v, guarded))));
    };
    const auto copy16 = [&](const char* from) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    };
    // 64 bytes at a time: the mask of those that are not plain is made once,
    // then each of them goes out as its sequence after the run before it.
    // A run is copied as 64 bytes whatever its length, so nothing but the
    // mask is waited on or guessed; the stores past the run are written
    // over by what follows. While 128 bytes are left those loads stay
    // within the value; the block's room takes what 64 bytes can become.
    const auto copy64 = [&](const char* from) {
        for (int i = 0; i < 64; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    };
    while (end - p >= 128) {
        uint64_t mask = (uint64_t)not_plain(p) | (uint64_t)not_plain(p + 16) << 16 |
                        (uint64_t)not_plain(p + 32) << 32 | (uint64_t)not_plain(p + 48) << 48;
        const char* run = p;
        for (; mask != 0; mask &= mask - 1) {
            const char* at = p + __builtin_ctzll(mask);
            copy64(run);
            put((size_t)(at - run), (unsigned char)*at, 1);
            run = at + 1;
        }
        copy64(run);
        o += p + 64 - run;
        if (o > full) o = block.after(o);
        p += 64;
    }
    // A step copies the next 16 bytes, keeps those before the first that is
    // not plain, and writes that one's sequence after them.
    while (end - p >= 16) {
        copy16(p);
        const unsigned n = (unsigned)__builtin_ctz(not_plain(p) | 0x10000u);
        const unsigned special = n < 16;
        const auto b = (unsigned char)p[n & 15];
        p += n + special;
        put_sequence(n, b, special);
    }
#endif
    for (; p < end; ++p) {
        const auto b = (unsigned char)*p;
        if (rules.plain(b)) {
            *o++ = (char)b;
            if (o > full) o = block.after(o);
        } else {
            put_sequence(0, b, 1);
        }
    }
    (void)block.after(o);
}

const char* given_quote(const char* quote) { return quote != nullptr && quote[0] != '\0' ? quote : nullptr; }

}  // namespace

// ---- Numbers and log offsets --------------------------------------------------------------------

void FormatLogOffset(uint64_t value, char* text, const LogOffsetFormat* options) {
    const LogOffsetFormat plain;
    const LogOffsetFormat& o = options != nullptr ? *options : plain;
    const unsigned base = o.hexadecimal ? 16 : 10;
    if (o.relative && o.base != UINT64_MAX) value -= o.base;

    char body[LOG_OFFSET_FIELD];
    size_t length = 0;
    if (o.split && o.divisor != 0) {
        char quotient[20], remainder[20];
        const size_t q = digits_of(value / o.divisor, base, quotient);
        const size_t r = padded_digits(value % o.divisor, base, 4, remainder);
        // A base-10 split of a large value can need 25 characters: the field
        // holds 22, so such a value is shown unsplit.
        if (q + 1 + r <= LOG_OFFSET_FIELD) {
            memcpy(body, quotient, q);
            body[q] = ':';
            memcpy(body + q + 1, remainder, r);
            length = q + 1 + r;
        }
    }
    if (length == 0) {
        // Decimal offsets come by the thousand in a translation: the
        // library's conversion does them in pairs of digits.
        length = base == 10 ? static_cast<size_t>(std::to_chars(body, body + sizeof body, value).ptr - body)
                            : digits_of(value, base, body);
    }

    const size_t pad = length < 10 ? 10 - length : 0;
    memset(text, '0', pad);
    memcpy(text + pad, body, length);
    text[pad + length] = '\0';
}

void FormatUInt64(uint64_t value, char* text) { text[padded_digits(value, 10, 10, text)] = '\0'; }

uint64_t ParseUInt64(const char* text) {
    if (text == nullptr) return 0;
    uint64_t value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = (uint64_t)(*p - '0');
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

uint32_t ParseDurationSeconds(const char* text) {
    // A bare number counts minutes.
    return number_with_unit(text, {{'m', 60}, {'h', 3600}, {'d', 86400}}, 60);
}

uint32_t ParseByteSize(const char* text) {
    return number_with_unit(text, {{'k', uint64_t{1} << 10}, {'m', uint64_t{1} << 20}, {'g', uint64_t{1} << 30}}, 1);
}

int FormatUuidText(const uint8_t bytes[16], char* text) {
    char* out = text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
        *out++ = kLowerHex[bytes[i] >> 4];
        *out++ = kLowerHex[bytes[i] & 15];
    }
    *out = '\0';
    return (int)(out - text);
}

// ---- Literals ---------------------------------------------------------------------------------------

namespace {

size_t length_of(const CharLengths* lengths, unsigned char b) {
    return lengths != nullptr ? lengths->length[b] : (size_t)ut_char_len(b);
}

}  // namespace

size_t CutCharacterTail(const void* bytes, size_t length, const CharLengths* lengths) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length) {
        const size_t n = length_of(lengths, p[i]);
        if (n > length - i) return length - i;
        i += n;
    }
    return 0;
}

void WriteEscapedLiteral(const void* bytes, size_t length, const char* quote, char escape, int write_quotes,
                         int double_quote, ToolOutputFunction output, void* context, const CharLengths* lengths) {
    if (output == nullptr) return;
    LiteralRules rules;
    rules.quote = given_quote(quote);
    rules.quote_length = rules.quote != nullptr ? strlen(rules.quote) : 0;
    rules.escape = escape;
    rules.doubling = double_quote && rules.quote_length == 1;
    const bool quotes = write_quotes && rules.quote != nullptr;
    rules.guarded = rules.doubling || quotes ? (unsigned char)rules.quote[0] : -1;

    const char* const start = static_cast<const char*>(bytes);
    const char* const end = start + (bytes != nullptr ? length : 0);
    // A single-byte charset needs no lead-byte test in the scan of a run.
    ut_char_len(0);
    if (lengths != nullptr ? lengths->multibyte == 0 : ut_char_table.multibyte == 0) {
        LiteralBlock out(output, context);
        if (quotes) out.put(rules.quote, rules.quote_length);
        write_single_byte(start, end, rules, out);
        if (quotes) out.put(rules.quote, rules.quote_length);
        return;
    }
    if (quotes) output(rules.quote, rules.quote_length, context);
    const char* run = start;
    for (const char* p = start; p < end;) {
        const auto b = (unsigned char)*p;
        const size_t n = length_of(lengths, b);
        const bool whole = n <= (size_t)(end - p);
        if (n > 1 && whole) {
            bool plain = true;
            for (size_t i = 0; i < n && plain; ++i) plain = rules.plain((unsigned char)p[i]);
            if (plain) {
                p += n;
                continue;
            }
        } else if (n == 1 && rules.plain(b)) {
            ++p;
            continue;
        }
        if (p > run) output(run, (size_t)(p - run), context);
        if (n > 1) {
            // A multibyte character goes out whole or as hex escapes, so its
            // later bytes are never read as an escape or a quote; one the
            // value cuts off gives its first byte only.
            const size_t k = whole ? n : 1;
            for (size_t i = 0; i < k; ++i) write_hex((unsigned char)p[i], escape, output, context);
            p += k;
        } else {
            write_escaped(b, rules, output, context);
            ++p;
        }
        run = p;
    }
    if (end > run) output(run, (size_t)(end - run), context);
    if (quotes) output(rules.quote, rules.quote_length, context);
}

void WriteScriptLiteral(const void* bytes, size_t length, char quote, char escape, int write_quotes,
                        const CharLengths* lengths, ToolOutputFunction output, void* context) {
    if (output == nullptr) return;
    LiteralBlock out(output, context);
    if (write_quotes) out.put(&quote, 1);
    const char* p = static_cast<const char*>(bytes);
    const char* const end = p + (bytes != nullptr ? length : 0);
    const char* run = p;
    while (p < end) {
        const auto b = (unsigned char)*p;
        const size_t n = length_of(lengths, b);
        if (n > 1) {
            // A lead byte before a control byte stands alone, so no raw
            // control byte (a NUL among them) reaches the script.
            bool whole = n <= (size_t)(end - p);
            for (size_t i = 1; whole && i < n; ++i) whole = IsLaterCharacterByte((unsigned char)p[i]);
            if (whole) {
                p += n;
                continue;
            }
        } else if (b >= 0x20 && b != (unsigned char)quote && b != (unsigned char)escape) {
            ++p;
            continue;
        }
        if (p > run) out.put(run, (size_t)(p - run));
        if (n == 1 && (b == (unsigned char)quote || b == (unsigned char)escape)) {
            const char twice[2] = {(char)b, (char)b};
            out.put(twice, 2);
        } else {
            // Control bytes, and the first byte of a character cut off.
            const char sequence[4] = {'\\', 'x', kDigits[b >> 4], kDigits[b & 15]};
            out.put(sequence, 4);
        }
        run = ++p;
    }
    if (end > run) out.put(run, (size_t)(end - run));
    if (write_quotes) out.put(&quote, 1);
}

void AppendToGrowBuffer(const char* bytes, size_t length, void* context) {
    static_cast<GrowBuffer*>(context)->appendBytes(length, bytes);
}

void AppendSqlLiteral(GrowBuffer* out, const char* text) {
    const char* t = text != nullptr ? text : "";
    WriteScriptLiteral(t, strlen(t), '\'', '\\', 1, nullptr, AppendToGrowBuffer, out);
    out->terminate();
}

void AppendSqlIdentifier(GrowBuffer* out, const char* name) {
    const char* run = name != nullptr ? name : "";
    out->appendChar('"');
    for (const char* quote = strchr(run, '"'); quote != nullptr; quote = strchr(run, '"')) {
        out->appendBytes((size_t)(quote + 1 - run), run);
        out->appendChar('"');
        run = quote + 1;
    }
    out->appendBytes(strlen(run), run);
    out->appendChar('"');
    out->terminate();
}

ToolStatementText& ToolStatementText::text(const char* words) {
    buffer_.appendText(words);
    return *this;
}

ToolStatementText& ToolStatementText::literal(const char* value) {
    AppendSqlLiteral(&buffer_, value);
    return *this;
}

ToolStatementText& ToolStatementText::number(uint32_t value) {
    char digits[16];
    ut_snprintf(digits, sizeof digits, "%u", value);
    buffer_.appendText(digits);
    return *this;
}

void WriteHexEscapedBytes(const void* bytes, size_t length, const char* quote, char escape, int write_quotes,
                          ToolOutputFunction output, void* context) {
    if (output == nullptr) return;
    const char* q = write_quotes ? given_quote(quote) : nullptr;
    if (q != nullptr) output(q, strlen(q), context);
    const auto* in = static_cast<const unsigned char*>(bytes);
    char chunk[256];
    size_t used = 0;
    for (size_t i = 0; in != nullptr && i < length; ++i) {
        chunk[used++] = escape;
        chunk[used++] = 'x';
        chunk[used++] = kDigits[in[i] >> 4];
        chunk[used++] = kDigits[in[i] & 15];
        if (used == sizeof chunk) {
            output(chunk, used, context);
            used = 0;
        }
    }
    if (used > 0) output(chunk, used, context);
    if (q != nullptr) output(q, strlen(q), context);
}

// ---- Words, blanks and paths -------------------------------------------------------------------------

char* ToolStrUpper(char* text) {
    if (text == nullptr) return nullptr;
    for (size_t i = 0, n; text[i] != '\0'; i += n) {
        n = char_bytes(text + i);
        if (n == 1 && text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
    }
    return text;
}

size_t TrimTrailingBlanks(char* text) {
    if (text == nullptr) return 0;
    size_t keep = 0;
    for (size_t i = 0, n; text[i] != '\0'; i += n) {
        n = char_bytes(text + i);
        if (n != 1 || text[i] != ' ') keep = i + n;
    }
    text[keep] = '\0';
    return keep;
}

namespace {

bool is_word_break(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// A quoted word (text right after its opening quote) in the network-path
// form: two backslashes and another character, and every later pair of
// backslashes right before the closing quote, with at least one such pair.
bool network_path_form(const char* p) {
    if (p[0] != '\\' || p[1] != '\\' || p[2] == '\0') return false;
    int pairs = 0;
    for (p += 2; *p != '\0' && *p != '"';) {
        if (char_bytes(p) == 2) {
            p += 2;
        } else if (p[0] == '\\' && p[1] == '\\') {
            if (p[2] != '"') return false;
            ++pairs;
            p += 2;
        } else {
            p += p[0] == '\\' && p[1] == '"' ? 2 : 1;
        }
    }
    return pairs > 0;
}

// The words are written back into the line they are read from; the write
// position never passes the read position, so nothing unread is overwritten.
char* cut_quoted_word(char* r, char** next) {
    char* const word = r;
    char* w = r;
    ++r;
    const bool network = network_path_form(r);
    while (*r != '\0' && *r != '"') {
        if (char_bytes(r) == 2) {
            *w++ = *r++;
            *w++ = *r++;
        } else if (r[0] == '\\' && r[1] == '\\') {
            *w++ = '\\';
            if (network) *w++ = '\\';
            r += 2;
        } else if (r[0] == '\\' && r[1] == '"') {
            *w++ = '"';
            r += 2;
        } else {
            *w++ = *r++;
        }
    }
    const bool closed = *r == '"';
    *w = '\0';
    *next = closed ? r + 1 : r;
    return word;
}

char* cut_plain_word(char* r, char** next) {
    char* const word = r;
    char* w = r;
    while (*r != '\0' && !is_word_break(*r)) {
        if (char_bytes(r) == 2) {
            *w++ = *r++;
            *w++ = *r++;
        } else if (r[0] == '\\' && r[1] == '"') {
            *w++ = '"';
            r += 2;
        } else {
            *w++ = *r++;
        }
    }
    const bool more = *r != '\0';
    *w = '\0';
    *next = more ? r + 1 : r;
    return word;
}

struct Vector {
    char** entries = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    void push(char* entry) {
        if (count == capacity) {
            capacity = capacity == 0 ? 8 : capacity * 2;
            // The fatal forms: a vector that cannot grow ends the process.
            entries = static_cast<char**>(entries == nullptr ? ut_alloc(capacity * sizeof(char*))
                                                             : ut_realloc(entries, capacity * sizeof(char*)));
        }
        entries[count++] = entry;
    }
};

}  // namespace

int BuildArgumentVector(char* command_line, const char* program_name, char*** vector) {
    Vector v;
    // The vector is argv-shaped; the program name is never written through it.
    v.push(const_cast<char*>(program_name));
    for (char* r = command_line; r != nullptr;) {
        while (is_word_break(*r)) ++r;
        if (*r == '\0') break;
        v.push(*r == '"' ? cut_quoted_word(r, &r) : cut_plain_word(r, &r));
    }
    const int count = (int)v.count;
    v.push(nullptr);
    *vector = v.entries;
    return count;
}

void FreeArgumentVector(int count, char** vector) { ut_free(vector); }

namespace {

// A part into its buffer when one is given; false when it did not fit.
bool put_part(char* buffer, size_t size, const char* part, size_t length) {
    if (buffer == nullptr) return true;
    if (size == 0) return length == 0;
    size_t used = 0;
    return put_chars(buffer, size, &used, part, length);
}

bool ends_in_slash(const char* text, size_t length) {
    const char* const end = text + length;
    const char* last = nullptr;
    for (const char* p = text; p < end; p += char_bytes(p, end)) last = p;
    return last != nullptr && is_byte(last, end, '/');
}

}  // namespace

int SplitPath(const char* path, char* drive, size_t drive_size, char* directory, size_t directory_size, char* name,
              size_t name_size, char* extension, size_t extension_size) {
    if (path == nullptr) path = "";
    const char* end = path + strlen(path);
    const char* name_start = path;
    for (const char* p = path; p < end; p += char_bytes(p, end)) {
        if (is_byte(p, end, '/')) name_start = p + 1;
    }
    const char* dot = end;
    for (const char* p = name_start; p < end; p += char_bytes(p, end)) {
        if (is_byte(p, end, '.')) dot = p;
    }
    // Every buffer is written, so none is left without a text.
    bool fits = put_part(drive, drive_size, "", 0);
    fits &= put_part(directory, directory_size, path, (size_t)(name_start - path));
    fits &= put_part(name, name_size, name_start, (size_t)(dot - name_start));
    fits &= put_part(extension, extension_size, dot, (size_t)(end - dot));
    return fits ? 1 : 0;
}

int MakePath(char* buffer, size_t size, const char* drive, const char* directory, const char* name,
             const char* extension) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    size_t used = 0;
    auto put = [&](const char* text) { return text == nullptr || put_chars(buffer, size, &used, text, strlen(text)); };
    if (!put(directory)) return 0;
    if (used > 0 && !ends_in_slash(buffer, used) && !put("/")) return 0;
    if (!put(name)) return 0;
    if (extension != nullptr && extension[0] != '\0') {
        if (extension[0] != '.' && !put(".")) return 0;
        if (!put(extension)) return 0;
    }
    return 1;
}

int GetLoginName(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    a_passwd_entry entry;
    if (ut_getpwuid((uint32_t)getuid(), &entry) == nullptr || entry.name == nullptr) return 0;
    size_t used = 0;
    put_chars(buffer, size, &used, entry.name, strlen(entry.name));
    return 1;
}
