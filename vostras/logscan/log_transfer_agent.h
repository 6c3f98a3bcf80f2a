// The log-transfer agent's entry points (DBTKVQInit, DBTKVQProcessLog,
// DBTKVQSetTrunc, DBTKVQFini of vostra9.h) and the one seam its tests use:
// the open of the scan, which DBTKVQInit makes through LogScanOpen.
#pragma once
#include <cstdint>

#include "vostra9.h"
#include "vostras/logscan/log_scan.h"

// The database side's log requests of the agent: release the logs up to an
// offset, and set its second truncation offset.
constexpr uint32_t LTL_RELEASE_REQUEST = 102;
constexpr uint32_t LTL_TRUNCATION_REQUEST = 114;

using KvqScanOpener = LogScan* (*)(LogScanParms* parms, uint16_t* status);
// DBTKVQInit with the scan opened by `opener`.
int KvqInit(DBTKVQHandle** handle, const uintptr_t* block, KvqScanOpener opener);
