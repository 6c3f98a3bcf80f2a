// Environments and connections: their allocation with the default
// attributes, their freeing, the list of live environments whose first and
// last member start and stop the driver's client environment
// (odbc_driver.h; the first also binds the installer library, odbc_dsn.h),
// the teardown at the last unload, and the exported calls
// SQLAllocHandle, SQLFreeHandle, SQLAllocEnv, SQLFreeEnv, SQLAllocConnect,
// SQLFreeConnect, SQLSetEnvAttr and SQLGetEnvAttr.
#include <cstring>

#include "cmdseq/cs_conn.h"
#include "horvats9.h"
#include "odbc/odbc_conn_attr.h"
#include "odbc/odbc_driver.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_dsn.h"
#include "odbc/odbc_handle.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"

namespace {

// SQLAllocHandle's buffer for why the client could not start, kept by the
// environment for its connection allocations.
constexpr size_t kEnvMessageSize = ODBC_MESSAGE_MAX;

struct default_attr {
    SQLINTEGER attribute;
    SQLULEN value;
    uint32_t kind;
};

constexpr default_attr kEnvDefaults[] = {
    {SQL_ATTR_CONNECTION_POOLING, SQL_CP_OFF, ODBC_ATTR_PLAIN},
    {SQL_ATTR_CP_MATCH, SQL_CP_STRICT_MATCH, ODBC_ATTR_PLAIN},
    {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3, ODBC_ATTR_PLAIN},
    {SQL_ATTR_OUTPUT_NTS, SQL_TRUE, ODBC_ATTR_PLAIN},
};

// A connection's attributes, and the statement attributes' defaults that its
// statements inherit.
constexpr default_attr kDbcDefaults[] = {
    {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, ODBC_ATTR_PLAIN},
    {SQL_ATTR_LOGIN_TIMEOUT, 15, ODBC_ATTR_PLAIN},
    {SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_UNCOMMITTED, ODBC_ATTR_PLAIN},
    {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_WRITE, ODBC_ATTR_PLAIN},
    {SQL_ATTR_TRACE, SQL_OPT_TRACE_OFF, ODBC_ATTR_PLAIN},
    {1907, 0, ODBC_ATTR_PLAIN},
    {SQL_ATTR_TRACEFILE, 0, ODBC_ATTR_STRING},
    {SQL_ATTR_MAX_LENGTH, 262144, ODBC_ATTR_STMT_DEFAULT},
    {SQL_ROWSET_SIZE, 1, ODBC_ATTR_STMT_DEFAULT},
    {SQL_ATTR_MAX_ROWS, 0, ODBC_ATTR_STMT_DEFAULT},
    {SQL_ATTR_KEYSET_SIZE, 0, ODBC_ATTR_STMT_DEFAULT},
    {SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON, ODBC_ATTR_PLAIN},
    {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, ODBC_ATTR_PLAIN},
    {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE, ODBC_ATTR_PLAIN},
    {SQL_ATTR_SIMULATE_CURSOR, SQL_SC_UNIQUE, ODBC_ATTR_PLAIN},
    {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, ODBC_ATTR_PLAIN},
    {SQL_ATTR_NOSCAN, SQL_NOSCAN_OFF, ODBC_ATTR_PLAIN},
    {SQL_ATTR_QUERY_TIMEOUT, 0, ODBC_ATTR_PLAIN},
    {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, ODBC_ATTR_PLAIN},
    {SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE, ODBC_ATTR_PLAIN},
    {SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF, ODBC_ATTR_PLAIN},
    {SQL_BIND_TYPE, SQL_BIND_BY_COLUMN, ODBC_ATTR_PLAIN},
    {SQL_ATTR_METADATA_ID, SQL_FALSE, ODBC_ATTR_PLAIN},
};

// All in one reservation, so that a handle is made whole or not at all.
template <size_t N>
int set_defaults(odbc_handle* h, const default_attr (&defaults)[N]) {
    if (odbc_attr_reserve(h, N) != 0) return -1;
    for (const default_attr& d : defaults) {
        const int r = d.kind == ODBC_ATTR_STRING       ? odbc_attr_set_string(h, d.attribute, nullptr, 0)
                      : d.kind == ODBC_ATTR_STMT_DEFAULT ? odbc_attr_set_default(h, d.attribute, d.value)
                                                         : odbc_attr_set(h, d.attribute, d.value);
        if (r != 0) return -1;
    }
    return 0;
}

void unlink_env(odbc_env* env) {
    odbc_env* before = nullptr;
    for (odbc_env* e = odbc_env_list; e != nullptr; before = e, e = static_cast<odbc_env*>(e->next_sibling)) {
        if (e != env) continue;
        if (before != nullptr) before->next_sibling = e->next_sibling;
        else odbc_env_list = static_cast<odbc_env*>(e->next_sibling);
        return;
    }
}

// Whether a listed environment runs on the driver's client: the first one
// starts it, the last one's free stops it. An environment made while the
// client could not start holds nothing.
bool client_held() {
    for (const odbc_env* e = odbc_env_list; e != nullptr; e = static_cast<const odbc_env*>(e->next_sibling))
        if (e->start_failure == nullptr) return true;
    return false;
}

bool env_listed(const odbc_env* env) {
    for (const odbc_env* e = odbc_env_list; e != nullptr; e = static_cast<const odbc_env*>(e->next_sibling))
        if (e == env) return true;
    return false;
}

// What a connection holds besides its header: the status block's
// parameters and text, the keyword slots, and at teardown its client
// connection.
void release_dbc(odbc_dbc* dbc) {
    odbc_message_callback_release(dbc);
    if (dbc->client_connection != nullptr) {
        (void)i_cs_DropConnection(dbc->client_connection, &dbc->status);
        // The drop lets go of the connection's own reference; the driver's
        // is its own to release.
        dbc->client_connection->release();
        dbc->client_connection = nullptr;
    }
    i_cs_StatusFreeParms(&dbc->status);
    odbc_dbc_clear_keywords(dbc);
}

// Frees an environment that has no children; the last one stops the client
// environment. The installer library, once bound, stays loaded.
void release_env(odbc_env* env) {
    const bool held = env->start_failure == nullptr;
    odbc_env_release_data_sources(env);
    odbc_free(env->start_failure);
    unlink_env(env);
    odbc_handle_free(env);
    if (held && !client_held()) odbc_client_stop();
}

// The last unload's teardown of a subtree, whatever state it is in.
void free_tree(odbc_handle* h) {
    // The client connection lists the cursors its statements hold: it lets
    // go of them while the statements still exist.
    if (h->type == ODBC_HANDLE_DBC) release_dbc(static_cast<odbc_dbc*>(h));
    while (h->first_child != nullptr) free_tree(h->first_child);
    if (h->type == ODBC_HANDLE_DESC) odbc_desc_clear(static_cast<odbc_desc*>(h));
    if (h->type == ODBC_HANDLE_ENV) release_env(static_cast<odbc_env*>(h));
    else odbc_handle_free(h);
}

// A diagnostic posted on the input handle of a call whose own handle could
// not be made: the input handle's own entry check first.
SQLRETURN post_on_input(SQLHANDLE input, odbc_state_pair states) {
    if (input == nullptr) return SQL_ERROR;
    const SQLRETURN r = odbc_handle_enter(input);
    if (r != SQL_SUCCESS) return r;
    return odbc_diag_post_state(static_cast<odbc_handle*>(input), states);
}

}  // namespace

// ---- Environments ----

SQLRETURN odbc_env_alloc(odbc_env** out, char* message, size_t size) {
    if (message != nullptr && size != 0) message[0] = '\0';
    if (out != nullptr) *out = nullptr;
    if (odbc_module_finished) return SQL_ERROR;
    if (UnixForkProtection_IsChild()) {
        // Handles and semaphore sets inherited from the parent are the
        // parent's: only a child that holds none may start over.
        if (odbc_env_list != nullptr || sysv_list_is_empty() == 0) return SQL_ERROR;
        UnixForkProtection_Reset();
    }
    // Without the client the environment is still made, holding the
    // reason, so that it reaches the application at its first connection.
    char reason[kEnvMessageSize] = "";
    bool started_now = false;
    if (!client_held()) {
        if (odbc_client_start(reason, sizeof reason) != 0) {
            started_now = true;
            odbc_installer_bind();
        } else if (reason[0] == '\0') {
            ut_str_copy(reason, sizeof reason, "Unable to start the client environment", nullptr, nullptr);
        }
    }
    auto* env = static_cast<odbc_env*>(odbc_handle_new(nullptr, ODBC_HANDLE_ENV));
    if (env != nullptr && set_defaults(env, kEnvDefaults) != 0) {
        odbc_handle_free(env);
        env = nullptr;
    }
    if (env != nullptr && reason[0] != '\0') {
        const size_t length = strlen(reason);
        env->start_failure = static_cast<char*>(odbc_alloc(env, length + 1));
        if (env->start_failure == nullptr) {
            odbc_handle_free(env);
            env = nullptr;
        } else {
            memcpy(env->start_failure, reason, length + 1);
        }
    }
    if (env == nullptr) {
        if (message != nullptr && size != 0) {
            if (reason[0] != '\0') ut_str_copy(message, size, reason, nullptr, nullptr);
            else ut_msg_format_id(odbc_client_messages(), ODBC_MSG_ENV_NO_MEMORY, message, size);
        }
        // A client environment started for this environment alone would
        // otherwise run on with nothing left to stop it.
        if (started_now) odbc_client_stop();
        return SQL_ERROR;
    }
    if (message != nullptr && size != 0) ut_str_copy(message, size, reason, nullptr, nullptr);
    env->state = ODBC_ENV_ALLOCATED;
    env->next_sibling = odbc_env_list;
    odbc_env_list = env;
    if (out != nullptr) *out = env;
    return SQL_SUCCESS;
}

SQLRETURN odbc_env_free(SQLHENV handle) {
    const SQLRETURN r = odbc_env_enter(handle);
    if (r != SQL_SUCCESS) return r;
    auto* env = static_cast<odbc_env*>(handle);
    if (!env_listed(env)) return SQL_INVALID_HANDLE;
    // Its connections would be left unreachable and unusable.
    if (env->first_child != nullptr) return odbc_diag_post_state(env, ODBC_HY010);
    release_env(env);
    return SQL_SUCCESS;
}

void odbc_env_free_all() {
    while (odbc_env_list != nullptr) free_tree(odbc_env_list);
}

// ---- Connections ----

SQLRETURN odbc_dbc_alloc(SQLHENV handle, SQLHDBC* out) {
    const SQLRETURN r = odbc_env_enter(handle);
    if (r != SQL_SUCCESS) return r;
    auto* env = static_cast<odbc_env*>(handle);
    if (out == nullptr) return odbc_diag_post_state(env, ODBC_HY009);
    *out = SQL_NULL_HDBC;
    if (env->start_failure != nullptr) return odbc_diag_post_text(env, ODBC_HY000, env->start_failure, SQL_NTS);
    auto* dbc = static_cast<odbc_dbc*>(odbc_handle_new(env, ODBC_HANDLE_DBC));
    if (dbc == nullptr) return SQL_ERROR;
    if (set_defaults(dbc, kDbcDefaults) != 0) {
        odbc_handle_free(dbc);
        return odbc_diag_post_state(env, ODBC_HY001);
    }
    dbc->state = ODBC_DBC_ALLOCATED;
    dbc->client_code_page = 0;
    dbc->client_char_size = 1;
    i_cs_StatusInit(odbc_client_env(), &dbc->status, dbc);
    *out = dbc;
    return SQL_SUCCESS;
}

SQLRETURN odbc_dbc_free(SQLHDBC handle) {
    const SQLRETURN r = odbc_dbc_enter(handle);
    if (r != SQL_SUCCESS) return r;
    auto* dbc = static_cast<odbc_dbc*>(handle);
    // Connected, or holding descriptors the application allocated, which
    // would be left unreachable.
    if (dbc->state == ODBC_DBC_CONNECTED || dbc->first_child != nullptr) return odbc_diag_post_state(dbc, ODBC_HY010);
    release_dbc(dbc);
    odbc_handle_free(dbc);
    return SQL_SUCCESS;
}

// ---- Exports ----

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandle) {
    if (OutputHandle == nullptr) return post_on_input(InputHandle, ODBC_HY009);
    switch (HandleType) {
    case SQL_HANDLE_ENV: {
        if (InputHandle != nullptr) {
            *OutputHandle = SQL_NULL_HANDLE;
            return post_on_input(InputHandle, ODBC_HY000);
        }
        char message[kEnvMessageSize];
        odbc_env* env = nullptr;
        const SQLRETURN r = odbc_env_alloc(&env, message, sizeof message);
        *OutputHandle = env;
        return r;
    }
    case SQL_HANDLE_DBC: return odbc_dbc_alloc(InputHandle, OutputHandle);
    case SQL_HANDLE_STMT: return odbc_stmt_alloc(InputHandle, OutputHandle);
    case SQL_HANDLE_DESC: return odbc_desc_alloc_explicit(InputHandle, OutputHandle);
    default: return post_on_input(InputHandle, ODBC_HY092);
    }
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
    switch (HandleType) {
    case SQL_HANDLE_ENV: return odbc_env_free(Handle);
    case SQL_HANDLE_DBC: return odbc_dbc_free(Handle);
    case SQL_HANDLE_STMT: {
        const SQLRETURN r = odbc_stmt_enter(Handle);
        return r != SQL_SUCCESS ? r : odbc_stmt_drop(static_cast<odbc_stmt*>(Handle));
    }
    case SQL_HANDLE_DESC: {
        const SQLRETURN r = odbc_desc_enter(Handle);
        return r != SQL_SUCCESS ? r : odbc_desc_free_explicit(static_cast<odbc_desc*>(Handle));
    }
    default: return post_on_input(Handle, ODBC_HY092);
    }
}

SQLRETURN SQL_API SQLAllocEnv(SQLHENV* EnvironmentHandle) {
    char message[kEnvMessageSize];
    odbc_env* env = nullptr;
    const SQLRETURN r = odbc_env_alloc(&env, message, sizeof message);
    if (r == SQL_SUCCESS) odbc_attr_set(env, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC2);  // reserved: cannot fail
    if (EnvironmentHandle != nullptr) *EnvironmentHandle = env;
    else if (env != nullptr) odbc_env_free(env);
    return EnvironmentHandle != nullptr ? r : SQL_ERROR;
}

SQLRETURN SQL_API SQLFreeEnv(SQLHENV EnvironmentHandle) { return odbc_env_free(EnvironmentHandle); }

SQLRETURN SQL_API SQLAllocConnect(SQLHENV EnvironmentHandle, SQLHDBC* ConnectionHandle) {
    return odbc_dbc_alloc(EnvironmentHandle, ConnectionHandle);
}

SQLRETURN SQL_API SQLFreeConnect(SQLHDBC ConnectionHandle) { return odbc_dbc_free(ConnectionHandle); }

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                SQLINTEGER StringLength) {
    const SQLRETURN r = odbc_env_enter(EnvironmentHandle);
    if (r != SQL_SUCCESS) return r;
    auto* env = static_cast<odbc_env*>(EnvironmentHandle);
    // Every environment attribute is an integer passed in the pointer.
    const auto value = static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(Value));
    if (odbc_attr_set(env, Attribute, value) != 0) return env->return_code;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    const SQLRETURN r = odbc_env_enter(EnvironmentHandle);
    if (r != SQL_SUCCESS) return r;
    auto* env = static_cast<odbc_env*>(EnvironmentHandle);
    if (Value == nullptr) return odbc_diag_post_state(env, ODBC_HY009);
    switch (odbc_attr_get(env, Attribute, Value, BufferLength, StringLength)) {
    case 0: return SQL_NO_DATA;
    case 2: return odbc_diag_post_state(env, ODBC_01004);
    default: return SQL_SUCCESS;
    }
}
