// The driver's low-memory hook.
#include "odbc/odbc_memory.h"

int odbc_reclaim_memory() {
    // Nothing to give back until the driver's client environment exists.
    return 0;
}
