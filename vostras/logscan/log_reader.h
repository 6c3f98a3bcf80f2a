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
    uint32_t max_length = 0;
    bool nullable = false;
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
};

// A value as read: its length in the log and the bytes kept (at most
// LOG_VALUE_KEPT; the rest was read past).
struct LogValueBytes {
    uint64_t length = 0;
    const uint8_t* kept = nullptr;
    uint32_t kept_length = 0;
};

class LogCursor {
public:
    LogCursor(LogByteSource* source, const LogFormat& format, ToolMessageCallback error_callback, GrowBuffer* dump)
        : source_(source), format_(format), error_callback_(error_callback), dump_(dump) {}
    ~LogCursor();

    LogStatus status() const { return status_; }
    const LogFormat& format() const { return format_; }
    uint64_t offset() const { return source_->offset(); }
    uint64_t left() const { return source_->left(); }
    GrowBuffer* dump() const { return dump_; }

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
    LogStatus status_ = LOG_STATUS_OK;
    uint8_t* scratch_ = nullptr;
    uint32_t scratch_size_ = 0;
};

// Reads and dumps one value of a column or parameter type (corruption for
// a type that holds none). `classes` resolves object values' class numbers.
[[nodiscard]] bool LogReadTypedValue(LogCursor* cursor, uint16_t type, const LogDefinitions& defs);

// The compact signed number at bytes (see log_format.h): false when it is
// cut or of a form that is not defined.
[[nodiscard]] bool LogReadCompact(const uint8_t* bytes, size_t length, size_t* used, int64_t* value);

// The audit record (op 41) to its text, appended to the dump.
[[nodiscard]] bool LogReadAudit(LogCursor* cursor);
