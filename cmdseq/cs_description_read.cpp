// Reading description replies (cs_values.h): each description item
// becomes a new entry of the bind set (cs_bindset.h) with its type, length,
// precision, scale and attribute word, then its user-type and column names;
// the reply header and numbered values close the reply. A description is
// checked against the bytes its class needs, and a name's length is capped
// before it sizes an allocation.
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_reply_item.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_value_types.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_pres.h"
#include "utils/ut_alloc.h"

namespace {

inline bool is_long(size_t length) { return length == PRES_MARKER_LENGTH; }

int protocol(a_cmdseq_conn* conn) {
    i_cs_ProtocolErrorP(conn->attrib);
    return CS_REQ_PROTOCOL;
}

bool is_description(uint8_t tag) { return tag == CS_TAG_DESC_NONE || cs_host_type_of_description(tag) != nullptr; }

// A text item (short, or long and received whole up to CS_NAME_MAX bytes;
// the rest is read and dropped) as a new NUL-terminated copy in *out; an
// empty text gives NULL unless `keep_empty` is set.
int take_text(a_cmdseq_conn* conn, a_cmdseq_status* status, size_t length, const uint8_t* data, int keep_empty,
              char** out) {
    c_strm_sconn* session = conn->session;
    if (!is_long(length)) {
        if (length == 0 && !keep_empty) return CS_REQ_OK;
        char* copy = static_cast<char*>(ut_try_alloc(length + 1));
        if (copy == nullptr) return i_cs_FailOutOfMemory(conn, status);
        if (length != 0) memcpy(copy, data, length);
        copy[length] = '\0';
        ut_free(*out);
        *out = copy;
        return CS_REQ_OK;
    }
    uint32_t total = 0;
    int r = SQLPresReceiveBegin(session, &total);
    if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, status);
    const size_t kept = total < CS_NAME_MAX ? total : CS_NAME_MAX;
    char* copy = nullptr;
    if (kept != 0 || keep_empty) {
        copy = static_cast<char*>(ut_try_alloc(kept + 1));
        if (copy == nullptr) return i_cs_FailOutOfMemory(conn, status);
    }
    const bool whole = kept == 0 || SQLPresReceivePiece(session, copy, kept) == kept;
    r = SQLPresReceiveEnd(session);
    if (r == SQLPRES_OK && !whole) r = SQLPRES_ERROR;
    if (r != SQLPRES_OK) {
        ut_free(copy);
        return i_cs_HandleSQLPresError(conn, r, status);
    }
    if (copy != nullptr) {
        copy[kept] = '\0';
        ut_free(*out);
        *out = copy;
    }
    return CS_REQ_OK;
}

}  // namespace

int i_cs_DecodeDescription(a_cmdseq_bind_entry* entry, a_cmdseq_conn* conn, uint8_t tag, const uint8_t* data,
                           size_t length) {
    if (tag == CS_TAG_DESC_NONE) {
        entry->type = CS_HOST_NONE;
        return CS_REQ_OK;
    }
    const cs_host_type* t = cs_host_type_of_description(tag);
    if (t == nullptr) return protocol(conn);
    // By class: the attribute word; or attributes, precision and scale; or
    // the length and the attribute word.
    ut_reader in = cs_item_reader(length, data);
    uint16_t attributes = 0;
    uint8_t precision = 0, scale = 0;
    uint32_t declared = 0;
    bool whole = false;
    switch (t->description) {
        case CS_DESC_DECIMAL:
            whole = in.u16le(&attributes) && in.u8(&precision) && in.u8(&scale);
            break;
        case CS_DESC_VARIABLE:
            whole = in.u32le(&declared) && in.u16le(&attributes);
            break;
        default:
            whole = in.u16le(&attributes);
            break;
    }
    if (!whole) return protocol(conn);
    entry->type = t->type;
    entry->qualifier = t->qualifier;
    entry->attributes = attributes;
    if (t->description == CS_DESC_DECIMAL) {
        entry->precision = precision;
        entry->scale = scale;
    } else if (t->description == CS_DESC_VARIABLE) {
        entry->length = declared;
    }
    return CS_REQ_OK;
}

int i_cs_ReadColumnNames(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_entry* entry) {
    a_cs_reply_item it;
    int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    if (it.tag == CS_TAG_USER_TYPE) {
        r = take_text(conn, status, it.length, it.data, 1, &entry->user_type);
        if (r != CS_REQ_OK) return r;
        r = i_cs_GetReplyItem(conn, status, &it);
        if (r != CS_REQ_OK) return r;
    }
    if (it.tag != CS_TAG_STRING) return protocol(conn);
    return take_text(conn, status, it.length, it.data, 0, &entry->name);
}

int i_cs_ReadDescription(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_set* set, int input,
                         int32_t* usable) {
    a_cs_reply_item it;
    int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    if (it.tag != CS_TAG_END && usable != nullptr) *usable = 0;
    a_cmdseq_bind_entry* last = i_cs_BindSetLast(set);
    while (it.tag != CS_TAG_END) {
        if (!is_description(it.tag) || set->count >= CS_BIND_MAX_ENTRIES) return protocol(conn);
        a_cmdseq_bind_entry* entry = i_cs_BindSetNewEntry(set, 1);
        if (entry == nullptr) return i_cs_FailOutOfMemory(conn, status);
        i_cs_BindSetAppendAfter(set, last, entry);
        last = entry;
        r = i_cs_DecodeDescription(entry, conn, it.tag, it.data, it.length);
        if (r == CS_REQ_OK) r = i_cs_ReadColumnNames(conn, status, entry);
        if (r != CS_REQ_OK) return r;
        if (entry->name == nullptr) entry->attributes |= CS_ATTR_NO_NAME;
        if (input) entry->attributes |= CS_ATTR_INPUT;
        r = i_cs_GetReplyItem(conn, status, &it);
        if (r != CS_REQ_OK) return r;
    }

    int result = i_cs_ReadReplyHeader(conn, status);
    if (!cs_reply_received(result)) return result;
    uint32_t flags = 0;
    uint32_t* slots[CS_NUMBERED_SLOTS] = {};
    slots[CS_SLOT_REPLY_FLAGS] = &flags;
    const int values = i_cs_ReadNumberedValues(conn, status, slots);
    if (values != CS_REQ_OK) return values;
    status->cursors_changed = 0;
    if (flags != 0) i_cs_ApplyReplyFlags(conn, flags, &status->cursors_changed, nullptr);
    if ((flags & CS_REPLY_KEEP_DESCRIPTION) && usable != nullptr) *usable = 1;
    return result;
}
