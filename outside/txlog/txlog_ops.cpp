// Encoding of transaction-log ops (txlog_ops.h).
#include "outside/txlog/txlog_ops.h"

#include <cstring>
#include <ctime>
#include <initializer_list>

#include "utils/ut_minutes.h"

namespace txlog {

namespace {

// Encodes transaction-log ops as bytes appended to one output. A whole op writes its header()
// first, then its payload through helpers that all end in raw(), which records a failure in ok_ so
// that no step has to check the one before. header() leaves out a table or connection equal to the
// last op's, so ops must be encoded in the order they are logged. format_ sets the width of ids
// and counts, and its version decides which fields exist.
const char* const kNames[kOpCodes] = {
    "Define_Table", "Insert", "Update", "Delete", "Text", "Undo", "Commit", "Rollback", "Connect", "Release",
    "Startup", "Shutdown", "Checkpoint", "Text", "Update_All_Cols", "Trigger_Begin", "Trigger_End",
    "Adjust_Undo", "Filter_User", "Call_Begin", "Call_End", "Begin_Transaction", "Marker", "Replicate_Table",
    "Define_Proc", "Subscrition", "Pass_Sub", "Conflict", "Unfiltered_Update", "Resolve_Begin", "Resolve_End",
    "Remote", "Move", "Commit_With_Zenda", "Ext_DDL_Begin", "Ext_DDL_End", "Ext_Text_DDL", "Define_Class",
    "Install_Class", "NOP", "Replay", "Audit", "Synchronization", "MTS_Prepare", "MTS_Forget", "Generic_OP",
    "MTS_Begin_Transaction", "User", "Startup_After_Rn", "Cont_Trans",
};

}  // namespace

// The code is the table index as it stands, so the 0x40 and 0x80 bits that header() adds must be
// taken off first.
const char* op_name(uint8_t code) { return code < kOpCodes ? kNames[code] : "?"; }

bool has_articles(uint16_t version) { return version >= 20; }
bool has_article_kinds(uint16_t version) { return version > 25; }
bool has_text_flags(uint16_t version) { return version >= 26; }
bool has_fourth_text_flag(uint16_t version) { return version >= 32; }
bool has_max_lengths(uint16_t version) { return version >= 35; }
// Two ranges, 38 to 999 and 1001 up; 1000 itself lacks the offsets. The replay fields below start
// later in both: at 39 and at 1005.
bool has_checkpoint_offsets(uint16_t version) { return (version >= 38 && version < 1000) || version > 1000; }
bool has_replay_fields(uint16_t version) { return (version >= 39 && version < 1000) || version > 1004; }

a_value int_value(int64_t v) {
    a_value value;
    value.i = v;
    return value;
}

// Keeps the caller's pointer without a copy, so the text must live until the op is encoded. The
// closing zero is not counted.
a_value text_value(const char* text) {
    a_value value;
    value.bytes = reinterpret_cast<const uint8_t*>(text);
    value.length = strlen(text);
    return value;
}

a_value bytes_value(const uint8_t* bytes, size_t length) {
    a_value value;
    value.bytes = bytes;
    value.length = length;
    return value;
}

// full_image() heeds this mark only for nullable columns, column_list() for every entry, and
// typed_value() not at all.
a_value null_value() {
    a_value value;
    value.null = true;
    return value;
}

// ---- Fields ----

void c_ops::raw(const void* bytes, size_t n) {
    // The first failed append clears ok_ and later fields are then dropped, so no bytes follow a
    // gap. When n is 0 the pointer is not used and may be null.
    if (ok_ && n && !out_->append(bytes, n)) ok_ = false;
}

void c_ops::u8(uint8_t v) { raw(&v, 1); }

void c_ops::u16(uint16_t v) {
    const uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    raw(b, 2);
}

void c_ops::u32(uint32_t v) {
    uint8_t b[4];
    engine_put_u32le(b, v);
    raw(b, 4);
}

void c_ops::u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
}

void c_ops::object_id(int32_t v) {
    // -1 becomes all ones in either width, the mark that ends the lists in table_definition(). A
    // narrow id must fit 16 bits.
    if (format_.wide_ids) u32(static_cast<uint32_t>(v));
    else u16(v == -1 ? 0xFFFF : static_cast<uint16_t>(v));
}

void c_ops::count(uint32_t v) {
    if (format_.wide_counts) u32(v);
    else u16(static_cast<uint16_t>(v));
}

void c_ops::proc_id(int32_t v) {
    if (format_.wide_procs) u32(static_cast<uint32_t>(v));
    else u16(static_cast<uint16_t>(v));
}

void c_ops::name_bytes(const uint8_t* bytes, size_t n, bool quoted) {
    // The length shares its byte with the quoted bit, leaving 7 bits: 128 is stored as 0, which is
    // why an empty name must be refused. A quoted 5-byte name starts with 0x85.
    if (n == 0 || n > 128) {
        ok_ = false;  // a name the format cannot hold
        return;
    }
    u8(static_cast<uint8_t>((n & 0x7F) | (quoted ? 0x80 : 0)));
    raw(bytes, n);
}

void c_ops::name(const char* text, bool quoted) {
    name_bytes(reinterpret_cast<const uint8_t*>(text), strlen(text), quoted);
}

void c_ops::value(const uint8_t* bytes, size_t n) {
    // A first byte of 255 announces a 32-bit length, so it cannot be a length itself: 254 is FE,
    // 255 is FF FF 00 00 00.
    if (n >= 255) {
        u8(255);
        u32(static_cast<uint32_t>(n));
    } else {
        u8(static_cast<uint8_t>(n));
    }
    raw(bytes, n);
}

void c_ops::text_value(const char* text) { value(reinterpret_cast<const uint8_t*>(text), strlen(text)); }

// Stores sign and magnitude in the shortest of three forms, the sign in bit 0x80 of the first
// byte: 5 is 05, -5 is 85, 300 is 41 2C, 8192 is 62 20 00 and -70000 is E3 01 11 70. Unlike in
// u16() and u32(), the high byte comes first. The longest form has four bytes, so the magnitude
// must fit 32 bits.
void c_ops::compact(int64_t v) {
    const uint8_t sign = v < 0 ? 0x80 : 0;
    const uint64_t m = v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
    if (m < 0x40) {
        u8(static_cast<uint8_t>(sign | m));
    } else if (m < 0x2000) {
        u8(static_cast<uint8_t>(sign | 0x40 | (m >> 8)));
        u8(static_cast<uint8_t>(m));
    } else {
        const int k = m < 0x10000 ? 2 : m < 0x1000000 ? 3 : 4;
        u8(static_cast<uint8_t>(sign | 0x60 | k));
        for (int i = k - 1; i >= 0; --i) u8(static_cast<uint8_t>(m >> (8 * i)));
    }
}

uint32_t c_ops::stored_time(int year, int month, int day, int hour, int minute) {
    // Minutes up to the day's midnight plus the minutes since, turned into the stored form; 13:45
    // adds 825. Seconds have no place in it.
    const uint32_t midnight = ut_dt_date_to_minutes(static_cast<uint16_t>(year), static_cast<int16_t>(month),
                                                    static_cast<int16_t>(day));
    return static_cast<uint32_t>(ut_dt_minutes_to_offset(midnight + hour * 60 + minute));
}

uint32_t c_ops::stored_date(int year, int month, int day) { return stored_time(year, month, day, 0, 0); }

uint32_t c_ops::stored_time_of_unix(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm parts;
    // UTC, whatever the machine's zone. tm_year counts from 1900 and tm_mon from 0, hence the
    // additions below.
    gmtime_r(&t, &parts);
    return stored_time(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min);
}

// ---- The header ----

void c_ops::header(uint8_t code, int32_t table, uint16_t connection, bool explicit_ids) {
    // An id equal to the last op's is left out and flagged in the op byte: code 1 with both
    // repeated is the single byte C1. The first op, while known_ is false, and one with
    // explicit_ids carry both in full. Codes must stay below 0x40 to leave the flag bits free.
    uint8_t op = code;
    const bool same_table = known_ && !explicit_ids && table == table_;
    const bool same_connection = known_ && !explicit_ids && connection == connection_;
    if (same_table) op |= 0x40;
    if (same_connection) op |= 0x80;
    u8(op);
    if (!same_table) object_id(table);
    if (!same_connection) u16(connection);
    known_ = true;
    table_ = table;
    connection_ = connection;
}

// ---- Payloads ----

bool c_ops::full_key(const a_table& table, uint8_t code) const {
    // When true, the row is given by all its columns, and the caller's key array must hold one
    // value per column in column order, not one per key column.
    return table.key_count == 0 || (has_article_kinds(format_.version) && table.article_count > 0) ||
           code == kUpdateAllCols;
}

void c_ops::table_definition(const a_table& t) {
    name(t.owner, t.quoted_owner);
    name(t.name, t.quoted_name);
    count(static_cast<uint32_t>(t.column_count));
    for (size_t i = 0; i < t.column_count; ++i) {
        const a_column& c = t.columns[i];
        name(c.name, c.quoted);
        u16(c.type);
        if (has_max_lengths(format_.version)) u32(c.max_length);
        u8(c.nullable ? 1 : 0);
    }
    count(static_cast<uint32_t>(t.key_count));
    for (size_t i = 0; i < t.key_count; ++i) count(t.keys[i]);
    if (!has_articles(format_.version)) return;
    for (size_t i = 0; i < t.article_count; ++i) {
        const a_article& a = t.articles[i];
        object_id(a.publication);
        for (const char* text : {a.where, a.subscribe_by}) {
            // A null text is a single 0, while an empty one is 1 and then a length of 0, so the
            // two stay apart.
            if (!text) {
                u8(0);
                continue;
            }
            u8(1);
            const size_t n = strlen(text);
            if (n >= 255) {
                u8(255);
                u32(static_cast<uint32_t>(n));
            } else {
                u8(static_cast<uint8_t>(n));
            }
            raw(text, n);
        }
        for (size_t k = 0; k < a.column_count; ++k) object_id(a.columns[k]);
        // Ends this article's column list; the -1 after the loop ends the list of articles.
        // Neither list has a count in front.
        object_id(-1);
    }
    object_id(-1);
}

void c_ops::typed_value(uint16_t type, const a_value& v) {
    // The column type picks which member of v is read and how wide it goes out. The output does
    // not record the type, so a reader needs the table's definition.
    switch (type) {
        case kSmallInt:
        case kUSmallInt:
            u16(static_cast<uint16_t>(v.i));
            return;
        case kInt:
        case kInteger:
        case kUInt:
            u32(static_cast<uint32_t>(v.i));
            return;
        case kTinyInt:
        case kBit:
            u8(static_cast<uint8_t>(v.i));
            return;
        case kBigInt:
        case kUBigInt:
            u64(static_cast<uint64_t>(v.i));
            return;
        case kReal: {
            // Narrowed to float first; memcpy then takes the bit pattern, where a cast to an
            // integer would convert the number.
            const float f = static_cast<float>(v.d);
            uint32_t b;
            memcpy(&b, &f, 4);
            u32(b);
            return;
        }
        case kDouble: {
            uint64_t b;
            memcpy(&b, &v.d, 8);
            u64(b);
            return;
        }
        case kDecimal:
        case kNumeric:
            // The count byte L and its L + 1 bytes, as given.
            raw(v.bytes, v.length);
            return;
        case kDate:
            u32(v.time);
            return;
        case kTimestamp:
        case kTime:
            u32(v.time);
            u32(v.micro);
            return;
        default:
            value(v.bytes, v.length);
            return;
    }
}

void c_ops::full_image(const a_table& t, const a_value* values) {
    // A bitmap of the nullable columns comes first, then the values present. A set bit means not
    // null, highest bit first: three nullable columns with the middle one null give A0. Other
    // columns take no bit, and the array has room for 65536 bits.
    size_t nullable = 0;
    for (size_t i = 0; i < t.column_count; ++i) nullable += t.columns[i].nullable ? 1 : 0;
    uint8_t bitmap[8192] = {};
    size_t bit = 0;
    for (size_t i = 0; i < t.column_count; ++i) {
        if (!t.columns[i].nullable) continue;
        if (!values[i].null) bitmap[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        ++bit;
    }
    raw(bitmap, (nullable + 7) / 8);
    for (size_t i = 0; i < t.column_count; ++i) {
        if (t.columns[i].nullable && values[i].null) continue;
        typed_value(t.columns[i].type, values[i]);
    }
}

void c_ops::key_image(const a_table& t, const a_value* key_values, bool full) {
    if (full) {
        full_image(t, key_values);
        return;
    }
    // key_values runs in key order, while keys[i] is the index of the column that gives the type.
    // No null bitmap is written here.
    for (size_t i = 0; i < t.key_count; ++i) typed_value(t.columns[t.keys[i]].type, key_values[i]);
}

// In each word the low 13 bits are the column, 0x4000 marks null and 0x8000 the last entry: column
// 3, null and last, is 0xC003. An empty list writes no end mark, so callers need at least one
// entry.
void c_ops::column_list(const a_table& t, const a_column_entry* entries, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint16_t w = static_cast<uint16_t>(entries[i].column & 0x1FFF);
        if (entries[i].value.null) w |= 0x4000;
        if (i + 1 == n) w |= 0x8000;
        u16(w);
        if (!entries[i].value.null) typed_value(t.columns[entries[i].column].type, entries[i].value);
    }
}

void c_ops::article_values(const a_table& t, const a_article_value* values) {
    for (size_t i = 0; i < t.article_count; ++i) {
        const a_article& a = t.articles[i];
        const a_article_value none;
        const a_article_value& v = values ? values[i] : none;
        if (has_article_kinds(format_.version)) {
            u8(v.kind);
            // An article without subscribe_by has only its kind byte. Kinds 1 and 2 carry the new
            // value, 3 the old one, and 4 the old and then the new.
            if (!a.subscribe_by || v.kind == 0) continue;
            if (v.kind == 3 || v.kind == 4) value(v.old_value, v.old_length);
            if (v.kind == 1 || v.kind == 2 || v.kind == 4) value(v.new_value, v.new_length);
        } else {
            if (a.where) u8(v.satisfies ? 1 : 0);
            if (a.subscribe_by) value(v.new_value, v.new_length);
        }
    }
}

void c_ops::text_op(const char* user, const char* sql, const uint8_t flags[4]) {
    name(user);
    text_value(sql);
    // Versions before 26 write no flags, 26 to 31 the first three, and 32 up all four.
    if (has_text_flags(format_.version)) raw(flags, 3);
    if (has_fourth_text_flag(format_.version)) u8(flags[3]);
}

// ---- Whole ops ----

void c_ops::define_table(const a_table& t, uint16_t connection) {
    header(kDefineTable, t.id, connection);
    table_definition(t);
}

void c_ops::insert(const a_table& t, uint16_t connection, const a_value* row, const a_article_value* articles) {
    header(kInsert, t.id, connection);
    article_values(t, articles);
    full_image(t, row);
}

void c_ops::update(const a_table& t, uint16_t connection, const a_value* key, const a_column_entry* set,
                   size_t set_count, const a_article_value* articles) {
    header(kUpdate, t.id, connection);
    article_values(t, articles);
    key_image(t, key, full_key(t, kUpdate));
    column_list(t, set, set_count);
}

void c_ops::delete_row(const a_table& t, uint16_t connection, const a_value* key,
                       const a_article_value* articles) {
    header(kDelete, t.id, connection);
    article_values(t, articles);
    key_image(t, key, full_key(t, kDelete));
}

void c_ops::connect(uint16_t connection, const char* user, uint32_t time) {
    // Passing table_ back lets header() leave the table out once an earlier op has set it, and
    // keeps it remembered for the next row op. The other ops without a table do the same.
    header(kConnect, table_, connection);
    name(user);
    u32(time);
}

void c_ops::timed(uint8_t code, uint16_t connection, uint32_t time) {
    header(code, table_, connection);
    u32(time);
}

void c_ops::checkpoint(uint16_t connection, uint32_t time, uint64_t previous, uint64_t oldest) {
    header(kCheckpoint, table_, connection);
    u32(time);
    if (has_checkpoint_offsets(format_.version)) {
        u64(previous);
        u64(oldest);
    }
}

void c_ops::simple(uint8_t code, uint16_t connection) { header(code, table_, connection); }

void c_ops::text(uint16_t connection, const char* user, const char* sql, const uint8_t flags[4]) {
    header(kText, table_, connection);
    text_op(user, sql, flags);
}

void c_ops::undo(uint16_t connection, int32_t n) {
    header(kUndo, table_, connection);
    u32(static_cast<uint32_t>(n));
}

void c_ops::audit_text(uint16_t connection, int64_t seconds, uint32_t microseconds, const char* text) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm parts;
    gmtime_r(&t, &parts);
    header(kAudit, table_, connection);
    u16(static_cast<uint16_t>(parts.tm_year + 1900));
    u8(static_cast<uint8_t>(parts.tm_mon + 1));  // the reader takes one off
    u8(static_cast<uint8_t>(parts.tm_mday));
    u8(static_cast<uint8_t>(parts.tm_hour));
    u8(static_cast<uint8_t>(parts.tm_min));
    // tm_sec may be 60 for a leap second, so the stored second stops at 59.
    u8(static_cast<uint8_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec));
    u32(microseconds);
    u16(0);
    const size_t length = text != nullptr ? strlen(text) : 0;
    // The length field has 16 bits, so longer text is cut: 70000 bytes become 65535, and the same
    // n goes to raw() so that length and bytes agree. A null text gives 0 and no bytes.
    const uint16_t n = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
    u16(n);
    raw(text, n);
}

}  // namespace txlog
