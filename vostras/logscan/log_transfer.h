// The log-transfer command writer: the log-operation handler with which
// the log-transfer agent (log_transfer_agent.cpp) reads a database's log
// for a replication server. Every row change of a replicated table, every
// procedure call and every transaction boundary becomes one command of the
// replication server's language, written as a record of the connection's
// temporary stream; at commit the stream is replayed, each command is
// completed with the commit position and the origin time and handed to the
// agent's output callback (the scan parameters' transfer_output); a
// rolled-back transaction's stream is discarded.
//
// The writer reads from the scan parameters: the connection string (its
// server and database names form the transaction ids), the error and
// message callbacks, the language version (keep_threshold), the origin
// generation, the transfer output and context, the user and password of
// "begin transaction" (with user_flag), and the owner-qualified names
// (flags2 bit 5).
#pragma once
#include <cstdint>

#include "vostras/logscan/log_op_handler.h"
#include "vostras/temp_store.h"

extern const LogOpHandler LogTransferHandler;

// Record types of the command streams, and the command kinds the records
// carry as their value (LTL_COMMAND_* of vostra9.h).
enum : uint8_t {
    LTL_RECORD_COMMAND = 3,
    LTL_RECORD_COMMIT = 11,
    LTL_RECORD_MARKER = 27,  // no command: a unit of its own, so undo counts match
};

constexpr uint8_t LTL_FLAGS2_OWNER_NAMES = 0x20;
// The language version without an agent's choice, and the first that
// stops sending old values of unchanged columns.
constexpr uint32_t LTL_DEFAULT_LANGUAGE = 100;
constexpr uint32_t LTL_LANGUAGE_NO_OLD_VALUES = 101;

// The stream of the connection the writer stands on, or null when none is
// current (the agent empties it after positioning).
TempStream* LogTransferCurrentStream(LogHandlerState state);
