// The data file's reader and field writer (engine_data_file.h).
#include "outside/engine/engine_data_file.h"

namespace {

// Turns the bytes of a data file into rows of fields, and single values back into file text.
// next() walks the input once, hands a field to quoted() or unquoted() by its first byte, and both
// append the decoded bytes to the shared values_ buffer while the field keeps just an offset and a
// length. That buffer is cleared for the next row, so a row must be used before next() is called
// again. A failure puts its reason in why_, and bad() sets failed_, after which next() reads
// nothing more. engine_data_put_field() keeps no state and leaves delimiters and line ends to its
// caller.
int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

c_engine_data_reader::e_row c_engine_data_reader::bad(const char* why) {
    failed_ = true;
    why_ = why;
    return e_row::bad;
}

bool c_engine_data_reader::at_field_end() const {
    // A '\r' ends the field only when '\n' follows; a lone one stays part of the value. The test
    // on n_ comes first, so p_[i_] is not read past the end.
    return i_ >= n_ || p_[i_] == f_.delimiter || p_[i_] == '\n' || (p_[i_] == '\r' && i_ + 1 < n_ && p_[i_ + 1] == '\n');
}

bool c_engine_data_reader::unquoted(a_engine_data_field* field) {
    const size_t start = i_;
    while (!at_field_end()) {
        if (f_.quotes && p_[i_] == '\'') {
            why_ = "an apostrophe inside an unquoted value";
            return false;
        }
        ++i_;
    }
    size_t end = i_;
    // Stripping comes before the empty test, so with STRIP ON a field of blanks alone turns into
    // NULL.
    if (f_.strip)
        while (end > start && (p_[end - 1] == ' ' || p_[end - 1] == '\t')) --end;
    field->at = values_.size();
    if (end == start) {
        field->kind = e_engine_data_value::null;
        return true;
    }
    const uint8_t* v = p_ + start;
    const size_t n = end - start;
    // 0x4A6F has n = 6, so its four digits make (6 - 2) / 2 = 2 bytes, 4A and 6F. The even count
    // checked here lets the loop read v[k + 1] without passing the end.
    if (n >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        if ((n - 2) % 2 != 0) {
            why_ = "a hexadecimal value with an odd number of digits";
            return false;
        }
        uint8_t* out = values_.extend((n - 2) / 2);
        if (out == nullptr) {
            why_ = "a value too long (or memory short)";
            return false;
        }
        for (size_t k = 2; k < n; k += 2) {
            const int hi = hex_value(v[k]), lo = hex_value(v[k + 1]);
            if (hi < 0 || lo < 0) {
                why_ = "a value after 0x that is not hexadecimal";
                return false;
            }
            *out++ = static_cast<uint8_t>(hi << 4 | lo);
        }
        field->kind = e_engine_data_value::binary;
        field->length = (n - 2) / 2;
        return true;
    }
    if (!values_.append(v, n)) {
        why_ = "a value too long (or memory short)";
        return false;
    }
    field->kind = e_engine_data_value::text;
    field->length = n;
    return true;
}

bool c_engine_data_reader::quoted(a_engine_data_field* field) {
    field->at = values_.size();
    ++i_;  // the opening apostrophe
    // Once an append fails, ok holds back the later ones but the scan goes on, so a value that
    // also lacks its closing apostrophe is reported as one that does not end.
    bool ok = true;
    for (;;) {
        // A run of plain bytes goes in one piece.
        const size_t run = i_;
        while (i_ < n_ && p_[i_] != '\'' && p_[i_] != '\n' && !(f_.escapes && p_[i_] == f_.escape)) ++i_;
        ok = ok && values_.append(p_ + run, i_ - run);
        if (i_ >= n_) {
            why_ = "a quoted value that does not end";
            return false;
        }
        const uint8_t c = p_[i_];
        if (c == '\'') {
            // Two apostrophes stand for one and keep the value open: 'it''s' is stored as it's.
            if (i_ + 1 < n_ && p_[i_ + 1] == '\'') {
                ok = ok && values_.put_u8('\'');
                i_ += 2;
                continue;
            }
            ++i_;
            break;
        }
        if (c == '\n') {
            // A line feed inside the quotes belongs to the value, yet it must be counted or the
            // line reported for later rows would be too low.
            ++line_;
            ok = ok && values_.put_u8(c);
            ++i_;
            continue;
        }
        // The escape character.
        if (i_ + 1 >= n_) {
            why_ = "a quoted value that does not end";
            return false;
        }
        const uint8_t e = p_[i_ + 1];
        int hi = -1, lo = -1;
        // The doubled escape is tested first, so it wins even when the escape character is itself
        // x, n, t or r.
        if (e == f_.escape) {
            ok = ok && values_.put_u8(e);
            i_ += 2;
        } else if (e == 'x' && i_ + 3 < n_ && (hi = hex_value(p_[i_ + 2])) >= 0 && (lo = hex_value(p_[i_ + 3])) >= 0) {
            ok = ok && values_.put_u8(static_cast<uint8_t>(hi << 4 | lo));
            i_ += 4;
        } else if (e == 'n' || e == 't' || e == 'r' || e == '\'') {
            ok = ok && values_.put_u8(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : '\'');
            i_ += 2;
        } else {
            // Any other pair stays as it is.
            ok = ok && values_.put_u8(c);
            // Just the escape character is consumed; the byte after it is scanned again, so a line
            // feed there is still counted.
            ++i_;
        }
    }
    if (!ok) {
        why_ = "a value too long (or memory short)";
        return false;
    }
    field->kind = e_engine_data_value::text;
    field->length = values_.size() - field->at;
    return true;
}

c_engine_data_reader::e_row c_engine_data_reader::next(std::vector<a_engine_data_field>* fields) {
    if (failed_) return e_row::bad;
    fields->clear();
    values_.clear();
    if (i_ >= n_) return e_row::end;
    row_line_ = line_;
    for (;;) {
        if (fields->size() == kEngineDataFieldsMax) return bad("a row of more values than a table has columns");
        a_engine_data_field field;
        const bool read = f_.quotes && p_[i_] == '\'' ? quoted(&field) : unquoted(&field);
        if (!read) return bad(why_);
        fields->push_back(field);
        // A last row without its line feed is whole when its value is.
        if (i_ >= n_) return e_row::row;
        if (p_[i_] == f_.delimiter) {
            ++i_;
            // A delimiter that ends the file leaves an empty last value.
            if (i_ >= n_) {
                fields->push_back(a_engine_data_field{});
                return e_row::row;
            }
            continue;
        }
        if (p_[i_] == '\r' && i_ + 1 < n_ && p_[i_ + 1] == '\n') ++i_;
        if (p_[i_] == '\n') {
            ++i_;
            ++line_;
            return e_row::row;
        }
        // Reached only after a quoted value, as in 'a'b: unquoted() stops at nothing but a
        // delimiter, a line end or the end of the input.
        return bad("text after a quoted value");
    }
}

bool engine_data_put_field(c_engine_buf* out, e_engine_data_value kind, const uint8_t* bytes, size_t length,
                           const a_engine_data_format& format) {
    switch (kind) {
    case e_engine_data_value::null: return true;
    case e_engine_data_value::binary: {
        if (length == 0 && format.quotes) return out->append("''", 2);
        uint8_t* at = out->extend(2 + 2 * length);
        if (at == nullptr) return false;
        *at++ = '0';
        *at++ = 'x';
        for (size_t k = 0; k < length; ++k) {
            *at++ = static_cast<uint8_t>(kHex[bytes[k] >> 4]);
            *at++ = static_cast<uint8_t>(kHex[bytes[k] & 0x0F]);
        }
        return true;
    }
    case e_engine_data_value::text: break;
    }
    bool ok = !format.quotes || out->put_u8('\'');
    // Bytes from run up to k are waiting to be copied. A byte that needs escaping first flushes
    // them, and the append after the loop takes the tail.
    size_t run = 0;
    for (size_t k = 0; ok && k < length; ++k) {
        const uint8_t b = bytes[k];
        const bool quote = format.quotes && b == '\'';
        // With escapes on, a line feed inside a text is written as \x0A under the default escape
        // character, which keeps the row on one line of the file.
        const bool escaped = format.escapes && (b == format.escape || b < 0x20);
        if (!quote && !escaped) continue;
        ok = out->append(bytes + run, k - run);
        run = k + 1;
        if (quote) {
            ok = ok && out->append("''", 2);
        } else if (b == format.escape) {
            ok = ok && out->put_u8(b) && out->put_u8(b);
        } else {
            const uint8_t e[4] = {format.escape, 'x', static_cast<uint8_t>(kHex[b >> 4]),
                                  static_cast<uint8_t>(kHex[b & 0x0F])};
            ok = ok && out->append(e, 4);
        }
    }
    ok = ok && out->append(bytes + run, length - run);
    return ok && (!format.quotes || out->put_u8('\''));
}
