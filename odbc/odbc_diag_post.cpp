// Posting diagnostics: the return code a post leaves, where the new record
// goes among the handle's records, and how the records are stored (the
// first in the handle header, the rest in heap nodes, the last remembered).
// Clearing and freeing a diagnostic area are here too.
#include <cstring>

#include "cmdseq/cs_error_table.h"
#include "odbc/odbc_diag.h"
#include "odbc/odbc_driver.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_transact.h"
#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"

namespace {

bool is_info(int32_t state) {
    const odbc_state_group g = odbc_state_group_of(state);
    return g == ODBC_GROUP_WARNING || g == ODBC_GROUP_NO_DATA;
}

// Within one row: a record R stays before the new one when R is a warning
// and the new one is not, or R belongs to the implementation's classes and
// the new one to the standard ones.
bool goes_after(int32_t existing, int32_t incoming) {
    const odbc_state_group r = odbc_state_group_of(existing);
    const odbc_state_group n = odbc_state_group_of(incoming);
    if (r == ODBC_GROUP_WARNING && n != ODBC_GROUP_WARNING) return true;
    return r == ODBC_GROUP_OTHER && n == ODBC_GROUP_STANDARD;
}

bool goes_before(const odbc_diag_record* r, const odbc_diag_record& incoming) {
    if (r->row > incoming.row) return true;
    if (r->row < incoming.row) return false;
    if (r->odbc3 == incoming.odbc3) return r->column >= incoming.column;
    return !goes_after(r->odbc3, incoming.odbc3);
}

void free_nodes(odbc_diag_area* area) {
    odbc_diag_record* node = area->first.next;
    while (node != nullptr) {
        odbc_diag_record* next = node->next;
        ut_free(node->text);
        ut_free(node);
        node = next;
    }
    ut_free(area->first.text);
    area->first.text = nullptr;
    area->first.next = nullptr;
}

// Places the record and returns where it now lives. When a node cannot be
// had, every earlier record goes and the new one is kept alone: the latest
// condition (often the memory error itself) is the one worth reporting.
odbc_diag_record* store(odbc_diag_area* area, const odbc_diag_record& incoming) {
    odbc_diag_record* head = &area->first;
    if (area->count == 0) {
        *head = incoming;
        area->tail = head;
        return head;
    }
    // In-order posts (a row beyond the last record's) go straight to the end.
    odbc_diag_record* before = nullptr;  // the predecessor; NULL: the head
    if (area->tail->row < incoming.row) {
        before = area->tail;
    } else {
        for (odbc_diag_record* r = head; r != nullptr; before = r, r = r->next)
            if (goes_before(r, incoming)) break;
    }
    auto* node = static_cast<odbc_diag_record*>(ut_malloc(sizeof(odbc_diag_record)));
    if (node == nullptr) {
        free_nodes(area);
        area->count = 0;
        *head = incoming;
        area->tail = head;
        return head;
    }
    if (before == nullptr) {
        // The first record stays in the header: the old one moves out.
        *node = *head;
        *head = incoming;
        head->next = node;
        if (area->tail == head) area->tail = node;
        return head;
    }
    *node = incoming;
    node->next = before->next;
    before->next = node;
    if (area->tail == before) area->tail = node;
    return node;
}

char* copy_text(const char* text, size_t length) {
    auto* copy = static_cast<char*>(ut_malloc(length + 1));
    if (copy == nullptr) return nullptr;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

SQLRETURN odbc_diag_post(odbc_handle* handle, odbc_state_pair states, odbc_dbc* client_source, const char* text,
                         SQLINTEGER length, int32_t row, int32_t column) {
    if (handle == nullptr) return SQL_ERROR;
    if (states.odbc3 == 0) return handle->return_code;
    // An error is never lowered to a warning; a caller that set SQL_NO_DATA
    // before posting a no-data state keeps it.
    if (!is_info(states.odbc3)) handle->return_code = SQL_ERROR;
    else if (handle->return_code == SQL_SUCCESS) handle->return_code = SQL_SUCCESS_WITH_INFO;

    if (row == ODBC_NO_ROW && handle->type == ODBC_HANDLE_STMT && handle->state == ODBC_STMT_POSITIONED)
        row = static_cast<odbc_stmt*>(handle)->cursor_lead + 1;

    odbc_diag_record incoming{};
    incoming.row = row;
    incoming.column = column;
    incoming.odbc3 = states.odbc3;
    incoming.odbc2 = states.odbc2;
    char client_text[ODBC_CLIENT_TEXT_SIZE];
    char library_text[ODBC_CLIENT_TEXT_SIZE];
    bool translation_failed = false;
    size_t text_length = 0;
    if (client_source != nullptr) {
        incoming.native = client_source->status.code;
        odbc_client_message_text(client_source, client_text, sizeof client_text);
        if (odbc_translate_to_driver(client_source, SQL_CHAR, client_text, sizeof client_text, library_text,
                                     sizeof library_text) == 0)
            translation_failed = true;
        text = client_text;
        text_length = strlen(client_text);
    } else if (text != nullptr && length == SQL_NTS) {
        text_length = strlen(text);
    } else if (text != nullptr && length > 0) {
        text_length = static_cast<size_t>(length);
    }
    odbc_diag_area* area = &handle->diag;
    odbc_diag_record* placed = store(area, incoming);
    // Without memory for the text the record shows its state's default text.
    if (text_length != 0) placed->text = copy_text(text, text_length);
    ++area->count;
    // The text stays as the server sent it; the library's complaint follows.
    if (translation_failed) return odbc_diag_post_text(handle, ODBC_HY000, library_text, SQL_NTS);
    return handle->return_code;
}

SQLRETURN odbc_diag_post_state(odbc_handle* handle, odbc_state_pair states) {
    return odbc_diag_post(handle, states, nullptr, nullptr, 0, ODBC_NO_ROW, ODBC_NO_ROW);
}

SQLRETURN odbc_diag_post_text(odbc_handle* handle, odbc_state_pair states, const char* text, SQLINTEGER length) {
    return odbc_diag_post(handle, states, nullptr, text, length, ODBC_NO_ROW, ODBC_NO_ROW);
}

SQLRETURN odbc_diag_post_ctype(odbc_handle* handle, odbc_state_pair states, SQLSMALLINT type) {
    char state_text[UT_MSG_TEXT_SIZE];
    odbc_message_text(odbc_default_text_id(states.odbc3), state_text, sizeof state_text);
    char text[ODBC_MESSAGE_MAX];
    odbc_message_text(ODBC_MSG_CTYPE_NOT_SUPPORTED, text, sizeof text, state_text, static_cast<int32_t>(type));
    return odbc_diag_post_text(handle, states, text, SQL_NTS);
}

SQLRETURN odbc_diag_post_at(odbc_handle* handle, odbc_state_pair states, int32_t column, int32_t row_index) {
    return odbc_diag_post(handle, states, nullptr, nullptr, 0, row_index + 1, column);
}

SQLRETURN odbc_diag_post_client(odbc_handle* handle) { return odbc_diag_post_client_at(handle, ODBC_NO_ROW - 1); }

SQLRETURN odbc_diag_post_client_at(odbc_handle* handle, int32_t row_index) {
    odbc_dbc* dbc = odbc_handle_dbc(handle);
    if (dbc == nullptr) return SQL_ERROR;
    const a_cmdseq_status& status = dbc->status;
    const odbc_state_pair states{i_cs_PackState(status.state_odbc3), i_cs_PackState(status.state_odbc2)};
    return odbc_diag_post(handle, states, dbc, nullptr, 0, row_index + 1, ODBC_NO_ROW);
}

void odbc_diag_clear(odbc_handle* handle) {
    if (handle->type != ODBC_HANDLE_ENV) {
        if (odbc_dbc* dbc = odbc_handle_dbc(handle); dbc != nullptr) dbc->status.code = 0;
    }
    odbc_diag_area* area = &handle->diag;
    free_nodes(area);
    area->first = odbc_diag_record{};
    area->first.column = ODBC_NO_ROW;
    area->first.row = ODBC_NO_ROW;
    area->dynamic_function = 0;
    area->count = 0;
    area->error_position = 0;
    area->tail = nullptr;
}

void odbc_diag_free(odbc_diag_area* area) {
    free_nodes(area);
    area->count = 0;
    area->tail = nullptr;
}
