// Upload reader of syncserv (syncserv_upload.h). Every read goes through
// Cursor, which refuses to step past the message; the first refusal or
// inconsistency ends the decode with its offset and reason.
#include "outside/syncstream/syncserv_upload.h"

#include <cstdio>
#include <cstring>

#include "utils/ut_hide.h"
#include "utils/ut_row_scramble.h"

std::string HexText(const uint8_t* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

namespace {

// Thrown by value from anywhere in the decode and caught in DecodeUpload, which copies both fields
// into its result. `offset` counts from the start of the whole message, not of the increment.
struct Fault {
    size_t offset;
    std::string reason;
};

// A bounds-checked reader over bytes it does not own, so the message must outlive it. One Cursor
// serves the whole decode: Decoder and RowDecoder hold references to it, so a byte read by one is
// gone for the other. `at_` stays at or below `n_`, which keeps the subtraction in left() from
// wrapping.
class Cursor {
public:
    Cursor(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    size_t at() const { return at_; }
    size_t left() const { return n_ - at_; }
    [[noreturn]] void fail(const std::string& why) const { throw Fault{at_, why}; }
    const uint8_t* take(size_t k, const char* what) {
        // Comparing with what is left, instead of testing at_ + k against n_, cannot overflow for
        // a huge k. The position moves after the check, so a refused take reports the offset where
        // the missing field should have begun.
        if (k > left()) fail(std::string("short ") + what);
        const uint8_t* q = p_ + at_;
        at_ += k;
        return q;
    }
    uint8_t u8(const char* what) { return *take(1, what); }
    uint16_t be16(const char* what) {
        const uint8_t* q = take(2, what);
        return (uint16_t)(q[0] << 8 | q[1]);
    }
    uint32_t be32(const char* what) {
        const uint8_t* q = take(4, what);
        // The casts come before the shifts because a byte of 128 or more shifted left by 24 would
        // not fit a signed int.
        return (uint32_t)q[0] << 24 | (uint32_t)q[1] << 16 | (uint32_t)q[2] << 8 | q[3];
    }
    uint64_t be64(const char* what) {
        // The high half is read in a statement of its own: C++ does not fix the order of two reads
        // joined by `|`, and swapped reads would exchange the halves. Since the halves are taken
        // separately, a number cut after its first four bytes is reported at its fifth.
        const uint64_t hi = be32(what);
        return hi << 32 | be32(what);
    }
    std::string text(const char* what) {
        // A two-byte length, then that many bytes with no terminator; the text may hold zero bytes
        // or be empty.
        const uint16_t n = be16(what);
        const uint8_t* q = take(n, what);
        return std::string(reinterpret_cast<const char*>(q), n);
    }
    // Unsigned varint of at most `max` bytes.
    uint64_t varint(size_t max, const char* what) {
        // Each byte gives seven bits, lowest group first, and its top bit says that another
        // follows. For example AC 02 gives 0x2C + (2 << 7) = 44 + 256 = 300. If byte number `max`
        // still has its top bit set, the number is refused instead of being read on.
        uint64_t v = 0;
        for (size_t i = 0; i < max; ++i) {
            const uint8_t b = u8(what);
            v |= (uint64_t)(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) return v;
        }
        fail(std::string("varint too long in ") + what);
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

// Printable ASCII stays, '\\', '|' and everything else as \xHH, so a value
// cannot break a line or the row's separators.
std::string escaped(const std::string& t) {
    std::string s;
    // The loop variable is unsigned so that bytes from 0x80 up fail the printable test as large
    // values and print as two hex digits instead of a sign-extended number.
    for (unsigned char c : t) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '|') {
            s += (char)c;
        } else {
            char b[5];
            snprintf(b, sizeof b, "\\x%02x", c);
            s += b;
        }
    }
    return s;
}

// Passing an earlier result as `h` continues the hash, so hashing a value chunk by chunk gives the
// same sum as hashing it in one piece. Zero bytes return `h` unchanged.
uint32_t fnv1a(const uint8_t* p, size_t n, uint32_t h = 2166136261u) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// The password and authentication records: the length byte, then that many
// bytes behind a fresh keystream holding the text's length and the text.
std::string scrambled_record(Cursor& in, const char* what) {
    // Kept so that a bad record is reported at its length byte; by the time the text length can be
    // checked the cursor is already past the record.
    const size_t start = in.at();
    const uint8_t l = in.u8(what);
    // The upper limit matches the size of `record` below, so this test must stay ahead of the
    // copy.
    if (l < 8 || l > 248 || l % 8 != 0) throw Fault{start, std::string("bad record length in ") + what};
    uint8_t record[248];
    memcpy(record, in.take(l, what), l);
    ut_hide_state state;
    ut_hide_state_init(&state);
    // The record is decoded in the local copy because the message itself is const. record[0] holds
    // the text length only after this call.
    ut_hide_keystream_xor(record, l, &state);
    const uint8_t n = record[0];
    // The record must be the smallest multiple of 8 that holds the length byte and the text: 5
    // bytes of text need 8, 7 still fit in 8, and 8 need 16. This also keeps n below l, so the
    // string built next stays inside the bytes that were copied.
    if ((size_t)((n + 1 + 7) & ~7) != l) throw Fault{start, std::string("bad text length in ") + what};
    return std::string(reinterpret_cast<const char*>(record + 1), n);
}

// A table as the row decoder needs it: the description handed to the sink, and the size of the bit
// area that opens each row image, worked out once in schema().
struct Table {
    UploadTableInfo info;
    size_t bit_bytes;
};

// 17 is a time stamp with a zone, encoded as a time stamp.
bool known_domain(uint8_t d) { return (d >= 1 && d <= 14) || d == 17 || (d >= 19 && d <= 29); }
// These domains keep their sign in the row's bit area. The list must agree with the cases of
// RowDecoder::value() that call bit() for a sign, since schema() sizes the area from it.
bool is_signed(uint8_t d) { return d == 1 || d == 2 || d == 20; }
// A row holds just a four-byte reference for these; the contents come after the image and are read
// by Decoder::long_values().
bool is_long(uint8_t d) { return d == 10 || d == 12; }

// Turns row images of one table into text and, on request, typed values. An image is a bit area
// with the null flags, signs and bit values, followed by the bytes of the columns that are not
// null. An update calls image() twice on the same object, so everything that changes while reading
// is reset at the top of image().
class RowDecoder {
public:
    RowDecoder(Cursor& in, const Table& t) : in_(in), t_(t) {}

    // One image: the values joined by '|', and how many long values follow.
    // `typed`, when given, gets each value and in `longs_at` the columns
    // whose long values follow.
    std::string image(size_t* longs, std::vector<UploadValue>* typed = nullptr,
                      std::vector<size_t>* longs_at = nullptr) {
        // Points into the message, with no copy. Taking the whole area first leaves the cursor at
        // the first column's bytes, while bit() goes on reading from here.
        bits_ = in_.take(t_.bit_bytes, "row bit area");
        bit_ = 0;
        // The scramble restarts with each image and then runs on through all its scrambled
        // columns, so those must be decoded in wire order with none left out.
        running_ = UT_ROW_SCRAMBLE_SEED;
        *longs = 0;
        if (typed != nullptr) {
            // Wipes what the previous row left. long_values() appends to `bytes`, so an old value
            // still there would end up in front of the new one.
            typed->assign(t_.info.columns.size(), UploadValue{});
            longs_at->clear();
        }
        std::string out;
        for (size_t k = 0; k < t_.info.columns.size(); ++k) {
            if (k > 0) out += '|';
            const UploadColumnInfo& c = t_.info.columns[k];
            UploadValue* v = typed != nullptr ? &(*typed)[k] : nullptr;
            // The null flag comes before the column's sign or value bit. A NULL column uses up
            // just this one bit and no bytes, and is not counted among the long values, so nothing
            // is read for it after the image.
            if (c.nullable && bit()) {
                out += "NULL";
                if (v != nullptr) v->null = true;
                continue;
            }
            if (is_long(c.domain)) {
                ++*longs;
                if (typed != nullptr) longs_at->push_back(k);
            }
            out += value(c.domain, v);
        }
        return out;
    }

private:
    bool bit() {
        if (bit_ >= t_.bit_bytes * 8) in_.fail("row bit area overrun");
        // Bits are taken from the lowest of each byte upwards: bit 9 is the second lowest bit of
        // the second byte.
        const bool on = (bits_[bit_ / 8] >> (bit_ % 8)) & 1;
        ++bit_;
        return on;
    }
    uint8_t unscramble(uint8_t b) {
        // The running byte moves before it is used, so the first scrambled byte is combined with
        // seed + step, not with the seed. The sum wraps at 256.
        running_ = (uint8_t)(running_ + UT_ROW_SCRAMBLE_STEP);
        return (uint8_t)(b ^ running_);
    }
    // The value's text; `typed`, when given, gets the value itself.
    std::string value(uint8_t d, UploadValue* typed) {
        UploadValue scratch;
        // With no typed target the values go to a throwaway, so the cases can set the fields
        // without testing each time. Only the copies into `bytes` are guarded, to spare the work.
        UploadValue& t = typed != nullptr ? *typed : scratch;
        char b[64];
        switch (d) {
        case 1:
        case 2:
        case 20: {
            t.negative = bit();
            t.number = in_.varint(d == 20 ? 10 : 5, "integer");
            snprintf(b, sizeof b, "%s%llu", t.negative ? "-" : "", (unsigned long long)t.number);
            return b;
        }
        case 19:
        case 21:
        case 22:
        case 23:
            t.number = in_.varint(d == 23 ? 10 : 5, "integer");
            snprintf(b, sizeof b, "%llu", (unsigned long long)t.number);
            return b;
        case 24:
            // The value sits in the bit area, so the column takes no bytes from the cursor.
            t.number = bit();
            return t.number ? "1" : "0";
        case 3:
        case 27: {
            // A count byte, then count + 1 further bytes. A count of 2 is followed by 3 bytes, and
            // both the text and `bytes` then show 4 bytes, the count included.
            const uint8_t count = in_.u8("decimal");
            const uint8_t* rest = in_.take((size_t)count + 1, "decimal");
            if (typed != nullptr) {
                t.bytes.assign(1, (char)count);
                t.bytes.append(reinterpret_cast<const char*>(rest), (size_t)count + 1);
            }
            return "dec:" + HexText(&count, 1) + HexText(rest, (size_t)count + 1);
        }
        case 4: {
            const uint32_t raw = in_.be32("float");
            float f;
            // The four bytes are the float's bit pattern, so they are copied and not converted as
            // a number. Nine significant digits are enough to get the same float back from the
            // text; a double needs the 17 used below.
            memcpy(&f, &raw, 4);
            t.real = f;
            snprintf(b, sizeof b, "%.9g", (double)f);
            return b;
        }
        case 5: {
            const uint64_t raw = in_.be64("double");
            memcpy(&t.real, &raw, 8);
            snprintf(b, sizeof b, "%.17g", t.real);
            return b;
        }
        case 6:
            t.number = in_.varint(5, "date");
            snprintf(b, sizeof b, "date:%llu", (unsigned long long)t.number);
            return b;
        case 13:
        case 14:
        case 17: {
            // The microseconds come first on the wire, while the text shows the minute number
            // first.
            const uint64_t us = in_.varint(5, "time stamp");
            t.number = in_.varint(5, "time stamp");
            t.micro = (uint32_t)us;
            snprintf(b, sizeof b, "%s:%llu.%llu", d == 14 ? "time" : "ts", (unsigned long long)t.number,
                     (unsigned long long)us);
            return b;
        }
        case 7:
        case 8:
        case 9: {
            std::string s;
            for (;;) {
                // The terminator is scrambled too, so the end can be seen only after unscrambling,
                // and it advances the running byte for the next column. A string without one runs
                // to the end of the message and fails as a short string.
                const uint8_t c = unscramble(in_.u8("string"));
                if (c == 0) break;
                s += (char)c;
            }
            if (typed != nullptr) t.bytes = s;
            return "'" + escaped(s) + "'";
        }
        case 10:
        case 12:
            t.number = in_.be32("long value reference");
            snprintf(b, sizeof b, "long:%u", (unsigned)t.number);
            return b;
        case 11:
        case 25:
        case 26:
        case 28: {
            const uint64_t n = in_.varint(5, "binary length");
            // Five varint bytes can carry 35 bits, so the length is compared in 64 bits before it
            // is narrowed to size_t for take().
            if (n > in_.left()) in_.fail("binary longer than the upload");
            const uint8_t* q = in_.take((size_t)n, "binary");
            std::vector<uint8_t> v(q, q + n);
            for (uint8_t& x : v) x = unscramble(x);
            if (typed != nullptr) t.bytes.assign(v.begin(), v.end());
            return "0x" + HexText(v.data(), v.size());
        }
        case 29: {
            const uint8_t* q = in_.take(16, "uuid");
            uint8_t v[16];
            for (int i = 0; i < 16; ++i) v[i] = unscramble(q[i]);
            if (typed != nullptr) t.bytes.assign(v, v + 16);
            return "uuid:" + HexText(v, 16);
        }
        // schema() has already refused each domain without a case here, so a domain added to
        // known_domain() needs one above. The width of such a value is not known, so decoding
        // could not go on past it.
        default:
            in_.fail("unknown domain");
        }
    }

    Cursor& in_;
    const Table& t_;
    const uint8_t* bits_ = nullptr;
    size_t bit_ = 0;
    uint8_t running_ = 0;
};

std::string num(uint64_t v) { return std::to_string(v); }
std::string hex16(uint16_t v) {
    char b[8];
    snprintf(b, sizeof b, "0x%04x", v);
    return b;
}

// Decodes one increment. upload() reads the header and lists, then schema() fills `tables_`,
// rows() runs once for each table in schema order, and trailer() decides whether another increment
// is announced. Lines go to the caller's vector as they are read, so those before a fault survive
// it. Header, tables and sections belong to this increment alone, which is why DecodeUpload makes
// a new object for each.
class Decoder {
public:
    Decoder(Cursor& in, const std::map<std::string, std::string>& users, std::vector<std::string>& lines,
            UploadSink* sink)
        : in_(in), users_(users), lines_(lines), sink_(sink) {}

    void upload() {
        const uint16_t version = in_.be16("version");
        // The cursor is already past the field, so two is taken off to report where the number
        // itself begins.
        if (version != 0x0220) throw Fault{in_.at() - 2, "unknown protocol version " + hex16(version)};
        line("version=" + hex16(version));
        const uint16_t f1 = in_.be16("flags 1");
        const uint16_t f2 = in_.be16("flags 2");
        const uint16_t mode = in_.be16("mode");
        if (mode > 2) throw Fault{in_.at() - 2, "unknown mode " + num(mode)};
        line("flags1=" + hex16(f1));
        line("flags2=" + hex16(f2));
        line("mode=" + num(mode));
        line("charset=" + num(in_.be32("character set")));
        const std::string user = in_.text("user");
        line("user=" + escaped(user));
        header_.flags1 = f1;
        header_.flags2 = f2;
        header_.mode = mode;
        header_.user = user;
        // This form ends after two more fields: it has no password, publications or tables, and
        // the sink sees an empty `auth`.
        if (mode == 2) {
            header_.run_id = in_.be32("run id");
            line("run_id=" + num(header_.run_id));
            header_.restart_bytes = in_.be64("restart bytes");
            line("restart_bytes=" + num(header_.restart_bytes));
            end_of_upload();
            return;
        }
        std::string password;
        bool has_password = false;
        // The new password is looked for only when a password is present, so 0x0100 without 0x0400
        // reads nothing. Both records add just their length to the lines.
        if (f1 & 0x0400) {
            password = scrambled_record(in_, "password");
            has_password = true;
            line("password=<" + num(password.size()) + " bytes>");
            if (f1 & 0x0100) line("new_password=<" + num(scrambled_record(in_, "new password").size()) + " bytes>");
        }
        // The result is recorded and does not stop the decode: an upload with a wrong password is
        // still read to its end and handed to the sink. A sink that cares must look at `auth` in
        // begin().
        header_.auth = check(user, has_password, password);
        line("auth=" + header_.auth);
        line("script_version=" + escaped(in_.text("script version")));
        header_.run_id = in_.be32("run id");
        line("run_id=" + num(header_.run_id));
        line("precision=" + num(in_.be16("precision")));
        const uint8_t auth = in_.u8("authentication count");
        line("auth_parameters=" + num(auth));
        for (unsigned i = 0; i < auth; ++i)
            line("auth_parameter[" + num(i) + "]=" + escaped(scrambled_record(in_, "authentication parameter")));
        if (f2 & 0x0008) {  // a ping is its header
            header_.ping = true;
            end_of_upload();
            return;
        }
        const bool offsets = (f1 & 0x0020) != 0;
        const uint16_t pubs = in_.be16("publication count");
        line("publications=" + num(pubs));
        for (unsigned i = 0; i < pubs; ++i) {
            UploadPublicationInfo p;
            p.name = in_.text("publication name");
            p.sync_id = in_.be32("sync id");
            std::string s = "publication[" + num(i) + "] name=" + escaped(p.name) + " sync_id=" + num(p.sync_id);
            // The same flag decides whether the eight offset bytes are there at all, so reading
            // them without it would shift everything behind them.
            if (offsets) {
                p.has_offset = true;
                p.offset = in_.be64("publication offset");
                s += " offset=" + num(p.offset);
            }
            const uint32_t minute = in_.be32("last download");
            const uint32_t us = in_.be32("last download");
            s += " last_download=" + num(minute) + "." + num(us);
            p.last_minute = minute;
            p.last_microseconds = us;
            line(s);
            // The text line is complete before this move, which may leave `p` empty. Without a
            // sink nobody reads the lists, so they are not kept.
            if (sink_ != nullptr) header_.publications.push_back(std::move(p));
        }
        if (in_.be16("publication list end") != 0) in_.fail("publication list not ended by 0");
        // The second list follows whenever the first carries offsets or all
        // publications are new: the stream says nothing more about it.
        if (offsets || (f2 & 0x1000)) {
            const uint16_t site = in_.be16("site publication count");
            line("site_publications=" + num(site));
            for (unsigned i = 0; i < site; ++i) {
                UploadPublicationInfo p;
                p.name = in_.text("publication name");
                p.sync_id = in_.be32("sync id");
                // Entries of this list carry an offset whatever flag 0x0020 says.
                p.has_offset = true;
                p.offset = in_.be64("publication offset");
                line("site_publication[" + num(i) + "] name=" + escaped(p.name) + " sync_id=" + num(p.sync_id) +
                     " offset=" + num(p.offset));
                if (sink_ != nullptr) header_.site_publications.push_back(std::move(p));
            }
        }
        if (mode == 1) {
            end_of_upload();
            return;
        }
        // Called once the lists are complete and before the schema is read, so a sink may have
        // seen begin() for an upload that then fails.
        if (sink_ != nullptr) sink_->begin(header_);
        // An increment with two tables records four offsets: schema, rows of table 0, rows of
        // table 1, trailer. The short forms return earlier and record none.
        sections.push_back(in_.at());
        schema(pubs, (f1 & 0x1000) != 0);
        if (sink_ != nullptr) {
            std::vector<UploadTableInfo> infos;
            for (const Table& t : tables_) infos.push_back(t.info);
            sink_->tables(infos);
        }
        for (size_t t = 0; t < tables_.size(); ++t) {
            sections.push_back(in_.at());
            rows(t);
        }
        sections.push_back(in_.at());
        trailer(f2);
    }
    bool more() const { return more_; }
    std::vector<size_t> sections;  // where the schema, each table's rows and the trailer begin

private:
    void line(const std::string& s) { lines_.push_back(s); }
    // A short form (ping, lost acknowledgement's request, continued
    // download): the sink sees its header and an end without a trailer.
    void end_of_upload() {
        // A short form must be the last thing in the message; as `more_` stays false, nothing
        // would read what follows it.
        if (in_.left() != 0) in_.fail("bytes after the end of the upload");
        if (sink_ != nullptr) {
            sink_->begin(header_);
            sink_->end(UploadTrailerInfo{});
        }
    }
    std::string check(const std::string& user, bool has_password, const std::string& password) {
        // An empty user list turns checking off, so the result then tells only whether a password
        // came.
        if (users_.empty()) return has_password ? "unchecked" : "none";
        const auto it = users_.find(user);
        if (it == users_.end()) return "unknown-user";
        if (!has_password) return "no-password";
        return it->second == password ? "ok" : "wrong-password";
    }
    void schema(uint16_t pubs, bool names) {
        const uint16_t count = in_.be16("table count");
        line("tables=" + num(count));
        // One bit per publication, rounded up to bytes: 9 publications take 2 bytes. With one
        // publication or none the field is absent from the stream.
        const size_t bits = pubs > 1 ? ((size_t)pubs + 7) / 8 : 0;
        for (unsigned t = 0; t < count; ++t) {
            Table table;
            table.info.name = in_.text("table name");
            std::string s = "table[" + num(t) + "] name=" + escaped(table.info.name);
            if (bits > 0) {
                const uint8_t* m = in_.take(bits, "membership");
                table.info.membership.assign(reinterpret_cast<const char*>(m), bits);
                s += " membership=" + HexText(m, bits);
            }
            const uint16_t columns = in_.be16("column count");
            s += " columns=" + num(columns);
            line(s);
            size_t flag_bits = 0;
            for (unsigned k = 0; k < columns; ++k) {
                UploadColumnInfo c;
                std::string d = "column[" + num(t) + "." + num(k) + "]";
                if (names) {
                    c.name = in_.text("column name");
                    d += " name=" + escaped(c.name);
                }
                const uint8_t type = in_.u8("column type");
                // The low six bits are the domain, 0x40 marks a key column and 0x80 a nullable
                // one. For example 0xC1 is domain 1, nullable and in the key.
                c.domain = type & 0x3F;
                c.nullable = (type & 0x80) != 0;
                c.pk = (type & 0x40) != 0;
                if (!known_domain(c.domain)) in_.fail("unknown domain " + num(c.domain));
                d += " domain=" + num(c.domain) + " null=" + num(c.nullable) + " pk=" + num(c.pk);
                // Decimals are followed by two single bytes, strings and binaries by one two-byte
                // width, and the other domains by nothing. The choice must match the domain
                // exactly, or the next column would start at the wrong byte.
                if (c.domain == 3 || c.domain == 27) {
                    c.scale = in_.u8("scale");
                    c.width = in_.u8("width");
                    d += " scale=" + num(c.scale) + " width=" + num(c.width);
                } else if (c.domain == 7 || c.domain == 8 || c.domain == 9 || c.domain == 11 || c.domain == 25 ||
                           c.domain == 26 || c.domain == 28) {
                    c.width = in_.be16("width");
                    d += " width=" + num(c.width);
                }
                // Counts the bits a row may need for this column: one if it is nullable and one
                // for a sign or a bit value. A nullable signed integer, a bit and a plain string
                // need 2 + 1 + 0 = 3 bits, so each image starts with one byte. The area keeps this
                // size even when NULL columns leave bits unread.
                flag_bits += c.nullable + (is_signed(c.domain) || c.domain == 24);
                line(d);
                table.info.columns.push_back(std::move(c));
            }
            table.bit_bytes = (flag_bits + 7) / 8;
            tables_.push_back(std::move(table));
        }
    }
    // The long values after an image; `into`, when given, gets each one's
    // bytes in the column that `at` names.
    void long_values(size_t count, std::vector<UploadValue>* into = nullptr, const std::vector<size_t>* at = nullptr) {
        for (size_t i = 0; i < count; ++i) {
            uint64_t length = 0;
            uint32_t sum = 2166136261u;
            size_t chunks = 0;
            // The i-th value after the image belongs to the i-th long column that was not null, as
            // image() noted it. Both vectors must therefore come from the image read just before.
            std::string* bytes = into != nullptr ? &(*into)[(*at)[i]].bytes : nullptr;
            for (;;) {
                // A value is a run of chunks, each with a two-byte length, ended by a length of
                // zero. Chunks of 3 and 2 bytes and then 0 give length=5 chunks=2. An empty value
                // is the zero alone, and its fnv is the starting sum.
                const uint16_t n = in_.be16("long value chunk");
                if (n == 0) break;
                const uint8_t* q = in_.take(n, "long value chunk");
                sum = fnv1a(q, n, sum);
                if (bytes != nullptr) bytes->append(reinterpret_cast<const char*>(q), n);
                length += n;
                ++chunks;
            }
            line("long length=" + num(length) + " chunks=" + num(chunks) + " fnv=" + num(sum));
        }
    }
    void rows(size_t index) {
        const Table& t = tables_[index];
        const bool typed = sink_ != nullptr;
        // Kept outside the loop and reused for each row; the sink gets references to them, and the
        // next image() overwrites the contents.
        std::vector<UploadValue> first, second;
        std::vector<size_t> first_longs, second_longs;
        for (;;) {
            const size_t at = in_.at();
            const uint8_t op = in_.u8("operation");
            if (op == 0) break;
            if (op > 3) throw Fault{at, "unknown operation " + num(op)};
            static const char* const kNames[] = {"", "insert", "delete", "update"};
            RowDecoder row(in_, t);
            size_t longs = 0;
            // image() runs while the line is being built, so `longs` and `first_longs` are set by
            // the time the long values are read below.
            line(std::string("row table=") + escaped(t.info.name) + " op=" + kNames[op] + " " +
                 row.image(&longs, typed ? &first : nullptr, &first_longs));
            // A delete's image still holds the references of its long columns, but no contents
            // follow it, so the sink gets those columns with empty `bytes`.
            if (op != 2) long_values(longs, typed ? &first : nullptr, &first_longs);
            if (op == 3) {
                const size_t mark = in_.at();
                if (in_.u8("update mark") != 1) throw Fault{mark, "update without its after image"};
                // image() sets `longs` anew, so the after image's count replaces the first one's.
                // Each image is followed directly by its own long values.
                line("after " + row.image(&longs, typed ? &second : nullptr, &second_longs));
                long_values(longs, typed ? &second : nullptr, &second_longs);
            }
            if (typed) sink_->row(index, op, first, op == 3 ? &second : nullptr);
        }
        line("end table=" + escaped(t.info.name));
    }
    void trailer(uint16_t f2) {
        std::string s = "trailer";
        UploadTrailerInfo info;
        info.present = true;
        // This flag works the other way round: the offset is present when the bit is clear.
        if (!(f2 & 0x0100)) {
            info.has_end_offset = true;
            info.end_offset = in_.be64("end offset");
            s += " end_offset=" + num(info.end_offset);
        }
        // The byte exists only under this flag. 15 announces another increment and ends this one
        // at once, with no error code; the cursor then stands on the next increment's version, so
        // bytes left over are no fault here. With 0 the trailer goes on as usual.
        if (f2 & 0x0800) {
            const size_t at = in_.at();
            const uint8_t m = in_.u8("multi-part byte");
            if (m != 0 && m != 15) throw Fault{at, "bad multi-part byte " + num(m)};
            s += " more=" + num(m == 15);
            if (m == 15) {
                line(s);
                more_ = true;
                info.more = true;
                if (sink_ != nullptr) sink_->end(info);
                return;
            }
        }
        const uint32_t error = in_.be32("error code");
        // Tells a code of 0 that was received from a trailer that ended before its error code.
        info.has_error = true;
        info.error = (int32_t)error;
        s += " error=" + std::to_string((int32_t)error);
        if (in_.left() > 0) {
            const size_t at = in_.at();
            // An output log may follow only a nonzero error. With error 0 the test stops before
            // u8(), so any byte left is reported at its own offset.
            if (error == 0 || in_.u8("output log record") != 9) throw Fault{at, "bytes after the trailer"};
            const uint32_t n = in_.be32("output log length");
            if (n > in_.left()) in_.fail("output log longer than the upload");
            s += " output_log=" + num(n) + " fnv=" + num(fnv1a(in_.take(n, "output log"), n));
        }
        line(s);
        if (in_.left() != 0) in_.fail("bytes after the end of the upload");
        if (sink_ != nullptr) sink_->end(info);
    }

    Cursor& in_;
    const std::map<std::string, std::string>& users_;
    std::vector<std::string>& lines_;
    UploadSink* sink_;
    UploadHeaderInfo header_;
    std::vector<Table> tables_;
    bool more_ = false;
};

}  // namespace

// Runs one Decoder after another over a single Cursor until an increment announces no successor or
// the message is used up. A fault anywhere ends the loop and leaves `ok` false, with the lines so
// far kept.
UploadDecode DecodeUpload(const uint8_t* bytes, size_t length, const std::map<std::string, std::string>& users,
                          UploadSink* sink) {
    UploadDecode out;
    Cursor in(bytes, length);
    try {
        // An increment that announces more is followed by the next one.
        for (;;) {
            Decoder d(in, users, out.lines, sink);
            d.upload();
            // Reached only when the increment was decoded whole, so the sections of one that fails
            // are left out while those of earlier increments stay.
            out.sections.insert(out.sections.end(), d.sections.begin(), d.sections.end());
            // A message that announces more and ends right there still counts as decoded.
            if (!d.more() || in.left() == 0) break;
            out.lines.push_back("increment");
        }
        out.sections.push_back(in.at());
        out.ok = true;
    } catch (const Fault& f) {
        out.offset = f.offset;
        out.reason = f.reason;
    } catch (const std::bad_alloc&) {
        // The cursor was made outside the try block, so its position is still there to show how
        // far the decode had come.
        out.offset = in.at();
        out.reason = "out of memory";
    }
    return out;
}
