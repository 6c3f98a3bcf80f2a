// Transactions on a connected client connection: commit (two forms) and
// rollback, each a request of one item (cs_request.h); and the
// connection's list of stale cursors, whose prefetched rows must not be
// used once the server reported them changed (an execute reply names them,
// cs_statement.h). Folding two status blocks is cs_status.h.
#pragma once
#include <cstdint>

struct a_cmdseq_status;
class a_cmdseq_conn;

// *count (when given) receives slot 1, which the caller adds to its
// running row counter.
[[nodiscard]] int i_cs_Commit(a_cmdseq_conn* conn, a_cmdseq_status* status, uint32_t* count);
[[nodiscard]] int i_cs_CommitMode2(a_cmdseq_conn* conn, a_cmdseq_status* status);
// Every cursor's cached rows are given up before the rollback goes out.
[[nodiscard]] int i_cs_Rollback(a_cmdseq_conn* conn, a_cmdseq_status* status, uint32_t* count);

// Adds a handle at the front unless it is listed; false when memory is short.
[[nodiscard]] bool i_cs_AddStaleCursor(a_cmdseq_conn* conn, uint32_t handle);
void i_cs_RemoveStaleCursor(a_cmdseq_conn* conn, uint32_t handle);
void i_cs_FreeStaleCursorList(a_cmdseq_conn* conn);
