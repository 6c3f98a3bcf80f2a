// The log-transfer command writer's state, shared by its three parts:
// log_transfer.cpp (the scan's calls, transactions, connections and the
// replay into the output), log_transfer_rows.cpp (row commands and the
// writetext commands of long values) and log_transfer_calls.cpp
// (procedure calls). Nothing outside these files includes it.
//
// Every command begins with the distribution header: the origin time at
// kTimeAt, the queue id at kQidAt (the commit position inside it where its
// layout says) and the transaction id at kTranAt, its first 16 characters
// the commit position. Time and commit position are known only at the
// transaction's end, so a command's record holds in place of the header
// what it is made from (kPendingHeader bytes: the queue id's layout, the
// op's position, A and B; the kind is the record's value), and the replay
// writes the whole header in front of the command's text. The streams
// stay small, a transaction mostly on one page.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/logscan/log_transfer.h"
#include "vostras/logscan/schema_dict.h"
#include "vostras/logscan/sql_text_writer.h"

namespace ltl {

constexpr uint32_t kCommandMax = LTL_COMMAND_MAX;
constexpr size_t kNameDigits = 60;
constexpr size_t kNameChars = kNameDigits / 2;
constexpr uint8_t kTimeByte = 0xB0;
constexpr size_t kPlaceholder = 16;

constexpr char kTimeLead[] = "distribute @origin_time='";
constexpr char kQidLead[] = "', @origin_qid=0x";
constexpr char kTranLead[] = ", @tran_id=0x";
constexpr size_t kTimeAt = sizeof kTimeLead - 1;
constexpr size_t kQidAt = kTimeAt + kPlaceholder + sizeof kQidLead - 1;
constexpr size_t kTranAt = kQidAt + 64 + sizeof kTranLead - 1;
constexpr size_t kTranDigits = kPlaceholder + 2 * kNameDigits;
constexpr size_t kHeaderLength = kTranAt + kTranDigits + 1;
constexpr size_t kPendingHeader = 1 + 8 + 4 + 4;

// Transaction states of a connection.
enum : uint8_t {
    kTxNone = 0,           // no command written in the transaction
    kTxBegun = 1,          // its begin written
    kTxData = 2,           // data written
    kTxCommittedEmpty = 3, // committed without data: nothing goes out
    kTxCommittedData = 4,  // committed with data: the replay sends it
};

// Call states: of the call level a connection stands in.
enum : uint8_t {
    kCallNone = 0,
    kCallHeld = 1,      // the call's "execute" command is held back
    kCallDropped = 2,   // an insert or delete dropped it: rows go as rows
    kCallTaken = 3,     // an update took its text as function name
    kCallFunction = 4,  // a replicated function, sent at once
};

// One open procedure call. The base level of a connection stands for no
// call; every call pushes a level of its own, with its own held text.
struct CallLevel {
    CallLevel* enclosing;
    uint8_t state;
    char* text;  // the held text (no terminator), null when none
    uint32_t length, capacity;
};

// One database connection's part, kept by the scanner between
// leaveConnection and enterConnection.
struct ConnState {
    ConnState* previous;  // every connection state of the writer
    ConnState* next;
    CallLevel base;
    CallLevel* top;
    uint32_t depth;
    uint8_t tx;
};

struct State {
    uint16_t generation;
    ToolMessageCallback error;
    ToolMessageCallback message;
    LtlPositionOutputCallback output;
    void* output_context;
    // The server's and the database's origin names, 60 digits each.
    char names[2 * kNameDigits];
    const char* user;  // both or neither
    const char* password;
    uint32_t language;
    bool owner_names;
    SchemaDict* dict;
    SQLTextWriter* writer;

    TempStream* stream;  // the current connection's (the writer writes here)
    uint16_t connection;
    ConnState* conn;
    ConnState* conns;

    uint64_t op_position;  // the current op's start
    uint64_t row_offset;   // the offset last handed to a row, call or commit
    uint64_t commit_position;
    uint32_t format_version;
    int pass_kind;  // 1 positioning, 0 main

    // The command being completed at replay, and its NUL: a record's bytes
    // are gathered from kHeaderLength - kPendingHeader on, so that the
    // header written in front of them ends where its stand-in did.
    char* command;
    char* chunk;    // a writetext command being put together, made at first use
    uint32_t command_length;
    char origin_time[kPlaceholder];  // the replay's, to the minute
    bool origin_time_set;            // origin_time is origin_time_minutes'
    uint32_t origin_time_minutes;
    char header[kHeaderLength];      // the replay's commands' (header_template)
    // The local minute last read, for the wall-clock minute and time zone
    // it was read at (the zone lookup reads the zone file every time).
    bool origin_minute_known;
    bool origin_zone_set;
    int64_t origin_clock_minute;
    char origin_zone[64];
    uint32_t origin_minutes;
};

// Raises status 4 after the allocation report.
[[noreturn]] void NoMemory(State* s, size_t size);
// Begins a record of the type and kind with what its distribution header
// is made from (A and B are the writetext values), after the begin command
// of a data command that comes while nothing of the transaction was
// written.
void Header(State* s, uint8_t type, uint32_t kind, uint32_t a, uint32_t b);
// The begin command when nothing of the transaction was written yet.
void EnsureBegun(State* s);
// The line end, and the stream's byte count starts again.
void StatementEnd(State* s);
// A record with no command, starting a unit.
void MarkerRecord(State* s);
// A level's held text grows to hold n more bytes.
void HeldAppend(State* s, CallLevel* level, const char* bytes, size_t n);
void HeldFree(CallLevel* level);

}  // namespace ltl
