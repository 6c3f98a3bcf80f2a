// The wire peer's command sequences (see wire_peer.h): requests as a client
// writes them and replies as a server writes them, and both read back with
// each item checked against its layout.
#include "tests/support/wire_peer.h"

#include "tests/support/wire_peer_internal.h"

namespace wire {

using namespace internal;

// The value travels little-endian: 1 becomes 01 00 00 00.
Item u32_item(uint8_t tag, uint32_t value) {
    Bytes d(4);
    store_le(d, 0, value, 4);
    return item(tag, d);
}

std::vector<Item> connect_request(const std::string& text, uint32_t current) {
    return {text_item(kOpConnect, text), u32_item(kConnNumber, current)};
}

// No value and an empty value differ on the wire: the first is an 'e' item without data, the
// second a 'k' item with zero data bytes.
std::vector<Item> set_option_request(bool temporary, const std::string& name,
                                     const std::string& user,
                                     const std::optional<std::string>& value) {
    std::vector<Item> items{item(kOpSetOption, Bytes{(uint8_t)(temporary ? 1 : 0)}),
                            text_item(kText, name), text_item(kText, user)};
    items.push_back(value ? text_item(kVarValue, *value) : item(kNoValue));
    return items;
}

// The order of name, user and description is the one decode_request() insists on.
std::vector<Item> get_option_request(const std::string& name, const std::string& user,
                                     const Item& desc) {
    return {item(kOpGetOption), text_item(kText, name), text_item(kText, user), desc};
}

namespace {

// Data bytes of a description item by the class of its type; -1 for a tag
// that is no description.
int description_length(uint8_t tag) {
    if (tag == kNoDescription) return 0;
    if (tag == 'U' || tag == 'P') return 4;
    // These tags and the 4-byte ones above lie within 'K' to '`', so they must be tested before
    // the range below, which would give them 2 bytes.
    if (tag == 'N' || tag == 'O' || tag == 'X' || tag == 'Y' || tag == '_' || tag == 'T' ||
        tag == 'L' || tag == 'S')
        return 6;
    if (tag >= 'K' && tag <= '`') return 2;
    return -1;
}

}  // namespace

// Only the arguments of the tag's class are used, and the other bytes stay zero: 'P' with
// precision 10 and scale 2 gives 00 00 0A 02. A tag that is no description gives an item without
// data.
Item description(uint8_t tag, uint32_t length, uint8_t precision, uint8_t scale) {
    const int n = description_length(tag);
    Bytes d(n < 0 ? 0 : (size_t)n, 0);
    if (n == 4) {
        d[2] = precision;
        d[3] = scale;
    } else if (n == 6) {
        store_le(d, 0, length, 4);
    }
    return item(tag, d);
}

Item drop_statement(uint32_t handle) { return u32_item(kOpDropStatement, handle); }

Item position_notice(uint32_t cursor, uint16_t rows) {
    Bytes d(6);
    store_le(d, 0, cursor, 4);
    store_le(d, 4, rows, 2);
    return item(kOpPositionNotice, d);
}

// The cast keeps the two's complement bits of a negative offset: -60 travels as C4 FF FF FF.
Item time_change(int32_t minutes) { return u32_item(kOpTimeChange, (uint32_t)minutes); }

// An absent text is not equal to an empty one, and the parameters must match in order.
bool ErrorRecord::operator==(const ErrorRecord& o) const {
    return code == o.code && states[0] == o.states[0] && states[1] == o.states[1] &&
           states[2] == o.states[2] && text == o.text && parms == o.parms;
}

std::ostream& operator<<(std::ostream& os, const ErrorRecord& r) {
    os << "{" << r.code << " " << r.states[0] << "/" << r.states[1] << "/" << r.states[2];
    if (r.text) os << " text='" << *r.text << "'";
    for (const auto& p : r.parms) os << " parm='" << p << "'";
    return os << "}";
}

// The slot is cast to int because a uint8_t would print as a character.
std::ostream& operator<<(std::ostream& os, const Numbered& n) {
    return os << (n.wide ? "D" : "C") << "[" << (int)n.slot << "]=" << n.value;
}

// One state fills all three places; a record with differing states has to set them afterwards.
ErrorRecord error_record(int32_t code, const std::string& state, std::optional<std::string> text,
                         std::vector<std::string> parms) {
    ErrorRecord r;
    r.code = code;
    r.states[0] = r.states[1] = r.states[2] = state;
    r.text = std::move(text);
    r.parms = std::move(parms);
    return r;
}

// No records give a lone 'B' with no end item. Otherwise each record has its own end item and the
// list one more, so a single record without text or parameters becomes 'A', 0, 0.
std::vector<Item> header_items(const std::vector<ErrorRecord>& records) {
    if (records.empty()) return {item(kNoError)};
    std::vector<Item> items;
    for (const ErrorRecord& r : records) {
        // The 19 bytes are a 4-byte code and three states of 5 bytes at offsets 4, 9 and 14. A
        // shorter state keeps the spaces behind it, and a longer one is cut.
        Bytes a(19, ' ');
        store_le(a, 0, (uint32_t)r.code, 4);
        for (int s = 0; s < 3; ++s)
            for (size_t i = 0; i < 5 && i < r.states[s].size(); ++i) a[4 + 5 * s + i] = (uint8_t)r.states[s][i];
        items.push_back(item(kError, a));
        if (r.text) items.push_back(text_item(kMessageText, *r.text));
        for (const auto& p : r.parms) items.push_back(text_item(kText, p));
        items.push_back(item(kEndItem));
    }
    items.push_back(item(kEndItem));
    return items;
}

std::vector<Item> numbered_items(const std::vector<Numbered>& values) {
    std::vector<Item> items;
    for (const Numbered& n : values) {
        Bytes d(n.wide ? 9 : 5);
        store_le(d, 0, n.value, n.wide ? 8 : 4);
        // The slot is the last byte, behind the value: offset 4 in a 'C' item, offset 8 in a 'D'
        // item.
        d.back() = n.slot;
        items.push_back(item(n.wide ? kValue64 : kValue32, d));
    }
    items.push_back(item(kEndItem));
    return items;
}

std::vector<Item> inband_items(const InBand& m) {
    Bytes d(5);
    d[0] = m.kind;
    store_le(d, 1, m.value, 4);
    return {item(kCallback, d), m.data};
}

// The record list is always present: without records the result is '@' followed by 'B'.
std::vector<Item> final_items(const std::vector<ErrorRecord>& records) {
    return concat({{item(kFinal)}, header_items(records)});
}

std::vector<Item> concat(std::initializer_list<std::vector<Item>> parts) {
    std::vector<Item> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

namespace {

// Reads items in order with in-band messages taken out as they come.
class ReplyReader {
public:
    // The reader keeps a reference to `items` and plain pointers, so all of them must outlive it.
    // `why` may be null.
    ReplyReader(const std::vector<Item>& items, Reply* out, std::string* why)
        : items_(items), out_(out), why_(why) {}

    // The next item that is not part of an in-band message; false at the
    // end (with a reason) or for a broken message.
    bool next(Item* it, const char* wanted) {
        // A loop, since several messages may stand one behind the other before the item that is
        // wanted.
        while (at_ < items_.size() && items_[at_].tag == kCallback) {
            const Item& head = items_[at_];
            if (head.data.size() != 5 || head.is_long) return fail("tag-2 item of " + std::to_string(head.data.size()) + " bytes");
            if (at_ + 1 == items_.size()) return fail("tag-2 item without its data item");
            InBand m;
            m.kind = head.data[0];
            m.value = (uint32_t)load_le(head.data, 1, 4);
            // The data item is taken whatever its tag, so one tagged 64 or 2 here is neither the
            // end of the connection nor another message.
            m.data = items_[at_ + 1];
            out_->messages.push_back(m);
            at_ += 2;
        }
        if (at_ == items_.size()) return fail(std::string(wanted) + " missing");
        *it = items_[at_++];
        return true;
    }
    bool more() const { return at_ < items_.size(); }
    size_t at() const { return at_; }
    // Returning false lets a caller set the reason and leave in one statement.
    bool fail(const std::string& why) {
        if (why_ != nullptr) *why_ = why;
        return false;
    }

    // A record list after its first item ('A' or 'B' already in `first`).
    bool records(const Item& first, std::vector<ErrorRecord>* list) {
        // 'B' stands for the whole list, so no end item is read after it.
        if (first.tag == kNoError) return expect_short(first, 0, "'B'");
        Item it = first;
        // Each pass reads one record and then looks at the item behind its end: a second end item
        // closes the list, anything else must be the next 'A'. Two bare records therefore read as
        // 'A', 0, 'A', 0, 0.
        for (;;) {
            if (it.tag != kError) return fail("'A' expected, tag " + std::to_string(it.tag));
            if (!expect_short(it, 19, "'A'")) return false;
            ErrorRecord r;
            r.code = (int32_t)load_le(it.data, 0, 4);
            for (int s = 0; s < 3; ++s) r.states[s] = std::string(it.data.begin() + 4 + 5 * s, it.data.begin() + 9 + 5 * s);
            if (!next(&it, "record item")) return false;
            // At most one text is accepted, and only in front of the parameters; a text behind a
            // parameter fails the end-item check below.
            if (it.tag == kMessageText) {
                r.text = std::string(it.data.begin(), it.data.end());
                if (!next(&it, "record item")) return false;
            }
            while (it.tag == kText) {
                r.parms.emplace_back(it.data.begin(), it.data.end());
                if (!next(&it, "record item")) return false;
            }
            if (it.tag != kEndItem) return fail("record ends with tag " + std::to_string(it.tag));
            if (!expect_short(it, 0, "record end")) return false;
            list->push_back(std::move(r));
            if (!next(&it, "record list end")) return false;
            if (it.tag == kEndItem) return expect_short(it, 0, "record list end");
        }
    }

    // The long form is refused even when its data has the right size.
    bool expect_short(const Item& it, size_t n, const char* what) {
        if (it.is_long || it.data.size() != n)
            return fail(std::string(what) + " has " + std::to_string(it.data.size()) + " bytes, not " +
                        std::to_string(n));
        return true;
    }

private:
    const std::vector<Item>& items_;
    Reply* out_;
    std::string* why_;
    size_t at_ = 0;
};

}  // namespace

// The steps run in wire order: leading items, header, numbered values, rest. `out` is cleared
// first and filled as items are read, so after a failure it holds the part read so far. Without
// `with_values`, any numbered values and their end item land in `rest`.
bool decode_reply(const std::vector<Item>& items, size_t leading, bool with_values, Reply* out,
                  std::string* why) {
    *out = Reply{};
    ReplyReader r(items, out, why);
    Item it;
    // An '@' may cut the reply anywhere.
    auto final = [&]() {
        // `it` still holds the '@' here. What was read before it stays in `out`, so values cut off
        // by it are kept without their end item, and has_header stays false when it came before
        // the header. Inside a record list a tag 64 does not get here: records() refuses it.
        out->final = true;
        Item first;
        if (!r.expect_short(it, 0, "'@'") || !r.next(&first, "final record")) return false;
        if (!r.records(first, &out->final_records)) return false;
        // Items behind the final list are kept as they are; another '@' among them gets no special
        // treatment.
        while (r.more()) {
            Item rest;
            if (!r.next(&rest, "item")) return false;
            out->rest.push_back(rest);
        }
        return true;
    };
    for (size_t i = 0; i < leading; ++i) {
        if (!r.next(&it, "leading item")) return false;
        if (it.tag == kFinal) return final();
        out->leading.push_back(it);
    }
    if (!r.next(&it, "reply header")) return false;
    if (it.tag == kFinal) return final();
    if (it.tag != kError && it.tag != kNoError) return r.fail("reply header expected, tag " + std::to_string(it.tag));
    out->has_header = true;
    if (!r.records(it, &out->records)) return false;
    // The list needs its end item even when it has no values, so a 'B' header is then followed by
    // at least a 0.
    if (with_values) {
        for (;;) {
            if (!r.next(&it, "numbered value")) return false;
            if (it.tag == kFinal) return final();
            if (it.tag == kEndItem) {
                if (!r.expect_short(it, 0, "end of the numbered values")) return false;
                break;
            }
            if (it.tag != kValue32 && it.tag != kValue64)
                return r.fail("numbered value expected, tag " + std::to_string(it.tag));
            const bool wide = it.tag == kValue64;
            if (!r.expect_short(it, wide ? 9 : 5, wide ? "'D'" : "'C'")) return false;
            // The size check above makes these reads fit: 'D' has its value in bytes 0 to 7 and
            // its slot in byte 8, 'C' in bytes 0 to 3 and byte 4.
            out->values.push_back(Numbered{it.data.back(), load_le(it.data, 0, wide ? 8 : 4), wide});
        }
    }
    while (r.more()) {
        if (!r.next(&it, "item")) return false;
        if (it.tag == kFinal) return final();
        out->rest.push_back(it);
    }
    return true;
}

// Queued items are taken from the front until a tag that is not one of the four; that item is the
// operation, and all behind it are its further items.
bool decode_request(const std::vector<Item>& items, Request* out, std::string* why) {
    *out = Request{};
    auto fail = [&](const std::string& w) {
        if (why != nullptr) *why = w;
        return false;
    };
    size_t at = 0;
    for (; at < items.size(); ++at) {
        const Item& it = items[at];
        const size_t n = it.tag == kOpPositionNotice ? 6 : 4;
        if (it.tag != kOpDropStatement && it.tag != kOpPositionNotice && it.tag != kOpTimeChange &&
            it.tag != kOpCloseByName)
            break;
        // A close by name carries 1 to 250 bytes of name, so `n` does not apply to it; the others
        // have a fixed size.
        const bool fits = it.tag == kOpCloseByName ? !it.data.empty() && it.data.size() <= 250 : it.data.size() == n;
        if (!fits || it.is_long) return fail("queued item " + std::to_string(it.tag) + " has " + std::to_string(it.data.size()) + " bytes");
        out->queued.push_back(it);
    }
    // Queued items alone are no request, and neither is an empty list. Past this check `at` is a
    // valid index, which the next two lines rely on.
    if (at == items.size()) return fail("no operation item");
    out->op = items[at];
    out->further.assign(items.begin() + (ptrdiff_t)at + 1, items.end());
    const Item& op = out->op;
    const std::vector<Item>& f = out->further;
    // Compares the number and order of the tags only; the data of the items is left to the caller.
    auto tags = [&](std::initializer_list<uint8_t> want) {
        if (f.size() != want.size()) return fail("operation " + std::to_string(op.tag) + " has " + std::to_string(f.size()) + " further items");
        size_t i = 0;
        for (uint8_t t : want) {
            if (f[i].tag != t) return fail("item " + std::to_string(i) + " has tag " + std::to_string(f[i].tag));
            ++i;
        }
        return true;
    };
    switch (op.tag) {
    case kOpPing:
    case kOpDisconnect:
        return op.data.empty() ? tags({}) : fail("operation item with data");
    // The text in the operation item may have any length, but the connection number must be
    // exactly 4 bytes.
    case kOpConnect:
        if (!tags({kConnNumber})) return false;
        return f[0].data.size() == 4 ? true : fail("connection number of " + std::to_string(f[0].data.size()) + " bytes");
    case kOpSetOption:
        if (op.data.size() != 1 || op.data[0] > 1) return fail("set option needs one byte of 0 or 1");
        // The third item can have either of two tags, so the fixed list of tags() does not fit
        // here.
        if (f.size() != 3 || f[0].tag != kText || f[1].tag != kText) return fail("set option items");
        if (f[2].tag == kNoValue) return f[2].data.empty() ? true : fail("no-value item with data");
        return f[2].tag == kVarValue ? true : fail("option value of tag " + std::to_string(f[2].tag));
    case kOpGetOption: {
        if (!op.data.empty() || f.size() != 3 || f[0].tag != kText || f[1].tag != kText)
            return fail("get option items");
        const int n = description_length(f[2].tag);
        // The negative result must be ruled out before the cast to size_t, which would turn it
        // into a huge length.
        if (n < 0 || f[2].data.size() != (size_t)n) return fail("description of tag " + std::to_string(f[2].tag));
        return true;
    }
    case kOpDeleteFile:
    case kOpNeedsQuotes:
        // Only the absence of further items is checked; the data of the operation item is accepted
        // as it is.
        return tags({});
    default:
        // Any other tag is judged by the cursor layouts, with `out` already filled in since the
        // check reads it from there.
        return check_cursor_request(*out, why);
    }
}

}  // namespace wire
