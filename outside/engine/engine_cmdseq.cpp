// Request decoding and the connection text (see engine_cmdseq.h).
#include "outside/engine/engine_cmdseq.h"

#include <cstdarg>
#include <cstring>

#include "outside/engine/engine_fetch.h"
#include "outside/engine/engine_sql.h"
#include "utils/ut_str.h"

namespace {

// Splits a request message into queued items and one operation, and looks up values in a
// connection text. engine_cmd_decode first finds the operation, returns unknown if it is not
// answered, then checks the queued items' sizes and hands the cursor just past the operation to
// the matching decoder. The decoded byte runs point into the message, so it must outlive the
// command. engine_cmd_next_queued then walks the same queued items again to hand out their fields.
// engine_conn_value works apart from this and copies its result into the caller's buffer.
bool is_queued(uint8_t tag) {
    return tag == kOpDropStatement || tag == kOpPositionNotice || tag == kOpTimeChange || tag == kOpCloseByName;
}

// A queued item as it must be: a short item of its operation's size (a
// close by name: a name of up to kCursorNameMax bytes).
bool queued_fits(const a_engine_item& item) {
    // A long-form item is refused even when its length would fit.
    if (item.is_long) return false;
    if (item.tag == kOpCloseByName) return item.length <= kCursorNameMax;
    // A position notice is a 4-byte handle plus a 2-byte row count; the other fixed items hold one
    // 4-byte number. engine_cmd_next_queued relies on these sizes when it reads the bytes.
    return item.length == (item.tag == kOpPositionNotice ? 6u : 4u);
}

// The answer here separates unknown from malformed: a tag accepted here must also have a decoder
// below, or its requests end as malformed.
bool is_answered(int tag) {
    switch (tag) {
    case kOpPing:
    case kOpConnect:
    case kOpDisconnect:
    case kOpSetOption:
    case kOpGetOption:
    case kOpDeleteFile:
    case kOpNeedsQuotes:
    case kOpChangeCharset: return true;
    default: return engine_sql_answers(tag) || engine_cursor_answers(tag) || engine_fetch_answers(tag);
    }
}

a_engine_bytes bytes_of(const a_engine_item& item) {
    a_engine_bytes b;
    b.data = item.data;
    b.length = item.length;
    return b;
}

// Each operation checks its own item's length, takes the following items in their fixed order and
// ends with done(), so one extra item makes the request malformed. On false the reason has been
// written through after.fail.
bool decode_operation(const a_engine_item& op, c_engine_items_after& after, a_engine_cmd* out) {
    a_engine_item item;
    switch (op.tag) {
    case kOpPing:
    case kOpDisconnect:
        if (op.length != 0) return after.fail("operation item has %zu bytes", op.length);
        return after.done();
    case kOpConnect:
        if (op.length > kConnTextMax) return after.fail("connection text has %zu bytes", op.length);
        out->text = bytes_of(op);
        if (!after.take(kItemConnNumber, 4, 4, "connection number", &item)) return false;
        out->current = engine_get_u32le(item.data);
        return after.done();
    case kOpSetOption:
        // The length is tested first, so data[0] is not read from an empty item.
        if (op.length != 1 || op.data[0] > 1)
            return after.fail("set option needs one byte of 0 or 1");
        out->temporary = op.data[0] == 1;
        if (!after.take(kTagString, 1, kOptionNameMax, "option name", &item)) return false;
        out->name = bytes_of(item);
        if (!after.take(kTagString, 0, kUserNameMax, "user name", &item)) return false;
        out->user = bytes_of(item);
        // Peeking leaves the cursor in place, so whichever take follows reads this same item and
        // checks its length.
        if (!after.peek(&item)) return after.fail("option value missing");
        if (item.tag == kItemNoValue) {
            if (!after.take(kItemNoValue, 0, 0, "no-value item", &item)) return false;
        } else {
            if (!after.take(kItemVarValue, 0, kOptionValueMax, "option value", &item)) return false;
            out->has_value = true;
            out->value = bytes_of(item);
        }
        return after.done();
    case kOpGetOption: {
        if (op.length != 0) return after.fail("operation item has %zu bytes", op.length);
        if (!after.take(kTagString, 1, kOptionNameMax, "option name", &item)) return false;
        out->name = bytes_of(item);
        if (!after.take(kTagString, 0, kUserNameMax, "user name", &item)) return false;
        out->user = bytes_of(item);
        if (!after.peek(&item)) return after.fail("description missing");
        // The tag itself sets the exact length required: 'P' must carry 4 bytes and 'N' 6. The
        // negative result must be caught before the cast to size_t below.
        const int n = engine_desc_data_length(item.tag);
        if (n < 0) return after.fail("description expected, tag %u found", item.tag);
        if (!after.take(item.tag, (size_t)n, (size_t)n, "description", &item)) return false;
        out->desc_tag = item.tag;
        out->desc = bytes_of(item);
        return after.done();
    }
    case kOpDeleteFile:
        if (op.length > kFileNameMax) return after.fail("file name has %zu bytes", op.length);
        out->text = bytes_of(op);
        return after.done();
    case kOpNeedsQuotes:
        if (op.length > kIdentifierMax) return after.fail("identifier has %zu bytes", op.length);
        out->text = bytes_of(op);
        return after.done();
    case kOpChangeCharset:
        if (op.length > kIdentifierMax) return after.fail("character set name has %zu bytes", op.length);
        out->text = bytes_of(op);
        return after.done();
    }
    // Nothing after the operation item has been checked at this point, so the handler has to
    // validate the layout itself.
    if (engine_sql_answers(op.tag)) return true;  // read by its handler
    return after.fail("operation %u", op.tag);
}

}  // namespace

// The cursor moves past the item even when the tag or length is wrong, but *out is written only on
// success. Callers stop at the first false, so the cursor is not used again after a failure.
bool c_engine_items_after::take(uint8_t tag, size_t min, size_t max, const char* what, a_engine_item* out) {
    a_engine_item item;
    if (!m_.next(&cursor_, &item)) return fail("%s missing", what);
    if (item.tag != tag) return fail("%s expected, tag %u found", what, item.tag);
    if (item.length < min || item.length > max) return fail("%s has %zu bytes", what, item.length);
    *out = item;
    return true;
}

bool c_engine_items_after::done() {
    a_engine_item item;
    if (m_.next(&cursor_, &item)) return fail("item of tag %u after the request's end", item.tag);
    return true;
}

// The result is false on every path, which lets callers report and leave with one return
// statement.
bool c_engine_items_after::fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ut_vsnprintf(why_, why_size_, format, args);
    va_end(args);
    return false;
}

e_cmd_decode engine_cmd_decode(const c_engine_message& message, a_engine_cmd* out, char* why,
                               size_t why_size) {
    *out = a_engine_cmd{};
    if (why_size != 0) why[0] = '\0';
    size_t cursor = 0;
    a_engine_item item;
    size_t queued = 0;
    bool has_op = false;
    // The operation decides whether the message is ours; queued items in
    // front of an operation we do not answer are not checked.
    while (message.next(&cursor, &item)) {
        if (!is_queued(item.tag)) {
            has_op = true;
            break;
        }
        ++queued;
    }
    // has_op is tested first because, without an operation, item still holds the last queued item
    // or nothing at all.
    if (!has_op || !is_answered(item.tag)) return e_cmd_decode::unknown;
    out->op = item.tag;
    out->queued = queued;
    // The second pass starts again from the front; cursor must stay just past the operation for
    // the decoders below.
    size_t q = 0;
    a_engine_item each;
    for (size_t i = 0; i < queued; ++i) {
        (void)message.next(&q, &each);
        if (!queued_fits(each)) {
            ut_snprintf(why, why_size, "queued item of tag %u has %zu bytes", each.tag, each.length);
            return e_cmd_decode::malformed;
        }
    }
    if (engine_fetch_answers(item.tag))
        return engine_fetch_decode(message, cursor, item, &out->fetch, why, why_size) ? e_cmd_decode::ok
                                                                                      : e_cmd_decode::malformed;
    if (engine_cursor_answers(item.tag))
        return engine_cursor_decode(message, cursor, item, &out->cursor, why, why_size) ? e_cmd_decode::ok
                                                                                        : e_cmd_decode::malformed;
    c_engine_items_after after(message, cursor, why, why_size);
    return decode_operation(item, after, out) ? e_cmd_decode::ok : e_cmd_decode::malformed;
}

bool engine_cmd_next_queued(const c_engine_message& message, size_t* cursor, a_engine_queued* out) {
    a_engine_item item;
    // The walk uses a copy, so *cursor moves only when an item is handed out. On reaching the
    // operation it returns false and leaves *cursor at that operation.
    size_t c = *cursor;
    if (!message.next(&c, &item) || !is_queued(item.tag) || !queued_fits(item)) return false;
    *out = a_engine_queued{};
    out->tag = item.tag;
    if (item.tag == kOpCloseByName) {
        out->name = bytes_of(item);
    } else if (item.tag == kOpTimeChange) {
        out->minutes = (int32_t)engine_get_u32le(item.data);
    } else {
        out->handle = engine_get_u32le(item.data);
        // The row count is little-endian: bytes 0x2C and 0x01 give 300.
        if (item.tag == kOpPositionNotice) out->rows = (uint16_t)(item.data[4] | (item.data[5] << 8));
    }
    *cursor = c;
    return true;
}

int engine_desc_data_length(uint8_t tag) {
    switch (tag) {
    case kItemNoDescription: return 0;
    case 'U': case 'P': return 4;
    case 'N': case 'O': case 'X': case 'Y': case '_': case 'T': case 'L': case 'S': return 6;
    case 'R': case 'W': case 'V': case 'Q': case 'K': case '[': case 'M': case 'Z': case '^':
    case '\\': case ']': case '`': return 2;
    default: return -1;
    }
}

// The offset changes after 'N' to leave out 108: 'N' is 78 and gives 107, 'O' is 79 and gives 109,
// and '_' is 95 and gives 125.
uint8_t engine_value_tag(uint8_t desc_tag) {
    // Descriptions 'K'..'N' pair with values 104..107 and 'O'..'_' with
    // 109..125 (108 is the variant of 107); '`' has no value form.
    if (desc_tag >= kItemDescFirst && desc_tag <= 'N') return (uint8_t)(desc_tag + 29);
    if (desc_tag > 'N' && desc_tag < kItemDescLast) return (uint8_t)(desc_tag + 30);
    return 0;
}

namespace {

bool blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One name=value item of a connection text, the value as written (quotes
// still in it).
struct a_conn_item {
    const uint8_t* name;
    size_t name_length;
    const uint8_t* value;
    size_t value_length;
    uint8_t quote;  // 0 when the value is not enclosed
};

// Reads the item at *at; false for an item the text's rules do not allow.
bool next_conn_item(const uint8_t* text, size_t length, size_t* at, a_conn_item* out) {
    size_t i = *at;
    while (i < length && blank(text[i])) ++i;
    const size_t name_start = i;
    while (i < length && text[i] != '=' && text[i] != ';') ++i;
    // A ";" or the end of the text before any "=" means the item has no value part, which is not
    // allowed.
    if (i == length || text[i] != '=') return false;
    size_t name_end = i;
    while (name_end > name_start && blank(text[name_end - 1])) --name_end;
    // A name of blanks alone, as in " =x", is refused.
    if (name_end == name_start) return false;
    ++i;
    while (i < length && blank(text[i])) ++i;
    out->name = text + name_start;
    out->name_length = name_end - name_start;
    out->quote = 0;
    if (i < length && (text[i] == '"' || text[i] == '\'')) {
        const uint8_t quote = text[i++];
        out->quote = quote;
        out->value = text + i;
        // Looks for the closing quote. A doubled quote is stepped over as part of the value, a
        // single one ends it, and a text that runs out first is malformed. Any ";" met on the way
        // belongs to the value.
        for (;; ++i) {
            if (i == length) return false;
            if (text[i] != quote) continue;
            if (i + 1 < length && text[i + 1] == quote) {
                ++i;
                continue;
            }
            break;
        }
        // This length still counts both characters of a doubled quote; engine_conn_value reduces
        // them when copying.
        out->value_length = (size_t)(text + i - out->value);
        ++i;
        while (i < length && blank(text[i])) ++i;
        // Only blanks may stand between the closing quote and the ";", so "a"b is refused.
        if (i < length && text[i] != ';') return false;
    } else {
        out->value = text + i;
        while (i < length && text[i] != ';') ++i;
        // Trailing blanks are dropped and inner ones kept. The bound at the value's start makes a
        // value of blanks alone come out empty.
        size_t end = i;
        while (end > (size_t)(out->value - text) && blank(text[end - 1])) --end;
        out->value_length = (size_t)(text + end - out->value);
    }
    if (i < length) ++i;  // the ";"
    *at = i;
    return true;
}

// The item's name is not NUL-terminated, so the lengths must match before the characters are
// compared. A null name matches nothing, which lets a caller pass no second name.
bool name_is(const a_conn_item& item, const char* name) {
    return name != nullptr && strlen(name) == item.name_length &&
           ut_strnicmp(reinterpret_cast<const char*>(item.name), name, item.name_length) == 0;
}

}  // namespace

e_conn_value engine_conn_value(const uint8_t* text, size_t length, const char* name,
                               const char* other_name, char* out, size_t size) {
    if (size != 0) out[0] = '\0';
    a_conn_item found{};
    bool any = false;
    size_t at = 0;
    // The scan goes on after a match, so "UID=a;UID=b" yields b. It also means that a badly formed
    // item anywhere in the text makes the lookup malformed, even if the wanted name was found
    // earlier.
    while (at < length) {
        // Empty items (";;", a trailing ";") are passed over.
        size_t probe = at;
        while (probe < length && blank(text[probe])) ++probe;
        if (probe == length) break;
        if (text[probe] == ';') {
            at = probe + 1;
            continue;
        }
        a_conn_item item;
        if (!next_conn_item(text, length, &at, &item)) return e_conn_value::malformed;
        if (name_is(item, name) || name_is(item, other_name)) {
            found = item;
            any = true;
        }
    }
    if (!any) return e_conn_value::absent;
    // The value without its quotes: every doubled quote becomes one. A NUL
    // would cut the value short where the client did not.
    size_t n = 0;
    for (size_t i = 0; i < found.value_length; ++i) {
        const uint8_t c = found.value[i];
        if (c == 0) return e_conn_value::malformed;
        // The item reader accepted inner quotes only in pairs, so skipping one always lands on its
        // partner: a""b is copied as a"b.
        if (found.quote != 0 && c == found.quote) ++i;  // a doubled quote
        // One byte is kept for the NUL, so a size of 4 holds at most 3 characters. Callers should
        // use the buffer as a value only when the result is found.
        if (n + 1 >= size) return e_conn_value::too_long;
        out[n++] = (char)c;
    }
    // Reached with size 0 only for an empty value, where the loop did not run and there is still
    // no room for the NUL.
    if (size == 0) return e_conn_value::too_long;
    out[n] = '\0';
    return e_conn_value::found;
}
