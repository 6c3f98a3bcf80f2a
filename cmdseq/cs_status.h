// The request status block: the outcome of one request as its caller later
// reports it (code, three states, message parameters and the server's text).
// The embedded-SQL interface keeps one per SQLCA context and the ODBC driver
// one per connection; every request resets it first. Errors the client finds
// itself enter it as rows of the error table (cs_error_table.h) under the row
// rule: the first error wins and an error replaces a warning.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cmdseq/cs_error_table.h"

struct a_cmdseq_env;
class a_cmdseq_conn;
class UTMsgCatalog;
struct a_cs_parms;

// One message parameter; its NUL-terminated text follows the node in the
// same heap block.
struct a_cmdseq_status_parm {
    a_cmdseq_status_parm* next;
    char* text() { return reinterpret_cast<char*>(this + 1); }
    const char* text() const { return reinterpret_cast<const char*>(this + 1); }
};

struct a_cmdseq_status {
    void* owner;              // the SQLCA of the holding context; NULL for a temporary block
    a_cmdseq_env* env;
    int32_t cursors_changed;  // the server closed cursors, or a cursor check dropped one
    UTMsgCatalog* messages;   // formats this block's messages; NULL once detached
    int32_t code;             // 0 none, negative an error, positive a warning
    char state[6];            // the SQL state
    char state_odbc3[6];
    char state_odbc2[6];
    a_cmdseq_status_parm* parms;  // in order; owned
    char* message_text;           // the server's text; owned, NULL when none
};

constexpr size_t CS_PARM_ERROR_TEXT_SIZE = 256;

void i_cs_StatusInit(a_cmdseq_env* env, a_cmdseq_status* block, void* owner);
// Before a request: no code, states "00000", no parameters or text; the
// messages of the connection while it is connected, else the environment's.
void i_cs_StatusReset(a_cmdseq_status* block, const a_cmdseq_conn* conn);
void i_cs_StatusFreeParms(a_cmdseq_status* block);
void i_cs_StatusDetachMessages(a_cmdseq_status* block);
// Appends a copy of the text. When memory is short the whole list is dropped
// instead: the code and states stay valid.
void i_cs_StatusAddParm(a_cmdseq_status* block, const char* text);
void i_cs_FreeParmList(a_cmdseq_status_parm* list);
// The target takes every field of the source, its parameters and text
// included (freeing what it held); the source keeps neither.
void i_cs_StatusMove(a_cmdseq_status* source, a_cmdseq_status* target);
void i_cs_StatusTake(a_cmdseq_status* target, a_cmdseq_status* source);
// Folds a second block's outcome into the first: the source's code, states,
// parameters and text replace the target's when the target holds no code,
// or a warning and the source an error; otherwise the target stays. The
// source keeps neither parameters nor text.
void i_cs_StatusMerge(a_cmdseq_status* target, a_cmdseq_status* source);

// Whether the row rule lets the row into the block: the block holds no code,
// or holds a warning and the row's state is an error state (above 0x80000).
int i_cs_StatusRowApplies(const a_cmdseq_status* block, const a_cmdseq_error* row);
// Writes the row when the rule allows; 1 when written.
int i_cs_SetStatusRow(a_cmdseq_status* block, const a_cmdseq_error* row);
// The row of the code (db_find_error_by_code) under the rule; 0 for a code
// the table lacks.
int i_cs_SetStatusCode(a_cmdseq_status* block, int32_t code);
// A connection-string parse error: the row of -754 for code 9 (data source
// not found), of -95 for any other nonzero code, and the error's text as the
// last parameter even when an earlier error stays.
void i_cs_SetParmError(a_cmdseq_env* env, a_cmdseq_status* block, const a_cs_parms* parms, int code);
