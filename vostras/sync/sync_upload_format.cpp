// The upload's sections (sync_upload_format.h), each written field by field
// in big-endian order through SyncStreamWrite; the scrambled records and
// time stamps go through the stream output's own writers.
#include "vostras/sync/sync_upload_format.h"

#include <cstring>

#include "utils/ut_charset.h"
#include "utils/ut_message_ids.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_stream.h"
#include "vostras/tool_common.h"

namespace {

// The result is that of SyncStreamWrite, 1 or 0, so the writers below can chain calls and stop at
// the first failure. The fields written before that point have already gone out.
int be16(SyncContext* c, uint16_t v) {
    const uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
    return SyncStreamWrite(c, b, sizeof b);
}
int be32(SyncContext* c, uint32_t v) {
    const uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    return SyncStreamWrite(c, b, sizeof b);
}
int be64(SyncContext* c, uint64_t v) { return be32(c, (uint32_t)(v >> 32)) && be32(c, (uint32_t)v); }
int byte(SyncContext* c, uint8_t v) { return SyncStreamWrite(c, &v, 1); }
// A text longer than a BE16 count can say fails the section: cut, it would
// name another user, publication or table.
int text(SyncContext* c, const char* t) {
    // Null is written as an empty text, which is the count alone. "abc" goes out as 00 03 61 62
    // 63, without the terminator.
    if (t == nullptr) t = "";
    const size_t n = strlen(t);
    if (n > 0xFFFF) return 0;
    return be16(c, (uint16_t)n) && (n == 0 || SyncStreamWrite(c, t, n));
}
int scrambled(SyncContext* c, const char* t) {
    if (t != nullptr && strlen(t) > UPLOAD_SCRAMBLED_TEXT_MAX) return 0;
    return WriteScrambledText(c, t);
}


int long_values(SyncContext* c, const UploadImage& image) {
    // No count or index is written, so the order of image.longs is part of the format.
    for (uint32_t i = 0; i < image.long_count; ++i) {
        if (!WriteLongValue(c, image.longs[i].bytes, image.longs[i].length)) return 0;
    }
    return 1;
}

}  // namespace

// UploadHeaderFlags sets UPLOAD_F1_OFFSETS from this same test. The list itself carries no sign of
// its offsets, so the offsets argument of WriteUploadPublicationLists has to agree with it.
bool UploadListHasOffsets(const UploadFlagInputs& in) {
    return !in.scan_range_applied && !in.creating_download_file && !in.all_new;
}

// all_new does not matter here: the group list then goes without offsets, while the site list is
// still wanted.
bool UploadHasSiteList(const UploadFlagInputs& in) { return !in.scan_range_applied && !in.creating_download_file; }

void UploadHeaderFlags(const UploadFlagInputs& in, uint16_t* flags1, uint16_t* flags2) {
    uint16_t f1 = UPLOAD_F1_ALWAYS;
    if (UploadListHasOffsets(in)) f1 |= UPLOAD_F1_OFFSETS;
    if (!in.download_only) f1 |= UPLOAD_F1_NOT_DOWNLOAD_ONLY;
    // A new password without the current one sets neither bit, matching WriteUploadHeaderSection,
    // which writes the new one inside the branch for the password.
    if (in.password && in.new_password) f1 |= UPLOAD_F1_NEW_PASSWORD;
    if (in.upload_only || (in.incremental_stop && !in.multi_part)) f1 |= UPLOAD_F1_UPLOAD_ONLY;
    if (in.password) f1 |= UPLOAD_F1_PASSWORD;
    if (in.send_column_names) f1 |= UPLOAD_F1_COLUMN_NAMES;
    if (!in.send_download_ack) f1 |= UPLOAD_F1_NO_DOWNLOAD_ACK;
    uint16_t f2 = UPLOAD_F2_ALWAYS;
    if (in.ping) f2 |= UPLOAD_F2_PING;
    if (in.retry_from_server) f2 |= UPLOAD_F2_RETRY;
    if (in.download_only) f2 |= UPLOAD_F2_DOWNLOAD_ONLY;
    if (in.multi_part) f2 |= UPLOAD_F2_MULTI_PART;
    if (in.all_new && !in.creating_download_file) f2 |= UPLOAD_F2_ALL_NEW;
    *flags1 = f1;
    *flags2 = f2;
}

bool UploadDomainHasScale(uint8_t domain) {
    return domain == COLUMN_DOMAIN_NUMERIC || domain == COLUMN_DOMAIN_DECIMAL;
}

bool UploadDomainHasWidth(uint8_t domain) {
    switch (domain) {
    case COLUMN_DOMAIN_CHAR:
    case COLUMN_DOMAIN_VARCHAR:
    case COLUMN_DOMAIN_STRING:
    case COLUMN_DOMAIN_BINARY:
    case COLUMN_DOMAIN_JAVA_SERIALIZED:
    case COLUMN_DOMAIN_JAVA_OBJECT:
    case COLUMN_DOMAIN_VARBINARY:
        return true;
    default:
        return false;
    }
}

// With created at 500, a progress of 500 and a log_sent of 500 or SYNC_ALL_ONES count as new; a
// progress of 700 does not.
bool UploadPublicationIsNew(uint64_t progress, uint64_t created, uint64_t log_sent) {
    return progress == created && (log_sent == SYNC_ALL_ONES || log_sent == created);
}

uint32_t UploadRunId(const ut_dt_stamp& now) {
    // Milliseconds, in 64 bits because the product outgrows 32 bits from minute 71583 on. The
    // remainder plus one lies between 1 and 0xFFFFFFFF, so the id is never 0: minute 1 with 500000
    // microseconds gives 60500 and the id 60501.
    const uint64_t s = (uint64_t)now.minute * 60000u + now.microseconds / 1000u;
    return (uint32_t)(s % 0xFFFFFFFFull + 1);
}

uint32_t UploadRunIdNow() {
    ut_dt_stamp now;
    ut_dt_stamp_now(&now);
    return UploadRunId(now);
}

uint32_t UploadCharsetId(const char* charset_label) {
    const ut_charset_entry* e = ut_charset_by_label(charset_label != nullptr ? charset_label : "");
    return e != nullptr ? (uint32_t)e->id : 0;
}

int WriteUploadHeaderSection(SyncContext* c, const UploadHeader& h) {
    // A continued download sends both flag words as 0 and ends after the run id and the restart
    // position; passwords, script version and parameters are left out.
    const bool cont = h.mode == UPLOAD_MODE_CONTINUE_DOWNLOAD;
    if (!be16(c, UPLOAD_PROTOCOL_VERSION) || !be16(c, cont ? 0 : h.flags1) || !be16(c, cont ? 0 : h.flags2) ||
        !be16(c, h.mode) || !be32(c, h.charset_id) || !text(c, h.user))
        return 0;
    if (cont) return be32(c, h.run_id) && be64(c, h.restart_bytes);
    // The password records have no tag of their own, so these pointers must agree with the inputs
    // that UploadHeaderFlags was given.
    if (h.password != nullptr) {
        if (!scrambled(c, h.password)) return 0;
        if (h.new_password != nullptr && !scrambled(c, h.new_password)) return 0;
    }
    if (!text(c, h.script_version != nullptr ? h.script_version : "default") || !be32(c, h.run_id) ||
        !be16(c, h.precision) || !byte(c, (uint8_t)h.auth_count))
        return 0;
    // The same 8-bit cast as in the count byte, so the number of records matches the number
    // announced.
    for (uint32_t i = 0; i < (uint8_t)h.auth_count; ++i) {
        if (!scrambled(c, h.auth_parameters[i])) return 0;
    }
    return 1;
}

int WriteUploadPublicationLists(SyncContext* c, const char* user, const UploadPublication* group,
                                uint16_t group_count, bool offsets, bool site_list, const UploadPublication* site,
                                uint16_t site_count) {
    // Checked before the first byte: a missing id must not leave half a list.
    for (uint16_t i = 0; i < group_count; ++i) {
        if (!group[i].has_sync_id) {
            ToolPrintMessage(c->error_callback, SYNC_MSG_UPLOAD_NO_SYNC_ID, user != nullptr ? user : "",
                             group[i].name != nullptr ? group[i].name : "");
            return 0;
        }
    }
    if (!be16(c, group_count)) return 0;
    for (uint16_t i = 0; i < group_count; ++i) {
        const UploadPublication& p = group[i];
        if (!text(c, p.name) || !be32(c, p.sync_id) || (offsets && !be64(c, p.offset)) ||
            !WriteTimestamp(c, &p.last_download))
            return 0;
    }
    // This zero count is written with or without a site list; the site list follows it with a
    // count of its own.
    if (!be16(c, 0)) return 0;
    if (!site_list) return 1;
    if (!be16(c, site_count)) return 0;
    for (uint16_t i = 0; i < site_count; ++i) {
        if (!text(c, site[i].name) || !be32(c, site[i].sync_id) || !be64(c, site[i].offset)) return 0;
    }
    return 1;
}

int WriteUploadSchema(SyncContext* c, const UploadTable* tables, uint16_t table_count, uint32_t publication_count,
                      bool send_column_names) {
    if (!be16(c, table_count)) return 0;
    // One bit per publication in whole bytes: 9 publications take 2 bytes, a single one takes
    // none. table.membership must hold that many bytes.
    const size_t bits = publication_count > 1 ? (publication_count + 7) / 8 : 0;
    for (uint16_t t = 0; t < table_count; ++t) {
        const UploadTable& table = tables[t];
        if (!text(c, table.name)) return 0;
        if (bits > 0 && !SyncStreamWrite(c, table.membership, bits)) return 0;
        if (!be16(c, table.column_count)) return 0;
        for (uint16_t k = 0; k < table.column_count; ++k) {
            const UploadColumn& col = table.columns[k];
            if (send_column_names && !text(c, col.name)) return 0;
            // The low six bits hold the domain. Domain 9 gives 89 when nullable and 49 as a
            // primary key, in hexadecimal.
            const uint8_t type = (uint8_t)((col.domain & 0x3F) | (col.nullable ? 0x80 : 0) | (col.primary_key ? 0x40 : 0));
            if (!byte(c, type)) return 0;
            if (UploadDomainHasScale(col.domain)) {
                const uint8_t pair[2] = {col.scale, (uint8_t)col.width};
                if (!SyncStreamWrite(c, pair, 2)) return 0;
            } else if (UploadDomainHasWidth(col.domain) && !be16(c, col.width)) {
                return 0;
            }
        }
    }
    return 1;
}

int WriteLongValueChunks(SyncContext* c, const void* bytes, size_t length) {
    // Writes no closing zero, so the caller has to end the value. 70000 bytes go out as chunks of
    // 65535 and 4465, each behind its count.
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const size_t n = length < 0xFFFF ? length : 0xFFFF;
        if (!be16(c, (uint16_t)n) || !SyncStreamWrite(c, p, n)) return 0;
        p += n;
        length -= n;
    }
    return 1;
}

int WriteLongValue(SyncContext* c, const void* bytes, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const size_t n = length < SYNC_BLOB_PAGE_BYTES ? length : SYNC_BLOB_PAGE_BYTES;
        if (!WriteLongValueChunks(c, p, n)) return 0;
        p += n;
        length -= n;
    }
    // The chunks above hold at least one byte, so a zero count can mark the end. An empty value is
    // this count alone.
    return be16(c, 0);
}

int WriteUploadRow(SyncContext* c, uint8_t operation, const UploadImage& image, const UploadImage* after) {
    // No length goes before the image, so a reader has to find its end from the content and the
    // schema. A delete stops after the image; an update adds the after image and its long values
    // behind a byte of 1.
    if (!byte(c, operation) || !SyncStreamWrite(c, image.bytes, image.length)) return 0;
    if (operation == UPLOAD_OP_DELETE) return 1;
    if (!long_values(c, image)) return 0;
    if (operation != UPLOAD_OP_UPDATE) return 1;
    if (after == nullptr) return 0;
    return byte(c, 1) && SyncStreamWrite(c, after->bytes, after->length) && long_values(c, *after);
}

// Stands where the next row's operation byte would be, so no operation code may be 0.
int WriteUploadTableEnd(SyncContext* c) { return byte(c, 0); }

int WriteUploadTrailer(SyncContext* c, const UploadTrailer& t) {
    if (!t.download_only && !be64(c, t.end_offset)) return 0;
    if (t.multi_part) {
        if (!byte(c, t.more_follows ? UPLOAD_MORE_INCREMENTS : 0)) return 0;
        // A part with more to come ends here; the error code is left to the last part.
        if (t.more_follows) return 1;
    }
    if (!be32(c, (uint32_t)t.error_code)) return 0;
    if (t.error_code == 0) return 1;
    // Passing true makes the log's tail part of the upload, so it also reaches the upload file. A
    // log that is left out still counts as success.
    return SendOutputLogRecord(c, true) ? 1 : 0;
}
