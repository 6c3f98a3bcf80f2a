// A log-operation handler for tests: every call becomes one text line with
// its arguments, the row images, article values and call arguments it can
// see in the schema dictionary and the table the row belongs to, so scanner
// and translator tests compare golden traces. It can be told what to answer
// (begin, end, open, inTrigger, resolveTables, the values leaveConnection
// keeps) and to raise a scan status through the error trap at its n-th call.
// Lines hold no addresses, so a trace is the same from run to run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vostras/logscan/log_op_handler.h"
#include "vostras/logscan/schema_dict.h"

namespace log_recorder {

struct Options {
    int begin_result = 1;
    int end_result = 1;
    bool open_null = false;
    int in_trigger = 0;
    int resolve_result = 1;
    // What leaveConnection returns, one after another; when they run out,
    // 100 + the connection id being left.
    std::vector<LogConnectionValue> kept;
    // enterConnection names each distinct stream "stream#n", n counting from
    // 1 in the order they are first seen (n is kept as the stream's owner).
    bool number_streams = false;
    // At this call (1 = open) the line is recorded, then the trap is raised
    // with the status (when a trap is active). 0: never.
    int raise_at = 0;
    int raise_status = 0;
};

class RecordingLogHandler {
public:
    // The recorder made last is the one the table's open returns.
    explicit RecordingLogHandler(Options options = {});
    ~RecordingLogHandler();
    RecordingLogHandler(const RecordingLogHandler&) = delete;
    RecordingLogHandler& operator=(const RecordingLogHandler&) = delete;

    static const LogOpHandler& table();

    const std::vector<std::string>& lines() const { return lines_; }
    // The lines joined, each ending in a line feed.
    std::string trace() const;
    int calls() const { return calls_; }
    SchemaDict* dict() const { return dict_; }

    // Called by the operations (public for the table in the .cpp).
    void record(std::string line);
    std::string images() const;
    Options options;
    SchemaDict* dict_ = nullptr;
    uint32_t connection_ = 0;
    bool has_connection_ = false;
    size_t kept_next_ = 0;
    uint32_t streams_numbered_ = 0;

private:
    std::vector<std::string> lines_;
    int calls_ = 0;
};

// How the recorder shows a value: NULL, 0x.. for binary, '...' for a
// quoted literal, "..." for an identifier, else the bytes; control bytes,
// the backslash and bytes above 0x7E as \xHH.
std::string show(const ColumnValue* value);

}  // namespace log_recorder
