// The tag reader of the acknowledgement and download stream (sync_ack.h):
// sticky reads of big-endian fields and time stamps over the small input
// interface, tags with their filler records skipped, and the two reports
// every parsing step shares (a malformed stream, a failed one).
#include <cstring>

#include "utils/ut_message_ids.h"
#include "utils/ut_reader.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/tool_common.h"

// The first failed read marks the input, and every later read on it fails without touching the
// source, even one of zero bytes. Callers can therefore chain reads and let a later one report the
// failure.
bool SyncAckRead(SyncStreamInput* input, void* buffer, size_t count) {
    if (input->failed) return false;
    if (count == 0) return true;
    if (!input->read(input->data, buffer, count)) {
        input->failed = true;
        return false;
    }
    return true;
}

// The bytes 01 02 give 258. The bytes are fetched first and decoded from a buffer of exactly that
// size, so decoding cannot run past the field, and a failed read leaves the value as it was.
bool SyncAckReadBe16(SyncStreamInput* input, uint16_t* value) {
    uint8_t b[2];
    if (!SyncAckRead(input, b, sizeof b)) return false;
    ut_reader r(b, sizeof b);
    return r.u16be(value);
}

bool SyncAckReadBe32(SyncStreamInput* input, uint32_t* value) {
    uint8_t b[4];
    if (!SyncAckRead(input, b, sizeof b)) return false;
    ut_reader r(b, sizeof b);
    return r.u32be(value);
}

bool SyncAckReadBe64(SyncStreamInput* input, uint64_t* value) {
    uint8_t b[8];
    if (!SyncAckRead(input, b, sizeof b)) return false;
    ut_reader r(b, sizeof b);
    return r.u64be(value);
}

// The minute comes first on the wire, then the microseconds, four bytes each. The stamp is filled
// only after both were decoded, so a failure leaves it unchanged.
bool SyncAckReadStamp(SyncStreamInput* input, ut_dt_stamp* stamp) {
    uint8_t b[8];
    if (!SyncAckRead(input, b, sizeof b)) return false;
    ut_reader r(b, sizeof b);
    uint32_t minute = 0, microseconds = 0;
    if (!r.u32be(&minute) || !r.u32be(&microseconds)) return false;
    stamp->minute = minute;
    stamp->microseconds = microseconds;
    return true;
}

// A filler takes five bytes, its tag and four more, and any number may come in a row: two fillers
// before a tag make the call consume eleven bytes.
int SyncAckReadTag(SyncStreamInput* input) {
    uint8_t tag = 0;
    for (;;) {
        if (!SyncAckRead(input, &tag, 1)) return SYNC_TAG_STREAM_FAILED;
        if (tag != SYNC_TAG_FILLER) return tag;
        uint8_t filler[4];
        // A filler cut short is the stream failing, not a malformed record.
        if (!SyncAckRead(input, filler, sizeof filler)) return SYNC_TAG_STREAM_FAILED;
    }
}

namespace {
bool read_quietly(void* data, void* buffer, size_t count) {
    return SyncStreamReadExact(static_cast<SyncContext*>(data), buffer, count, false);
}
}  // namespace

// Each call gives an input whose failure mark is clear, so one input should serve a whole sequence
// of reads. It holds only a pointer to the context, which must outlive it.
SyncStreamInput SyncAckConnectionInput(SyncContext* context) { return {read_quietly, context, false}; }

void SyncSetFailureCause(SyncContext* context, const char* cause) {
    char* into = context->ack.failure_cause;
    size_t n = strlen(cause);
    // A long cause is cut to leave room for the NUL, which is written separately because memcpy
    // does not bring it along.
    if (n >= SYNC_FAILURE_CAUSE_SIZE) n = SYNC_FAILURE_CAUSE_SIZE - 1;
    memcpy(into, cause, n);
    into[n] = '\0';
}

void SyncReportProtocolError(SyncContext* context, int position, int argument, bool upload) {
    ToolPrintMessage(context->error_callback, SYNC_MSG_PROTOCOL_POSITION, position, argument);
    // Only the upload side records a cause; a malformed download is just printed.
    if (upload) SyncSetFailureCause(context, SYNC_CAUSE_PROTOCOL_MISMATCH);
}

void SyncReportCommError(SyncContext* context) {
    ToolPrintMessage(context->error_callback,
                     context->ack.applying_download_file ? SYNC_MSG_SCHEMA_SHORT : SYNC_MSG_COMM_ERROR);
}

void SyncReportStreamDetails(SyncContext* context) {
    if (context->stream != nullptr) ReportSyncStreamError(context);
}

// Expects the header tag, the base time stamp and the tag that opens the tables, in that order; a
// server error record may stand in place of the header. The base can be filled before a wrong
// second tag is found, so it counts only with SYNC_ACK_OK.
int ReadDownloadHeader(SyncStreamInput* input, SyncContext* context, ut_dt_stamp* base, int32_t* server_code) {
    int tag = SyncAckReadTag(input);
    if (tag == SYNC_TAG_SERVER_ERROR) {
        uint16_t code = 0;
        if (!SyncAckReadBe16(input, &code)) {
            SyncReportCommError(context);
            return SYNC_ACK_FAILED;
        }
        // The code travels as 16 unsigned bits but is signed: 0xFF9C is -100.
        ToolPrintMessage(context->error_callback, SYNC_MSG_SERVER_SQLCODE, (int)(int16_t)code);
        context->server_sql_error = true;
        if (server_code != nullptr) *server_code = (int16_t)code;
        if (ReadServerMessage(input, context) != 0) SyncReportCommError(context);
        return SYNC_ACK_FAILED;
    }
    // A failed stream is left out here so that it is reported below as a communication error, not
    // as a malformed stream.
    if (tag != SYNC_TAG_STREAM_FAILED && tag != SYNC_TAG_DOWNLOAD_HEADER) {
        SyncReportProtocolError(context, SYNC_POSITION_DOWNLOAD_HEADER, tag, false);
        return SYNC_ACK_FAILED;
    }
    // The operands run in stream order, and whichever fails first ends in the same report.
    if (tag == SYNC_TAG_STREAM_FAILED || !SyncAckReadStamp(input, base) ||
        (tag = SyncAckReadTag(input)) == SYNC_TAG_STREAM_FAILED) {
        SyncReportCommError(context);
        return SYNC_ACK_FAILED;
    }
    if (tag != SYNC_TAG_TABLES) {
        SyncReportProtocolError(context, SYNC_POSITION_TABLES, tag, false);
        return SYNC_ACK_FAILED;
    }
    return SYNC_ACK_OK;
}
