// Handle records: making and freeing them, the live-set check and the entry
// checks every exported function begins with, the walk up to a handle's
// connection and environment, and the driver's allocation helpers.
#include "odbc/odbc_handle.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "horvats9.h"
#include "odbc/odbc_fetch.h"
#include "odbc/odbc_live.h"
#include "utils/ut_alloc.h"

// Builds and takes apart the tree of handle records and holds the checks that let a call into it.
// A new record goes into the live set before it is linked under its parent, and a freed one leaves
// its parent's list first and the live set just before its memory goes. The entry functions share
// one check, which tests the module, the live set and the record's kind and place, in that order,
// before it resets the record. What the rest of the call posts then lands on diagnostics and a
// return code that start clean.
odbc_env* odbc_env_list = nullptr;
bool odbc_module_finished = false;

bool odbc_module_usable() { return !odbc_module_finished && UnixForkProtection_IsChild() == 0; }

namespace {

size_t record_size(uint32_t kind) {
    switch (kind) {
    case ODBC_HANDLE_ENV: return sizeof(odbc_env);
    case ODBC_HANDLE_DBC: return sizeof(odbc_dbc);
    case ODBC_HANDLE_STMT: return sizeof(odbc_stmt);
    case ODBC_HANDLE_DESC: return sizeof(odbc_desc);
    default: return 0;
    }
}

const char* name_prefix(uint32_t kind) {
    switch (kind) {
    case ODBC_HANDLE_ENV: return "SQL_ENV_";
    case ODBC_HANDLE_DBC: return "SQL_DBC_";
    case ODBC_HANDLE_STMT: return "SQL_CUR_";
    default: return "SQL_DES_";
    }
}

// The kind's place in the tree: a connection under an environment, a
// statement or descriptor under a connection under an environment.
bool in_place(const odbc_handle* h, uint32_t kind) {
    // Reads the record itself, so the pointer must already have been found in the live set.
    if (h->type != kind) return false;
    switch (kind) {
    case ODBC_HANDLE_ENV: return true;
    case ODBC_HANDLE_DBC: return h->parent != nullptr && h->parent->type == ODBC_HANDLE_ENV;
    case ODBC_HANDLE_STMT:
    case ODBC_HANDLE_DESC:
        return h->parent != nullptr && h->parent->type == ODBC_HANDLE_DBC && h->parent->parent != nullptr &&
               h->parent->parent->type == ODBC_HANDLE_ENV;
    default: return false;
    }
}

SQLRETURN enter(SQLHANDLE handle, uint32_t kind) {
    if (!odbc_module_usable()) return SQL_ERROR;
    if (!odbc_handle_is_live(handle)) return SQL_INVALID_HANDLE;
    auto* h = static_cast<odbc_handle*>(handle);
    if (!in_place(h, kind)) return SQL_INVALID_HANDLE;
    // Cleared only once kind and place are confirmed, so a handle refused as the wrong kind keeps
    // its earlier diagnostics.
    odbc_diag_clear(h);
    h->return_code = SQL_SUCCESS;
    return SQL_SUCCESS;
}

}  // namespace

// ---- Records ----

odbc_handle* odbc_handle_new(odbc_handle* parent, uint32_t kind) {
    const size_t size = record_size(kind);
    if (size == 0) return nullptr;
    auto* h = static_cast<odbc_handle*>(odbc_alloc(parent, size));
    if (h == nullptr) return nullptr;
    // Nothing links to the record yet, so backing out takes no more than freeing the block. HY001
    // is posted by hand here because the allocation itself succeeded.
    if (!odbc_live_add(h)) {
        ut_free(h);
        if (parent != nullptr) odbc_diag_post_state(parent, ODBC_HY001);
        return nullptr;
    }
    h->type = kind;
    h->diag.first.row = ODBC_NO_ROW;
    h->diag.first.column = ODBC_NO_ROW;
    if (parent != nullptr) {
        h->parent = parent;
        h->next_sibling = parent->first_child;
        parent->first_child = h;
    }
    // The address keeps names distinct among live records: a statement at 0x7f20 is named
    // SQL_CUR_7f20.
    snprintf(h->name, sizeof h->name, "%s%" PRIxPTR, name_prefix(kind), reinterpret_cast<uintptr_t>(h));
    return h;
}

// Children are not visited, and any left would point to a freed parent, so they must go first. An
// environment has no parent, so its place in odbc_env_list is not touched here either.
void odbc_handle_free(odbc_handle* handle) {
    if (handle == nullptr) return;
    if (odbc_handle* parent = handle->parent; parent != nullptr) {
        // Walks the links rather than the records, so a first child is unlinked in the same way as
        // a later one.
        for (odbc_handle** link = &parent->first_child; *link != nullptr; link = &(*link)->next_sibling) {
            if (*link == handle) {
                *link = handle->next_sibling;
                break;
            }
        }
    }
    odbc_diag_free(&handle->diag);
    odbc_attr_clear(&handle->attributes);
    if (handle->type == ODBC_HANDLE_STMT) {
        auto* stmt = static_cast<odbc_stmt*>(handle);
        odbc_strbuf_free(&stmt->sql_text);
        odbc_strbuf_free(&stmt->translated);
        odbc_get_data_free(stmt);
    }
    // Taken out while the block is still owned: once freed, its address may be given to another
    // allocation.
    odbc_live_remove(handle);
    ut_free(handle);
}

bool odbc_handle_is_live(const void* pointer) { return pointer != nullptr && odbc_live_contains(pointer); }

odbc_dbc* odbc_handle_dbc(odbc_handle* handle) {
    for (odbc_handle* h = handle; h != nullptr; h = h->parent)
        if (h->type == ODBC_HANDLE_DBC) return static_cast<odbc_dbc*>(h);
    return nullptr;
}

const odbc_dbc* odbc_handle_dbc(const odbc_handle* handle) {
    return odbc_handle_dbc(const_cast<odbc_handle*>(handle));
}

SQLULEN odbc_env_odbc_version(const odbc_handle* handle) {
    const odbc_handle* h = handle;
    while (h != nullptr && h->type != ODBC_HANDLE_ENV) h = h->parent;
    return h != nullptr ? odbc_attr_value(const_cast<odbc_handle*>(h), SQL_ATTR_ODBC_VERSION) : 0;
}

// ---- Entry checks ----

SQLRETURN odbc_env_enter(SQLHANDLE handle) { return enter(handle, ODBC_HANDLE_ENV); }
SQLRETURN odbc_dbc_enter(SQLHANDLE handle) { return enter(handle, ODBC_HANDLE_DBC); }
SQLRETURN odbc_desc_enter(SQLHANDLE handle) { return enter(handle, ODBC_HANDLE_DESC); }

SQLRETURN odbc_stmt_enter(SQLHANDLE handle) {
    const SQLRETURN r = enter(handle, ODBC_HANDLE_STMT);
    if (r != SQL_SUCCESS) return r;
    auto* stmt = static_cast<odbc_stmt*>(handle);
    // The cast relies on the entry check, which has proved that the parent is a connection.
    static_cast<odbc_dbc*>(stmt->parent)->current_statement = stmt;
    stmt->result_flags |= ODBC_STMT_IN_CALL;
    return SQL_SUCCESS;
}

SQLRETURN odbc_handle_enter(SQLHANDLE handle) {
    if (!odbc_module_usable()) return SQL_ERROR;
    if (!odbc_handle_is_live(handle)) return SQL_INVALID_HANDLE;
    // The kind can be read only after the live check, which is why the first two tests of enter
    // are made here as well.
    const uint32_t kind = static_cast<odbc_handle*>(handle)->type;
    return kind == ODBC_HANDLE_STMT ? odbc_stmt_enter(handle) : enter(handle, kind);
}

void odbc_stmt_leave(odbc_stmt* stmt) {
    if (stmt != nullptr) stmt->result_flags &= static_cast<uint8_t>(~ODBC_STMT_IN_CALL);
}

// ---- Memory ----

void* odbc_alloc(odbc_handle* handle, size_t size) {
    if (size == 0) return nullptr;
    void* block = ut_alloc_zeroed(size);
    if (block == nullptr && handle != nullptr) odbc_diag_post_state(handle, ODBC_HY001);
    return block;
}

void odbc_free(void* block) { ut_free(block); }

void* odbc_realloc(odbc_handle* handle, void* block, size_t old_size, size_t new_size) {
    // Nothing here zero-fills the added bytes, unlike odbc_alloc: growing from 16 to 64 copies 16,
    // and the caller must set the other 48.
    void* moved = new_size != 0 ? ut_malloc(new_size) : nullptr;
    if (moved == nullptr) {
        // A new size of 0 also ends here, freeing the block with nothing posted, so the old
        // pointer is dead whatever the result.
        ut_free(block);
        if (new_size != 0 && handle != nullptr) odbc_diag_post_state(handle, ODBC_HY001);
        return nullptr;
    }
    if (block != nullptr) memcpy(moved, block, old_size < new_size ? old_size : new_size);
    ut_free(block);
    return moved;
}
