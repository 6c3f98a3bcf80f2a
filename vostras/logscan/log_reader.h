// Inside the op decoder: the bounded field reader over a byte source (every
// field kind of the log, each failure turned into the decoding's status),
// the definitions the decoder keeps, and the value and image readers that
// log_ops.cpp and log_audit.cpp share. Nothing outside vostras/logscan
// includes this.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "vostras/logscan/log_format.h"

struct LogNameText {
    char text[129] = {};
    uint8_t length = 0;  // 1..128
    bool quoted = false;
};

struct LogColumnDef {
    LogNameText name;
    uint16_t type = 0;
    uint32_t max_length = LOG_MAX_LENGTH_ANY;
    bool nullable = false;
    // Set by the scanner at the table's definition: its long values go to
    // the temporary store even when long values are kept.
    bool spill = false;
};

struct LogArticleDef {
    int32_t publication = 0;
    char* where = nullptr;  // null: no where clause
    char* subscribe_by = nullptr;
    uint32_t* columns = nullptr;
    uint32_t column_count = 0;
};

struct LogTableDef {
    int32_t id = 0;
    LogNameText owner, name;
    LogColumnDef* columns = nullptr;
    uint32_t column_count = 0;
    uint32_t nullable_count = 0;
    uint32_t* keys = nullptr;
    uint32_t key_count = 0;
    LogArticleDef* articles = nullptr;
    uint32_t article_count = 0;
    bool replicated = false;  // a Replicate_Table op named it
};

struct LogProcDef {
    int32_t id = 0;
    LogNameText owner, name;
    LogColumnDef* parameters = nullptr;  // name and type
    uint32_t parameter_count = 0;
};

struct LogClassDef {
    uint32_t id = 0;
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
};

void LogFreeTable(LogTableDef* table);
void LogFreeProc(LogProcDef* proc);

struct LogDefinitions {
    LogTableDef** tables = nullptr;
    uint32_t table_count = 0, table_capacity = 0;
    LogProcDef** procs = nullptr;
    uint32_t proc_count = 0, proc_capacity = 0;
    LogClassDef* classes = nullptr;
    uint32_t class_count = 0, class_capacity = 0;

    LogTableDef* table(int32_t id) const;
    LogProcDef* proc(int32_t id) const;
    const LogClassDef* klass(uint32_t id) const;
    // Each takes the definition, replacing one of the same id; false when
    // memory is short (the definition is then freed).
    [[nodiscard]] bool putTable(LogTableDef* table);
    [[nodiscard]] bool putProc(LogProcDef* proc);
    [[nodiscard]] bool putClass(uint32_t id, uint8_t* bytes, uint32_t length);
    void release();

    // While a corruption check tries positions in damaged bytes, what was
    // defined before it is held: such a definition cannot be replaced (a
    // trial that tries is corrupt), and the definitions the trials add go
    // again when the check ends (dropAdded, which hands each one's id to
    // the callback first).
    void hold();
    bool holds() const { return held_; }
    bool heldTable(int32_t id) const;
    bool heldProc(int32_t id) const;
    bool heldClass(uint32_t id) const;
    struct AddedIds {
        void (*table)(void* context, int32_t id);
        void (*proc)(void* context, int32_t id);
        void (*klass)(void* context, uint32_t id);
        void* context;
    };
    void dropAdded(const AddedIds& added);

    bool held_ = false;
    uint32_t held_tables_ = 0, held_procs_ = 0, held_classes_ = 0;
};

// A value as read: its length in the log and the bytes kept (at most
// LOG_VALUE_KEPT; the rest was read past).
struct LogValueBytes {
    uint64_t length = 0;
    const uint8_t* kept = nullptr;
    uint32_t kept_length = 0;
};

class LogCursor;
class StoreOutStream;

// Where a decoder with a sink hands what a row op and a call carry (the
// log scanner's row images): the sink reads each value's bytes itself
// through the cursor, so a long value can pass by in pieces, and reports
// corruption through it. Each returns false once the cursor's status is set.
class LogValueSink {
public:
    virtual ~LogValueSink() = default;
    // A row op of the table begins: its article values and images follow.
    virtual bool rowBegin(LogCursor* c, const LogTableDef& table) = 0;
    // An article's values: the sink reads the old value and then the new
    // value when the flags say they follow (values without a column).
    virtual bool article(LogCursor* c, uint32_t index, uint8_t kind, bool has_old, bool has_new) = 0;
    // A call of the procedure begins: its arguments follow.
    virtual bool callBegin(LogCursor* c, const LogProcDef& proc) = 0;
    // A value of an image (1 new, 2 key or old row, 3 old values) or, with
    // image 0, a call's argument `index`: the sink reads its bytes (none
    // when it is NULL).
    virtual bool value(LogCursor* c, uint8_t image, uint32_t index, const LogColumnDef& column, bool is_null) = 0;
};

class LogCursor {
public:
    LogCursor(LogByteSource* source, const LogFormat& format, ToolMessageCallback error_callback, GrowBuffer* dump,
              LogValueSink* sink = nullptr)
        : source_(source), format_(format), error_callback_(error_callback), dump_(dump), sink_(sink) {}
    ~LogCursor();

    LogStatus status() const { return status_; }
    const LogFormat& format() const { return format_; }
    uint64_t offset() const { return source_->offset(); }
    uint64_t left() const { return source_->left(); }
    GrowBuffer* dump() const { return dump_; }
    LogValueSink* sink() const { return sink_; }

    // Each false once the status is set: CUT on a short read, CORRUPT once
    // reported, NO_MEMORY.
    [[nodiscard]] bool raw(void* out, size_t n);
    [[nodiscard]] bool skip(uint64_t n);
    [[nodiscard]] bool u8(uint8_t* out);
    [[nodiscard]] bool u16(uint16_t* out);
    [[nodiscard]] bool u32(uint32_t* out);
    [[nodiscard]] bool u64(uint64_t* out);
    [[nodiscard]] bool objectId(int32_t* out);  // LogObjectId: 0xFFFF is -1 when narrow
    [[nodiscard]] bool count(uint32_t* out);    // LogCount
    [[nodiscard]] bool procId(int32_t* out);    // LogProcId
    [[nodiscard]] bool name(LogNameText* out);
    // A LogValue: its length must lie within the bytes left; the kept bytes
    // stay valid until the next value is read.
    [[nodiscard]] bool value(LogValueBytes* out);
    // A LogValue's length alone (the caller reads its bytes): within the
    // bytes left, else corrupt.
    [[nodiscard]] bool valueLength(uint64_t* length);
    // A value without a column, whole, into *buffer (grown as needed, a NUL
    // after the bytes): longer than LOG_MAX_COLUMNLESS_VALUE is corrupt.
    [[nodiscard]] bool wholeValue(uint8_t** buffer, uint32_t* capacity, uint32_t* length);
    // A count or length from the log that sizes something: at most `cap`,
    // and `count` entries of at least `least` bytes each must fit in the
    // bytes left. Otherwise the log is corrupt.
    [[nodiscard]] bool bounded(uint64_t count, uint64_t cap, uint64_t least);
    // A text of at most LOG_MAX_DEFINITION_TEXT bytes, allocated with its NUL.
    [[nodiscard]] bool text(uint32_t length, char** out);
    [[nodiscard]] bool time(uint32_t* minutes);

    // Reports the message and then the offset of the last byte read; the
    // status becomes CORRUPT. Always false.
    bool corrupt(int32_t message_id, ut_msg_arg first = ut_msg_arg(), ut_msg_arg second = ut_msg_arg());
    bool noMemory();

    // The dump.
    void put(const char* text);
    void putf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void putName(const LogNameText& name);
    void putQuoted(const uint8_t* bytes, uint32_t length, uint64_t full_length);
    void putHex(const uint8_t* bytes, uint32_t length, uint64_t full_length);
    void putMinutes(uint32_t minutes);

private:
    bool shortRead(LogReadResult r);
    [[nodiscard]] bool id(bool wide, bool none_mark, int32_t* out);

    LogByteSource* source_;
    LogFormat format_;
    ToolMessageCallback error_callback_;
    GrowBuffer* dump_;
    LogValueSink* sink_;
    LogStatus status_ = LOG_STATUS_OK;
    uint8_t* scratch_ = nullptr;
    uint32_t scratch_size_ = 0;
};

// The field reads, inline: a row op is mostly a few bytes per field, and a
// call per level would cost more than the read.
inline bool LogCursor::raw(void* out, size_t n) {
    if (status_ != LOG_STATUS_OK) return false;
    const LogReadResult r = source_->read(static_cast<uint8_t*>(out), n);
    return r == LOG_READ_OK || shortRead(r);
}

inline bool LogCursor::u8(uint8_t* out) { return raw(out, 1); }

inline bool LogCursor::u16(uint16_t* out) {
    uint8_t b[2];
    if (!raw(b, 2)) return false;
    *out = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
}

inline bool LogCursor::u32(uint32_t* out) {
    uint8_t b[4];
    if (!raw(b, 4)) return false;
    *out = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    return true;
}

inline bool LogCursor::u64(uint64_t* out) {
    uint8_t b[8];
    if (!raw(b, 8)) return false;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    *out = v;
    return true;
}

// Reads and dumps one value of a column or parameter type (corruption for
// a type that holds none). `classes` resolves object values' class numbers.
[[nodiscard]] bool LogReadTypedValue(LogCursor* cursor, uint16_t type, const LogDefinitions& defs);

// The compact signed number at bytes (see log_format.h): false when it is
// cut or of a form that is not defined.
[[nodiscard]] bool LogReadCompact(const uint8_t* bytes, size_t length, size_t* used, int64_t* value);

// The `length` bytes of an object value from the cursor into `out` in the
// form it is handed on: with class numbers (header bits 5-7 = 001), each
// class's definition in place of its number (an unknown class is corrupt,
// 9927). `head` receives how many bytes of the output come before the
// value's own rest.
[[nodiscard]] bool LogWriteObject(LogCursor* cursor, uint64_t length, const LogDefinitions& defs,
                                  StoreOutStream* out, uint64_t* head);

// An audit op's text: its time and its kind's text, each piece cut at 255
// bytes and line breaks followed by "--  ", so it stays well within the
// buffer.
struct LogAuditText {
    char text[4096] = {};
    uint32_t length = 0;
    void append(const char* bytes, size_t n);
};

// The audit record (op 41) to its text: appended to `text` (null: none) and,
// escaped, to the dump.
[[nodiscard]] bool LogReadAudit(LogCursor* cursor, LogAuditText* text);
