// The values a row op or a call carries, as the log scanner hands them to
// handlers: the op decoder reads each value through this sink (log_reader.h)
// and it becomes a ColumnValue in the schema dictionary's images, article
// values or call arguments - raw bytes or text by the column's type and the
// scan's pictures. A long value (longer than the long-value threshold) is
// kept in memory, read past with a warning, or spilled into the value
// stream of the scan's temporary store (the connection tracker's), shared
// by the op's long values: a leading record with the value's length and
// kind, then the value's record. The handler finds the stream in the
// dictionary (storedValues) and the value's place in its entry, and reads
// it with LogStoredValueHead and LogReplayStoredValue.
//
// The values' bytes live in a pool of this object until the op is over
// (endOp), so a scan does not grow with the rows it reads.
#pragma once
#include <cstdint>

#include "vostras/logscan/log_reader.h"
#include "vostras/logscan/schema_dict.h"
#include "vostras/logscan/schema_pool.h"
#include "vostras/temp_store.h"

class LogConnectionTracker;

struct LogValueOptions {
    bool raw = false;  // values as their stored bytes, binary
    // ut_dt_format pictures of types 13, 14 and 6 (null: the defaults below).
    const char* timestamp_picture = nullptr;
    const char* time_picture = nullptr;
    const char* date_picture = nullptr;
    uint32_t long_value_threshold = 0;  // longer values are not kept in memory...
    bool keep_long = false;             // ...unless this is set
    bool spill = false;                 // ...but go to the temporary store once it exists
    ToolMessageCallback info = nullptr;
    bool quiet = false;
};

constexpr const char* LOG_DEFAULT_TIMESTAMP_PICTURE = "yyyy-mm-dd hh:nn:ss.Ssssss";
constexpr const char* LOG_DEFAULT_TIME_PICTURE = "hh:nn:ss.Ssssss";
constexpr const char* LOG_DEFAULT_DATE_PICTURE = "yyyy-mm-dd hh:nn";
// The kinds a spilled value's leading record gives.
constexpr int8_t LOG_SPILL_TEXT = 1;
constexpr int8_t LOG_SPILL_BINARY = 2;

// The stored value's length and kind from its leading record at the
// entry's place: false when the place holds none.
bool LogStoredValueHead(TempStream* values, int64_t at, uint32_t* length, int32_t* kind);
// The stored value's pieces through the callback, oldest first, cut where
// a stream holding the value alone would cut them: 1, or 0 on failure (the
// store's handler was called).
int LogReplayStoredValue(TempStream* values, int64_t at, TempReplayCallback callback, void* context, void* extra);
// Starts a stored value in the stream: its leading record and its record,
// to which the bytes are then appended. Objects, whose bytes may outgrow
// their length, start a fresh page (fresh_page). The entry's place, or -1
// on failure.
int64_t LogBeginStoredValue(TempStream* values, uint32_t length, int8_t kind, bool fresh_page);

// A minute number (and microseconds within the minute) by a picture,
// NUL-terminated and cut to `size`: its length.
size_t LogFormatMinutes(uint32_t minutes, uint32_t micro, const char* picture, char* out, size_t size);

class LogRowImages final : public LogValueSink {
public:
    LogRowImages(SchemaDict* dict, const LogValueOptions& options) : dict_(dict), options_(options) {}
    ~LogRowImages() override { endOp(true); }
    LogRowImages(const LogRowImages&) = delete;
    LogRowImages& operator=(const LogRowImages&) = delete;

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);

    // The decoder whose definitions give object values' classes, and the
    // tracker whose store takes spilled values.
    void attach(const LogDecoder* decoder, LogConnectionTracker* tracker) {
        decoder_ = decoder;
        tracker_ = tracker;
    }
    const LogValueOptions& options() const { return options_; }
    // Spill is active while the spill flag is set, the store exists and
    // the switch is on (it is at first; the log-transfer agent turns it
    // off for runs that must not spill).
    bool spillActive() const;
    void setSpillSwitch(bool on) { spill_switch_ = on; }

    bool rowBegin(LogCursor* c, const LogTableDef& table) override;
    bool article(LogCursor* c, uint32_t index, uint8_t kind, bool has_old, bool has_new) override;
    bool callBegin(LogCursor* c, const LogProcDef& proc) override;
    bool value(LogCursor* c, uint8_t image, uint32_t index, const LogColumnDef& column, bool is_null) override;

    // The dictionary table of the row op, the procedure of the call.
    SchemaTable* table() const { return table_; }
    SchemaProc* proc() const { return proc_; }
    // The op is over: images and arguments cleared, the value stream
    // emptied (left as it is when `quietly`, as cleanup after a raised trap
    // must not call the store's handler; the next op empties it), its
    // values' memory freed.
    void endOp(bool quietly = false);

private:
    bool add(LogCursor* c, uint8_t image, uint32_t index, const ColumnValue* value, bool is_null, bool stored,
             int64_t position);
    // Bytes of the op's pool: null raises status 1 (the dictionary's
    // memory) after the report.
    char* room(size_t size);
    bool text(ColumnValue* v, const char* bytes, size_t length, uint8_t flags);
    bool longValue(LogCursor* c, uint8_t image, const LogColumnDef& column, ColumnValue* v, bool* stored,
                   int64_t* position);
    bool spill(LogCursor* c, uint64_t length, const LogColumnDef& column, int64_t* position);

    SchemaDict* dict_;
    LogValueOptions options_;
    const LogDecoder* decoder_ = nullptr;
    LogConnectionTracker* tracker_ = nullptr;
    SchemaPool values_;
    SchemaTable* table_ = nullptr;
    SchemaProc* proc_ = nullptr;
    bool spilled_ = false;  // the value stream holds something
    bool spill_switch_ = true;
};
