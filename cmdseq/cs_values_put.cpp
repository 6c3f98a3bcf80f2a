// Writing values and descriptions into the request being built
// (cs_values.h): input values in the wire form of their host type, the
// input-value list with its row ends, and descriptions of receiving
// variables. Every put failure goes through i_cs_HandleSQLPresError.
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_value_types.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_pres.h"
#include "utils/ut_reader.h"

namespace {

// A decimal: precision and scale bytes ahead of the entry's bytes, in the
// long form when they do not fit one item. Written in place, so nothing is
// allocated for it.
int put_decimal(c_strm_sconn* session, uint8_t tag, const a_cmdseq_bind_entry* entry, const void* data) {
    // Only the low byte of the precision and of the scale goes on the wire, ahead of the digits in
    // either form.
    const uint8_t head[CS_DECIMAL_HEAD] = {static_cast<uint8_t>(entry->precision),
                                           static_cast<uint8_t>(entry->scale)};
    // The head counts towards the item size, so a 16-byte decimal makes an 18-byte item and the
    // short-form limit applies to the 18.
    const size_t total = CS_DECIMAL_HEAD + static_cast<size_t>(entry->length);
    if (total <= PRES_MAX_SHORT) {
        uint8_t* out = nullptr;
        const int r = SQLPresPutItem(session, tag, &out, total, 0);
        if (r != SQLPRES_OK) return r;
        memcpy(out, head, sizeof head);
        if (entry->length != 0) memcpy(out + sizeof head, data, entry->length);
        return SQLPRES_OK;
    }
    // The long form announces its size in 32 bits: a length of 0xFFFFFFFE plus the head is
    // 0x100000000, which the cast below would turn into 0.
    if (total > UINT32_MAX) return SQLPRES_ERROR;
    int r = SQLPresPutLongBegin(session, tag, static_cast<uint32_t>(total), 0);
    // The two pieces must add up to the total just announced. The first failure skips the
    // remaining calls and is handed back for the caller to report.
    if (r == SQLPRES_OK) r = SQLPresPutLongData(session, head, sizeof head, 0);
    if (r == SQLPRES_OK) r = SQLPresPutLongData(session, data, entry->length, 0);
    if (r == SQLPRES_OK) r = SQLPresPutLongEnd(session, 0);
    return r;
}

// The bytes of a text whose buffer holds it with its NUL: up to the NUL,
// at most the buffer's size less one.
size_t text_length(const void* data, uint32_t length) {
    // Without this test length - 1 would wrap around and the search would run far past the buffer.
    if (length == 0) return 0;
    // The last byte is left out of the search because it is the NUL's place: in a 5-byte buffer
    // "abc" gives 3, and five characters without a NUL give 4.
    const void* nul = memchr(data, 0, length - 1);
    return nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - static_cast<const uint8_t*>(data))
                          : length - 1;
}

// Whether a row of an entry is sent as a value of its type (not as NULL or
// "no value").
bool sends_value(const a_cmdseq_bind_row* row) {
    // These are the conditions i_cs_PutValue branches on and must stay in step with them, or the
    // check would pass an entry that fails once items have been written.
    return !(row->indicator != nullptr && *row->indicator < 0) && row->data != nullptr;
}

bool has_value_form(const a_cmdseq_bind_entry* entry) {
    // A bookmark is ruled out by its type, since having a value tag does not make it sendable.
    return entry->type != CS_HOST_BOOKMARK && cs_find_host_type(entry->type, entry->qualifier) != nullptr;
}

}  // namespace

// Looks at the same entries i_cs_PutInputValues would send, row 0 of each, and stops early when
// the set is shorter. A missing set passes, as no value would be sent.
int i_cs_CheckInputValues(const a_cmdseq_bind_set* set, uint16_t values_per_row, uint16_t rows) {
    // Widened before multiplying: 65535 * 65535 fits 32 unsigned bits but would overflow the int
    // that two uint16_t operands are promoted to.
    const uint32_t total = static_cast<uint32_t>(values_per_row) * rows;
    uint32_t k = 0;
    for (const a_cmdseq_bind_entry* e = set != nullptr ? set->first : nullptr; e != nullptr && k < total;
         e = e->next, ++k)
        if (sends_value(e->row(0)) && !has_value_form(e)) return CS_REQ_PROTOCOL;
    return CS_REQ_OK;
}

int i_cs_PutValue(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_bind_entry* entry, size_t row) {
    c_strm_sconn* session = conn->session;
    const a_cmdseq_bind_row* r = entry->row(row);
    int put = SQLPRES_OK;
    // The indicator is tested first, so a negative one sends NULL even when a data pointer is
    // present.
    if (r->indicator != nullptr && *r->indicator < 0) {
        put = SQLPresPutTag(session, CS_TAG_VALUE_NULL, 0);
    } else if (r->data == nullptr) {
        put = SQLPresPutTag(session, CS_TAG_VALUE_MISSING, 0);
    } else {
        const cs_host_type* t = has_value_form(entry) ? cs_find_host_type(entry->type, entry->qualifier) : nullptr;
        // Nothing of this value is written yet, but items of earlier values may be, which is why
        // requests run i_cs_CheckInputValues first.
        if (t == nullptr) {
            i_cs_ProtocolErrorP(conn->attrib);
            return CS_REQ_PROTOCOL;
        }
        const auto* data = static_cast<const uint8_t*>(r->data);
        switch (t->copy) {
            case CS_COPY_FIXED:
            case CS_COPY_ONE_BYTE: {
                uint8_t* out = nullptr;
                // The entry's length plays no part for these types: the caller's buffer must hold
                // the type's full width whatever length says.
                put = SQLPresPutItem(session, t->value_tag, &out, t->wire_size, 0);
                if (put != SQLPRES_OK) break;
                // The host form has 16 bytes with padding and the wire form 14, so a plain copy
                // would send pad bytes and lose the end of the value.
                if (entry->type == CS_HOST_DATETIME) cs_pack_datetime(data, out);
                else memcpy(out, data, t->wire_size);
                break;
            }
            case CS_COPY_DECIMAL:
                put = put_decimal(session, t->value_tag, entry, data);
                break;
            case CS_COPY_BYTES: {
                // Only these two types stop at a NUL. With "abc" in a 10-byte buffer they send 3
                // bytes, while the other types handled here send all 10, zeros included.
                const bool text = entry->type == CS_HOST_STRING || entry->type == CS_HOST_CHARZ;
                const size_t n = text ? text_length(data, entry->length) : entry->length;
                put = SQLPresPutBytes(session, t->value_tag, data, n, 0);
                break;
            }
        }
    }
    if (put != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, put, status);
    return CS_REQ_OK;
}

int i_cs_PutInputValues(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_bind_set* set,
                        uint16_t values_per_row, uint16_t rows) {
    const uint32_t total = static_cast<uint32_t>(values_per_row) * rows;
    uint32_t k = 0;
    for (const a_cmdseq_bind_entry* e = set != nullptr && total != 0 ? set->first : nullptr; e != nullptr && k < total;
         e = e->next) {
        const int r = i_cs_PutValue(conn, status, e, 0);
        if (r != CS_REQ_OK) return r;
        // With 3 values per row and 2 rows, the row ends follow entries 3 and 6. A zero
        // values_per_row makes total 0, so the loop body and this division are never reached.
        if (++k % values_per_row == 0) {
            const int p = SQLPresPutTag(conn->session, CS_TAG_ROW_END, 0);
            if (p != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, p, status);
        }
    }
    // Written even when there were no values, so an empty list is just this item.
    const int p = SQLPresPutTag(conn->session, CS_TAG_END, 0);
    if (p != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, p, status);
    return CS_REQ_OK;
}

int i_cs_PutDescription(a_cmdseq_conn* conn, a_cmdseq_status* status, int16_t type, int16_t qualifier,
                        int16_t precision, int16_t scale, uint32_t length) {
    c_strm_sconn* session = conn->session;
    // Unlike a value, an unknown type is no error here: it falls through to the 'I' tag.
    const cs_host_type* t = cs_find_host_type(type, qualifier);
    int put = SQLPRES_OK;
    uint8_t* out = nullptr;
    // The attribute word is the server's: the client sends it as 0.
    switch (t != nullptr ? t->description : CS_DESC_NONE) {
        case CS_DESC_NONE:
            put = SQLPresPutTag(session, CS_TAG_DESC_NONE, 0);
            break;
        case CS_DESC_FIXED:
            put = SQLPresPutItem(session, t->description_tag, &out, 2, 0);
            if (put == SQLPRES_OK) out[0] = out[1] = 0;
            break;
        case CS_DESC_DECIMAL:
            put = SQLPresPutItem(session, t->description_tag, &out, 4, 0);
            if (put != SQLPRES_OK) break;
            out[0] = out[1] = 0;
            // Precision 10 and scale 2 give the four bytes 00 00 0A 02.
            out[2] = static_cast<uint8_t>(precision);
            out[3] = static_cast<uint8_t>(scale);
            break;
        case CS_DESC_VARIABLE: {
            constexpr size_t kSize = 6;
            put = SQLPresPutItem(session, t->description_tag, &out, kSize, 0);
            if (put != SQLPRES_OK) break;
            ut_writer w(out, kSize);
            // The length goes through i_cs_DescribedLength because a text's NUL is not counted in
            // what the server may send. Four length bytes and two attribute bytes fill kSize
            // exactly, so change them together.
            if (!w.u32le(i_cs_DescribedLength(type, length)) || !w.u16le(0)) put = SQLPRES_ERROR;
            break;
        }
    }
    if (put != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, put, status);
    return CS_REQ_OK;
}

int i_cs_PutOutputDescriptions(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_bind_set* set) {
    for (const a_cmdseq_bind_entry* e = set != nullptr ? set->first : nullptr; e != nullptr; e = e->next) {
        // An entry without a buffer still takes its place in the list, so later descriptions stay
        // matched to their entries. i_cs_ReadRow likewise expects no value for an entry whose row
        // has no data pointer.
        const int r = e->row(0)->data == nullptr
                          ? i_cs_PutDescription(conn, status, CS_HOST_NONE, 0, 0, 0, 0)
                          : i_cs_PutDescription(conn, status, e->type, e->qualifier, e->precision, e->scale, e->length);
        if (r != CS_REQ_OK) return r;
    }
    const int p = SQLPresPutTag(conn->session, CS_TAG_END, 0);
    if (p != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, p, status);
    return CS_REQ_OK;
}
