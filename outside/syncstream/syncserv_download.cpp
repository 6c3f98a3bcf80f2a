// syncserv's download writer, its row encoder and the download script
// (syncserv_download.h). The row encoder shares with the client only the
// row scrambler's two constants.
#include "outside/syncstream/syncserv_download.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "utils/ut_row_scramble.h"

namespace {

// These domains keep their sign in the bit area and their magnitude among the values. encode() and
// DownloadBitBytes() must agree on this set, or the bit area gets a size that does not match the
// bits written.
bool is_signed(uint8_t d) { return d == 1 || d == 2 || d == 20; }
// A long value does not sit in the row image: the image holds a four-byte reference, and row()
// writes the bytes after the image in pieces.
bool is_long(uint8_t d) { return d == 10 || d == 12; }
// 17 is a time stamp with a zone, encoded as a time stamp.
bool known_domain(uint8_t d) { return (d >= 1 && d <= 14) || d == 17 || (d >= 19 && d <= 29); }
constexpr uint16_t kDefaultPiece = 32767;

// One row image: the bit area first (its size fixed by the table), values
// after it; texts, binaries and UUIDs scrambled with a running byte that
// starts afresh for the image.
class ImageEncoder {
public:
    // The bit area is laid down zeroed at the front, so bits can be set in place while the values
    // are appended behind it.
    explicit ImageEncoder(uint16_t bit_bytes) : bit_bytes_(bit_bytes), out_(bit_bytes, 0) {}
    // Bits fill each byte from the lowest up: the first call concerns bit 0 of byte 0, the ninth
    // bit 0 of byte 1.
    void bit(bool on) {
        // A bit area set smaller than the columns need (a damaged row on
        // purpose) loses the bits past it.
        if (on && bit_ < (uint32_t)bit_bytes_ * 8) out_[bit_ / 8] |= (uint8_t)(1u << (bit_ % 8));
        // The position moves on for an off bit or a lost one too; otherwise the bits of later
        // columns would shift.
        ++bit_;
    }
    // Seven bits a byte, lowest group first, with the top bit set while more follow: 300 becomes
    // AC 02, and 0 is a single 00 byte.
    void varint(uint64_t v) {
        while (v >= 0x80) {
            out_.push_back((uint8_t)(v | 0x80));
            v >>= 7;
        }
        out_.push_back((uint8_t)v);
    }
    void be32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out_.push_back((uint8_t)(v >> s));
    }
    void plain(const std::string& b) { out_.insert(out_.end(), b.begin(), b.end()); }
    // The running byte is stepped before each use and carries on from one call to the next, so the
    // scrambled bytes of a column depend on how many scrambled bytes came before them in the same
    // image.
    void scrambled(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            running_ = (uint8_t)(running_ + UT_ROW_SCRAMBLE_STEP);
            out_.push_back((uint8_t)(p[i] ^ running_));
        }
    }
    void scrambled(const std::string& b) { scrambled(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }
    std::vector<uint8_t>& bytes() { return out_; }

private:
    uint16_t bit_bytes_;
    uint32_t bit_ = 0;
    uint8_t running_ = UT_ROW_SCRAMBLE_SEED;
    std::vector<uint8_t> out_;
};

// The value's bytes; false for a domain outside the table.
bool encode(ImageEncoder& e, uint8_t d, const UploadValue& v) {
    // NULL never arrives here: row() has set the column's null bit and skipped the value. The
    // value is expected in the fields that value_of() fills for the same domain.
    switch (d) {
    case 1:
    case 2:
    case 20:
        // The sign and the magnitude travel apart: -5 sets the bit and appends the byte 05.
        e.bit(v.negative);
        e.varint(v.number);
        return true;
    case 19:
    case 21:
    case 22:
    case 23:
    case 6:
        e.varint(v.number);
        return true;
    case 24:
        // This domain has its whole value in the bit area and appends no bytes; any number but 0
        // counts as on.
        e.bit(v.number != 0);
        return true;
    case 3:
    case 27:
        e.plain(v.bytes);
        return true;
    case 4: {
        // The value is held as a double and narrowed first, so the four bytes are those of the
        // nearest float: 1.0 gives 3F 80 00 00.
        const float f = (float)v.real;
        uint32_t raw;
        memcpy(&raw, &f, 4);
        e.be32(raw);
        return true;
    }
    case 5: {
        uint64_t raw;
        // memcpy takes the bit pattern without breaking aliasing rules; the two halves then go out
        // high word first, whatever the machine's own byte order.
        memcpy(&raw, &v.real, 8);
        e.be32((uint32_t)(raw >> 32));
        e.be32((uint32_t)raw);
        return true;
    }
    case 13:
    case 14:
    case 17:
        // The microseconds come before the minutes. Domain 14 keeps just the minute within the
        // day, so minute 1441 is written as 1.
        e.varint(v.micro);
        e.varint(d == 14 ? v.number % 1440 : v.number);
        return true;
    case 7:
    case 8:
    case 9: {
        e.scrambled(v.bytes);
        // The terminator goes through the scrambler like the text, so it moves the running byte on
        // by one and need not appear as 00 in the image.
        const uint8_t nul = 0;
        e.scrambled(&nul, 1);
        return true;
    }
    case 10:
    case 12:
        // The number here is the reference that row() has put in, not anything from the script;
        // the long value's bytes are not looked at.
        e.be32((uint32_t)v.number);
        return true;
    case 11:
    case 25:
    case 26:
    case 28:
        // The length goes out unscrambled and does not advance the running byte; only the content
        // does.
        e.varint(v.bytes.size());
        e.scrambled(v.bytes);
        return true;
    case 29:
        // No length and no terminator: the size is fixed, and value_of() accepts exactly 16 bytes
        // for this domain.
        e.scrambled(v.bytes);
        return true;
    default:
        return false;
    }
}

}  // namespace

// One bit for each nullable column, and one more for a signed one or for domain 24. A key of
// domain 1 with eight nullable texts needs 9 bits, so 2 bytes. Key and other columns both count,
// even when the result serves a delete that carries the key alone.
uint16_t DownloadBitBytes(const DownloadTable& t) {
    uint32_t bits = 0;
    for (const std::vector<DownloadColumn>* cs : {&t.key, &t.others}) {
        for (const DownloadColumn& c : *cs) bits += (c.nullable ? 1u : 0u) + (is_signed(c.domain) || c.domain == 24);
    }
    return (uint16_t)((bits + 7) / 8);
}

// Each append asks here first, which keeps bytes_ within max_ and so keeps the subtraction from
// wrapping. The first error stays: every later write then does nothing, so callers may write a
// whole record and check once at the end.
bool DownloadWriter::room(size_t n) {
    if (!error_.empty()) return false;
    if (n > max_ - bytes_.size()) {
        error_ = "download longer than " + std::to_string(max_) + " bytes";
        return false;
    }
    return true;
}
// This is purely a saving of reallocations and changes no content. The byte count is cut to what
// the limit still allows, so a large estimate cannot allocate past it.
void DownloadWriter::reserve(size_t more_bytes, size_t more_rows) {
    if (more_bytes > max_ - bytes_.size()) more_bytes = max_ - bytes_.size();
    bytes_.reserve(bytes_.size() + more_bytes);
    // A row takes at least one byte, so a row count above the byte count is no usable estimate and
    // is ignored.
    if (more_rows <= more_bytes) rows_.reserve(rows_.size() + more_rows);
}
// Appends `times` more copies of everything written since `from`, and gives the copies row marks
// of their own. With 10 bytes from offset 100 and times 2, the copies start at 110 and 120. `from`
// must not lie beyond the current size.
void DownloadWriter::repeatLast(size_t from, size_t times) {
    const size_t length = bytes_.size() - from;
    if (times == 0 || length == 0 || !error_.empty()) return;
    // Dividing the free space avoids the product length * times, which could overflow and pass the
    // test.
    if (length > (max_ - bytes_.size()) / times) {
        error_ = "download longer than " + std::to_string(max_) + " bytes";
        return;
    }
    // Marks are appended in byte order, so those belonging to the repeated stretch are the last
    // ones, and counting back from the end finds them.
    size_t marks = 0;
    while (marks < rows_.size() && rows_[rows_.size() - 1 - marks].tag_at >= from) ++marks;
    // The buffer grows once, before any pointer into it is taken, so data() stays valid through
    // the copying below.
    bytes_.resize(bytes_.size() + length * times);
    rows_.reserve(rows_.size() + marks * times);
    const size_t first_mark = rows_.size() - marks;
    for (size_t k = 1; k <= times; ++k) {
        memcpy(bytes_.data() + from + k * length, bytes_.data() + from, length);
        for (size_t m = 0; m < marks; ++m) {
            // A copy of the original mark, not of the previous repeat's, is shifted by k whole
            // lengths. Being a copy, it is also unaffected when push_back moves the vector.
            DownloadRowMark r = rows_[first_mark + m];
            r.tag_at += k * length;
            r.image_at += k * length;
            r.end += k * length;
            rows_.push_back(r);
        }
    }
}
void DownloadWriter::u8(uint8_t v) {
    if (room(1)) bytes_.push_back(v);
}
void DownloadWriter::be16(uint16_t v) {
    u8((uint8_t)(v >> 8));
    u8((uint8_t)v);
}
// Built from single checked bytes, so near the limit some of the four may be written before the
// error is set; the output counts only while ok() holds.
void DownloadWriter::be32(uint32_t v) {
    be16((uint16_t)(v >> 16));
    be16((uint16_t)v);
}
// Unlike the integer writers this is all or nothing: either the n bytes fit or none is added.
void DownloadWriter::raw(const uint8_t* p, size_t n) {
    if (n > 0 && room(n)) bytes_.insert(bytes_.end(), p, p + n);
}
// Five bytes in all, one for the tag and four for the payload. row() counts on that length when it
// works out where its own tag will be.
void DownloadWriter::filler(uint32_t payload) {
    u8(4);
    be32(payload);
}
// With fillers on, a filler record precedes the tag. filler() writes its own tag through u8(), not
// through here, or the two would call each other without end.
void DownloadWriter::tag(uint8_t t) {
    if (fillers_) filler();
    u8(t);
}
void DownloadWriter::stamp(uint32_t minute, uint32_t microseconds) {
    be32(minute);
    be32(microseconds);
}
// Two tags around a stamp, 10 bytes in all; with fillers on each tag gets its own filler, which
// makes it 20.
void DownloadWriter::header(uint32_t minute, uint32_t microseconds) {
    tag(12);
    stamp(minute, microseconds);
    tag(14);
}
// The code goes out as its 16-bit two's complement, so -100 becomes FF 9C.
void DownloadWriter::serverError(int16_t sqlcode, const std::string& text) {
    tag(5);
    be16((uint16_t)sqlcode);
    // The length field has 16 bits, so a longer text is cut at 65535 bytes to keep the count and
    // the bytes in step.
    const size_t n = text.size() < 0xFFFF ? text.size() : 0xFFFF;
    be16((uint16_t)n);
    raw(reinterpret_cast<const uint8_t*>(text.data()), n);
}
void DownloadWriter::lastDownload(uint32_t minute, uint32_t microseconds) {
    tag(8);
    stamp(minute, microseconds);
}

// Writes the tag, the row image and then the long values, with `values` in the order of `columns`.
// A failure after the tag leaves the bytes written so far in place but adds no row mark, and the
// error stops all further writing.
bool DownloadWriter::row(uint8_t t, const DownloadTable& table, const std::vector<DownloadColumn>& columns,
                         const std::vector<DownloadValue>& values) {
    if (!error_.empty()) return false;
    if (values.size() != columns.size()) {
        error_ = std::to_string(values.size()) + " values for " + std::to_string(columns.size()) + " columns";
        return false;
    }
    DownloadRowMark mark;
    // The mark points at the row's tag and not at the filler before it. It is worked out
    // beforehand because tag() writes both at once; 5 is the filler's length.
    mark.tag_at = bytes_.size() + (fillers_ ? 5 : 0);
    tag(t);
    // A size given in the table wins over the computed one. A delete uses the same size as an
    // upsert, though it sets bits for its key columns only.
    ImageEncoder e(table.bit_bytes != 0 ? table.bit_bytes : DownloadBitBytes(table));
    uint32_t reference = 0;
    for (size_t k = 0; k < columns.size(); ++k) {
        const DownloadColumn& c = columns[k];
        const UploadValue& v = values[k].value;
        // The null bit comes before the column's sign bit. A NULL takes this one bit and nothing
        // else, so the next column's bits follow directly, even where the domain is signed.
        if (c.nullable) e.bit(v.null);
        if (v.null) {
            if (!c.nullable) {
                error_ = "NULL in column " + std::to_string(k + 1) + ", which is not nullable";
                return false;
            }
            continue;
        }
        if (is_long(c.domain)) {
            // The reference is read and dropped; its bytes say which long
            // value of the row it is.
            UploadValue ref = v;
            // The numbers start at 1 in each row and count only long values that are not NULL, in
            // column order. The loop after the image writes the contents in that same order.
            ref.number = ++reference;
            encode(e, c.domain, ref);
        } else if (!encode(e, c.domain, v)) {
            error_ = "domain " + std::to_string(c.domain) + " outside the table";
            return false;
        }
    }
    // Taken after tag(), so it is the offset of the image's first byte, the start of the bit area.
    mark.image_at = bytes_.size();
    mark.image_length = e.bytes().size();
    raw(e.bytes().data(), e.bytes().size());
    for (size_t k = 0; k < columns.size(); ++k) {
        // A NULL long value got no reference in the image, so it gets no pieces and no closing
        // zero either.
        if (!is_long(columns[k].domain) || values[k].value.null) continue;
        const std::string& b = values[k].value.bytes;
        const std::vector<uint16_t>& sizes = values[k].pieces;
        size_t at = 0;
        for (size_t p = 0; at < b.size() && error_.empty(); ++p) {
            // Once the listed sizes run out the last one goes on: sizes 4,2 cut a value of 9 bytes
            // into 4, 2, 2 and 1.
            uint16_t want = sizes.empty() ? kDefaultPiece : sizes[p < sizes.size() ? p : sizes.size() - 1];
            if (want == 0) want = kDefaultPiece;
            const size_t n = b.size() - at < want ? b.size() - at : want;
            be16((uint16_t)n);
            raw(reinterpret_cast<const uint8_t*>(b.data()) + at, n);
            at += n;
        }
        // A zero length closes the value. Pieces are never empty, so it cannot be mistaken for
        // one, and an empty value consists of this alone.
        be16(0);
    }
    mark.end = bytes_.size();
    // A row that did not fit completely gets no mark, so every recorded mark describes a whole
    // row.
    if (error_.empty()) rows_.push_back(mark);
    return error_.empty();
}

// The values must come in the order key columns, then the others, which is also the order the
// script reader keeps in its list of all columns.
bool DownloadWriter::upsert(const DownloadTable& table, const std::vector<DownloadValue>& values) {
    std::vector<DownloadColumn> all = table.key;
    all.insert(all.end(), table.others.begin(), table.others.end());
    return row(1, table, all, values);
}

bool DownloadWriter::remove(const DownloadTable& table, const std::vector<DownloadValue>& keys) {
    return row(2, table, table.key, keys);
}

// Makes a record of pair count, sign and exponent, then base-100 digit pairs from the lowest.
// "-12.5" becomes the pairs 50 and 12 with exponent 63, so 02 3F 32 0C; without the minus the
// second byte is BF.
bool DownloadDecimalRecord(const std::string& text, std::string* record) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::string whole, fraction;
    while (i < text.size() && isdigit((unsigned char)text[i])) whole += text[i++];
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isdigit((unsigned char)text[i])) fraction += text[i++];
    }
    // "5." and ".5" pass; a lone sign, an exponent such as "1e5" or a stray blank does not. The
    // record is left untouched here.
    if (i != text.size() || (whole.empty() && fraction.empty())) return false;
    // Padding works outward from the point, so that pairs line up with it: "1.5" is treated as 01
    // and 50.
    if (fraction.size() % 2 != 0) fraction += '0';
    if (whole.size() % 2 != 0) whole.insert(0, 1, '0');
    const std::string digits = whole + fraction;
    // Pairs lowest first; the exponent is the lowest pair's, excess 64.
    std::vector<uint8_t> pairs;
    for (size_t k = digits.size(); k >= 2; k -= 2) pairs.push_back((uint8_t)((digits[k - 2] - '0') * 10 + digits[k - 1] - '0'));
    int exponent = 64 - (int)(fraction.size() / 2);
    // Zero pairs at the low end are dropped and paid back in the exponent; those at the high end
    // simply go. "100" gives the pairs 00 and 01, keeps the 01 and ends with exponent 65, so 01 C1
    // 01.
    size_t low = 0;
    while (low < pairs.size() && pairs[low] == 0) ++low;
    size_t high = pairs.size();
    while (high > low && pairs[high - 1] == 0) --high;
    record->clear();
    // All pairs were zero. Zero has one fixed record without pairs, so "0", "-0" and "0.00" come
    // out the same.
    if (low == high) {
        *record = std::string("\x00\x81", 2);
        return true;
    }
    exponent += (int)low;
    // The count must fit one byte and the exponent the seven bits below the sign bit. On this
    // failure the record has already been emptied.
    if (high - low > 255 || exponent < 1 || exponent > 127) return false;
    record->push_back((char)(high - low));
    record->push_back((char)((negative ? 0 : 0x80) | exponent));
    for (size_t k = low; k < high; ++k) record->push_back((char)pairs[k]);
    return true;
}

// ---- The script -----------------------------------------------------------

namespace {

// Thrown for anything wrong in a script and caught in ParseDownloadScript(), which puts the line
// number in front of the reason.
struct Bad {
    std::string reason;
};

// Base 0 lets the prefix choose the base: 0x10 is 16 and 010 is 8. The first character must be a
// digit because strtoull would itself skip blanks and accept a minus, turning "-1" into a huge
// number.
uint64_t unsigned_number(const std::string& t, uint64_t max, const char* what) {
    if (t.empty() || !isdigit((unsigned char)t[0])) throw Bad{std::string("bad ") + what + " '" + t + "'"};
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = strtoull(t.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max) throw Bad{std::string("bad ") + what + " '" + t + "'"};
    return v;
}

// The negative side reaches one further than the positive. Subtracting from 0 in unsigned
// arithmetic keeps the lowest value, whose magnitude no long long holds, from overflowing.
long long signed_number(const std::string& t, const char* what) {
    const bool minus = !t.empty() && t[0] == '-';
    const uint64_t m = unsigned_number(minus ? t.substr(1) : t, minus ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull, what);
    return minus ? (long long)(0 - m) : (long long)m;
}

// What follows the dot is a count of microseconds and not a decimal fraction: "7.5" means minute 7
// and 5 microseconds. Without a dot the count is 0.
void stamp_of(const std::string& t, uint32_t* minute, uint32_t* micro) {
    const size_t dot = t.find('.');
    *minute = (uint32_t)unsigned_number(t.substr(0, dot), UINT32_MAX, "minute number");
    *micro = dot == std::string::npos ? 0 : (uint32_t)unsigned_number(t.substr(dot + 1), UINT32_MAX, "microseconds");
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string unhex(const std::string& t, size_t max) {
    std::string out;
    // Holds the first digit of a pair until the second arrives; -1 means none is waiting, so a
    // value left over at the end shows an odd number of digits.
    int high = -1;
    for (char c : t) {
        if (c == '-') continue;  // UUIDs may keep their dashes
        const int v = hex_digit(c);
        if (v < 0) throw Bad{"bad hexadecimal '" + t + "'"};
        if (high < 0) {
            high = v;
        } else {
            out += (char)(high << 4 | v);
            high = -1;
        }
    }
    if (high >= 0) throw Bad{"odd hexadecimal '" + t + "'"};
    if (out.size() > max) throw Bad{"value longer than the download may be"};
    return out;
}

// 'text' with \xHH and \\ (a quote inside is \x27), 0x<hex>,
// fill:<n>:<hex byte>, or pattern:<n> (byte k is k * 31 + 7).
bool bytes_of(const std::string& t, size_t max, std::string* out) {
    // A false result means that the text has none of the known forms, and the caller words the
    // error; a known form with a mistake in it throws. At least two characters are needed, or a
    // single quote would serve as both ends.
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
        out->clear();
        for (size_t i = 1; i + 1 < t.size(); ++i) {
            if (t[i] != '\\') {
                *out += t[i];
            } else if (i + 1 < t.size() - 1 && t[i + 1] == '\\') {
                *out += '\\';
                ++i;
            } else if (i + 3 < t.size() && t[i + 1] == 'x' && hex_digit(t[i + 2]) >= 0 && hex_digit(t[i + 3]) >= 0) {
                *out += (char)(hex_digit(t[i + 2]) << 4 | hex_digit(t[i + 3]));
                // Skips the x and both digits; the loop's own step passes the backslash.
                i += 3;
            } else {
                throw Bad{"bad escape in " + t};
            }
        }
        return true;
    }
    if (t.rfind("0x", 0) == 0) {
        *out = unhex(t.substr(2), max);
        return true;
    }
    if (t.rfind("fill:", 0) == 0 || t.rfind("pattern:", 0) == 0) {
        const bool fill = t[0] == 'f';
        const std::string rest = t.substr(fill ? 5 : 8);
        const size_t colon = rest.find(':');
        // A fill needs the colon before its byte and a pattern must not have one, so the two
        // conditions must be equal.
        if (fill != (colon != std::string::npos)) throw Bad{"bad " + t};
        // The length is held to the download's limit before any memory is taken for it.
        const uint64_t n = unsigned_number(rest.substr(0, colon), max, "length");
        if (fill) {
            const std::string byte = unhex(rest.substr(colon + 1), 1);
            if (byte.size() != 1) throw Bad{"bad fill byte in " + t};
            out->assign((size_t)n, byte[0]);
        } else {
            out->resize((size_t)n);
            // The cast keeps the low eight bits, so the bytes run 7, 38, 69 and so on, and repeat
            // after 256.
            for (size_t k = 0; k < n; ++k) (*out)[k] = (char)(k * 31 + 7);
        }
        return true;
    }
    return false;
}

DownloadValue value_of(const std::string& text, const DownloadColumn& c, size_t max) {
    DownloadValue dv;
    UploadValue& v = dv.value;
    std::string t = text;
    // Only the bare word is NULL; 'NULL' in quotes is a text. Whether the column may be NULL is
    // checked later by row().
    if (t == "NULL") {
        v.null = true;
        return dv;
    }
    const uint8_t d = c.domain;
    switch (d) {
    case 1:
    case 2:
    case 20: {
        // The sign is split off so that the magnitude can use all 64 bits. "-0" keeps its sign
        // bit.
        const bool minus = !t.empty() && t[0] == '-';
        v.negative = minus;
        v.number = unsigned_number(minus ? t.substr(1) : t, UINT64_MAX, "integer");
        break;
    }
    case 19:
    case 21:
    case 22:
    case 23:
    case 24:
        v.number = unsigned_number(t, UINT64_MAX, "integer");
        break;
    case 3:
    case 27:
        // Passes a ready-made record through without checking its inner form. The limit of 257 is
        // the two leading bytes plus the 255 pairs a count byte can express.
        if (t.rfind("dec:", 0) == 0) {
            v.bytes = unhex(t.substr(4), 257);
            if (v.bytes.empty()) throw Bad{"empty decimal record"};
        } else if (!DownloadDecimalRecord(t, &v.bytes)) {
            throw Bad{"bad decimal '" + t + "'"};
        }
        break;
    case 4:
    case 5: {
        errno = 0;
        char* end = nullptr;
        v.real = strtod(t.c_str(), &end);
        // strtod leaves `end` at the terminator for an empty text, so that case needs its own
        // test. Exponents, inf and nan are accepted, as strtod does.
        if (t.empty() || *end != '\0') throw Bad{"bad number '" + t + "'"};
        break;
    }
    case 6:
        if (t.rfind("date:", 0) == 0) t = t.substr(5);
        v.number = unsigned_number(t, UINT32_MAX, "date");
        break;
    case 13:
    case 14:
    case 17: {
        if (t.rfind("ts:", 0) == 0) t = t.substr(3);
        else if (t.rfind("time:", 0) == 0) t = t.substr(5);
        uint32_t minute = 0;
        stamp_of(t, &minute, &v.micro);
        v.number = minute;
        break;
    }
    case 7:
    case 8:
    case 9:
    case 11:
    case 25:
    case 26:
    case 28:
        if (!bytes_of(t, max, &v.bytes)) throw Bad{"bad text or binary '" + t + "'"};
        break;
    case 10:
    case 12: {
        const size_t slash = t.rfind('/');
        // A slash counts as the start of the piece sizes only when no quote follows it. In 'a/b'
        // it belongs to the text, while 'ab'/1,1 gives two pieces of one byte.
        if (slash != std::string::npos && t.find('\'', slash) == std::string::npos) {
            std::stringstream in(t.substr(slash + 1));
            std::string item;
            while (std::getline(in, item, ',')) {
                dv.pieces.push_back((uint16_t)unsigned_number(item, 0xFFFF, "piece size"));
                if (dv.pieces.back() == 0) throw Bad{"a piece size of 0"};
            }
            t = t.substr(0, slash);
        }
        if (!bytes_of(t, max, &v.bytes)) throw Bad{"bad long value '" + t + "'"};
        break;
    }
    case 29:
        if (t.rfind("uuid:", 0) == 0) t = t.substr(5);
        v.bytes = unhex(t, 16);
        if (v.bytes.size() != 16) throw Bad{"a UUID takes 16 bytes"};
        break;
    default:
        throw Bad{"domain " + std::to_string(d) + " outside the table"};
    }
    return dv;
}

// Values joined by '|', which a quoted text may hold.
std::vector<std::string> split_values(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : text) {
        // Quotes are merely toggled and escapes are not looked at, which is why a quote inside a
        // text has to be written as \x27.
        if (c == '\'') quoted = !quoted;
        if (c == '|' && !quoted) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last value is added even when empty, so an empty text yields one empty value and "a||b"
    // three; the caller's comparison with the column count relies on this.
    out.push_back(cur);
    // Blanks around a value go, but those inside a quoted text stay because the quotes stand at
    // its ends.
    for (std::string& s : out) {
        const size_t a = s.find_first_not_of(" \t");
        const size_t b = s.find_last_not_of(" \t");
        s = a == std::string::npos ? "" : s.substr(a, b - a + 1);
    }
    return out;
}

DownloadColumn column_of(const std::string& t) {
    DownloadColumn c;
    std::string d = t;
    if (!d.empty() && d.back() == '?') {
        c.nullable = true;
        d.pop_back();
    }
    c.domain = (uint8_t)unsigned_number(d, 255, "domain");
    if (!known_domain(c.domain)) throw Bad{"domain " + d + " outside the table"};
    return c;
}

// Turns script lines into writer calls, one reader for one script. Transfer settings and tables go
// straight into the script object, while the bytes and row marks gather in the writer until
// finish() hands them over.
class ScriptReader {
public:
    ScriptReader(DownloadScript* out, size_t max) : out_(out), w_(max), max_(max) {}

    // Handles one record and throws Bad if it is wrong. "repeat" calls back into this method, and
    // since "repeat" is not among the verbs it accepts, the nesting ends after one level.
    void line(const std::string& text) {
        std::istringstream words(text);
        std::string verb;
        if (!(words >> verb) || verb[0] == '#') return;
        std::string rest;
        std::getline(words, rest);
        const size_t a = rest.find_first_not_of(" \t");
        rest = a == std::string::npos ? "" : rest.substr(a);
        if (verb == "repeat") {
            std::istringstream r(rest);
            std::string count;
            r >> count;
            const uint64_t n = unsigned_number(count, max_, "repeat count");
            std::string record;
            std::getline(r, record);
            std::istringstream first(record);
            std::string what;
            first >> what;
            // Only records that write bytes repeat, so a count is bounded by
            // the download's size.
            static const char* const kWriting[] = {"upsert", "delete", "delete-all", "end", "tag", "filler",
                                                   "trailer", "error", "header", "stamp"};
            bool writes = false;
            for (const char* k : kWriting) writes = writes || what == k;
            if (!writes) throw Bad{"repeat needs one record that writes bytes"};
            // With {i} in it, each round gives a different text and must be parsed anew; without
            // it, one parse and a copy of the bytes will do.
            const bool numbered = record.find("{i}") != std::string::npos;
            const size_t before = w_.size();
            if (!numbered && n > 0) {
                // The same record each time: its bytes, copied.
                line(record);
                // The first copy is already written by the call above, hence one less.
                w_.repeatLast(before, (size_t)(n - 1));
                // Needed here because the return below skips the check at the end of the method,
                // and repeatLast() only records its error.
                if (!w_.ok()) throw Bad{w_.error()};
                return;
            }
            for (uint64_t i = 0; i < n && w_.ok(); ++i) {
                // The first one tells about how much the rest will take.
                if (i == 1) w_.reserve((size_t)(w_.size() - before) * (size_t)(n - 1) + 64, (size_t)n);
                // Each round starts from the untouched record, since the replacement uses up the
                // {i} marks. The count runs from 0 to n - 1.
                std::string r2 = record;
                for (size_t at; (at = r2.find("{i}")) != std::string::npos;) r2.replace(at, 3, std::to_string(i));
                line(r2);
            }
        } else if (verb == "fillers") {
            w_.setFillers(rest == "on");
            if (rest != "on" && rest != "off") throw Bad{"fillers on or off"};
        } else if (verb == "filler") {
            w_.filler(rest.empty() ? 0x46494C4C : (uint32_t)unsigned_number(rest, UINT32_MAX, "filler"));
        } else if (verb == "header") {
            uint32_t m, us;
            stamp_of(rest, &m, &us);
            w_.header(m, us);
        } else if (verb == "stamp") {
            uint32_t m, us;
            stamp_of(rest, &m, &us);
            w_.stamp(m, us);
        } else if (verb == "tag") {
            w_.tag((uint8_t)unsigned_number(rest, 255, "tag"));
        } else if (verb == "error") {
            std::istringstream r(rest);
            std::string code;
            r >> code;
            const long long c = signed_number(code, "SQLCODE");
            std::string message;
            std::getline(r, message);
            // One blank separates the code from the message; further blanks belong to the message.
            if (!message.empty() && message[0] == ' ') message.erase(0, 1);
            w_.serverError((int16_t)c, message);
        } else if (verb == "table") {
            table(rest);
        } else if (verb == "upsert" || verb == "delete") {
            if (!have_table_) throw Bad{verb + " before any table"};
            // A delete names the key values only; an upsert takes the key columns and then the
            // others.
            const std::vector<DownloadColumn>& cs = verb == "upsert" ? all_ : table_.key;
            const std::vector<std::string> texts = split_values(rest);
            if (texts.size() != cs.size()) {
                throw Bad{std::to_string(texts.size()) + " values for " + std::to_string(cs.size()) + " columns"};
            }
            std::vector<DownloadValue> values;
            for (size_t k = 0; k < cs.size(); ++k) values.push_back(value_of(texts[k], cs[k], max_));
            // The result can be dropped because the check at the end of the method picks up the
            // writer's error.
            if (verb == "upsert") (void)w_.upsert(table_, values);
            else (void)w_.remove(table_, values);
        } else if (verb == "delete-all") {
            w_.deleteAll();
        } else if (verb == "end") {
            w_.end();
        } else if (verb == "trailer") {
            uint32_t m, us;
            stamp_of(rest, &m, &us);
            w_.lastDownload(m, us);
        } else if (verb == "bytes") {
            const std::string b = unhex(rest, max_);
            w_.raw(reinterpret_cast<const uint8_t*>(b.data()), b.size());
        } else if (verb == "pieces") {
            // A later "pieces" line replaces the earlier list instead of adding to it.
            out_->pieces.clear();
            std::stringstream in(rest);
            std::string item;
            while (std::getline(in, item, ',')) {
                out_->pieces.push_back((uint32_t)unsigned_number(item, 1u << 20, "piece size"));
                if (out_->pieces.back() == 0) throw Bad{"a piece size of 0"};
            }
        } else if (verb == "hold") {
            out_->hold_ms = (long)unsigned_number(rest, 60000, "hold");
        } else if (verb == "pause") {
            // The pause is tied to the number of bytes written so far, so its place among the
            // script's lines decides where in the download it falls.
            out_->pauses.push_back({w_.size(), (long)unsigned_number(rest, 60000, "pause")});
        } else if (verb == "from") {
            out_->from = (size_t)unsigned_number(rest, max_, "from");
        } else if (verb == "cut") {
            std::istringstream r(rest);
            std::string n, how;
            r >> n >> how;
            out_->cut = (long)unsigned_number(n, LONG_MAX, "cut");
            if (how != "" && how != "end" && how != "close") throw Bad{"cut <n> [end|close]"};
            out_->cut_ends = how == "end";
        } else {
            throw Bad{"unknown record '" + verb + "'"};
        }
        // The writer reports errors by state and not by exception. Turning them into Bad after
        // each record makes the reported line the one that broke the limit.
        if (!w_.ok()) throw Bad{w_.error()};
    }

    // To be called once, after the last line: it moves the bytes out of the writer, which is of no
    // use afterwards.
    void finish() {
        out_->rows = w_.rows();
        out_->bytes = std::move(w_.bytes());
    }

private:
    // table <name> <domain>[?]... [/ <domain>[?]...] [bits=<n>]: before the
    // '/' the key columns; without one, the first column is the key.
    void table(const std::string& rest) {
        std::istringstream r(rest);
        DownloadTable t;
        if (!(r >> t.name)) throw Bad{"table needs a name"};
        std::vector<DownloadColumn> cols;
        bool slash = false;
        std::string w;
        while (r >> w) {
            if (w == "/") {
                if (slash) throw Bad{"two '/' in a table"};
                slash = true;
                t.key = cols;
                cols.clear();
            } else if (w.rfind("bits=", 0) == 0) {
                t.bit_bytes = (uint16_t)unsigned_number(w.substr(5), 0xFFFF, "bit-area size");
            } else {
                cols.push_back(column_of(w));
            }
        }
        // With a slash, what was collected after it are the other columns. Without one, "table t 1
        // 9 9" has the key 1 and the others 9 and 9.
        if (slash) {
            t.others = cols;
        } else if (!cols.empty()) {
            t.key.assign(cols.begin(), cols.begin() + 1);
            t.others.assign(cols.begin() + 1, cols.end());
        }
        // Catches both a table without columns and one whose slash comes first.
        if (t.key.empty()) throw Bad{"a table needs a key column"};
        // The table stays current for upserts and deletes until the next "table" line, and all_
        // must be rebuilt along with it.
        table_ = t;
        out_->tables.push_back(t);
        all_ = t.key;
        all_.insert(all_.end(), t.others.begin(), t.others.end());
        have_table_ = true;
    }

    DownloadScript* out_;
    DownloadWriter w_;
    size_t max_;
    bool have_table_ = false;
    DownloadTable table_;
    std::vector<DownloadColumn> all_;
};

}  // namespace

// Resets `out` first, then feeds the script line by line and stops at the first mistake. After a
// failure `out` may hold the tables and settings of earlier lines, but no bytes or rows, because
// finish() was not reached.
bool ParseDownloadScript(const std::string& text, DownloadScript* out, std::string* error, size_t max_bytes) {
    *out = DownloadScript{};
    ScriptReader reader(out, max_bytes);
    std::istringstream in(text);
    std::string line;
    size_t number = 0;
    try {
        while (std::getline(in, line)) {
            ++number;
            reader.line(line);
        }
    } catch (const Bad& b) {
        if (error != nullptr) *error = "line " + std::to_string(number) + ": " + b.reason;
        return false;
    }
    reader.finish();
    return true;
}

// ---- The downloads kept for continuing ------------------------------------

void DownloadStore::keep(uint32_t run_id, KeptDownload d) {
    const Key key{d.user, run_id};
    const auto it = kept_.find(key);
    // A second download for the same user and run replaces the first. Its size is taken off and
    // its key leaves the queue, so bytes_ stays the sum of what is held and each key is queued
    // once, at its newest place.
    if (it != kept_.end()) {
        bytes_ -= it->second.bytes.size();
        kept_.erase(it);
        std::erase(order_, key);
    }
    // The entry is kept even without its bytes, so AnswerRestart() can tell a known run, which is
    // to be remade, from an unknown one.
    if (!keep_bytes_) {
        d.has_bytes = false;
        d.bytes.clear();
        d.bytes.shrink_to_fit();
    }
    // Counted before the move below, which takes the bytes away from `d`.
    bytes_ += d.bytes.size();
    kept_[key] = std::move(d);
    order_.push_back(key);
    trim();
}

// Two limits with different effects: too many entries drop the oldest ones whole, while too many
// bytes only strip the content, again oldest first, and leave the entry to be found.
void DownloadStore::trim() {
    while (kept_.size() > max_entries_ && !order_.empty()) {
        const auto it = kept_.find(order_.front());
        bytes_ -= it->second.bytes.size();
        kept_.erase(it);
        order_.pop_front();
    }
    // An entry stripped earlier has size 0 and subtracts nothing. A single download larger than
    // the limit loses its bytes as well, even as the newest.
    for (size_t k = 0; bytes_ > max_bytes_ && k < order_.size(); ++k) {
        KeptDownload& d = kept_[order_[k]];
        bytes_ -= d.bytes.size();
        d.has_bytes = false;
        d.bytes.clear();
        d.bytes.shrink_to_fit();
    }
}

// The result points into the store, so it should be used before the next keep(), which may strip
// or erase that entry.
KeptDownload* DownloadStore::find(uint32_t run_id, const std::string& user) {
    const auto it = kept_.find(Key{user, run_id});
    return it != kept_.end() ? &it->second : nullptr;
}

// The order of the tests matters: a wanted refusal overrides everything, the null test comes
// before `kept` is used, and the size is compared only when the bytes are there.
RestartAnswer AnswerRestart(const KeptDownload* kept, uint64_t held, int refuse) {
    RestartAnswer a;
    if (refuse > 0) {
        a.byte = (uint8_t)refuse;
        a.reason = "refused";
    } else if (kept == nullptr) {
        a.byte = 1;
        a.reason = "unknown-run";
    } else if (!kept->has_bytes) {
        a.byte = 0x80;
        a.download = true;
        a.remake = true;
        a.reason = "not-kept";
    } else if (held > kept->bytes.size()) {
        a.byte = 0x80;
        a.download = true;
        a.reason = "held-beyond-download";
    } else {
        // The client may hold exactly the whole download: with 500 of 500 bytes held, `from` is
        // 500 and nothing remains to be sent.
        a.download = true;
        a.from = (size_t)held;
    }
    return a;
}
