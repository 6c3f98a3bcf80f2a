// The merge of a connection string with SQLCONNECT and the data source
// (ut_conn_merge.h).
#include "utils/ut_conn_merge.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_odbcini.h"
#include "utils/ut_str.h"

namespace {

const char kSqlConnect[] = "SQLCONNECT";

// A missing set, a missing value array and a row past the set's count all read as a value that was
// not given.
const char* value_of(const a_cs_parms* parms, uint16_t row) {
    if (parms == nullptr || parms->values == nullptr || row >= parms->count) return nullptr;
    return parms->values[row];
}

// The word YES, in any letter case, is the one value that switches an option on; 1 or TRUE reads
// as no.
bool is_yes(const a_cs_parms* parms, uint16_t row) {
    const char* v = value_of(parms, row);
    return v != nullptr && strcasecmp(v, "YES") == 0;
}

// The message buffer sits in the slot after the last row, values[count], so the array has count +
// 1 entries. Without a buffer the message is dropped and just the result code reports the error.
void set_message(a_cs_parms* parms, const char* text) {
    if (parms == nullptr || parms->values == nullptr || parms->values[parms->count] == nullptr) return;
    ut_str_copy(parms->values[parms->count], CS_PARMS_MESSAGE_SIZE, text != nullptr ? text : "", nullptr, nullptr);
}

// Swapping instead of copying keeps each string owned by one set, so freeing the source afterwards
// also releases what the target held before.
void exchange(a_cs_parms* target, a_cs_parms* source, uint16_t row) {
    char* held = target->values[row];
    target->values[row] = source->values[row];
    source->values[row] = held;
}

// A parse of SQLCONNECT or of a data source that ran out of memory: the
// caller's set goes too, as the callers expect of result 1.
int out_of_memory(a_cs_parms* parms, a_cs_parms* work) {
    i_cs_FreeParms(work);
    i_cs_FreeParms(parms);
    return CS_PARSE_NO_MEMORY;
}

}  // namespace

// Values already given in target win. Source fills the gaps and is left with target's old entries,
// so afterwards it is fit only to be freed.
void i_cs_MergeParms(a_cs_parms* target, a_cs_parms* source) {
    if (target == nullptr || source == nullptr || target->values == nullptr || source->values == nullptr) return;
    const uint16_t rows = target->count < source->count ? target->count : source->count;
    const uint16_t n = rows < CS_CONN_ROWS ? rows : CS_CONN_ROWS;
    // Passwords are taken only along with the user. If target names user A without a password and
    // source has user B with one, target stays without, so B's password is never paired with A.
    if (n > CS_CONN_ENCRYPTED_PASSWORD && cs_given(target, CS_CONN_USERID) == nullptr) {
        exchange(target, source, CS_CONN_USERID);
        if (cs_given(target, CS_CONN_PASSWORD) == nullptr) exchange(target, source, CS_CONN_PASSWORD);
        if (cs_given(target, CS_CONN_ENCRYPTED_PASSWORD) == nullptr) exchange(target, source, CS_CONN_ENCRYPTED_PASSWORD);
    }
    for (uint16_t row = 0; row < n; ++row) {
        // Without this skip the general loop would fill in the very passwords that the block above
        // held back.
        if (row == CS_CONN_USERID || row == CS_CONN_PASSWORD || row == CS_CONN_ENCRYPTED_PASSWORD) continue;
        if (cs_given(target, row) == nullptr) exchange(target, source, row);
    }
}

// Reads and parses the data source into work but merges nothing; the caller does that later, which
// fixes the precedence. found becomes 1 only when work holds a set the caller must merge and free.
// Out of memory frees both sets, while other errors leave parms in place with a message.
int i_cs_MergeDataSource(a_cs_parms* parms, a_cs_parms* work, int* found) {
    if (found != nullptr) *found = 0;
    const bool dsn = cs_given(parms, CS_CONN_DATA_SOURCE_NAME) != nullptr;
    if (!dsn && cs_given(parms, CS_CONN_FILE_DATA_SOURCE_NAME) == nullptr) return CS_PARSE_OK;
    // When both kinds are named, the data source name wins over the file one.
    const char* name = value_of(parms, dsn ? CS_CONN_DATA_SOURCE_NAME : CS_CONN_FILE_DATA_SOURCE_NAME);
    char* text = nullptr;
    int code = i_cs_ReadOdbcDataSource(name, &text, dsn ? 0 : 1);
    if (code == CS_PARSE_NO_MEMORY) return out_of_memory(parms, work);
    if (code != CS_PARSE_OK) {
        set_message(parms, name);
        return code;
    }
    code = i_cs_ParseParmsOfKind(text, work, CS_KIND_CONNECTION, 0);
    // Freed before the code is looked at, so each outcome of the parse releases the text.
    i_cs_FreeConnString(text);
    if (code == CS_PARSE_NO_MEMORY) return out_of_memory(parms, work);
    if (code != CS_PARSE_OK) {
        set_message(parms, i_cs_ParmsMessage(work));
        i_cs_FreeParms(work);
        return code;
    }
    if (found != nullptr) *found = 1;
    return CS_PARSE_OK;
}

// The string outranks SQLCONNECT, which outranks the data source. The string's data source is
// still read first, since it can switch SQLCONNECT off, but merged last: a value given by both
// SQLCONNECT and the data source, and not by the string, comes from SQLCONNECT.
int i_cs_ParseConnParms(const char* text, a_cs_parms* parms) {
    int code = i_cs_ParseParmsOfKind(text, parms, CS_KIND_CONNECTION, 0);
    // Out of memory leaves no set, whichever step ran out.
    if (code == CS_PARSE_NO_MEMORY) i_cs_FreeParms(parms);
    if (code != CS_PARSE_OK) return code;

    a_cs_parms source{};
    int found = 0;
    code = i_cs_MergeDataSource(parms, &source, &found);
    if (code != CS_PARSE_OK) return code;

    // The data source named by the string may turn SQLCONNECT off; the same
    // keyword inside SQLCONNECT cannot.
    const bool use_env = !is_yes(parms, CS_CONN_IGNORE_SQLCONNECT) &&
                         !(found && is_yes(&source, CS_CONN_IGNORE_SQLCONNECT));
    // The whole value: a cut one could end inside a password or a quote.
    const char* env_text = use_env ? getenv(kSqlConnect) : nullptr;
    if (env_text != nullptr) {
        a_cs_parms env_parms{};
        code = i_cs_ParseParmsOfKind(env_text, &env_parms, CS_KIND_CONNECTION, 0);
        if (code == CS_PARSE_NO_MEMORY) {
            // out_of_memory knows nothing of source, so it is freed here.
            i_cs_FreeParms(&source);
            return out_of_memory(parms, &env_parms);
        }
        if (code != CS_PARSE_OK) {
            set_message(parms, i_cs_ParmsMessage(&env_parms));
            i_cs_FreeParms(&env_parms);
            i_cs_FreeParms(&source);
            return code;
        }
        i_cs_MergeParms(parms, &env_parms);
        i_cs_FreeParms(&env_parms);
        // The merge may just have brought in a data source name; if it did not, the call returns
        // with found still 0.
        if (!found) {
            // A data source named only by SQLCONNECT.
            code = i_cs_MergeDataSource(parms, &source, &found);
            if (code != CS_PARSE_OK) return code;
        }
    }
    if (found) {
        i_cs_MergeParms(parms, &source);
        i_cs_FreeParms(&source);
    }

    if (cs_given(parms, CS_CONN_ENCRYPTION) != nullptr) {
        char* normalised = nullptr;
        // Checked after the merges, because the value can come from any of the three places.
        code = i_cs_CheckEncryption(parms->values[CS_CONN_ENCRYPTION], &normalised);
        if (code != CS_PARSE_OK) {
            set_message(parms, parms->values[CS_CONN_ENCRYPTION]);
        } else if (normalised != nullptr) {
            // The set takes over the normalised text; clearing the local pointer then keeps the
            // ut_free below from releasing it.
            ut_free(parms->values[CS_CONN_ENCRYPTION]);
            parms->values[CS_CONN_ENCRYPTION] = normalised;
            normalised = nullptr;
        }
        ut_free(normalised);
        if (code == CS_PARSE_NO_MEMORY) i_cs_FreeParms(parms);
    }
    return code;
}
