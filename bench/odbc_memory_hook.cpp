// The ODBC driver's own low-memory hook, as libcardel9_n.so binds it, for
// the benchmarks that link the driver's static library.
#include "odbc/odbc_driver.h"
#include "utils/ut_alloc.h"

int ut_low_memory_hook() { return odbc_reclaim_memory(); }
