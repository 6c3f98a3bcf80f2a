// The stream-level parameters taken from a completed connection set (the
// merge that completes it is ut_conn_merge.cpp), the two parse entries that
// nothing in the system calls, and the number values of a set.
#include "cmdseq/cs_connparms.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cmdseq/cs_env.h"
#include "strm/strm_env.h"
#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_odbcini.h"
#include "utils/ut_str.h"

namespace {

const char* value_of(const a_cs_parms* parms, uint16_t row) {
    if (parms == nullptr || parms->values == nullptr || row >= parms->count) return nullptr;
    return parms->values[row];
}

// A timeout in seconds for a signed 16-bit field: a larger value is the
// largest the field holds, never one that wraps to a negative number.
int16_t seconds16(const char* v) {
    uint32_t n = cs_parm_decimal(v);
    return static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n);
}

const a_cs_keyword* conn_dsn_table() {
    static a_cs_keyword table[CS_CONN_DSN_ROWS + 1];
    static const bool built = [] {
        for (uint16_t i = 0; i < CS_CONN_ROWS; ++i) table[i] = i_cs_ConnKeywords[i];
        for (uint16_t i = 0; i < CS_DSN_ROWS; ++i) table[CS_CONN_ROWS + i] = i_cs_DsnKeywords[i];
        table[CS_CONN_DSN_ROWS] = a_cs_keyword{};
        return true;
    }();
    (void)built;
    return table;
}

}  // namespace

int i_cs_ParseConnOrDsnParms(const char* text, a_cs_parms* parms) {
    if (!i_cs_AllocParms(parms, CS_CONN_DSN_ROWS)) return CS_PARSE_NO_MEMORY;
    return i_cs_ParseStartLine(text, parms, conn_dsn_table(), 0);
}

void i_cs_ReadDataSourceParms(const char* name, a_cs_parms* parms) {
    if (parms == nullptr) return;
    if (parms->values == nullptr && !i_cs_AllocParms(parms, CS_CONN_ROWS)) return;
    char* text = nullptr;
    if (i_cs_ReadOdbcDataSource(name, &text, 0) != CS_PARSE_OK) return;
    (void)i_cs_ParseByKind(text, parms, CS_KIND_CONNECTION, 0);
    i_cs_FreeConnString(text);
}

void i_cs_ApplyStreamParms(a_cmdseq_env* env, const a_cs_parms* parms, a_cmdseq_session_settings* settings) {
    uint32_t kb = cs_parm_decimal(value_of(parms, CS_CONN_PREFETCH_BUFFER));
    if (env != nullptr && kb != 0) {
        if (kb < CS_PREFETCH_BUFFER_MIN_KB) kb = CS_PREFETCH_BUFFER_MIN_KB;
        if (kb > CS_PREFETCH_BUFFER_MAX_KB) kb = CS_PREFETCH_BUFFER_MAX_KB;
        env->prefetch_budget = kb * 1024;
    }
    if (settings == nullptr) return;
    *settings = a_cmdseq_session_settings{};
    settings->comm_buffer_size = cs_parm_decimal(value_of(parms, CS_CONN_COMM_BUFFER_SIZE));
    if (cs_given(parms, CS_CONN_LIVENESS_TIMEOUT) != nullptr)
        settings->liveness_timeout = seconds16(value_of(parms, CS_CONN_LIVENESS_TIMEOUT));
    settings->idle_timeout = seconds16(value_of(parms, CS_CONN_IDLE_TIMEOUT));
    settings->pkt_dump = value_of(parms, CS_CONN_PKT_DUMP);
}

void i_cs_ApplySessionParms(a_cmdseq_env* env, const a_cs_parms* parms) {
    a_cmdseq_session_settings settings;
    i_cs_ApplyStreamParms(env, parms, &settings);
    if (env == nullptr || env->streams == nullptr) return;
    a_strm_session_parms session;
    session.comm_buffer_size = settings.comm_buffer_size;
    session.liveness_timeout = settings.liveness_timeout;
    session.idle_timeout = settings.idle_timeout;
    session.tds_mode = static_cast<uint32_t>(settings.tds_mode);
    // The environment copies the text; the set keeps its own.
    session.dump_text = const_cast<char*>(settings.pkt_dump);
    StrmSetSessionParms(env->streams, &session);
}

uint32_t cs_parm_decimal(const char* v) {
    while (v != nullptr && (*v == ' ' || *v == '\t')) ++v;
    if (v == nullptr || *v < '0' || *v > '9') return 0;
    return ut_text_to_u32(v, nullptr, 10);
}
