// The private context behind each SQLCA (esql.h): the process-wide list with
// its last-used cache, the entry lock every call takes, and db_init and
// db_fini, which register and release contexts and start and stop the layers
// below through the request layer's facade: its process half with every
// db_init, its environment with the first context.
#include <cstdio>
#include <cstring>
#include <new>

#include "cmdseq/cs_client.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_error_table.h"
#include "esql/esql.h"
#include "horvats9.h"
#include "utils/ut_alloc.h"

namespace {

a_sqlca_context* g_contexts = nullptr;  // newest first
a_sqlca_context* g_cached = nullptr;
int32_t g_context_count = 0;
// The one client environment the contexts share.
a_cmdseq_client g_client;
// Why the last start of that environment failed (the message file it could
// not find, and where it looked); the error text of -740 while no message
// file is open to give one.
char g_start_failure[CS_CLIENT_ERROR_TEXT_SIZE] = "";

// The prefetch budget the contexts with DB_OPTION_KEEPS_PREFETCH_BUDGET
// hold: how many hold it, the budget to give back when the last ends, and
// the budget their last connect left. The budget is a single value of the
// environment that every connect may set: a budget other than `held` when
// they end was set by another connection since, and is that connection's.
struct a_budget_hold {
    int32_t holders = 0;
    uint32_t give_back = 0;
    uint32_t held = 0;
};
a_budget_hold g_budget;

void let_go_of_budget(a_sqlca_context* ctx) {
    if (!ctx->holds_budget) return;
    ctx->holds_budget = false;
    if (--g_budget.holders > 0 || !g_client.started) return;
    if (g_client.env.prefetch_budget == g_budget.held) g_client.env.prefetch_budget = g_budget.give_back;
}

// The lowest and highest interface version a caller may be built for.
constexpr uint32_t kOldestInterface = 4;
constexpr uint32_t kInterfaceSpan = 5;

a_sqlca_context* search(SQLCA* ca) {
    if (g_cached != nullptr && g_cached->sqlca == ca) return g_cached;
    for (a_sqlca_context* c = g_contexts; c != nullptr; c = c->next) {
        if (c->sqlca == ca) {
            g_cached = c;
            return c;
        }
    }
    return nullptr;
}

bool has_id(const SQLCA* ca) { return memcmp(ca->id, SQLCA_ID, sizeof ca->id) == 0; }

// Registers the SQLCA: a second db_init only counts; the first context of
// the process builds the environment. -740 when it cannot be built.
void register_context(SQLCA* ca) {
    a_sqlca_context* ctx = search(ca);
    if (ctx != nullptr) {
        ++ctx->use_count;
        return;
    }
    void* block = ut_alloc_zeroed(sizeof(a_sqlca_context));
    if (block == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_OUT_OF_MEMORY);
        return;
    }
    ctx = new (block) a_sqlca_context{};
    if (g_context_count == 0) {
        if (i_cs_ClientEnvStart(&g_client, CS_API_ESQL, nullptr) != CS_CLIENT_OK) {
            db_set_sqlca_error(ca, CS_ERR_CLIENT_START_FAILED);
            const a_cmdseq_error* row = db_find_error_by_code(CS_ERR_CLIENT_START_FAILED);
            i_cs_ClientStartFailureText(row != nullptr ? row->message_id : 0, g_start_failure,
                                        sizeof g_start_failure);
            ut_free(ctx);
            return;
        }
        g_start_failure[0] = '\0';
    }
    ++g_context_count;
    ctx->next = g_contexts;
    g_contexts = ctx;
    ctx->sqlca = ca;
    g_cached = ctx;
    ctx->next_statement = 1;
    i_cs_StatusInit(&g_client.env, &ctx->status, ca);
    ctx->use_count = 1;
}

void unlink_context(a_sqlca_context* ctx) {
    for (a_sqlca_context** at = &g_contexts; *at != nullptr; at = &(*at)->next) {
        if (*at == ctx) {
            *at = ctx->next;
            break;
        }
    }
    if (g_cached == ctx) g_cached = nullptr;
}

// The last db_fini of a context: its connections are ended and the record
// freed; the last context takes the environment with it.
void release_context(a_sqlca_context* ctx) {
    unlink_context(ctx);
    let_go_of_budget(ctx);
    while (ctx->records != nullptr) {
        a_db_conn_record* record = ctx->records;
        (void)i_cs_DropConnection(record->conn, &ctx->status);
        db_drop_record(ctx, record);
    }
    i_cs_StatusReset(&ctx->status, nullptr);
    i_cs_StatusFreeParms(&ctx->status);
    ut_free(ctx);
    --g_context_count;
    if (g_contexts == nullptr && g_context_count == 0) (void)i_cs_ClientEnvStop(&g_client);
}

}  // namespace

a_cmdseq_env* db_client_env() { return g_client.started ? &g_client.env : nullptr; }

uint32_t db_prefetch_budget() { return g_client.started ? g_client.env.prefetch_budget : 0; }

void db_connected_budget(a_sqlca_context* ctx, uint32_t before) {
    if ((ctx->options & DB_OPTION_KEEPS_PREFETCH_BUDGET) == 0 || !g_client.started) return;
    // A budget changed since the last held connect is another connection's:
    // that one comes back.
    if (g_budget.holders == 0 || before != g_budget.held) g_budget.give_back = before;
    if (!ctx->holds_budget) {
        ctx->holds_budget = true;
        ++g_budget.holders;
    }
    g_budget.held = g_client.env.prefetch_budget;
}

const char* db_client_start_failure() { return g_start_failure; }

a_sqlca_context* db_find_context(SQLCA* ca, int lock) {
    a_sqlca_context* ctx = ca != nullptr ? search(ca) : nullptr;
    if (ctx == nullptr) return nullptr;
    if (!lock) return ctx->busy ? ctx : nullptr;
    if (ctx->busy) {
        db_set_sqlca_error(ca, CS_ERR_REQUEST_ACTIVE);
        return nullptr;
    }
    ctx->busy = 1;
    return ctx;
}

a_sqlca_context* db_lookup_context(SQLCA* ca) { return ca != nullptr ? search(ca) : nullptr; }

a_sqlca_context* db_enter_context(SQLCA* ca) {
    if (UnixForkProtection_IsChild()) {
        db_set_sqlca_error(ca, CS_ERR_COMMUNICATION_ERROR);
        return nullptr;
    }
    if (g_cached != nullptr && g_cached->sqlca == ca && !g_cached->busy) {
        g_cached->busy = 1;
        return g_cached;
    }
    a_sqlca_context* ctx = db_find_context(ca, 1);
    if (ctx == nullptr) db_set_sqlca_error(ca, CS_ERR_SQLCA_NOT_INITIALIZED);
    return ctx;
}

a_sqlca_context* db_busy_context(SQLCA* ca) {
    if (UnixForkProtection_IsChild()) return nullptr;
    return db_find_context(ca, 0);
}

int db_init_sqlca(SQLCA* ca) {
    if (ca == nullptr) return 0;
    // A forked child may only start afresh (no db_init inherited, no
    // semaphore set listed); one that may takes fork protection over.
    if (i_cs_ClientProcessStart() != CS_CLIENT_OK) {
        db_set_sqlca_error(ca, CS_ERR_COMMUNICATION_ERROR);
        return 0;
    }
    if (has_id(ca)) {
        ca->code = 0;
        memcpy(ca->state, "00000", sizeof ca->state);
    } else {
        memset(ca, 0, sizeof *ca);
        memcpy(ca->id, SQLCA_ID, sizeof ca->id);
        ca->length = SQLCA_LENGTH;
    }
    register_context(ca);
    // A client that could not start shows only in the SQLCA.
    return 1;
}

int db_fini_sqlca(SQLCA* ca) {
    a_sqlca_context* ctx = db_enter_context(ca);
    if (ctx == nullptr) return 0;
    if (ctx->use_count == 0) {
        printf("TAMSO internal error freeing global data\n");
        printf("\n");
        fflush(stdout);
        ctx->busy = 0;
    } else if (--ctx->use_count > 0) {
        ctx->busy = 0;
    } else {
        release_context(ctx);
    }
    i_cs_ClientProcessStop();
    return 1;
}

void db_end_left_contexts() {
    while (g_contexts != nullptr) release_context(g_contexts);
    while (i_cs_ClientProcessUsers() > 0) i_cs_ClientProcessStop();
}

ZRV_EXPORT int db_init(SQLCA* ca) { return db_init_sqlca(ca); }

ZRV_EXPORT int db_fini(SQLCA* ca) { return db_fini_sqlca(ca); }

ZRV_EXPORT int db_is_working(SQLCA* ca) {
    const a_sqlca_context* ctx = db_lookup_context(ca);
    return ctx != nullptr && ctx->busy ? 1 : 0;
}

ZRV_EXPORT int db_version_check(uint32_t version) {
    return (version & 0xFFFFu) - kOldestInterface <= kInterfaceSpan ? 1 : 0;
}
