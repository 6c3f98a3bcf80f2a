// The data-file reader of the script runner (scriptrun_data.h). A record
// is parsed from the bytes buffered so far; when they end inside it and the
// file goes on, more is read and the record is parsed again from its start.
#include "outside/scriptrun/scriptrun_data.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/ut_reader.h"

namespace {

constexpr size_t kReadChunk = size_t{64} << 10;

enum class Parse { record, more, malformed };

bool peek(const ut_reader& r, uint8_t* out) {
    ut_reader copy = r;
    return copy.u8(out);
}

int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// What one record's parse leaves behind.
struct Outcome {
    size_t newlines = 0;  // line feeds taken: where the next record begins
    const char* why = nullptr;
};

// A quoted text after its opening quote `q`.
Parse quoted(ut_reader& r, bool at_end, uint8_t q, char escape, std::string* out, Outcome* o) {
    const auto e = static_cast<uint8_t>(escape);
    for (;;) {
        uint8_t b = 0;
        if (!r.u8(&b)) {
            o->why = "a quoted value ends without its closing quote";
            return at_end ? Parse::malformed : Parse::more;
        }
        if (b == q) {
            uint8_t n = 0;
            if (!peek(r, &n)) return at_end ? Parse::record : Parse::more;
            if (n != q) return Parse::record;
            (void)r.skip(1);
            out->push_back(static_cast<char>(q));
            continue;
        }
        if (b == e && e != q) {
            uint8_t n = 0;
            if (!peek(r, &n)) {
                o->why = "the data ends after an escape character";
                return at_end ? Parse::malformed : Parse::more;
            }
            if (n == e) {
                (void)r.skip(1);
                out->push_back(escape);
                continue;
            }
            if (n == 'x' || n == 'X') {
                const uint8_t* digits = nullptr;
                if (!r.bytes(3, &digits)) {
                    o->why = "an escaped byte lacks its two hexadecimal digits";
                    return at_end ? Parse::malformed : Parse::more;
                }
                const int hi = hex_digit(digits[1]), lo = hex_digit(digits[2]);
                if (hi < 0 || lo < 0) {
                    o->why = "an escaped byte lacks its two hexadecimal digits";
                    return Parse::malformed;
                }
                out->push_back(static_cast<char>(hi * 16 + lo));
                continue;
            }
            // Line feed, tab, carriage return and the quote by their
            // letters, as people write them; any other byte after the
            // escape leaves it standing for itself.
            const char* const letters = "ntr";
            const char* const bytes = "\n\t\r";
            if (const char* l = n != 0 ? strchr(letters, n) : nullptr) {
                (void)r.skip(1);
                out->push_back(bytes[l - letters]);
                continue;
            }
            if (n == q) {
                (void)r.skip(1);
                out->push_back(static_cast<char>(q));
                continue;
            }
        }
        if (b == '\n') ++o->newlines;
        out->push_back(static_cast<char>(b));
    }
}

// Plain bytes up to a comma or the end of the line; 0x and digits make a
// binary value, nothing at all a NULL.
Parse plain(ut_reader& r, bool at_end, DataField* field, Outcome* o) {
    const uint8_t* start = r.position();
    size_t n = 0;
    for (;;) {
        uint8_t b = 0;
        if (!peek(r, &b)) {
            if (!at_end) return Parse::more;
            break;
        }
        if (b == ',' || b == '\n' || b == '\r') break;
        (void)r.skip(1);
        ++n;
    }
    if (n == 0) {
        field->kind = DataFieldKind::null;
        return Parse::record;
    }
    if (n >= 2 && start[0] == '0' && (start[1] == 'x' || start[1] == 'X')) {
        field->kind = DataFieldKind::binary;
        const uint8_t* digits = start + 2;
        size_t count = n - 2;
        field->bytes.reserve(count / 2 + 1);
        // An odd count of digits reads as if led by a 0.
        int pending = count % 2 == 1 ? 0 : -1;
        for (size_t i = 0; i < count; ++i) {
            const int d = hex_digit(digits[i]);
            if (d < 0) {
                o->why = "a binary value holds a byte that is no hexadecimal digit";
                return Parse::malformed;
            }
            if (pending < 0) {
                pending = d;
            } else {
                field->bytes.push_back(static_cast<char>(pending * 16 + d));
                pending = -1;
            }
        }
        return Parse::record;
    }
    field->kind = DataFieldKind::text;
    field->bytes.assign(reinterpret_cast<const char*>(start), n);
    return Parse::record;
}

// One record from the reader; `at_end` when no byte follows those it holds.
Parse record(ut_reader& r, bool at_end, char escape, std::vector<DataField>* fields, Outcome* o) {
    fields->clear();
    for (;;) {
        fields->emplace_back();
        DataField& field = fields->back();
        uint8_t c = 0;
        Parse p;
        if (peek(r, &c) && (c == '\'' || c == '"')) {
            (void)r.skip(1);
            field.kind = DataFieldKind::text;
            p = quoted(r, at_end, c, escape, &field.bytes, o);
            // Blanks may stand between the closing quote and what follows.
            while (p == Parse::record && peek(r, &c) && (c == ' ' || c == '\t')) (void)r.skip(1);
        } else {
            p = plain(r, at_end, &field, o);
        }
        if (p != Parse::record) return p;
        if (!peek(r, &c)) return at_end ? Parse::record : Parse::more;
        (void)r.skip(1);
        if (c == ',') continue;
        if (c == '\n') {
            ++o->newlines;
            return Parse::record;
        }
        if (c == '\r') {
            uint8_t n = 0;
            if (!peek(r, &n)) return at_end ? Parse::record : Parse::more;
            if (n == '\n') {
                (void)r.skip(1);
                ++o->newlines;
                return Parse::record;
            }
        }
        o->why = "a quoted value is followed by something other than a comma or the end of the line";
        return Parse::malformed;
    }
}

}  // namespace

DataFileReader::DataFileReader(int fd, char escape) : fd_(fd), escape_(escape) {}

DataFileReader::DataFileReader(const void* data, size_t size, char escape)
    : escape_(escape), data_(static_cast<const uint8_t*>(data)), end_(data != nullptr ? size : 0), at_end_(true) {}

DataFileReader::~DataFileReader() {
    if (fd_ >= 0) (void)close(fd_);
}

int DataFileReader::fail(const std::string& why, size_t line) {
    failed_ = true;
    error_ = why;
    line_ = line;
    return -1;
}

// Moves the unread bytes to the front and reads more behind them; false
// after a fault (reported).
bool DataFileReader::fill() {
    const size_t held = end_ - begin_;
    if (held >= kMaxRecord) {
        (void)fail("a record is longer than " + std::to_string(kMaxRecord >> 20) + " MiB", next_line_);
        return false;
    }
    if (begin_ > 0) {
        memmove(owned_.data(), owned_.data() + begin_, held);
        begin_ = 0;
        end_ = held;
    }
    if (owned_.size() - end_ < kReadChunk) {
        size_t grown = owned_.size() < kReadChunk ? 2 * kReadChunk : 2 * owned_.size();
        if (grown > kMaxRecord + kReadChunk) grown = kMaxRecord + kReadChunk;
        owned_.resize(grown);
    }
    data_ = owned_.data();
    for (;;) {
        const ssize_t got = read(fd_, owned_.data() + end_, owned_.size() - end_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            (void)fail(std::string("the data file cannot be read: ") + strerror(errno), next_line_);
            return false;
        }
        if (got == 0) at_end_ = true;
        end_ += static_cast<size_t>(got);
        return true;
    }
}

int DataFileReader::next(std::vector<DataField>* fields) {
    if (failed_) return -1;
    for (;;) {
        if (begin_ == end_ && at_end_) return 0;
        if (begin_ < end_) {
            ut_reader r(data_ + begin_, end_ - begin_);
            Outcome o;
            const Parse p = record(r, at_end_, escape_, fields, &o);
            if (p == Parse::malformed) return fail(o.why, next_line_);
            if (p == Parse::record) {
                line_ = next_line_;
                next_line_ += o.newlines;
                begin_ += r.offset();
                return 1;
            }
        }
        if (fd_ < 0) return fail("the data ends inside a record", next_line_);
        if (!fill()) return -1;
    }
}
