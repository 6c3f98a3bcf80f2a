// The driver's start and stop: the library's load and unload (a counted
// constructor and destructor, traced on standard error when QERNA_TRACK_LIBS
// is set), the driver's own client environment, started with the first ODBC
// environment and stopped with the last (odbc_handle.h calls these), and the
// low-memory hook of the driver's copy of the allocator. SQLCancel lives
// beside them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_msg.h"

struct a_cmdseq_env;
class UTMsgCatalog;

// The library's constructor and destructor work; only the first load and the
// last unload act. In a forked child the last unload leaves everything to
// the parent.
void odbc_module_load();
void odbc_module_unload();

// 1 started (or still running), 0 failed with the reason in the message.
int odbc_client_start(char* message, size_t size);
void odbc_client_stop();
// The driver's client environment while it runs, else NULL.
a_cmdseq_env* odbc_client_env();
// Its message resources, which give the driver's default texts; NULL while
// it does not run.
UTMsgCatalog* odbc_client_messages();
// A message of those resources into the buffer; an empty text while there
// are none.
template <typename... A>
void odbc_message_text(int32_t id, char* buffer, size_t size, const A&... values) {
    if (size == 0) return;
    buffer[0] = '\0';
    if (UTMsgCatalog* messages = odbc_client_messages(); messages != nullptr)
        ut_msg_format_id(messages, id, buffer, size, values...);
}

// Nonzero when memory was given back and a retry may succeed.
int odbc_reclaim_memory();
