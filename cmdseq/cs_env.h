// The client environment: one record per copy of the client code (the client
// library's and the ODBC driver's). This header holds the fields that the
// status block and the connection parameters read and write; building and
// tearing it down, the stream start and the application's hooks join it in
// the environment's own file.
#pragma once
#include <cstdint>

class UTMsgResources;

constexpr uint32_t CS_PREFETCH_BUDGET_DEFAULT = 65536;

struct a_cmdseq_env {
    // Bytes that the row caches of all cursors may use together, and the
    // bytes charged to them now.
    uint32_t prefetch_budget = CS_PREFETCH_BUDGET_DEFAULT;
    uint32_t prefetch_in_use = 0;
    // Open for the client language; formats every message of a status block
    // that has no connection catalogue of its own.
    UTMsgResources* messages = nullptr;
};
