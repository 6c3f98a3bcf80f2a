// What the scanner does with each decoded op beyond reading it: the switch
// to the op's connection, the connection's start and end, the user it
// names, transaction ends and the small ops' handler calls. An op that
// needs a connection but has none is corruption (status 2, raised).
#pragma once
#include <cstdint>

#include "vostras/logscan/connection_tracker.h"
#include "vostras/logscan/log_format.h"

class LogOpSteps {
public:
    LogOpSteps(LogConnectionTracker* tracker, const LogOpHandler* handler, LogHandlerState state,
               ToolMessageCallback error, bool single_stream)
        : tracker_(tracker), handler_(handler), state_(state), error_(error), single_stream_(single_stream) {}

    // The switch the op loop makes before an op of another connection.
    void beforeOp(const LogOpInfo& op);
    // The op's own steps; `cut` when the log ended inside it (only its
    // leading fields are set then).
    void apply(const LogOpInfo& op, bool cut);
    // Every connection ended (a startup, a shutdown, the scan's close).
    void endAll() { tracker_->endAll(last_end_); }
    uint64_t lastEnd() const { return last_end_; }
    uint32_t startupTime() const { return startup_time_; }

private:
    void needConnection(const LogOpInfo& op);
    void switchIfOther(uint32_t c);

    LogConnectionTracker* tracker_;
    const LogOpHandler* handler_;
    LogHandlerState state_;
    ToolMessageCallback error_;
    bool single_stream_;
    uint64_t last_end_ = 0;
    uint32_t startup_time_ = 0;
};
