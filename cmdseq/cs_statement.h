// Statement requests on a connected client connection: preparing a
// statement text (with or without describing it), describing a prepared
// statement, executing it with input values and receiving variables, and
// executing a text at once, changing the connection's character set and
// telling the server the client's offset from UTC. Each one is a request of cs_request.h; the
// values and descriptions they carry are cs_values.h, the bind sets
// cs_bindset.h, and dropping a statement (queued with the next request)
// cs_small_requests.h. Transactions are cs_transaction.h.
//
// The server's statement handle lives in the caller's statement record. It
// is given back exactly once: a prepare into a record that holds one queues
// its drop and forgets it first, and a statement prepared by a request that
// then fails (other than by losing the connection) is dropped before the
// request returns, so the record never holds a handle the server has let go.
#pragma once
#include <cstddef>
#include <cstdint>

struct a_cmdseq_status;
struct a_cmdseq_bind_set;
class a_cmdseq_conn;

// A statement handle that stands for "the statement prepared earlier in
// this same request"; the server never hands it out, nor 0.
constexpr uint32_t CS_STATEMENT_IN_REQUEST = 0xFFFFFFFFu;

// Numbered-value slots of statement replies.
constexpr int CS_SLOT_ROW_COUNT = 1;     // added to the caller's running row counter
constexpr int CS_SLOT_EXECUTE = 2;       // reported after a successful execute
constexpr int CS_SLOT_PREPARE = 4;       // reported after a prepare (and a failed execute immediate)

struct a_cmdseq_statement {
    uint32_t handle = 0;       // 0: no statement
    uint16_t input_count = 0;  // input values per row the statement expects
    uint8_t kind = 0;          // reported by the embedded-SQL interface
};

struct a_cmdseq_statement_text {
    const char* text = nullptr;
    int32_t length = 0;        // need not end in a NUL; negative: refused with -132
    uint32_t prepare_value = 0;  // result: slot 4
    uint16_t options = 0;
};

struct a_cmdseq_describe {
    a_cmdseq_bind_set* set = nullptr;  // result: the connection's spare description set
    uint16_t options = 0;
    int32_t want_output = 0;
    int32_t want_input = 0;
    int32_t usable = 0;                // result: the description may be kept
};

struct a_cmdseq_execute {
    const a_cmdseq_bind_set* input = nullptr;  // values to send, or none
    a_cmdseq_bind_set* output = nullptr;       // receiving variables, or none
    uint16_t rows = 1;                         // rows of input values
    uint32_t execute_value = 0;                // result: slot 2
    uint32_t row_count = 0;                    // result: slot 1
    int32_t drop_after = 0;
};

struct a_cmdseq_execute_immediate {
    const char* text = nullptr;
    int32_t length = 0;
    uint32_t prepare_value = 0;  // results: slots 4, 2 and 1
    uint32_t execute_value = 0;
    uint32_t row_count = 0;
};

[[nodiscard]] int i_cs_Prepare(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_statement* statement,
                               a_cmdseq_statement_text* text);
[[nodiscard]] int i_cs_PrepareDescribe(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_statement* statement,
                                       a_cmdseq_statement_text* text, a_cmdseq_describe* describe);
[[nodiscard]] int i_cs_Describe(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_statement* statement,
                                a_cmdseq_describe* describe);
[[nodiscard]] int i_cs_Execute(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_statement* statement,
                               a_cmdseq_execute* execute);
[[nodiscard]] int i_cs_ExecuteImmediate(a_cmdseq_conn* conn, a_cmdseq_status* status,
                                        a_cmdseq_execute_immediate* execute);
// Prepare, describe and execute in one request. The new statement is
// dropped when a later part fails (a server error included), and after
// success when drop_after is set, unless code 111 came; *seen_111 (when
// given) tells whether it did.
[[nodiscard]] int i_cs_PrepareDescribeExecute(a_cmdseq_conn* conn, a_cmdseq_status* status,
                                              a_cmdseq_statement* statement, a_cmdseq_statement_text* text,
                                              a_cmdseq_describe* describe, a_cmdseq_execute* execute,
                                              int32_t* seen_111);
// The cursor check after a reply with flag 0x40: 0 when the connection has
// no open cursors.
[[nodiscard]] int i_cs_CheckCursors(a_cmdseq_conn* conn, a_cmdseq_status* status);

// The prepare part of a reply (items 30 and 29, header, numbered values).
// The new handle enters the record only when the server reported no error;
// a handle of 0 or 0xFFFFFFFF there is a protocol error (3). The request is
// not finished here.
[[nodiscard]] int i_cs_ReadPrepareReply(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_statement* statement,
                                        uint32_t* prepare_value);
// The execute part of a reply (result rows, item 44, header, numbered
// values); *check is set when the server asks for a cursor check. The
// request is not finished here.
[[nodiscard]] int i_cs_ReadExecuteReply(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_set* output,
                                        uint32_t* execute_value, uint32_t* row_count, int* check,
                                        int32_t* seen_111);

// Asks the server to use another character set. Every cursor's prefetched
// rows are given up first. The name's first `length` bytes go out followed
// by a NUL written here; nothing past them is read, so the name need not
// end in a NUL. A null name is the empty one.
[[nodiscard]] int i_cs_ChangeCharset(a_cmdseq_conn* conn, a_cmdseq_status* status, const char* name,
                                     size_t length);
// Queues the client's offset from UTC in whole minutes (east positive) for
// a server that reads it; it travels in front of the next request. 0, or 2
// when not connected.
int i_cs_TimeChange(a_cmdseq_conn* conn);
