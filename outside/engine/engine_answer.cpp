// Replies to command-sequence requests and their settings (see
// engine_answer.h).
#include "outside/engine/engine_answer.h"

#include <cstring>

#include "outside/engine/engine_cursor.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_sql.h"
#include "utils/ut_str.h"

// Turns "<op>.<field>" settings into per-operation reply settings, and builds each reply as a list
// of tagged items. A reply starts with error records, which header() copies into the item list, so
// each fail() has to come before header(). Plain items and the numbered values follow in call
// order, and finish() then replays the list into a c_engine_reply, working in the delays, extra
// messages and cuts. The settings are held by pointer and read again at each step, so they have to
// outlive the answer and stay unchanged while it is built.
const a_engine_error_kind kErrMalformed = {-300, "40000", "Request not understood: %s"};
const a_engine_error_kind kErrLogin = {-103, "28000", "Invalid user ID or password"};
const a_engine_error_kind kErrServerName = {-100, "08001", "Database server '%s' not found"};
const a_engine_error_kind kErrNoDatabase = {-83, "08001", "Specified database '%s' not found"};
const a_engine_error_kind kErrDatabaseKey = {-840, "08001", "Incorrect or missing encryption key for '%s'"};
const a_engine_error_kind kErrRetry = {-77, "08004", "Connection not possible now, try again"};
const a_engine_error_kind kErrNoOption = {-200, "42000", "Invalid option '%s'"};
const a_engine_error_kind kErrConvert = {-157, "07006", "Cannot convert the value of '%s'"};
const a_engine_error_kind kErrFile = {-602, "58030", "Cannot access file '%s'"};
const a_engine_error_kind kErrPermission = {-121, "42501", "Permission denied: %s"};
const a_engine_error_kind kErrTerminated = {-308, "08003", "Connection was terminated by the server"};
const a_engine_error_kind kWarnNeedsQuotes = {200, "01000", "Identifier '%s' needs quotes"};
const a_engine_error_kind kWarnOptionNotSet = {100, "02000", "Option '%s' has no value"};

namespace {

// Indexed by operation id, so the order has to match e_engine_op exactly. An operation inserted in
// just one of the two shifts the names behind it, and a name left out leaves a null at the end
// that engine_op_setting() would pass to strlen.
const char* const kOpNames[kOpIdCount] = {
    "connect", "disconnect", "ping", "setoption", "getoption", "deletefile", "needsquotes",
    "execute", "commit", "rollback", "open", "close", "prefetch", "put", "update", "delete",
    "resume", "explain", "describecursor", "cursorcheck", "charset", "malformed", "end", "backup", "prepare"};

// The kind's text with its "%s" replaced by the parameter (cut to the buffer).
void format_text(const char* format, const uint8_t* parm, size_t length, c_engine_buf* out,
                 bool* ok) {
    // Only the first "%s" counts. What follows it is copied literally, and the parameter is
    // appended by length, so it needs no terminator.
    const char* at = strstr(format, "%s");
    // A text without "%s", such as that of kErrLogin, goes out unchanged and the parameter is left
    // out of it.
    if (at == nullptr) {
        *ok = out->append_text(format);
        return;
    }
    *ok = out->append(format, (size_t)(at - format)) && out->append(parm, length) &&
          out->append_text(at + 2);
}

// A copy of `records` with `text` as the message text of its last record:
// put right behind that record's 'A' item, in place of any it had.
bool set_last_text(c_engine_message* records, const char* text) {
    // The first pass finds the position of the last 'A' item, with SIZE_MAX standing for none. A
    // text needs a record to belong to, so a list without one is refused.
    size_t cursor = 0, last = SIZE_MAX, index = 0;
    a_engine_item item;
    while (records->next(&cursor, &item)) {
        if (item.tag == kReplyError) last = index;
        ++index;
    }
    if (last == SIZE_MAX) return false;
    // The new list is built aside, since the items being read lie in `records`. A failure in this
    // pass leaves `records` as it was. Items 'A', old text, parameter become 'A', new text,
    // parameter.
    c_engine_message copy;
    cursor = 0;
    index = 0;
    while (records->next(&cursor, &item)) {
        // Only texts behind the last record are dropped. Earlier records keep theirs, and so do
        // the parameters of all records.
        const bool old_text = index > last && item.tag == kItemMessageText;
        if (!old_text && !copy.add(item)) return false;
        if (index == last) {
            a_engine_item t;
            t.tag = kItemMessageText;
            t.data = reinterpret_cast<const uint8_t*>(text);
            t.length = strlen(text);
            if (!copy.add(t)) return false;
        }
        ++index;
    }
    records->clear();
    cursor = 0;
    while (copy.next(&cursor, &item))
        if (!records->add(item)) return false;
    return true;
}

// "<a>,<b>,..." into at most n words (the last takes the rest of the text).
size_t split(const char* value, char words[][256], size_t n) {
    // With n = 4, "a,b,c,d,e" gives "a", "b", "c" and "d,e", because no comma is looked for once
    // the last word is reached. An empty value still gives one empty word. A return of 0 therefore
    // means that a word did not fit its 256 bytes.
    size_t count = 0;
    const char* p = value;
    while (count < n) {
        const char* comma = count + 1 < n ? strchr(p, ',') : nullptr;
        const size_t len = comma != nullptr ? (size_t)(comma - p) : strlen(p);
        if (len >= 256) return 0;
        memcpy(words[count], p, len);
        words[count][len] = '\0';
        ++count;
        if (comma == nullptr) break;
        p = comma + 1;
    }
    return count;
}

// Parses "<slot>:<number>" into one item: the number in little-endian order, then the slot byte.
// For example "17:5" with `wide` false gives the bytes 5, 0, 0, 0, 17. values() relies on the slot
// being the byte right after the number.
bool add_value(c_engine_message* values, const char* value, bool wide) {
    const char* colon = strchr(value, ':');
    if (colon == nullptr) return false;
    char slot_text[16];
    const size_t n = (size_t)(colon - value);
    if (n >= sizeof slot_text) return false;
    memcpy(slot_text, value, n);
    slot_text[n] = '\0';
    int64_t slot = 0, v = 0;
    if (!engine_parse_int(slot_text, 0, 255, &slot)) return false;
    if (wide) {
        // The 32-bit form below takes both signed and unsigned notation, so -1 and 4294967295 give
        // the same four bytes.
        if (!engine_parse_int(colon + 1, INT64_MIN + 1, INT64_MAX, &v)) return false;
    } else if (!engine_parse_int(colon + 1, INT32_MIN, UINT32_MAX, &v)) {
        return false;
    }
    uint8_t data[9];
    const int width = wide ? 8 : 4;
    // Shifting the value as unsigned keeps the two's complement bits of a negative number, and the
    // narrow form simply keeps the low four bytes.
    for (int i = 0; i < width; ++i) data[i] = (uint8_t)((uint64_t)v >> (8 * i));
    data[width] = (uint8_t)slot;
    a_engine_item item;
    item.tag = wide ? kReplyValue64 : kReplyValue32;
    item.data = data;
    item.length = (size_t)width + 1;
    return values->add(item);
}

}  // namespace

// The range check also covers the -1 that engine_op_id() returns for a tag it does not know.
const char* engine_op_name(int op_id) {
    return op_id >= 0 && op_id < kOpIdCount ? kOpNames[op_id] : "?";
}

// Tags that share one group of settings map to the same id. The ids for malformed, end, backup and
// prepare are not returned here, since no request tag in this switch leads to them.
int engine_op_id(int tag) {
    switch (tag) {
    case kOpConnect: return kOpIdConnect;
    case kOpDisconnect: return kOpIdDisconnect;
    case kOpPing: return kOpIdPing;
    case kOpSetOption: return kOpIdSetOption;
    case kOpGetOption: return kOpIdGetOption;
    case kOpDeleteFile: return kOpIdDeleteFile;
    case kOpNeedsQuotes: return kOpIdNeedsQuotes;
    case kOpExecute:
    case kOpExecuteImmediate: return kOpIdExecute;
    case kOpCommit:
    case kOpCommit2: return kOpIdCommit;
    case kOpRollback: return kOpIdRollback;
    case kOpOpen: return kOpIdOpen;
    case kOpClose: return kOpIdClose;
    case kOpPrefetch: return kOpIdPrefetch;
    case kOpPut: return kOpIdPut;
    case kOpUpdate: return kOpIdUpdate;
    case kOpDelete: return kOpIdDelete;
    case kOpResume: return kOpIdResume;
    case kOpExplain: return kOpIdExplain;
    case kOpDescribeCursorInput:
    case kOpDescribeCursorOutput: return kOpIdDescribeCursor;
    case kOpCursorCheck: return kOpIdCursorCheck;
    case kOpChangeCharset: return kOpIdChangeCharset;
    default: return -1;
    }
}

bool engine_add_record(c_engine_message* records, int32_t code, const char* const states[3],
                       const uint8_t* text, size_t text_length) {
    uint8_t data[kErrorRecordSize];
    engine_put_u32le(data, (uint32_t)code);
    // The three states lie at offsets 4, 9 and 14. A null or short state is padded with blanks, so
    // "01" becomes "01" and three blanks, and a longer one is cut to five characters.
    for (int s = 0; s < 3; ++s) {
        const char* state = states[s] != nullptr ? states[s] : "";
        const size_t n = strnlen(state, 5);
        memcpy(data + 4 + 5 * s, state, n);
        memset(data + 4 + 5 * s + n, ' ', 5 - n);
    }
    a_engine_item a;
    a.tag = kReplyError;
    a.data = data;
    a.length = sizeof data;
    if (!records->add(a)) return false;
    // Null means no text item at all, whereas a text of length 0 still gets its item.
    if (text == nullptr) return true;
    a_engine_item t;
    t.tag = kItemMessageText;
    t.data = text;
    t.length = text_length;
    return records->add(t);
}

// The item goes at the end of the list, so it belongs to the record added last. Add all parameters
// of one record before the next record.
bool engine_add_parm(c_engine_message* records, const uint8_t* parm, size_t length) {
    a_engine_item p;
    p.tag = kTagString;
    p.data = parm;
    p.length = length;
    return records->add(p);
}

bool engine_put_header(const c_engine_message& records, c_engine_message* out) {
    a_engine_item end;
    end.tag = kItemEnd;
    size_t cursor = 0;
    a_engine_item item;
    bool any = false;
    // An end item closes a record when the next 'A' shows up, and the last record is closed after
    // the loop. Two records with texts thus become 'A', text, end, 'A', text, end, end, where the
    // final end closes the list.
    while (records.next(&cursor, &item)) {
        if (item.tag == kReplyError && any && !out->add(end)) return false;
        any = true;
        if (!out->add(item)) return false;
    }
    // Without records the header is the single 'B' item, with no end item behind it.
    if (!any) {
        a_engine_item b;
        b.tag = kReplyNoError;
        return out->add(b);
    }
    return out->add(end) && out->add(end);
}

// The code is the first four bytes of an 'A' item, read back as signed. Warnings such as 200 or
// 100 are positive and do not count as failure.
bool engine_records_failed(const c_engine_message& records) {
    size_t cursor = 0;
    a_engine_item item;
    while (records.next(&cursor, &item))
        if (item.tag == kReplyError && item.length >= 4 && (int32_t)engine_get_u32le(item.data) < 0) return true;
    return false;
}

bool engine_op_setting(a_engine_op_settings ops[kOpIdCount], const char* key, const char* value,
                       char* error, size_t error_size) {
    // The part before the dot must match an operation name in full, ignoring case. A key without a
    // dot skips the loop and ends in the same error, so `dot` is not null after the check below.
    const char* dot = strchr(key, '.');
    int op = -1;
    for (int i = 0; dot != nullptr && i < kOpIdCount; ++i)
        if (strlen(kOpNames[i]) == (size_t)(dot - key) &&
            ut_strnicmp(key, kOpNames[i], (size_t)(dot - key)) == 0)
            op = i;
    if (op < 0) {
        ut_snprintf(error, error_size, "unknown operation in %s", key);
        return false;
    }
    a_engine_op_settings& s = ops[op];
    const char* field = dot + 1;
    // Returns false after writing the message, so a field can end in "parse || bad()".
    auto bad = [&]() {
        ut_snprintf(error, error_size, "bad value for %s: %s", key, value);
        return false;
    };
    int64_t n = 0;
    if (ut_stricmp(field, "error") == 0 || ut_stricmp(field, "retry") == 0) {
        char words[4][256];
        const char* states[3] = {nullptr, nullptr, nullptr};
        int64_t code = 0;
        // This flag, not the presence of records, makes the settings win over the handler. That is
        // how "none" below works: it adds no record, and with an empty list the header becomes 'B'
        // even if the handler reported an error.
        s.header_given = true;
        if (ut_stricmp(field, "retry") == 0) {
            // The first n requests are told to try again.
            if (!engine_parse_int(value, 0, INT32_MAX, &s.count)) return bad();
            // A value of 2 gives this record to requests 0 and 1 when `from` is still 0; the
            // request after them gets the handler's own header.
            states[0] = states[1] = states[2] = kErrRetry.state;
            return engine_add_record(&s.records, kErrRetry.code, states,
                                     reinterpret_cast<const uint8_t*>(kErrRetry.text),
                                     strlen(kErrRetry.text)) ||
                   bad();
        }
        if (ut_stricmp(value, "none") == 0) return true;
        // One code and up to three states. "-103,28000" gives code -103 and the state 28000 three
        // times. Repeating the key appends a further record instead of replacing the first.
        const size_t count = split(value, words, 4);
        if (count == 0 || !engine_parse_int(words[0], INT32_MIN, INT32_MAX, &code)) return bad();
        for (size_t i = 1; i < count; ++i) {
            if (strlen(words[i]) != 5) return bad();
            states[i - 1] = words[i];
        }
        // States not given repeat the first; a code alone gets a general one.
        const char* first = states[0] != nullptr ? states[0] : code < 0 ? "HY000" : "01000";
        for (const char*& st : states)
            if (st == nullptr) st = first;
        return engine_add_record(&s.records, (int32_t)code, states, nullptr, 0) || bad();
    }
    // The text and the parameters attach to the last record so far, so the key that adds the
    // record has to be handled before them.
    if (ut_stricmp(field, "text") == 0) return set_last_text(&s.records, value) || bad();
    if (ut_stricmp(field, "parm") == 0) {
        if (s.records.count() == 0) return bad();
        return engine_add_parm(&s.records, reinterpret_cast<const uint8_t*>(value), strlen(value)) ||
               bad();
    }
    if (ut_stricmp(field, "count") == 0) return engine_parse_int(value, 0, INT32_MAX, &s.count) || bad();
    // The n-th request (from 1) is the first that gets the records.
    if (ut_stricmp(field, "from") == 0) {
        if (!engine_parse_int(value, 1, INT32_MAX, &s.from)) return bad();
        // Kept as the number of requests to let pass: a value of 3 is stored as 2, and the request
        // with index 2 is the first to get the records.
        --s.from;
        return true;
    }
    if (ut_stricmp(field, "value") == 0) return add_value(&s.values, value, false) || bad();
    if (ut_stricmp(field, "value64") == 0) return add_value(&s.values, value, true) || bad();
    if (ut_stricmp(field, "flags") == 0) {
        char v[32];
        // The reply flags are slot 17, so a value of 2 is handled exactly like "17:2" under the
        // "value" key.
        ut_snprintf(v, sizeof v, "17:%s", value);
        return add_value(&s.values, v, false) || bad();
    }
    if (ut_stricmp(field, "message") == 0) {
        // "<kind>,<value>,<text>": the text goes as it is, commas included,
        // and may be long.
        const char* first = strchr(value, ',');
        // Only the first two commas separate. "1,-5,a, b" gives kind 1, value -5 and the text "a,
        // b". A value with fewer than two commas is refused.
        const char* second = first != nullptr ? strchr(first + 1, ',') : nullptr;
        char words[2][32];
        int64_t kind = 0, v = 0;
        if (second == nullptr || (size_t)(first - value) >= sizeof words[0] ||
            (size_t)(second - first - 1) >= sizeof words[1])
            return bad();
        ut_str_copy_n(words[0], sizeof words[0], value, (size_t)(first - value), nullptr, nullptr);
        ut_str_copy_n(words[1], sizeof words[1], first + 1, (size_t)(second - first - 1), nullptr, nullptr);
        if (!engine_parse_int(words[0], 0, 255, &kind) ||
            !engine_parse_int(words[1], INT32_MIN, UINT32_MAX, &v))
            return bad();
        const char* text = second + 1;
        // The head is the kind byte followed by the value in little-endian order. It has to be
        // directly followed by its text item, because the two form one message.
        uint8_t head[5] = {(uint8_t)kind};
        engine_put_u32le(head + 1, (uint32_t)v);
        a_engine_item m;
        m.tag = kTagCallback;
        m.data = head;
        m.length = sizeof head;
        a_engine_item d;
        d.tag = kTagString;
        d.data = reinterpret_cast<const uint8_t*>(text);
        d.length = strlen(text);
        return (s.messages.add(m) && s.messages.add(d)) || bad();
    }
    // Counts reply items: 0 puts the messages before the first item, and a number at or past the
    // item count puts them after the last.
    if (ut_stricmp(field, "message-at") == 0) {
        if (!engine_parse_int(value, 0, UINT32_MAX, &n)) return bad();
        s.message_at = (uint32_t)n;
        return true;
    }
    if (ut_stricmp(field, "delay") == 0) {
        // At most 3600000 milliseconds, which is one hour.
        if (!engine_parse_int(value, 0, 3600000, &n)) return bad();
        s.delay_ms = (uint32_t)n;
        return true;
    }
    if (ut_stricmp(field, "number") == 0) return engine_parse_int(value, 1, UINT32_MAX, &s.number) || bad();
    if (ut_stricmp(field, "kind") == 0) return engine_parse_int(value, 0, 255, &s.kind) || bad();
    if (ut_stricmp(field, "final") == 0) {
        if (!engine_parse_int(value, 0, 1, &n)) return bad();
        // The setting is stored inverted so that the default, false, means the descriptions are
        // marked final.
        s.not_final = n == 0;
        return true;
    }
    if (ut_stricmp(field, "fail-row") == 0) {
        // "<row>:<code>[,<state>]"
        const char* colon = strchr(value, ':');
        char words[2][256];
        if (colon == nullptr || (size_t)(colon - value) >= sizeof words[0]) return bad();
        // For "3:-193,23000" the row is 3, the code -193 and the state 23000. The row has to be
        // parsed before split() reuses `words`. The code must be negative, and a missing state
        // becomes HY000.
        ut_str_copy_n(words[0], sizeof words[0], value, (size_t)(colon - value), nullptr, nullptr);
        if (!engine_parse_int(words[0], 1, INT32_MAX, &s.fail_row)) return bad();
        const size_t count = split(colon + 1, words, 2);
        if (count == 0 || !engine_parse_int(words[0], INT32_MIN, -1, &s.fail_code)) return bad();
        if (count == 2 && strlen(words[1]) != 5) return bad();
        ut_str_copy(s.fail_state, sizeof s.fail_state, count == 2 ? words[1] : "HY000", nullptr, nullptr);
        return true;
    }
    // A value of 0 ends the reply before its first item; "close" counts the same way. Both stay at
    // -1, meaning no cut, unless they are given.
    if (ut_stricmp(field, "end") == 0) return engine_parse_int(value, 0, INT32_MAX, &s.end_after) || bad();
    if (ut_stricmp(field, "close") == 0)
        return engine_parse_int(value, 0, INT32_MAX, &s.close_after) || bad();
    ut_snprintf(error, error_size, "unknown reply setting %s", key);
    return false;
}

c_engine_answer::c_engine_answer(const a_engine_op_settings* settings,
                                 const a_engine_op_settings* end, uint64_t index)
    : settings_(settings), end_(end), index_(index) {
    // Marks the reply flags as present from the start, so values() writes slot 17 as 0 when
    // neither the handler nor the settings give it a value.
    slot_set_[17] = true;
}

bool engine_op_overridden(const a_engine_op_settings& settings, uint64_t index) {
    // Testing against `from` first keeps the unsigned subtraction below from wrapping. With `from`
    // 2 and `count` 3, the indexes 2, 3 and 4 are overridden.
    if (!settings.header_given || index < (uint64_t)settings.from) return false;
    return settings.count < 0 || index - (uint64_t)settings.from < (uint64_t)settings.count;
}

bool c_engine_answer::overridden() const { return settings_ != nullptr && engine_op_overridden(*settings_, index_); }

// header() and failed() both read the records through here, so what a handler learns from failed()
// agrees with the header that is sent.
const c_engine_message& c_engine_answer::header_records() const {
    return overridden() ? settings_->records : records_;
}

bool c_engine_answer::add(const a_engine_error_kind& kind, const uint8_t* parm, size_t length,
                          bool has_parm) {
    // A dropped record still counts as success, so handlers need not know about overrides. To
    // learn how the reply really turned out they ask failed().
    if (overridden()) return true;
    c_engine_buf text;
    bool ok = false;
    format_text(kind.text, parm, length, &text, &ok);
    const char* states[3] = {kind.state, kind.state, kind.state};
    // The parameter goes out twice: worked into the message text, and as an item of its own.
    return ok && engine_add_record(&records_, kind.code, states, text.data(), text.size()) &&
           (!has_parm || engine_add_parm(&records_, parm, length));
}

bool c_engine_answer::fail(const a_engine_error_kind& kind, const uint8_t* parm, size_t length) {
    return add(kind, parm, length, true);
}

bool c_engine_answer::fail(const a_engine_error_kind& kind, const char* parm) {
    return add(kind, reinterpret_cast<const uint8_t*>(parm), parm != nullptr ? strlen(parm) : 0,
               parm != nullptr);
}

// With an override this can differ from what the handler reported: an error replaced by "none" is
// no failure, and a successful request can become one.
bool c_engine_answer::failed() const { return engine_records_failed(header_records()); }

bool c_engine_answer::item(uint8_t tag, const void* data, size_t length) {
    a_engine_item i;
    i.tag = tag;
    i.data = static_cast<const uint8_t*>(data);
    i.length = length;
    return items_.add(i);
}

bool c_engine_answer::u32(uint8_t tag, uint32_t value) {
    uint8_t b[4];
    engine_put_u32le(b, value);
    return item(tag, b, 4);
}

// Copies the records as they stand now. A record added by fail() after this call changes failed()
// but does not reach the client.
bool c_engine_answer::header() { return engine_put_header(header_records(), &items_); }

// Any slot number fits the 256 entries, and a second call for the same slot replaces the first.
void c_engine_answer::value(uint8_t slot, uint32_t v) {
    slots_[slot] = v;
    slot_set_[slot] = true;
}

bool c_engine_answer::values() {
    // The settings are laid over local copies, which leaves the handler's own values untouched.
    uint32_t slots[256];
    bool set[256];
    memcpy(slots, slots_, sizeof slots);
    memcpy(set, slot_set_, sizeof set);
    size_t cursor = 0;
    a_engine_item v;
    if (settings_ != nullptr) {
        while (settings_->values.next(&cursor, &v)) {
            if (v.tag != kReplyValue32) continue;
            // A setting replaces the handler's number and is not combined with it: flags of 1 from
            // the handler and "17:8" from the settings send 8. If the settings name a slot twice,
            // the later one wins.
            slots[v.data[4]] = engine_get_u32le(v.data);
            set[v.data[4]] = true;
        }
    }
    // The 32-bit values go out in ascending slot order, whatever order they were set in.
    for (int slot = 0; slot < 256; ++slot) {
        if (!set[slot]) continue;
        uint8_t data[5];
        engine_put_u32le(data, slots[slot]);
        data[4] = (uint8_t)slot;
        if (!item(kReplyValue32, data, sizeof data)) return false;
    }
    // The 64-bit values follow in the order they were given, so the list is walked a second time
    // from its start. They do not displace a 32-bit value of the same slot; both are sent.
    cursor = 0;
    if (settings_ != nullptr) {
        while (settings_->values.next(&cursor, &v))
            if (v.tag == kReplyValue64 && !items_.add(v)) return false;
    }
    return item(kItemEnd, nullptr, 0);
}

bool c_engine_answer::finish(bool close, c_engine_reply* out) const {
    // Without settings the defaults apply: no delay, no messages and no cut, so the items go out
    // whole.
    const a_engine_op_settings none;
    const a_engine_op_settings& s = settings_ != nullptr ? *settings_ : none;
    const uint64_t total = items_.count();
    auto messages = [&]() {
        size_t c = 0;
        a_engine_item m;
        while (s.messages.next(&c, &m))
            if (!out->item(m.tag, m.data, m.length)) return false;
        return true;
    };
    // The '@' item, the record that says why, and the end of the connection.
    auto end_connection = [&]() {
        c_engine_message header;
        c_engine_message fallback;
        const c_engine_message* records = &fallback;
        // The "end" settings can replace the built-in record. If they hold no records, a 'B'
        // follows the '@' item.
        if (end_ != nullptr && end_->header_given) {
            records = &end_->records;
        } else {
            const char* states[3] = {kErrTerminated.state, kErrTerminated.state, kErrTerminated.state};
            if (!engine_add_record(&fallback, kErrTerminated.code, states,
                                   reinterpret_cast<const uint8_t*>(kErrTerminated.text),
                                   strlen(kErrTerminated.text)))
                return false;
        }
        if (!out->tag(kTagEndConnection) || !engine_put_header(*records, &header)) return false;
        size_t c = 0;
        a_engine_item h;
        while (header.next(&c, &h))
            if (!out->item(h.tag, h.data, h.length)) return false;
        return out->send() && out->close();
    };
    // Held like the records: only the requests `from` and `count` select.
    const bool selected = index_ >= (uint64_t)s.from && (s.count < 0 || index_ - (uint64_t)s.from < (uint64_t)s.count);
    if (s.delay_ms != 0 && selected && !out->delay(s.delay_ms)) return false;
    // The extra settings come after the operation's own delay and before any reply item. Only
    // their delay and messages are used here.
    if (extra_ != nullptr) {
        if (extra_->delay_ms != 0 && !out->delay(extra_->delay_ms)) return false;
        size_t c = 0;
        a_engine_item m;
        while (extra_->messages.next(&c, &m))
            if (!out->item(m.tag, m.data, m.length)) return false;
    }
    // Nothing to put between the items and no cut inside them: they go as
    // one run, copied once.
    const bool cut_inside = (s.end_after >= 0 && (uint64_t)s.end_after <= total) ||
                            (s.close_after >= 0 && (uint64_t)s.close_after <= total);
    // Only a position strictly between the first and the last item needs the loop. Messages at 0,
    // or at or past the end, are put around the single run of items instead.
    const bool messages_inside = s.messages.count() != 0 && s.message_at != 0 && s.message_at < total;
    if (!cut_inside && !messages_inside) {
        if (s.messages.count() != 0 && s.message_at == 0 && !messages()) return false;
        if (!out->items(items_)) return false;
        if (s.messages.count() != 0 && s.message_at != 0 && !messages()) return false;
        if (!out->send()) return false;
        if (s.end_after >= 0) return end_connection();
        if (s.close_after >= 0 || close) return out->close();
        return true;
    }
    size_t cursor = 0;
    a_engine_item item;
    // Visits each gap between items, including the one behind the last, hence the exit in the
    // middle. The order of the tests matters: at the same position '@' wins over a plain close,
    // and either one wins over the messages.
    for (uint64_t n = 0;; ++n) {
        if (s.end_after >= 0 && (uint64_t)s.end_after == n) return end_connection();
        // The connection closes here without send(), so the message is left without its end.
        if (s.close_after >= 0 && (uint64_t)s.close_after == n) return out->close();
        if (n == s.message_at || (n == total && s.message_at > total)) {
            if (!messages()) return false;
        }
        if (n == total) break;
        // Passes `is_long` on, so that an item keeps its form when it is put singly.
        if (!items_.next(&cursor, &item) || !out->item(item.tag, item.data, item.length, item.is_long))
            return false;
    }
    if (!out->send()) return false;
    // A cut past the reply's end comes after it, as a message of its own.
    if (s.end_after >= 0 && (uint64_t)s.end_after > total) return end_connection();
    // A close the handler asked for comes last, after the complete reply has been sent.
    if ((s.close_after >= 0 && (uint64_t)s.close_after > total) || close) return out->close();
    return true;
}
