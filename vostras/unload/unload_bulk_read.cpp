// The connection text the unload's own connections are made with: the
// caller's string, plus the rows per request and the prefetch budget of a
// bulk read where the caller's parameters (the string, SQLCONNECT or the
// data source either names) give none. Tables are read by sequential
// cursors a row per call; with the client's default of 10 rows per request
// almost all of the time went into the round trips, while the cursor row
// cache keeps each row's status, so messages and errors still come at the
// row they belong to.
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_conn_merge.h"
#include "utils/ut_connstr.h"
#include "vostras/unload/unload_connection.h"

namespace {

// The value in a block of the parameter set's own allocator; false when
// memory is short.
bool set_value(a_cs_parms* parms, uint16_t row, const char* value) {
    const size_t n = strlen(value) + 1;
    char* copy = static_cast<char*>(ut_try_alloc(n));
    if (copy == nullptr) return false;
    memcpy(copy, value, n);
    ut_free(parms->values[row]);
    parms->values[row] = copy;
    return true;
}

struct Parms {
    a_cs_parms set{};
    ~Parms() { i_cs_FreeParms(&set); }
};

}  // namespace

char* UnloadBulkReadString(const char* text) {
    if (text == nullptr) text = "";
    bool rows = false, buffer = false;
    {
        // What the client will make of the text: a string it refuses, or
        // one in the positional form, goes to it as the caller wrote it.
        Parms merged;
        if (i_cs_ParseConnParms(text, &merged.set) != CS_PARSE_OK) return nullptr;
        if ((merged.set.flags & CS_PARMS_POSITIONAL) != 0) return nullptr;
        rows = cs_given(&merged.set, CS_CONN_PREFETCH_ROWS) == nullptr;
        buffer = cs_given(&merged.set, CS_CONN_PREFETCH_BUFFER) == nullptr;
    }
    if (!rows && !buffer) return nullptr;
    Parms own;
    if (i_cs_ParseConnParmsStart(text, &own.set) != CS_PARSE_OK) return nullptr;
    if (rows && !set_value(&own.set, CS_CONN_PREFETCH_ROWS, kUnloadPrefetchRows)) return nullptr;
    if (buffer && !set_value(&own.set, CS_CONN_PREFETCH_BUFFER, kUnloadPrefetchBuffer)) return nullptr;
    return i_cs_BuildConnString(&own.set);
}
