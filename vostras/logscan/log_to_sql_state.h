// The inside of the log-to-SQL translator (log_to_sql.h): its state, made
// by open from the scan parameters, and the pieces its operations share -
// records begun in the current connection's stream, comment lines, names,
// line ends, and records handed to the statement callback directly.
// log_to_sql.cpp holds the operations other than the row ops and the
// subscription op, log_to_sql_rows.cpp the row statements and their
// article groups, log_to_sql_subscription.cpp the subscription op.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostras/logscan/log_to_sql.h"
#include "vostras/logscan/pub_filter.h"
#include "vostras/logscan/schema_dict.h"
#include "vostras/logscan/sql_text_writer.h"
#include "vostras/temp_store.h"
#include "vostras/tool_text.h"

struct LogToSQLState {
    // Where delivered records go: the caller's callback, or in reverse
    // mode the capture routine (the caller's is used at close).
    TempReplayCallback deliver = nullptr;
    void* deliver_data = nullptr;
    TempReplayCallback statement = nullptr;
    void* statement_data = nullptr;
    ToolMessageCallback message = nullptr;
    ToolMessageCallback error = nullptr;

    TempStream* stream = nullptr;  // the current connection's
    uint16_t connection = 0;       // its number, as the scanner entered it
    char label[12] = "1000";
    uint64_t op_offset = 0;
    LogOffsetFormat offset_format;
    SQLTextWriter* writer = nullptr;
    bool comment_setting = false;  // the writer's comment flag between statements
    SchemaDict* dict = nullptr;
    LogPubFilter filter;

    bool no_comments = false;
    bool no_first = false;
    bool checkpoint_option = false;
    bool audit_comments = false;
    bool reverse = false;
    int trigger_comments = 0;  // 0, 1 or 2
    uint32_t verify_mode = 0;
    uint32_t verify_threshold = 0;
    bool replication = false;
    bool whole_statements = false;
    bool owner_names = false;
    bool quote_names = false;
    bool undo_as_comment = false;
    uint32_t checkpoint_limit = 0;
    bool quiet = false;

    // Reverse mode: what was delivered, replayed newest first at close.
    TempStore capture_store{};
    TempStream* capture = nullptr;
    bool capture_grouping = false;

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);
};

namespace log_to_sql {

constexpr uint32_t kNoValue = 0xFFFFFFFFu;  // the value -1
constexpr uint64_t kNoOffset = UINT64_MAX;

// A record handed to the statement callback directly: true when the
// callback took all of it.
bool deliver(LogToSQLState* s, uint8_t kind, uint32_t value, const char* bytes, uint32_t length,
             uint64_t offset = kNoOffset);

// A record begun in the current stream (none without a stream); the
// stream's count of bytes on the current line starts again.
bool record(LogToSQLState* s, uint8_t kind, uint32_t value);
inline void text(LogToSQLState* s, const char* text) {
    if (s->stream != nullptr) s->writer->writeText(text);
}
inline void bytes(LogToSQLState* s, const char* bytes, uint32_t length) {
    if (s->stream != nullptr) s->writer->write(bytes, length);
}
// The comment line of a word: a kind-2 record "--W-label-offset", false
// (nothing written) when comments are off. Its continuation and line end
// are the caller's, and only when it was written.
bool commentLine(LogToSQLState* s, const char* word);
// Text from the log inside a comment line (line breaks continue the comment).
void commentText(LogToSQLState* s, const ColumnValue* value);
void commentText(LogToSQLState* s, const char* text);
// The op's offset (or another) as the offset format writes it.
void offsetText(const LogToSQLState* s, uint64_t offset, char (&out)[LOG_OFFSET_TEXT_SIZE]);
// A line end through the writer; inside a trigger whose statements are
// written as comments, "-- " starts the next line.
void lineEnd(LogToSQLState* s);
bool inTrigger(const LogToSQLState* s);
bool triggerAsComment(const LogToSQLState* s);
// A schema object's name, quoted by the option (or when it must be).
void name(LogToSQLState* s, const ColumnValue& name);
// A user's name, always as a quoted identifier.
void userName(LogToSQLState* s, const ColumnValue* user);
// The table's name, owner-qualified by the option.
void tableName(LogToSQLState* s, const SchemaTable* table);

// The row ops (log_to_sql_rows.cpp) and the subscription op
// (log_to_sql_subscription.cpp).
void insertRow(LogHandlerState state, int included, uint64_t offset);
void updateRow(LogHandlerState state, int move, int resolve, int included, uint64_t offset);
void deleteRow(LogHandlerState state, int included, uint64_t offset);
void subscription(LogHandlerState state, int32_t publication, int send_rows, int delete_rows,
                  const ColumnValue* value);

}  // namespace log_to_sql
