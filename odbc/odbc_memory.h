// The ODBC driver's low-memory hook, the driver's counterpart of the client
// library's.
#pragma once

int odbc_reclaim_memory();
