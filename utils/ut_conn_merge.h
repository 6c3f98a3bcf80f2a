// Completing a connection string: the merge of SQLCONNECT and the data
// source into the caller's parameter set, with the string first, SQLCONNECT
// second and the data source last. The client's connect, engine start and
// location use it, and so do the tools, to learn what a caller's string
// leaves to them.
#pragma once
#include "utils/ut_keywords.h"

// Rows of the connection table that the merge and its readers name.
enum : uint16_t {
    CS_CONN_PREFETCH_ROWS = 26,
    CS_CONN_PREFETCH_BUFFER = 27,
    CS_CONN_IGNORE_SQLCONNECT = 35,
};

// A parameter's value when it is given (non-empty), else NULL.
inline const char* cs_given(const a_cs_parms* parms, uint16_t row) {
    if (parms == nullptr || parms->values == nullptr || row >= parms->count) return nullptr;
    const char* value = parms->values[row];
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Parses the text (keyword or positional form) and fills what it leaves out
// from SQLCONNECT and then from the data source named by the text or else by
// SQLCONNECT. 0, a parse result of ut_keywords.h, or a data-source reader
// result of ut_odbcini.h; the message buffer names the offending text. On 1
// (out of memory) the set has been freed already (freeing it again is
// harmless).
[[nodiscard]] int i_cs_ParseConnParms(const char* text, a_cs_parms* parms);
// Fills the target's missing values from the source by exchanging slots. The
// user, password and encrypted password move only together with the user, so
// a password never joins another source's user.
void i_cs_MergeParms(a_cs_parms* target, a_cs_parms* source);
// Reads the data source the set names (DataSourceName, else the file data
// source FileDataSourceName) into the work set; *found is 1 when it did.
[[nodiscard]] int i_cs_MergeDataSource(a_cs_parms* parms, a_cs_parms* work, int* found);
