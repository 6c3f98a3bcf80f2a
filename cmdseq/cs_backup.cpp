// The backup requests of cs_backup.h. Every one follows the request steps
// of cs_request.h; the name and read replies put their values ahead of the
// reply header, and the file-information reply carries 64-bit values, so
// those three read their replies step by step here.
#include "cmdseq/cs_backup.h"

#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_pres.h"
#include "utils/ut_reader.h"

namespace {

// Numbered values of the replies.
constexpr uint8_t kSlotResult = 7;
constexpr uint8_t kSlotPages = 8;
constexpr uint8_t kSlotTime = 10;
// The slots of the file-information outputs in order (outputs 1 to 8).
constexpr uint8_t kInfoBigSlots[5] = {12, 13, 22, 14, 20};
constexpr uint8_t kInfoSmallSlots[3] = {7, 11, 9};
// The receiving text of a file name: wire type -21 of 70 bytes.
constexpr uint32_t kNameLength = 70;

// Item 51 as the request's first item.
int put_backup_item(c_strm_sconn* session, uint32_t value, uint16_t file, uint8_t code, uint8_t flag) {
    uint8_t* out = nullptr;
    const int r = SQLPresPutItem(session, CS_TAG_BACKUP, &out, CS_BACKUP_ITEM_SIZE, 0);
    if (r != SQLPRES_OK) return r;
    ut_writer w(out, CS_BACKUP_ITEM_SIZE);
    (void)(w.u32le(value) && w.u16le(file) && w.u8(code) && w.u8(flag));
    return SQLPRES_OK;
}

// A request of item 51 alone; the reply is the header and numbered values.
int item_request(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t code, uint16_t file,
                 uint32_t* const* table) {
    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    int put = put_backup_item(conn->session, 0, file, code, 0);
    if (put == SQLPRES_OK) put = SQLPresSyncPoint(conn->session);
    if (put != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, put, status);
    return i_cs_ReadReplyTail(conn, status, table, nullptr);
}

// The values read ahead of the header decide with it: 4 when the header or
// the last value gave 4, else 5 when the last value gave 5, else the
// header's.
int combined(int header, int last_value) {
    if (!cs_reply_received(header)) return header;
    if (header == CS_REQ_ERROR || last_value == CS_REQ_ERROR) return CS_REQ_ERROR;
    if (last_value == CS_REQ_WARNING) return CS_REQ_WARNING;
    return header;
}

// Sends what the session holds and reads `count` single values ahead of the
// header into the entries (NULL: read and dropped), then the reply tail.
// The last value's result is kept in *last.
int values_then_tail(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_entry* const* entries, int count,
                     uint32_t* const* table) {
    const int put = SQLPresSyncPoint(conn->session);
    if (put != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, put, status);
    int last = CS_REQ_OK;
    for (int i = 0; i < count; ++i) {
        last = i_cs_ReadSingleValue(conn, status, entries[i]);
        if (!cs_reply_received(last)) return i_cs_FinishFailed(conn, status, last);
    }
    return combined(i_cs_ReadReplyTail(conn, status, table, nullptr), last);
}

int put_description(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_bind_entry* entry) {
    if (entry == nullptr) return i_cs_PutDescription(conn, status, CS_HOST_NONE, 0, 0, 0, 0);
    return i_cs_PutDescription(conn, status, entry->type, entry->qualifier, entry->precision, entry->scale,
                               entry->length);
}

}  // namespace

e_cs_backup_op i_cs_BackupOperationOf(int32_t code) {
    switch (code) {
        case 1:
        case 51: return e_cs_backup_op::start;
        case 100: return e_cs_backup_op::file_info;
        case 5:
        case 54:
        case 103: return e_cs_backup_op::command;
        case 2: return e_cs_backup_op::file_name;
        case 4: return e_cs_backup_op::file_command;
        case 3:
        case 6:
        case 52:
        case 53:
        case 101:
        case 104:
        case 105: return e_cs_backup_op::read;
        case 102:
        case 112:
        case 113:
        case 114: return e_cs_backup_op::control;
        default: return e_cs_backup_op::none;
    }
}

int i_cs_BackupStart(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t code, uint32_t* result) {
    uint32_t* table[CS_NUMBERED_SLOTS] = {};
    table[kSlotResult] = result;
    return item_request(conn, status, code, 0, table);
}

int i_cs_BackupCommand(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t code) {
    return item_request(conn, status, code, 0, nullptr);
}

int i_cs_BackupFileCommand(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t code, uint16_t file) {
    return item_request(conn, status, code, file, nullptr);
}

int i_cs_BackupFileInfo(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t code, a_cs_backup_info* info) {
    info->big[2] = UINT64_MAX;
    info->big[4] = UINT64_MAX;
    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    int put = put_backup_item(conn->session, 0, 0, code, 0);
    if (put == SQLPRES_OK) put = SQLPresSyncPoint(conn->session);
    if (put != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, put, status);

    int result = i_cs_ReadReplyHeader(conn, status);
    if (!cs_reply_received(result)) return i_cs_FinishFailed(conn, status, result);
    uint32_t flags = 0;
    for (;;) {
        uint8_t slot = 0;
        uint32_t v32 = 0;
        uint64_t v64 = 0;
        int end = 0;
        // A 32-bit item leaves v64 0, a 64-bit one v32 0: the other width
        // is the one item's value either way.
        const int v = i_cs_ReadNumberedValue(conn, status, &slot, &v32, &v64, &end);
        if (v != CS_REQ_OK) {
            result = v;
            break;
        }
        if (end) break;
        const uint64_t value = v64 != 0 ? v64 : v32;
        if (slot == CS_SLOT_REPLY_FLAGS) flags = static_cast<uint32_t>(value);
        for (int i = 0; i < 5; ++i)
            if (slot == kInfoBigSlots[i]) info->big[i] = value;
        for (int i = 0; i < 3; ++i)
            if (slot == kInfoSmallSlots[i]) info->small[i] = static_cast<uint32_t>(value);
    }
    status->cursors_changed = 0;
    if (cs_reply_received(result) && flags != 0) i_cs_ApplyReplyFlags(conn, flags, &status->cursors_changed, nullptr);
    return i_cs_EndReply(conn, status, result);
}

int i_cs_BackupFileName(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t code, uint16_t file,
                        a_cmdseq_bind_entry* receiver, uint32_t* value8, uint32_t* value10) {
    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    const int put = put_backup_item(conn->session, 0, file, code, 0);
    if (put != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, put, status);
    r = receiver != nullptr ? put_description(conn, status, receiver)
                            : i_cs_PutDescription(conn, status, CS_HOST_CHARZ, 0, 0, 0, kNameLength);
    if (r != CS_REQ_OK) return r;
    uint32_t* table[CS_NUMBERED_SLOTS] = {};
    table[kSlotPages] = value8;
    table[kSlotTime] = value10;
    a_cmdseq_bind_entry* entries[1] = {receiver};
    return values_then_tail(conn, status, entries, 1, table);
}

int i_cs_BackupRead(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t code, uint16_t file, uint32_t value,
                    uint8_t flag, a_cmdseq_bind_entry* data, a_cmdseq_bind_entry* name, int32_t* more) {
    if (more != nullptr) *more = 0;
    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    const int put = put_backup_item(conn->session, value, file, code, flag);
    if (put != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, put, status);
    r = name != nullptr ? put_description(conn, status, name)
                        : i_cs_PutDescription(conn, status, CS_HOST_CHARZ, 0, 0, 0, kNameLength);
    if (r == CS_REQ_OK) r = put_description(conn, status, data);
    if (r != CS_REQ_OK) return r;
    uint32_t result = 0;
    uint32_t* table[CS_NUMBERED_SLOTS] = {};
    table[kSlotResult] = &result;
    a_cmdseq_bind_entry* entries[2] = {name, data};
    r = values_then_tail(conn, status, entries, 2, table);
    if (more != nullptr && cs_reply_received(r) && static_cast<int32_t>(result) > 0) *more = 1;
    return r;
}

int i_cs_BackupControl(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t code, uint32_t first,
                       uint32_t second) {
    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    uint8_t* out = nullptr;
    int put = SQLPresPutItem(conn->session, CS_TAG_BACKUP_CONTROL, &out, CS_BACKUP_CONTROL_ITEM_SIZE, 0);
    if (put == SQLPRES_OK) {
        ut_writer w(out, CS_BACKUP_CONTROL_ITEM_SIZE);
        (void)(w.u32le(first) && w.u32le(second) && w.u8(code));
        put = SQLPresSyncPoint(conn->session);
    }
    if (put != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, put, status);
    return i_cs_ReadReplyTail(conn, status, nullptr, nullptr);
}
