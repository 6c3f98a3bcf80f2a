// The layouts of cursor requests (see engine_cursor_request.h). Every list
// is walked to its end item here, so the handlers' walkers meet only items
// of the kinds checked.
#include "outside/engine/engine_cursor_request.h"

#include "outside/engine/engine_cmdseq.h"

namespace {

// Sizes the operation items must have exactly. The prefetch's 16 bytes are two 32-bit and four
// 16-bit fields, the open's 8 a 32-bit statement and two 16-bit words, the describe's 6 a handle
// and one word; the reads below rely on these sums.
constexpr size_t kPrefetchItemSize = 16;
constexpr size_t kDescribeItemSize = 6;
constexpr size_t kOpenItemSize = 8;
constexpr size_t kHandleItemSize = 4;

// Covers the bookmark value (127) but neither the 102 prefix nor the row end (132), which values()
// handles before it asks.
bool is_value(uint8_t tag) { return tag == kItemNoValue || tag == kItemNull || (tag >= 104 && tag <= 127); }

// The operation's items, with the two kinds of list cursor requests carry.
class c_walk : public c_engine_items_after {
public:
    using c_engine_items_after::c_engine_items_after;

    // One description item ('I' or a type's) of exactly its data length.
    bool description(const char* what, a_engine_item* out) {
        // Reads the item before looking at it, so a list's end item would be consumed and refused
        // here; callers whose list may end at this point test for the end first.
        if (!next(out)) return fail("%s missing", what);
        const int n = engine_desc_data_length(out->tag);
        if (n < 0) return fail("%s expected, tag %u found", what, out->tag);
        if (out->is_long || out->length != (size_t)n) return fail("%s has %zu bytes", what, out->length);
        return true;
    }
    // A value list up to its end item: values (a 102 prefix before a
    // value), row ends.
    bool values(const char* what, size_t* count, size_t* rows) {
        *count = 0;
        *rows = 0;
        // Counts while it checks: the items 102, value, value, 132, 0 give a count of 2 and 1 row.
        // The number of values in each row is not compared with anything, so a handler that needs
        // full rows has to compare the two counts itself.
        a_engine_item item;
        for (;;) {
            if (!next(&item)) return fail("%s not closed", what);
            if (item.tag == kItemEnd) {
                if (item.length != 0) return fail("end of %s has %zu bytes", what, item.length);
                return true;
            }
            if (item.tag == kItemValueRowEnd) {
                // A row end may be empty or carry a single byte.
                if (item.is_long || item.length > 1) return fail("row end has %zu bytes", item.length);
                ++*rows;
                continue;
            }
            // The prefix and the value behind it count as one value, as engine_cursor_next_value
            // hands them out. A prefix followed by a row end, the list's end or a second prefix is
            // refused, which lets that walker take the next item without looking at its tag.
            if (item.tag == 102) {
                if (item.is_long || item.length != 4) return fail("full length has %zu bytes", item.length);
                if (!next(&item) || !is_value(item.tag)) return fail("value expected after a full length");
            } else if (!is_value(item.tag)) {
                return fail("value expected in %s, tag %u found", what, item.tag);
            }
            ++*count;
        }
    }
};

bool handle_of(const a_engine_item& op, c_walk& w, size_t size, uint32_t* out) {
    // The size is checked before the handle is read, so the four bytes are known to be there.
    if (op.is_long || op.length != size) return w.fail("operation item has %zu bytes", op.length);
    *out = engine_get_u32le(op.data);
    return true;
}

// An open's output descriptions: 69, then 70 with a description or 'I'
// per column, then 0.
bool columns(c_walk& w, a_engine_cursor_cmd* out) {
    a_engine_item item;
    if (!w.take(kItemOutputHeader, 6, 6, "output description header", &item)) return false;
    out->has_columns = true;
    out->columns_handle = engine_get_u32le(item.data);
    // Taken after the header, so that engine_cursor_next_column starts on the first column index.
    out->descs_at = w.at();
    for (;;) {
        if (!w.next(&item)) return w.fail("output descriptions not closed");
        // An end item that has data does not match here and is refused by the next test as a
        // missing column index.
        if (item.tag == kItemEnd && item.length == 0) return true;
        if (item.tag != kItemOutputColumn || item.is_long || item.length != 2)
            return w.fail("column index expected, tag %u found", item.tag);
        if (!w.description("column description", &item)) return false;
        ++out->desc_count;
    }
}

bool open(c_walk& w, const a_engine_item& op, a_engine_cursor_cmd* out) {
    // The order of the parts is fixed: name, input values, then optionally the 69 list, then
    // optionally the prefetch. The value list is required even when it is empty. A prefetch placed
    // before the descriptions leaves those unread, and done() refuses the message.
    if (op.is_long || op.length != kOpenItemSize) return w.fail("operation item has %zu bytes", op.length);
    a_engine_reader in(op.data, op.length);
    in.u32le(&out->statement);
    in.u16le(&out->open_word);
    in.u16le(&out->options);
    a_engine_item item;
    // An empty name passes. The upper bound matches c_cursor's name field, which has one byte more
    // for the terminator.
    if (!w.take(kTagString, 0, kCursorNameMax, "cursor name", &item)) return false;
    out->name = item.data;
    out->name_length = item.length;
    out->values_at = w.at();
    if (!w.values("input values", &out->value_count, &out->value_rows)) return false;
    // A list that is absent is no error; only one that is there and malformed stops the open.
    if (w.peek(&item) && item.tag == kItemOutputHeader && !columns(w, out)) return false;
    if (w.peek(&item) && item.tag == kOpPrefetch) {
        if (!w.take(kOpPrefetch, kPrefetchItemSize, kPrefetchItemSize, "prefetch", &item)) return false;
        a_engine_reader p(item.data, item.length);
        uint16_t zero = 0;
        p.u32le(&out->prefetch_handle);
        p.u32le(&out->prefetch_spare);
        p.u16le(&out->prefetch_key);
        p.u16le(&out->prefetch_rows);
        p.u16le(&out->prefetch_purpose);
        p.u16le(&zero);
        out->has_prefetch = true;
    }
    return w.done();
}

bool put(c_walk& w, a_engine_cursor_cmd* out) {
    out->descs_at = w.at();
    a_engine_item item;
    for (;;) {
        // Peeks because the end item must be told from a description before description() consumes
        // it. The list may be empty, and the rows start right behind its end item.
        if (!w.peek(&item)) return w.fail("output descriptions not closed");
        if (item.tag == kItemEnd) {
            (void)w.next(&item);
            if (item.length != 0) return w.fail("end of descriptions has %zu bytes", item.length);
            break;
        }
        if (!w.description("output description", &item)) return false;
        ++out->desc_count;
    }
    out->values_at = w.at();
    return w.values("rows", &out->value_count, &out->value_rows) && w.done();
}

// The text stays in the message and is neither copied nor terminated, so it is valid only as long
// as the message and always goes with its length.
bool text_item(c_walk& w, const char* what, const uint8_t** data, size_t* length) {
    a_engine_item item;
    if (!w.next(&item)) return w.fail("%s missing", what);
    if (item.tag != kTagString) return w.fail("%s expected, tag %u found", what, item.tag);
    if (item.length > kTableTextMax) return w.fail("%s has %zu bytes", what, item.length);
    *data = item.data;
    *length = item.length;
    return true;
}

bool describe(c_walk& w, const a_engine_item& op, a_engine_cursor_cmd* out) {
    if (op.is_long || op.length != kDescribeItemSize) return w.fail("operation item has %zu bytes", op.length);
    out->handle = engine_get_u32le(op.data);
    out->describe_word = (uint16_t)(op.data[4] | (op.data[5] << 8));
    out->want_result = op.tag == kOpDescribeCursorOutput;
    out->want_input = op.tag == kOpDescribeCursorInput;
    a_engine_item item;
    // The result's item comes first when both are asked for.
    if (op.tag == kOpDescribeCursorOutput && w.peek(&item) && item.tag == kOpDescribeCursorInput) {
        if (!w.take(kOpDescribeCursorInput, kDescribeItemSize, kDescribeItemSize, "describe input", &item))
            return false;
        // The command has room for one handle, so both items must name the same cursor. The
        // describe word kept is the first item's.
        if (engine_get_u32le(item.data) != out->handle) return w.fail("describe items of two cursors");
        out->want_input = true;
    }
    return w.done();
}

bool checks(c_walk& w, const a_engine_item& op, a_engine_cursor_cmd* out) {
    if (!handle_of(op, w, kHandleItemSize, &out->handle)) return false;
    // The operation item is itself the first check. For three cursors, handle holds the first,
    // checks ends as 3, and the other two items start at checks_at.
    out->checks = 1;
    out->checks_at = w.at();
    a_engine_item item;
    while (w.peek(&item)) {
        // Any other tag fails here, so the loop needs no done() after it.
        if (!w.take(kOpCursorCheck, kHandleItemSize, kHandleItemSize, "cursor check", &item)) return false;
        ++out->checks;
    }
    return true;
}

}  // namespace

// Lists the same tags as the switch in engine_cursor_decode; a new operation has to be added to
// both. Fetch, prefetch and close by name are not among them.
bool engine_cursor_answers(int tag) {
    switch (tag) {
    case kOpOpen:
    case kOpClose:
    case kOpPut:
    case kOpUpdate:
    case kOpDelete:
    case kOpResume:
    case kOpExplain:
    case kOpDescribeCursorInput:
    case kOpDescribeCursorOutput:
    case kOpCursorCheck: return true;
    default: return false;
    }
}

// The command is reset first, so fields an operation does not carry keep their defaults. After a
// false return it may be partly filled and only the reason counts.
bool engine_cursor_decode(const c_engine_message& message, size_t after, const a_engine_item& op,
                          a_engine_cursor_cmd* out, char* why, size_t why_size) {
    *out = a_engine_cursor_cmd{};
    c_walk w(message, after, why, why_size);
    a_engine_item item;
    switch (op.tag) {
    case kOpOpen: return open(w, op, out);
    case kOpClose:
    case kOpResume: return handle_of(op, w, kHandleItemSize, &out->handle) && w.done();
    case kOpPut: return handle_of(op, w, kHandleItemSize, &out->handle) && put(w, out);
    case kOpUpdate:
        if (!handle_of(op, w, kHandleItemSize, &out->handle)) return false;
        out->values_at = w.at();
        if (!w.values("new values", &out->value_count, &out->value_rows) || !w.done()) return false;
        // One row end or none is accepted, since an update carries the values of a single row.
        if (out->value_rows > 1) return w.fail("%zu rows of new values", out->value_rows);
        return true;
    case kOpDelete:
        return handle_of(op, w, kHandleItemSize, &out->handle) &&
               text_item(w, "table", &out->table, &out->table_length) &&
               text_item(w, "second table", &out->table2, &out->table2_length) && w.done();
    case kOpExplain:
        if (!handle_of(op, w, kHandleItemSize, &out->handle) || !w.description("plan variable", &item)) return false;
        out->explain_tag = item.tag;
        out->explain_length = engine_desc_length(item);
        return w.done();
    case kOpDescribeCursorInput:
    case kOpDescribeCursorOutput: return describe(w, op, out);
    case kOpCursorCheck: return checks(w, op, out);
    default: return w.fail("operation %u", op.tag);
    }
}

uint32_t engine_desc_length(const a_engine_item& desc) {
    // A decimal's "length" is its precision and scale (low byte first).
    if ((desc.tag == 'P' || desc.tag == 'U') && desc.length == 4) return desc.data[2] | (desc.data[3] << 8);
    // Of the other types, only those with six bytes of data carry a length, in the first four; the
    // rest give 0.
    return engine_desc_data_length(desc.tag) == 6 && desc.length == 6 ? engine_get_u32le(desc.data) : 0;
}

// Steps on a copy of the position and stores it only once both the index and its description are
// read, so a false return leaves the cursor where it was. The list's end item stops the walk
// because it is not a column index.
bool engine_cursor_next_column(const c_engine_message& message, size_t* cursor, a_engine_column_desc* out) {
    a_engine_item index, desc;
    size_t c = *cursor;
    if (!message.next(&c, &index) || index.tag != kItemOutputColumn || index.length != 2) return false;
    if (!message.next(&c, &desc)) return false;
    out->column = (uint16_t)(index.data[0] | (index.data[1] << 8));
    out->tag = desc.tag;
    out->length = engine_desc_length(desc);
    *cursor = c;
    return true;
}

// The tag, length and position are written only on success; an item that is no description ends
// the walk.
bool engine_cursor_next_desc(const c_engine_message& message, size_t* cursor, uint8_t* tag, uint32_t* length) {
    a_engine_item desc;
    size_t c = *cursor;
    if (!message.next(&c, &desc) || engine_desc_data_length(desc.tag) < 0) return false;
    *tag = desc.tag;
    *length = engine_desc_length(desc);
    *cursor = c;
    return true;
}

bool engine_cursor_next_value(const c_engine_message& message, size_t* cursor, a_engine_item* out) {
    size_t c = *cursor;
    // Row ends are returned like values, so the caller tells them apart by tag. At the end item
    // the result is false, but out has been overwritten and the position stays in front of that
    // item.
    if (!message.next(&c, out) || out->tag == kItemEnd) return false;
    if (out->tag == 102 && !message.next(&c, out)) return false;
    *cursor = c;
    return true;
}
