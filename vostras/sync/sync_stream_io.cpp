// The synchronisation client's connection through its stream library
// (sync_stream.h): opening with the optional security layer, the connect
// with its retry hook, chunked writes under the byte limit, the ends of
// reads and writes, the download acknowledgement with the output log's
// tail, the server's message text, the error reports, and the scrambled
// text and time stamp records of the upload.
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "utils/ut_alloc.h"
#include "utils/ut_hide.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_minutes.h"
#include "vostras/remote/hook_procedures.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/sync/sync_stream.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"

namespace {

// The bytes written on the current connection, for upload_byte_limit.
uint32_t g_bytes_written = 0;

// SyncStreamWrite compares the result of WriteBytes with this value; it is not a byte count there,
// so it stays out of g_bytes_written.
constexpr uint16_t kBrokenRead = 0xFFFF;
constexpr size_t kLogPiece = 4096;
constexpr uint8_t kOutputLogTag = 9;
// 246 encoded bytes round up to 248, the next multiple of eight, which still fits the one-byte
// length and the record buffer in WriteScrambledText.
constexpr size_t kScrambledLimit = 246;

SyncStreamConnection* conn_of(SyncContext* context) { return context->stream; }

ToolMessageCallback stream_error_cb(SyncContext* context) {
    const SyncParms* b = context->stream->block;
    return b != nullptr ? b->stream_error_callback : nullptr;
}

void raise_event(SyncStreamConnection* s, int32_t code) {
    if (s->block != nullptr && s->block->event_callback != nullptr) {
        int32_t none = 0;
        s->block->event_callback(code, &none, sizeof none);
    }
}

bool use_stream(const SyncStreamConnection* s) {
    return s->block != nullptr && (s->block->connection_flags & SYNC_CONN_USE_STREAM) != 0;
}

// Null is copied as an empty text, so a null result means short memory and nothing else;
// ConnectSyncServer tests its three copies on that basis. The caller frees the copy with ut_free.
char* dup_text(const char* text) {
    if (text == nullptr) text = "";
    const size_t n = strlen(text);
    char* out = static_cast<char*>(ut_malloc(n + 1));
    if (out != nullptr) memcpy(out, text, n + 1);
    return out;
}

// Everything of a stream not connected: the stream, the registration, both
// libraries, both lists.
void release_stream(SyncStreamConnection* s) {
    // The functions called here live in the loaded library, so the handles must go before the
    // libraries are unloaded. Their order is the reverse of the one in OpenSyncStream: connection,
    // stream, registration.
    SyncStreamTable* t = s->table;
    if (t != nullptr) {
        if (s->connection != nullptr) t->entries.Close(s->connection);
        if (s->stream != nullptr) t->entries.Destroy(s->stream);
        if (s->registration != nullptr) t->entries.Unregister(s->registration);
    }
    s->connection = s->stream = s->registration = nullptr;
    UnloadSyncStreamLibrary(s->table);
    UnloadSyncStreamLibrary(s->base_table);
    s->table = s->base_table = nullptr;
    FreeStreamParms(s->parms);
    FreeStreamParms(s->base_parms);
    s->parms = s->base_parms = nullptr;
}

void put_be16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// Written straight to the library, outside the upload's accounting: false
// (reported) when the library took fewer bytes.
bool write_direct(SyncContext* context, const void* bytes, uint16_t count) {
    SyncStreamConnection* s = conn_of(context);
    if (s->connection == nullptr || s->table->entries.WriteBytes(s->connection, bytes, count) != count) {
        ReportSyncStreamError(context);
        return false;
    }
    return true;
}

// The text inside the outer bracket of a "security" parameter text.
void strip_brackets(char* text) {
    const size_t n = strlen(text);
    // A mismatched pair stays as it is. For "(a=1)" n is 5: three characters move down and the
    // terminator goes to index 3.
    if (n >= 2 && ((text[0] == '(' && text[n - 1] == ')') || (text[0] == '{' && text[n - 1] == '}'))) {
        memmove(text, text + 1, n - 2);
        text[n - 2] = '\0';
    }
}

// Every entry still not taken whose name does not begin with '_'.
void report_unused(SyncContext* context, StreamParmList* list) {
    // A null list counts as empty, as base_parms is without a security layer.
    for (StreamParm* p = list != nullptr ? list->first : nullptr; p != nullptr; p = p->next) {
        if ((p->flags & STREAM_PARM_NOT_TAKEN) != 0 && p->name[0] != '_')
            ToolPrintMessage(stream_error_cb(context), SYNC_MSG_STREAM_PARM_UNUSED, p->name, p->value);
    }
}

// The list of a text followed by "_client_" = "1" (the text alone when
// there is none); null when it does not parse or memory is short.
StreamParmList* client_list(const char* text) {
    StreamParmList* list = ParseStreamParms(text != nullptr ? text : "", nullptr, nullptr);
    if (list != nullptr && !AddStreamParm(list, "_client_", "1")) {
        FreeStreamParms(list);
        return nullptr;
    }
    return list;
}

const char* first_site_name(SyncDatabase* db, SyncContext* context) {
    // The first publication stands for the whole set. Null is no error: OpenSyncStream then leaves
    // "_client_id_" out.
    if (db == nullptr || context->current_set == nullptr || context->current_set->publication_count == 0) return nullptr;
    return SiteNameForPublication(db, context->current_set->publications[0]->publication_id);
}

// Loads the keyword's library: null when it has none (8986) or it does not
// load (6658).
SyncStreamTable* load_for(SyncContext* context, const char* keyword, int* http) {
    // Both failures print their own message, which is why OpenSyncStream returns 0 after a null
    // without calling its fail helper.
    const char* file = StreamLibraryForProtocol(context->error_callback, keyword, http);
    if (file == nullptr) {
        ToolPrintMessage(context->error_callback, SYNC_MSG_STREAM_NO_LIBRARY, keyword != nullptr ? keyword : "");
        return nullptr;
    }
    SyncStreamTable* t = LoadSyncStreamLibrary(file);
    if (t == nullptr) ToolPrintMessage(context->error_callback, REMOTE_MSG_LIBRARY_NOT_LOADED, file);
    return t;
}

bool is_true(const char* text) { return text != nullptr && strcasecmp(text, "TRUE") == 0; }

}  // namespace

// Counts what the library took through SyncStreamWrite since the last opening; bytes from
// write_direct or written to the upload file are not in it.
uint32_t SyncStreamBytesWritten() { return g_bytes_written; }

void InitSyncStreamConnection(SyncStreamConnection* connection, SyncParms* block, uint64_t output_log_start) {
    memset(connection, 0, sizeof *connection);
    connection->block = block;
    // Descriptor 0 is valid, so the zero from memset would make SyncStreamWrite write to it; a
    // negative value means no upload file.
    connection->upload_fd = -1;
    connection->output_log_start = output_log_start;
}

// ---- Opening and connecting ----

int OpenSyncStream(SyncDatabase* db, SyncContext* context, const char* keyword, const char* address, int* reported) {
    // Returns 1 with a connection open, otherwise 0. *reported becomes 1 when the failure went
    // through the fail helper; it stays 0 when no stream is wanted or load_for has printed its own
    // message. A failure leaves the half-built state in place, to be removed by CloseSyncStream or
    // by the release at the start of the next attempt.
    SyncStreamConnection* s = conn_of(context);
    if (reported != nullptr) *reported = 0;
    if (s->connection != nullptr) return 1;
    raise_event(s, SYNC_EVENT_CONNECTING);
    // While this is set, ReportSyncStreamError uses the stream error callback and skips the
    // communication hook. A failed attempt leaves it set.
    s->connecting = true;
    g_bytes_written = 0;
    release_stream(s);
    memset(&s->error, 0, sizeof s->error);
    if (!use_stream(s)) return 0;

    int http = 0;
    s->table = load_for(context, keyword, &http);
    if (s->table == nullptr) return 0;
    const char* file = StreamLibraryForProtocol(nullptr, keyword, nullptr);
    ToolPrintMessage(context->message_callback, SYNC_MSG_STREAM_CONNECTING, address != nullptr ? address : "", file);

    auto fail = [&]() {
        ToolPrintMessage(stream_error_cb(context), SYNC_MSG_STREAM_CONNECT_FAILED, keyword != nullptr ? keyword : "",
                         address != nullptr ? address : "");
        ReportSyncStreamError(context);
        if (reported != nullptr) *reported = 1;
        return 0;
    };
    s->parms = client_list(address);
    if (s->parms == nullptr) return fail();
    if (http) {
        const char* site = first_site_name(db, context);
        if (site != nullptr && !AddStreamParm(s->parms, "_client_id_", site)) return fail();
    }

    StreamParm* security = nullptr;
    for (StreamParm* p = s->parms->first; p != nullptr; p = p->next) {
        if (strcasecmp(p->name, "security") == 0) {
            security = p;
            break;
        }
    }
    // A "security" entry puts a second library on top of the protocol's own. What was loaded so
    // far becomes the base, and s->table and s->parms are filled again for the outer layer, so
    // Register, Open and the later reads and writes go through s->table in both cases.
    if (security != nullptr) {
        if (!SplitStreamParm(s->parms, "security", "security_parms")) return fail();
        s->base_table = s->table;
        s->base_parms = s->parms;
        s->table = nullptr;
        s->parms = nullptr;
        const char* outer = TakeStreamParm(s->base_parms, "security");
        // Copied because strip_brackets edits in place, which would otherwise change the text held
        // by base_parms.
        char* inner = dup_text(TakeStreamParm(s->base_parms, "security_parms"));
        if (inner == nullptr) return fail();
        s->table = load_for(context, outer, nullptr);
        if (s->table == nullptr) {
            ut_free(inner);
            return 0;
        }
        strip_brackets(inner);
        s->parms = client_list(inner);
        ut_free(inner);
        if (s->parms == nullptr) return fail();
    }

    // The record is prepared before Register receives its address. Its parameter field points into
    // the connection object itself, so that object must not be moved or copied while the stream
    // lives.
    memset(&s->error, 0, sizeof s->error);
    s->error_text[0] = '\0';
    s->error.parameter = s->error_text;
    s->error.capacity = sizeof s->error_text;
    s->registration = s->table->entries.Register(&s->error);
    if (s->registration == nullptr) return fail();
    if (s->base_table != nullptr)
        s->stream = s->table->entries.CreateWithSubStream(&s->error, s->base_parms, &s->base_table->entries, s->parms);
    else
        s->stream = s->table->entries.Create(&s->error, s->parms);
    // The check waits until creation has had its chance to take entries, and comes before the null
    // test so that an unused name is reported even when creation fails.
    report_unused(context, s->base_parms);
    report_unused(context, s->parms);
    if (s->stream == nullptr) return fail();
    s->connection = s->table->entries.Open(&s->error, s->stream);
    if (s->connection == nullptr) return fail();
    s->connecting = false;
    // Lifts the refusal in SyncStreamWrite that an earlier failed write left behind.
    s->write_failed = false;
    return 1;
}

int ConnectSyncServer(SyncDatabase* db, SyncContext* context, int retry) {
    // Without retry the loop has no count of its own: it goes on as long as opening fails and the
    // hook answers "retry" with TRUE. With retry there is a single attempt, using the address and
    // type the hook last gave, and the hook is not asked again.
    SyncStreamConnection* s = conn_of(context);
    const SyncParms* b = s->block;
    // A retry keeps what the hook of this synchronisation allowed.
    if (!retry) {
        s->allow_remote_ahead = b != nullptr && (b->user_flags & SYNC_USER_ALLOW_REMOTE_AHEAD) != 0;
        s->allow_remote_behind = b != nullptr && (b->connection_flags & SYNC_CONN_ALLOW_REMOTE_BEHIND) != 0;
    }
    const char* type = context->CommunicationType;
    const char* address = context->CommunicationAddress;
    const char* user_data = "";
    if (retry && s->hook_address != nullptr) {
        type = s->hook_type;
        address = s->hook_address;
        user_data = s->hook_user_data;
    }
    int connected = 0;
    for (;;) {
        memset(&s->error, 0, sizeof s->error);
        int reported = 0;
        if (OpenSyncStream(db, context, type, address, &reported)) {
            connected = 1;
            break;
        }
        if (retry) {
            CloseSyncStream(context, 0);
            break;
        }
        // The values offered are the current ones, so from the second round on the hook sees its
        // own last answers. "retry" starts as FALSE, so the hook has to ask for another attempt.
        const SyncHookArg args[] = {
            {0, "connection address", address != nullptr ? address : "", 0},
            {0, "connection type", type != nullptr ? type : "", 0},
            {0, "user data", user_data != nullptr ? user_data : "", 0},
            {0, "allow remote ahead", s->allow_remote_ahead ? "TRUE" : "FALSE", 0},
            {0, "allow remote behind", s->allow_remote_behind ? "TRUE" : "FALSE", 0},
            {0, "retry", "FALSE", 0},
        };
        HookCall* hc = nullptr;
        if (context->hooks != nullptr)
            (void)context->hooks->call("sp_hook_morvetta_cv_connect_failed", SYNC_HOOK_CV_CONNECT_FAILED, 0, 1, 0, &hc,
                                       args, sizeof args / sizeof args[0]);
        if (hc == nullptr || !is_true(hc->getValue("retry"))) {
            if (hc != nullptr) hc->destroy(1);
            CloseSyncStream(context, 0);
            break;
        }
        // address, type and user_data may still point at the texts freed here. They are not read
        // again before they take the new copies below, and the exit for short memory leaves the
        // loop without using them.
        ForgetConnectHookOutput(s);
        // Copied before hc is destroyed. The connection owns the copies until
        // ForgetConnectHookOutput, so that a later call with retry can use them.
        s->hook_address = dup_text(hc->getValue("connection address"));
        s->hook_type = dup_text(hc->getValue("connection type"));
        s->hook_user_data = dup_text(hc->getValue("user data"));
        s->allow_remote_ahead = is_true(hc->getValue("allow remote ahead"));
        s->allow_remote_behind = is_true(hc->getValue("allow remote behind"));
        hc->destroy(1);
        if (s->hook_address == nullptr || s->hook_type == nullptr || s->hook_user_data == nullptr) {
            CloseSyncStream(context, 0);
            break;
        }
        address = s->hook_address;
        type = s->hook_type;
        user_data = s->hook_user_data;
    }
    if (!connected) ToolPrintMessage(context->error_callback, SYNC_MSG_NO_SERVER_CONNECTION);
    return connected;
}

void CloseSyncStream(SyncContext* context, int report) {
    SyncStreamConnection* s = conn_of(context);
    // The report comes first because GetErrorInfo needs the table and handles that release_stream
    // drops.
    if (report) ReportSyncStreamError(context);
    release_stream(s);
}

void CloseSyncConnection(SyncContext* context) {
    SyncStreamConnection* s = conn_of(context);
    FreeStreamParms(s->parms);
    FreeStreamParms(s->base_parms);
    s->parms = s->base_parms = nullptr;
    // Remembered because the handle is cleared below: the message and the event belong to a
    // connection that was really open, and the event follows once everything is released.
    const bool closed = s->connection != nullptr;
    if (closed) {
        ToolPrintMessage(context->message_callback, SYNC_MSG_STREAM_DISCONNECTING);
        s->table->entries.Close(s->connection);
        // Cleared so that release_stream does not close the handle a second time.
        s->connection = nullptr;
    }
    release_stream(s);
    s->write_open = s->read_open = false;
    if (closed) raise_event(s, SYNC_EVENT_DISCONNECTING);
}

void ReleaseSyncStreamConnection(SyncStreamConnection* connection) {
    // Unlike CloseSyncStream and CloseSyncConnection, this also frees the hook's texts, which
    // otherwise outlive a close for the sake of a retry. The object itself stays with the caller.
    release_stream(connection);
    ForgetConnectHookOutput(connection);
}

void ForgetConnectHookOutput(SyncStreamConnection* s) {
    ut_free(s->hook_address);
    ut_free(s->hook_type);
    ut_free(s->hook_user_data);
    s->hook_address = s->hook_type = s->hook_user_data = nullptr;
}

// ---- Errors ----

void ReportSyncStreamError(SyncContext* context) {
    SyncStreamConnection* s = conn_of(context);
    const StreamErrorInfo* record = nullptr;
    // The library is asked when a stream or connection exists. Before that, or when it has no
    // record, s->error is used, which Register, Create and Open were given to fill. A code of 0
    // prints nothing, so callers may report without checking first.
    if (s->table != nullptr && (s->stream != nullptr || s->connection != nullptr))
        record = s->table->entries.GetErrorInfo(s->stream, s->connection);
    if (record == nullptr) record = &s->error;
    if (record->code == 0) return;
    char text[SYNC_STREAM_MESSAGE_SIZE];
    FormatStreamError(record, text, sizeof text, ToolMessages());
    ToolSetLastMessageId(SYNC_MSG_STREAM_ERROR);
    if (s->connecting) {
        // The text goes in as an argument and not as the format, so a percent sign in it is
        // printed as it stands.
        ToolPrintf(stream_error_cb(context), "%1!s!", static_cast<const char*>(text));
        return;
    }
    ToolPrintf(context->error_callback, "%1!s!", static_cast<const char*>(text));
    if (context->hooks != nullptr) {
        const SyncHookArg arg{1, "stream error code", nullptr, record->code};
        (void)context->hooks->call("sp_hook_morvetta_communication_error", SYNC_HOOK_COMMUNICATION_ERROR, 0, 1, 0,
                                   nullptr, &arg, 1);
    }
}

// ---- Writing and reading ----

int SyncStreamWrite(SyncContext* context, const void* bytes, size_t length) {
    // Returns 1 or 0. The upload file gets the bytes before the connection, so a file error keeps
    // them from being sent. Either target may be absent; with neither one the call succeeds and
    // writes nothing.
    SyncStreamConnection* s = conn_of(context);
    // After a cut write the following fields would be out of step, so further writes are refused
    // until OpenSyncStream succeeds again.
    if (s->write_failed) {
        ToolPrintMessage(context->error_callback, SYNC_MSG_STREAM_WRITE_FAILED);
        return 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    bool ok = true;
    if (s->upload_fd >= 0) {
        size_t done = 0;
        while (ok && done < length) {
            const ssize_t n = write(s->upload_fd, p + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += (size_t)n;
        }
    }
    if (ok && use_stream(s)) {
        const uint32_t limit = s->block->upload_byte_limit;
        size_t done = 0;
        while (ok && done < length) {
            size_t chunk = length - done < SYNC_STREAM_CHUNK ? length - done : SYNC_STREAM_CHUNK;
            // Summed in 64 bits so that it cannot wrap. With a limit of 1000 and 900 bytes
            // written, a chunk of 300 is cut to 100: those still go out, and the write then fails
            // because ok is already false. A limit of 0 means none.
            if (limit != 0 && (uint64_t)g_bytes_written + chunk >= limit) {
                chunk = limit > g_bytes_written ? limit - g_bytes_written : 0;
                ok = false;
            }
            if (chunk > 0) {
                const uint16_t n = s->connection != nullptr
                                       ? s->table->entries.WriteBytes(s->connection, p + done, (uint16_t)chunk)
                                       : 0;
                if (n != kBrokenRead) g_bytes_written += n;
                if (n != chunk) ok = false;
            }
            done += chunk;
        }
    }
    if (ok) return 1;
    s->write_failed = true;
    ToolPrintMessage(context->error_callback, SYNC_MSG_STREAM_WRITE_FAILED);
    ReportSyncStreamError(context);
    return 0;
}

int SyncStreamEndWrite(SyncContext* context) {
    SyncStreamConnection* s = conn_of(context);
    // No connection counts as success, so an upload that goes just to a file passes. write_open is
    // cleared before the call and stays false when EndWrite fails.
    if (s->connection == nullptr) return 1;
    s->write_open = false;
    if (s->table->entries.EndWrite(s->connection) != 0) return 1;
    ReportSyncStreamError(context);
    return 0;
}

int SyncStreamEndRead(SyncContext* context) {
    SyncStreamConnection* s = conn_of(context);
    if (s->connection == nullptr) return 1;
    s->read_open = false;
    if (s->table->entries.EndRead(s->connection) != 0) return 1;
    ReportSyncStreamError(context);
    return 0;
}

bool SyncStreamReadExact(SyncContext* context, void* buffer, size_t count, bool report) {
    SyncStreamConnection* s = conn_of(context);
    if (s->connection == nullptr) return false;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        // The request stays below 0xFFFF, so that value can't pass for a full read. 70000 bytes
        // are read as 65520 and then 4480.
        const uint16_t want = count < 0xFFF0 ? (uint16_t)count : 0xFFF0;
        const uint16_t got = s->table->entries.ReadBytes(s->connection, p, want);
        // A short read is not continued: the whole call fails, and the buffer may be partly
        // filled.
        if (got != want) {
            if (report) ReportSyncStreamError(context);
            return false;
        }
        p += got;
        count -= got;
    }
    return true;
}

// ---- Download acknowledgement ----

namespace {
// The acknowledgement goes straight to the connection; an upload's record
// is part of the upload, so it also reaches the upload file and counts
// against the upload's byte limit.
bool write_record(SyncContext* context, const void* bytes, uint16_t count, bool in_upload) {
    return in_upload ? SyncStreamWrite(context, bytes, count) == 1 : write_direct(context, bytes, count);
}
}  // namespace

bool SendOutputLogTail(SyncContext* context, int fd, uint32_t length, bool in_upload) {
    // fd must already stand at the first byte to send, and it stays open for the caller to close.
    // The head is the tag and the length, high byte first: 300 bytes are announced as 09 00 00 01
    // 2C.
    uint8_t head[5] = {kOutputLogTag};
    put_be32(head + 1, length);
    if (!write_record(context, head, sizeof head, in_upload)) return false;
    uint8_t piece[kLogPiece];
    bool short_read = false;
    while (length > 0) {
        const size_t want = length < sizeof piece ? length : sizeof piece;
        size_t got = 0;
        while (!short_read && got < want) {
            const ssize_t n = read(fd, piece + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            // The end of the file counts as short too, since the log may have been cut after it
            // was measured. From then on nothing more is read and the remaining pieces go out as
            // spaces.
            if (n <= 0) short_read = true;
            else got += (size_t)n;
        }
        // The record keeps the length it announced, or the server would
        // read the next fields out of step.
        if (got < want) memset(piece + got, ' ', want - got);
        if (!write_record(context, piece, (uint16_t)want, in_upload)) return false;
        length -= (uint32_t)want;
    }
    if (short_read) ToolPrintMessage(context->warning_callback, SYNC_MSG_OUTPUT_LOG_SHORT);
    return true;
}

bool SendOutputLogRecord(SyncContext* context, bool in_upload) {
    // False means that the seek or a write failed. With no limit, no log name, or a log that
    // cannot be opened or measured, the record is left out and the result is still true.
    SyncStreamConnection* s = conn_of(context);
    const uint32_t limit = context->ErrorLogSendLimit;
    const char* log = s->block != nullptr ? s->block->output_log_file : nullptr;
    if (limit == 0 || log == nullptr) return true;
    const int fd = open(log, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    struct stat st {};
    bool sent = true;
    if (fstat(fd, &st) == 0) {
        // Signed: a log that shrank below its start size sends nothing.
        int64_t gained = (int64_t)st.st_size - (int64_t)s->output_log_start;
        if (gained < 0) gained = 0;
        // The newest text is kept. With a start of 1000, a size of 9000 and a limit of 5000, 8000
        // bytes were gained and the last 5000 go out, from offset 4000. When nothing was gained, a
        // record of length 0 is still sent.
        const int64_t length = gained > (int64_t)limit ? (int64_t)limit : gained;
        sent = lseek(fd, (off_t)(st.st_size - length), SEEK_SET) >= 0 &&
               SendOutputLogTail(context, fd, (uint32_t)length, in_upload);
    }
    close(fd);
    return sent;
}

void SendDownloadAck(SyncContext* context, int download_code) {
    SyncStreamConnection* s = conn_of(context);
    const uint16_t status = download_code == 0 ? 1 : 0;
    if (s->block != nullptr && (s->block->verbose_flags & SYNC_VERBOSE_MINIMAL) != 0)
        ToolPrintMessage(context->warning_callback, status ? SYNC_MSG_ACK_SENT : SYNC_MSG_ACK_FAILED);
    if (download_code == SYNC_DOWNLOAD_STREAM_FAILED) return;
    uint8_t field[4];
    put_be16(field, status);
    if (!write_direct(context, field, 2)) return;
    // A status of 0 is followed by the first error and the log record. These bypass
    // SyncStreamWrite, so an upload that has used up its byte limit does not hold them back.
    if (status == 0) {
        put_be32(field, (uint32_t)(context->db != nullptr ? context->db->first_error : 0));
        if (!write_direct(context, field, 4)) return;
        if (!SendOutputLogRecord(context, false)) return;
    }
    (void)SyncStreamEndWrite(context);
}

// ---- The server's message ----

namespace {
bool read_connection(void* data, void* buffer, size_t count) {
    return SyncStreamReadExact(static_cast<SyncContext*>(data), buffer, count);
}
}  // namespace

// The input keeps a plain pointer to the context, which must outlive it.
SyncStreamInput SyncStreamConnectionInput(SyncContext* context) { return {read_connection, context, false}; }

int ReadServerMessage(SyncStreamInput* input, SyncContext* context) {
    uint8_t field[2];
    if (!input->read(input->data, field, 2)) {
        input->failed = true;
        return SYNC_STREAM_INPUT_FAILED;
    }
    // High byte first: 01 02 means 258 bytes. A length of 0 is a valid answer without a message,
    // and the callback is not called.
    const size_t length = (size_t)field[0] << 8 | field[1];
    if (length == 0) return 0;
    char* text = static_cast<char*>(ut_malloc(length + 1));
    size_t kept = length;
    char* into = text;
    // With memory short the message is cut to the connection's own text buffer and still
    // delivered; one byte is kept for the terminator.
    if (text == nullptr) {
        into = conn_of(context)->text;
        kept = length < sizeof conn_of(context)->text - 1 ? length : sizeof conn_of(context)->text - 1;
    }
    bool ok = input->read(input->data, into, kept);
    // The rest is consumed too, so the next field is read where it starts.
    char skip[256];
    for (size_t left = length - kept; ok && left > 0;) {
        const size_t n = left < sizeof skip ? left : sizeof skip;
        ok = input->read(input->data, skip, n);
        left -= n;
    }
    if (!ok) {
        input->failed = true;
        ut_free(text);
        return SYNC_STREAM_INPUT_FAILED;
    }
    into[kept] = '\0';
    ToolSetLastMessageId(SYNC_MSG_SERVER_TEXT);
    // The text is valid during this call: a heap copy is freed right after it, and the
    // connection's buffer is used again for the next message that needs it.
    if (context->error_callback != nullptr) context->error_callback(into);
    ut_free(text);
    return 0;
}

// ---- Upload records ----

int WriteScrambledText(SyncContext* context, const char* text) {
    if (text == nullptr) text = "";
    const size_t n = strlen(text);
    RowWriter w;
    w.start(nullptr, 0, false);
    // Measured first: the writer refuses a value beyond its buffer.
    if (n > kScrambledLimit) return 0;
    w.putString(text, n);
    const size_t encoded = w.length();
    // Being too long writes nothing and leaves write_failed alone, unlike a failed
    // SyncStreamWrite.
    if (encoded > kScrambledLimit) return 0;
    uint8_t image[kScrambledLimit];
    w.start(image, 0, false, nullptr, sizeof image);
    w.putString(text, n);
    // The record is a length byte and that many scrambled bytes. With 10 encoded bytes padded is
    // 16: a count byte of 9, nine image bytes and six zeros, which makes 17 bytes with the length
    // in front.
    const size_t padded = (encoded + 7) & ~size_t{7};
    uint8_t record[1 + 256] = {};
    record[0] = (uint8_t)padded;
    record[1] = (uint8_t)(encoded - 1);
    memcpy(record + 2, image, encoded - 1);
    ut_hide_state state;
    ut_hide_state_init(&state);
    // Starts at record + 1, so the length in record[0] stays readable; the padding is scrambled as
    // well.
    ut_hide_keystream_xor(record + 1, padded, &state);
    return SyncStreamWrite(context, record, 1 + padded);
}

int WriteTimestamp(SyncContext* context, const ut_dt_record* record) {
    ut_dt_stamp stamp;
    ut_dt_stamp_from_record(record, &stamp);
    // Eight bytes, the minute first, written as part of the upload and so counted against its byte
    // limit.
    uint8_t bytes[8];
    put_be32(bytes, stamp.minute);
    put_be32(bytes + 4, stamp.microseconds);
    return SyncStreamWrite(context, bytes, sizeof bytes);
}
