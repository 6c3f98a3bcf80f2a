// What the scanner does with each decoded op beyond reading it: the switch
// to the op's connection, the connection's start and end, the user it
// names, transaction ends, the definitions of tables, procedures and classes
// carried into the schema dictionary (with the scan's owner names), the row
// ops and calls handed over with their images, and the handler calls of the
// other ops. An op that needs a connection but has none is corruption
// (status 2, raised).
#pragma once
#include <cstdint>

#include "vostras/logscan/connection_tracker.h"
#include "vostras/logscan/log_format.h"
#include "vostras/logscan/schema_dict.h"

struct LogDefinitions;
struct LogNameText;
class LogRowImages;

// The scan's side the definition, row and call steps need; without it
// (dict null) those ops only call nothing.
struct LogStepsScan {
    SchemaDict* dict = nullptr;
    LogRowImages* images = nullptr;
    LogDecoder* decoder = nullptr;  // its definitions
    const LogTableList* tables = nullptr;
    const LogResolveTables* resolve = nullptr;
    uint32_t procedure_option = 0;
    const char* date_picture = nullptr;  // op times (null: "yyyy-mm-dd hh:nn")
    uint32_t source_mode = 0;            // the log source mode
    const bool* in_corruption_check = nullptr;
};

// The scan's owner names: each table's and procedure's owner is the first
// spelling met of a name, compared without regard to case.
class LogOwnerNames {
public:
    LogOwnerNames() = default;
    ~LogOwnerNames();
    LogOwnerNames(const LogOwnerNames&) = delete;
    LogOwnerNames& operator=(const LogOwnerNames&) = delete;
    // The interned spelling (raises 4 when memory is short).
    const LogNameText& intern(const LogNameText& name);
    uint32_t count() const { return count_; }

private:
    LogNameText* names_ = nullptr;
    uint32_t count_ = 0, capacity_ = 0;
};

class LogOpSteps {
public:
    LogOpSteps(LogConnectionTracker* tracker, const LogOpHandler* handler, LogHandlerState state,
               ToolMessageCallback error, bool single_stream)
        : tracker_(tracker), handler_(handler), state_(state), error_(error), single_stream_(single_stream) {}

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);

    void attach(const LogStepsScan& scan) { scan_ = scan; }
    // A corruption check runs its trials with the null handler and a
    // silent error callback (null: none).
    void setHandler(const LogOpHandler* handler) { handler_ = handler; }
    void setError(ToolMessageCallback error) { error_ = error; }
    // Around a corruption check's trials: what the log defined so far is
    // held, and what the trials define (in the decoder and the dictionary)
    // goes again at the end, with the last end offset they moved.
    void beginCheck();
    void endCheck();

    // The switch the op loop makes before an op of another connection.
    void beforeOp(const LogOpInfo& op);
    // The op's own steps. An op the log holds only part of is never acted
    // on: the reader waits for the rest of it (log_scan_run.cpp).
    void apply(const LogOpInfo& op);
    // Every connection ended (a startup, a shutdown, the scan's close).
    void endAll() { tracker_->endAll(last_end_); }
    uint64_t lastEnd() const { return last_end_; }
    void setLastEnd(uint64_t offset) { last_end_ = offset; }
    uint32_t startupTime() const { return startup_time_; }
    LogOwnerNames& owners() { return owners_; }
    // An op that needs a connection has none: 9172 and the offset, then 2.
    [[noreturn]] void noConnection(const LogOpInfo& op);

private:
    void needConnection(const LogOpInfo& op);
    void switchIfOther(uint32_t c);
    void defineTable(const LogOpInfo& op);
    void defineProc(const LogOpInfo& op);
    void defineClass(const LogOpInfo& op);
    void replicateTable(const LogOpInfo& op);
    void rowOp(const LogOpInfo& op);
    LogDefinitions* defs() const { return scan_.decoder != nullptr ? scan_.decoder->definitions() : nullptr; }
    bool inCorruptionCheck() const { return scan_.in_corruption_check && *scan_.in_corruption_check; }

    LogConnectionTracker* tracker_;
    const LogOpHandler* handler_;
    LogHandlerState state_;
    ToolMessageCallback error_;
    bool single_stream_;
    LogStepsScan scan_;
    LogOwnerNames owners_;
    uint64_t last_end_ = 0;
    uint64_t check_last_end_ = 0;
    uint32_t startup_time_ = 0;
};
