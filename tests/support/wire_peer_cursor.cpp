// The wire peer's statement and cursor requests (see wire_peer.h): written
// as a client writes them, their layouts checked when read back, and the
// rows of values a server sends read with each item's form checked.
#include "tests/support/wire_peer.h"

#include "tests/support/wire_peer_internal.h"

namespace wire {

using namespace internal;

namespace {

// Gives the data size a description item of this tag must have, or -1 for a tag that is no
// description. The 4- and 6-byte tags are tested first because they lie inside the 'K' to '`'
// range, whose remaining tags take 2 bytes; with the range first, 'N' would give 2 instead of 6.
int description_bytes(uint8_t tag) {
    if (tag == kNoDescription) return 0;
    if (tag == 'U' || tag == 'P') return 4;
    if (tag == 'N' || tag == 'O' || tag == 'X' || tag == 'Y' || tag == '_' || tag == 'T' || tag == 'L' || tag == 'S')
        return 6;
    if (tag >= 'K' && tag <= '`') return 2;
    return -1;
}

}  // namespace

std::vector<Item> prepare_request(const std::string& sql) {
    return {text_item(kOpPrepare, sql), item(kPrepareTail, Bytes(2, 0))};
}

std::vector<Item> immediate_request(const std::string& sql) {
    return {text_item(kOpExecuteImmediate, sql), item(kEndItem), item(kEndItem)};
}

Item cursor_item(uint8_t op, uint32_t cursor) { return u32_item(op, cursor); }

// Closes each row with a one-byte zero row end and the whole list with a single end item, the form
// decode_rows reads. Two rows of two values give 2 * (2 + 1) + 1 = 7 items; no rows at all give
// just the end item.
std::vector<Item> value_rows(const std::vector<std::vector<Item>>& rows) {
    std::vector<Item> items;
    for (const auto& row : rows) {
        items.insert(items.end(), row.begin(), row.end());
        items.push_back(item(kRowEnd, Bytes{0}));
    }
    items.push_back(item(kEndItem));
    return items;
}

std::vector<Item> open_request(const OpenRequest& r) {
    // Little-endian: statement in bytes 0 to 3, open word in 4 and 5, options in 6 and 7.
    Bytes head(8);
    store_le(head, 0, r.statement, 4);
    store_le(head, 4, r.open_word, 2);
    store_le(head, 6, r.options, 2);
    std::vector<Item> items{item(kOpOpen, head), text_item(kText, r.name)};
    // Without values the list is a bare end item. Passing the empty list through value_rows would
    // add a row end, which stands for one row without values.
    const std::vector<Item> values = r.values.empty() ? std::vector<Item>{item(kEndItem)} : value_rows({r.values});
    items.insert(items.end(), values.begin(), values.end());
    if (r.describe) {
        Bytes h(6, 0);
        store_le(h, 0, kInRequest, 4);
        items.push_back(item(kOutputHeader, h));
        for (const auto& [column, desc] : r.columns) {
            Bytes c(2);
            store_le(c, 0, column, 2);
            items.push_back(item(kOutputColumn, c));
            items.push_back(desc);
        }
        items.push_back(item(kEndItem));
    }
    // Zero rows means no prefetch item. It has to come last, since check_cursor_request looks for
    // it only after the output descriptions are closed.
    if (r.prefetch_rows != 0) {
        Bytes p(16, 0);
        store_le(p, 0, kInRequest, 4);
        store_le(p, 4, 65536, 4);
        store_le(p, 8, 0xFFFF, 2);
        store_le(p, 10, r.prefetch_rows, 2);
        store_le(p, 12, r.purpose, 2);
        items.push_back(item(kOpPrefetch, p));
    }
    return items;
}

std::vector<Item> put_request(uint32_t cursor, const std::vector<Item>& descriptions,
                              const std::vector<std::vector<Item>>& rows) {
    // Two lists follow the cursor, each with its own end item, which is what separates
    // descriptions from values. One description and one row of one value make 6 items in all.
    std::vector<Item> items{cursor_item(kOpPut, cursor)};
    items.insert(items.end(), descriptions.begin(), descriptions.end());
    items.push_back(item(kEndItem));
    const std::vector<Item> values = value_rows(rows);
    items.insert(items.end(), values.begin(), values.end());
    return items;
}

std::vector<Item> update_request(uint32_t cursor, const std::vector<Item>& values) {
    return concat({{cursor_item(kOpUpdate, cursor)}, value_rows({values})});
}

// A missing table name still takes its place as a bare text item, because check_cursor_request
// wants exactly two texts after the cursor.
std::vector<Item> delete_request(uint32_t cursor, const std::optional<std::string>& table,
                                 const std::optional<std::string>& table2) {
    return {cursor_item(kOpDelete, cursor), table ? text_item(kText, *table) : item(kText),
            table2 ? text_item(kText, *table2) : item(kText)};
}

std::vector<Item> explain_request(uint32_t cursor, const Item& desc) { return {cursor_item(kOpExplain, cursor), desc}; }

// Output goes before input when both are wanted, the one order check_cursor_request accepts for a
// pair. With neither wanted the result is empty.
std::vector<Item> describe_cursor_request(uint32_t cursor, bool result, bool input, uint16_t word) {
    std::vector<Item> items;
    for (const auto& [wanted, op] : {std::pair{result, kOpDescribeCursorOutput}, std::pair{input, kOpDescribeCursorInput}}) {
        if (!wanted) continue;
        Bytes d(6);
        store_le(d, 0, cursor, 4);
        store_le(d, 4, word, 2);
        items.push_back(item(op, d));
    }
    return items;
}

std::vector<Item> check_request(const std::vector<uint32_t>& cursors) {
    std::vector<Item> items;
    for (uint32_t c : cursors) items.push_back(cursor_item(kOpCursorCheck, c));
    return items;
}

Item close_by_name(const std::string& name) { return text_item(kOpCloseByName, name); }

bool is_value_tag(uint8_t tag) { return tag == kNoValue || tag == kNull || (tag >= 104 && tag <= 127); }

// Reads from *at to the end item and leaves *at just behind it, so a caller can go on with what
// follows. Rows are appended to *rows, and those finished before a failure stay there. In each
// row, full runs parallel to values. why may be null.
bool decode_rows(const std::vector<Item>& items, size_t* at, std::vector<ValueRow>* rows, std::string* why) {
    auto fail = [&](const std::string& w) {
        if (why != nullptr) *why = w;
        return false;
    };
    ValueRow row;
    while (*at < items.size()) {
        const Item& it = items[(*at)++];
        if (it.tag == kEndItem) {
            if (!it.data.empty()) return fail("end of the rows with data");
            if (!row.values.empty()) return fail("rows end inside a row");
            return true;
        }
        if (it.tag == kRowEnd) {
            if (it.data.size() != 1) return fail("row end of " + std::to_string(it.data.size()) + " bytes");
            // A nonzero byte announces two more items: a 19-byte error item, and one behind it
            // that is skipped without a look. Both must be present before either is read. The code
            // is the record's first four bytes, little-endian and signed, so FE FF FF FF gives -2.
            if (it.data[0] != 0) {
                // The record and the one item behind it.
                if (*at + 2 > items.size() || items[*at].tag != kError || items[*at].data.size() != 19)
                    return fail("row end without its record");
                row.end_record = true;
                row.code = (int32_t)load_le(items[*at].data, 0, 4);
                *at += 2;
            }
            // A row end is enough to make a row, even with no values before it.
            rows->push_back(row);
            row = ValueRow{};
            continue;
        }
        uint32_t full = 0;
        const Item* value = &it;
        // This item precedes a value and gives its full length, which may exceed the bytes sent: a
        // full length of 1000 before a value of 100 bytes records 1000. A plain value's full
        // length is its own size.
        if (it.tag == kFullLength) {
            if (it.data.size() != 4 || *at == items.size()) return fail("full length without its value");
            full = (uint32_t)load_le(it.data, 0, 4);
            value = &items[(*at)++];
            if (full < value->data.size()) return fail("full length below the value's");
        } else {
            full = (uint32_t)it.data.size();
        }
        if (!is_value_tag(value->tag)) return fail("value expected, tag " + std::to_string(value->tag));
        row.values.push_back(*value);
        row.full.push_back(full);
    }
    return fail("rows not closed");
}

// Checks a request's layout by the tag of r.op, with the items behind it in r.further. The helpers
// share one position, so they must run in wire order, with done last. An operation not listed
// passes unchecked.
bool check_cursor_request(const Request& r, std::string* why) {
    auto fail = [&](const std::string& w) {
        if (why != nullptr) *why = w;
        return false;
    };
    const std::vector<Item>& f = r.further;
    size_t at = 0;
    // A value list up to its end item.
    auto values = [&]() {
        while (at < f.size()) {
            const Item& it = f[at++];
            if (it.tag == kEndItem) return true;
            if (it.tag == kRowEnd || it.tag == kFullLength || is_value_tag(it.tag)) continue;
            return fail("value expected, tag " + std::to_string(it.tag));
        }
        return fail("values not closed");
    };
    auto done = [&]() {
        return at == f.size() ? true : fail("item of tag " + std::to_string(f[at].tag) + " after the end");
    };
    auto handle_only = [&]() {
        return r.op.data.size() == 4 ? true : fail("cursor item of " + std::to_string(r.op.data.size()) + " bytes");
    };
    switch (r.op.tag) {
    case kOpOpen:
        if (r.op.data.size() != 8) return fail("open item of " + std::to_string(r.op.data.size()) + " bytes");
        if (f.empty() || f[0].tag != kText) return fail("open without its name");
        at = 1;
        if (!values()) return false;
        if (at < f.size() && f[at].tag == kOutputHeader) {
            if (f[at++].data.size() != 6) return fail("output header size");
            while (at < f.size() && f[at].tag == kOutputColumn) {
                // The step past the index comes first, so the test against the size then makes
                // sure a description follows it.
                if (f[at++].data.size() != 2 || at == f.size()) return fail("column index");
                const int n = description_bytes(f[at].tag);
                if (n < 0 || f[at++].data.size() != (size_t)n) return fail("column description");
            }
            if (at == f.size() || f[at++].tag != kEndItem) return fail("output descriptions not closed");
        }
        if (at < f.size() && f[at].tag == kOpPrefetch && f[at++].data.size() != 16) return fail("prefetch size");
        return done();
    case kOpClose:
    case kOpResume:
    case kOpCursorCheck:
        if (!handle_only()) return false;
        // Only a cursor check may be followed by more items, and only by further checks of four
        // bytes, as check_request builds them; close and resume must stand alone.
        for (; at < f.size(); ++at)
            if (r.op.tag != kOpCursorCheck || f[at].tag != kOpCursorCheck || f[at].data.size() != 4)
                return fail("item after the cursor");
        return true;
    case kOpPut:
        if (!handle_only()) return false;
        while (at < f.size() && f[at].tag != kEndItem) {
            const int n = description_bytes(f[at].tag);
            if (n < 0 || f[at++].data.size() != (size_t)n) return fail("output description");
        }
        if (at++ == f.size()) return fail("output descriptions not closed");
        return values() && done();
    case kOpUpdate: return handle_only() && values() && done();
    case kOpDelete:
        if (!handle_only()) return false;
        if (f.size() != 2 || f[0].tag != kText || f[1].tag != kText) return fail("delete without its two table texts");
        return true;
    case kOpExplain:
        if (!handle_only()) return false;
        // An unknown tag gives -1, which no data size equals, so it fails here too.
        if (f.size() != 1 || description_bytes(f[0].tag) != (int)f[0].data.size()) return fail("explain description");
        return true;
    case kOpDescribeCursorOutput:
    case kOpDescribeCursorInput:
        if (r.op.data.size() != 6) return fail("describe item size");
        if (f.empty()) return true;
        if (r.op.tag != kOpDescribeCursorOutput || f.size() != 1 || f[0].tag != kOpDescribeCursorInput ||
            f[0].data.size() != 6)
            return fail("describe items");
        return true;
    default: return true;
    }
}

}  // namespace wire
