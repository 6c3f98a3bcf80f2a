// The stand-in's encoder of transaction-log ops: the op header (the table
// and connection carried from the op before, or written), the field kinds
// (narrow or wide ids and counts, names with their quoting bit, values with
// the 255 escape, times), table definitions, row images by column type,
// article values, and the other ops' payloads. Written from the format
// alone on this side; it shares nothing with the tools' reader
// (vostras/logscan), so a fault in either shows as a difference.
//
// Class numbers in object values are compact signed numbers: bit 7 of the
// first byte the sign; magnitudes below 0x40 in bits 0-5; below 0x2000 as
// 10 in bits 6-5, bits 0-4 the high part and one more byte; larger as 11 in
// bits 6-5, bits 0-4 the count k (2 to 4) of bytes that follow, most
// significant first.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_bytes.h"

namespace txlog {

enum e_op : uint8_t {
    kDefineTable = 0, kInsert = 1, kUpdate = 2, kDelete = 3, kText = 4, kUndo = 5, kCommit = 6, kRollback = 7,
    kConnect = 8, kRelease = 9, kStartup = 10, kShutdown = 11, kCheckpoint = 12, kSqlText = 13,
    kUpdateAllCols = 14, kTriggerBegin = 15, kTriggerEnd = 16, kAdjustUndo = 17, kFilterUser = 18,
    kCallBegin = 19, kCallEnd = 20, kBeginTransaction = 21, kMarker = 22, kReplicateTable = 23,
    kDefineProc = 24, kSubscription = 25, kPassSub = 26, kConflict = 27, kUnfilteredUpdate = 28,
    kResolveBegin = 29, kResolveEnd = 30, kRemote = 31, kMove = 32, kCommitWithZenda = 33, kExtDdlBegin = 34,
    kExtDdlEnd = 35, kExtTextDdl = 36, kDefineClass = 37, kInstallClass = 38, kNop = 39, kReplay = 40,
    kAudit = 41, kSynchronization = 42, kMtsPrepare = 43, kMtsForget = 44, kGeneric = 45,
    kMtsBeginTransaction = 46, kUser = 47, kStartupAfterRn = 48, kContTrans = 49,
};
constexpr uint8_t kOpCodes = 50;
const char* op_name(uint8_t code);

// Column types the stand-in writes.
enum e_type : uint16_t {
    kSmallInt = 1, kInt = 2, kDecimal = 3, kReal = 4, kDouble = 5, kDate = 6, kChar = 7, kVarChar = 8,
    kLongChar = 9, kTextType = 10, kBinary = 11, kVarBinary = 12, kTimestamp = 13, kTime = 14, kTinyInt = 19,
    kBigInt = 20, kUInt = 21, kUSmallInt = 22, kUBigInt = 23, kBit = 24, kObject = 25, kObject2 = 26,
    kNumeric = 27, kLongBinary = 28, kUnique = 29, kInteger = 30,
};
constexpr uint32_t kAnyLength = 0x7FFFFFFF;

// The format's choices that change the bytes.
struct a_format {
    uint16_t version = 41;
    bool wide_ids = true;
    bool wide_counts = true;
    bool wide_procs = true;
};
// Which optional fields a version has.
bool has_articles(uint16_t version);
bool has_article_kinds(uint16_t version);
bool has_text_flags(uint16_t version);
bool has_fourth_text_flag(uint16_t version);
bool has_max_lengths(uint16_t version);
bool has_checkpoint_offsets(uint16_t version);
bool has_replay_fields(uint16_t version);

struct a_column {
    const char* name = "";
    bool quoted = false;
    uint16_t type = kInt;
    uint32_t max_length = kAnyLength;
    bool nullable = true;
};

struct a_article {
    int32_t publication = 0;
    const char* where = nullptr;         // null: none
    const char* subscribe_by = nullptr;  // null: none
    const int32_t* columns = nullptr;
    size_t column_count = 0;
};

struct a_table {
    int32_t id = 0;
    const char* owner = "";
    const char* name = "";
    bool quoted_owner = false, quoted_name = false;
    const a_column* columns = nullptr;
    size_t column_count = 0;
    const uint32_t* keys = nullptr;  // none: every column is a key
    size_t key_count = 0;
    const a_article* articles = nullptr;
    size_t article_count = 0;
};

// One value of a column or parameter: by its column's type, `i` for the
// integer types and bit, `d` for the reals, `bytes` for character, binary,
// object values and the decimal's count byte and L + 1 bytes, `time` (the
// stored 32-bit form) and `micro` for dates, times and time stamps.
struct a_value {
    bool null = false;
    int64_t i = 0;
    double d = 0;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    uint32_t time = 0;
    uint32_t micro = 0;
};
a_value int_value(int64_t v);
a_value text_value(const char* text);
a_value bytes_value(const uint8_t* bytes, size_t length);
a_value null_value();

// An article's values in a row op: a version above 25 writes the kind, and
// the values the kind has when the article has a subscribe-by expression;
// older versions write the where-clause byte and the subscribe-by value.
struct a_article_value {
    uint8_t kind = 0;
    bool satisfies = true;
    const uint8_t* old_value = nullptr;
    size_t old_length = 0;
    const uint8_t* new_value = nullptr;
    size_t new_length = 0;
};

// A column-list image entry.
struct a_column_entry {
    uint32_t column = 0;
    a_value value;
};

class c_ops : public c_utils_base {
public:
    c_ops(c_engine_buf* out, const a_format& format) : out_(out), format_(format) {}
    const a_format& format() const { return format_; }
    bool ok() const { return ok_; }

    // The op byte and the ids that differ from the op before (both written
    // when `explicit_ids` or nothing was written before).
    void header(uint8_t code, int32_t table, uint16_t connection, bool explicit_ids = false);
    // Forgets the carried ids: the next header writes them.
    void forget_ids() { known_ = false; }
    // The carried ids, to go back to when ops written after are dropped.
    struct a_carry {
        bool known = false;
        int32_t table = 0;
        uint16_t connection = 0;
    };
    a_carry carry() const { return a_carry{known_, table_, connection_}; }
    void set_carry(const a_carry& c) {
        known_ = c.known;
        table_ = c.table;
        connection_ = c.connection;
    }
    void reset_ok() { ok_ = true; }

    // Fields.
    void u8(uint8_t v);
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void object_id(int32_t v);  // -1 is 0xFFFF when narrow
    void count(uint32_t v);
    void proc_id(int32_t v);
    // Names of 1 to 128 bytes (128 is written as length 0).
    void name(const char* text, bool quoted = false);
    void name_bytes(const uint8_t* bytes, size_t n, bool quoted);
    void value(const uint8_t* bytes, size_t n);  // LogValue
    void text_value(const char* text);
    void raw(const void* bytes, size_t n);
    // Compact signed number (class numbers).
    void compact(int64_t v);
    // The stored time of a calendar date and time (UTC minute precision).
    static uint32_t stored_time(int year, int month, int day, int hour, int minute);
    static uint32_t stored_date(int year, int month, int day);  // the date-only form
    static uint32_t stored_time_of_unix(int64_t seconds);

    // Payloads (after header()).
    void table_definition(const a_table& table);
    void typed_value(uint16_t type, const a_value& v);
    void full_image(const a_table& table, const a_value* values);
    void key_image(const a_table& table, const a_value* key_values, bool full);
    void column_list(const a_table& table, const a_column_entry* entries, size_t n);
    void article_values(const a_table& table, const a_article_value* values);
    void text_op(const char* user, const char* text, const uint8_t flags[4]);

    // Whole common ops.
    void define_table(const a_table& table, uint16_t connection);
    void insert(const a_table& table, uint16_t connection, const a_value* row,
                const a_article_value* articles = nullptr);
    // `key` holds the key columns' values in key order, or all columns'
    // values when the key image is a full one.
    void update(const a_table& table, uint16_t connection, const a_value* key, const a_column_entry* set,
                size_t set_count, const a_article_value* articles = nullptr);
    void delete_row(const a_table& table, uint16_t connection, const a_value* key,
                    const a_article_value* articles = nullptr);
    void connect(uint16_t connection, const char* user, uint32_t time);
    void timed(uint8_t code, uint16_t connection, uint32_t time);  // Release, Startup, Shutdown
    void checkpoint(uint16_t connection, uint32_t time, uint64_t previous, uint64_t oldest);
    void simple(uint8_t code, uint16_t connection);                // ops without a payload
    void text(uint16_t connection, const char* user, const char* sql, const uint8_t flags[4]);
    void undo(uint16_t connection, int32_t count);
    // An audit record of kind 0 (a text of its own, cut at 65535 bytes),
    // stamped with the UTC calendar time of the seconds since 1970.
    void audit_text(uint16_t connection, int64_t seconds, uint32_t microseconds, const char* text);

    // Whether the key image of the table is a full image in this format.
    bool full_key(const a_table& table, uint8_t code) const;

private:
    c_engine_buf* out_;
    a_format format_;
    bool ok_ = true;
    bool known_ = false;
    int32_t table_ = 0;
    uint16_t connection_ = 0;
};

}  // namespace txlog
