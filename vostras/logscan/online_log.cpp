// The online log read through the server's backup requests (online_log.h).
// What the server sends is checked before it sizes anything: the page size
// before it becomes a shift or a buffer, each page's stored length before
// its bytes are copied.
#include "vostras/logscan/online_log.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/db_file.h"
#include "vostras/db_header.h"
#include "vostras/logscan/log_format.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_sql.h"
#include "vostras/tools_start.h"

namespace {

constexpr int kFileInfo = 100;
constexpr int kReadPage = 101;
constexpr int kEndRead = 103;
constexpr int kAlternativeRead = 105;
constexpr int32_t kLogFile = -2;
// Three 4-byte words stand in front of each page, so the buffer for a 4096-byte page takes 4108
// bytes and the page itself begins at byte 12.
constexpr uint32_t kHead = 12;  // buffer size, stored length, untruncated length
constexpr int kOffsets = 5;

// The server's text of the SQLCA's code, at most 255 characters.
void server_error(LogScan* scan, SQLCA* ca) {
    char text[kToolSqlTextSize];
    // The server's text goes in as the parameter of "%1", not as the format, so a percent sign in
    // it is not read as a placeholder.
    ToolPrintf(scan->parms.error_callback, "%1", ToolSqlServerText(ca, text));
}

// Counts in words, not bytes: i = 1 reads bytes 4 to 7, the stored length that whole_page
// compares.
int32_t head_word(const uint8_t* head, int i) {
    int32_t v;
    memcpy(&v, head + 4 * i, 4);
    return v;
}

// Serves half-made records as well as opened ones: the state is closed only when attached, and
// before its header page is freed. Each pointer is cleared, so a second call finds nothing left to
// free. The connection is not touched.
void release(ScanOnlineLog* log) {
    if (log->attached) CloseDBFile(&log->state);
    log->attached = false;
    free_sqlda(log->page_sqlda);
    log->page_sqlda = nullptr;
    ut_free(log->page_buffer);
    log->page_buffer = nullptr;
    ut_free(log->header_page);
    log->header_page = nullptr;
}

// One page request into the page buffer: the SQLCA's code.
int32_t request(ScanOnlineLog* log, int op, uint32_t n) {
    // The stored length is set to 0 before every request. Otherwise the length of the page read
    // before could still stand there and pass whole_page for a reply that wrote none.
    int32_t words[2] = {static_cast<int32_t>(log->page_size), 0};
    memcpy(log->page_buffer, words, sizeof words);
    // Cleared so that a positive value found after the request comes from this reply and not from
    // an earlier one.
    log->page_indicator = 0;
    db_backup(log->ca, op, kLogFile, n, log->page_sqlda);
    return log->ca->code;
}

// The page in the buffer is whole: its stored length is the page size.
bool whole_page(LogScan* scan, const ScanOnlineLog* log) {
    if (head_word(log->page_buffer, 1) == static_cast<int32_t>(log->page_size)) return true;
    ToolPrintMessage(scan->parms.error_callback, TOOL_MSG_LOG_CORRUPT);
    return false;
}

}  // namespace

// A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 5000 & 4999 is
// not. Zero would pass that test too, but the first comparison already excludes it.
bool OnlineLogPageSizeValid(uint32_t page_size) {
    return page_size > LOG_NEWER_PAGE_HEADER_SIZE && (page_size & (page_size - 1)) == 0 &&
           page_size <= (1u << DbPageSizeLog2Max);
}

int OnlineLogStart(LogScan* scan, ScanOnlineLog* log) {
    ToolMessageCallback err = scan->parms.error_callback;
    // File information: five varying binary values of 8 bytes.
    SQLDA* info = alloc_sqlda(kOffsets);
    if (!info) return LOG_SCAN_NO_MEMORY;
    info->count = kOffsets;
    // Each value has a two-byte length in front of its 8 bytes, so the variable's length is 10 and
    // the value is read from byte 2. The zero fill leaves 0 where the server writes nothing.
    uint8_t buffers[kOffsets][2 + 8] = {};
    for (int i = 0; i < kOffsets; ++i) {
        info->var[i].type = SQLDA_VARBINARY;
        info->var[i].length = static_cast<int16_t>(sizeof buffers[i]);
        info->var[i].data = buffers[i];
    }
    db_backup(log->ca, kFileInfo, 0, 0, info);
    // The SQLDA can go before the code is looked at: the values lie in the local buffers, and the
    // code and counters in the SQLCA.
    free_sqlda(info);
    if (log->ca->code != 0) {
        server_error(scan, log->ca);
        return LOG_SCAN_FAILED;
    }
    // The page size and the agent value come back in the SQLCA's counters, not in the five
    // variables, so they must be taken before the next request reuses the SQLCA.
    const uint32_t page_size = static_cast<uint32_t>(log->ca->counters[2]);
    const uint16_t agent = static_cast<uint16_t>(log->ca->counters[3] & 0xFFFF);
    uint64_t offsets[kOffsets];
    for (int i = 0; i < kOffsets; ++i) memcpy(&offsets[i], buffers[i] + 2, 8);
    // Nothing of the record has been made yet, so this refusal has nothing to release.
    if (!OnlineLogPageSizeValid(page_size)) {
        ToolPrintMessage(err, TOOL_MSG_LOG_CORRUPT);
        return LOG_SCAN_FAILED;
    }
    log->page_size = page_size;
    log->page_sqlda = alloc_sqlda(1);
    log->page_buffer = static_cast<uint8_t*>(ut_try_alloc(kHead + page_size));
    log->header_page = static_cast<uint8_t*>(ut_try_alloc(page_size));
    // The three allocations are checked together; release frees whichever of them succeeded.
    if (!log->page_sqlda || !log->page_buffer || !log->header_page) {
        release(log);
        return LOG_SCAN_NO_MEMORY;
    }
    log->page_sqlda->count = 1;
    log->page_sqlda->var[0].type = SQLDA_LONGVARBINARY;
    log->page_sqlda->var[0].data = log->page_buffer;
    // The SQLDA points into the record itself, so the record must stay at its address as long as
    // the SQLDA lives.
    log->page_sqlda->var[0].indicator = &log->page_indicator;
    const int32_t code = request(log, kReadPage, 0);
    if (code != 0) {
        server_error(scan, log->ca);
        release(log);
        // The same two codes make ReadOnlineLogPage answer 2; here they become the status for a
        // log that is gone.
        return code == 101 || code == -244 ? LOG_SCAN_LOG_GONE : LOG_SCAN_FAILED;
    }
    if (!whole_page(scan, log)) {
        release(log);
        return LOG_SCAN_FAILED;
    }
    // The header needs a copy of its own, because every later request overwrites the page buffer.
    memcpy(log->header_page, log->page_buffer + kHead, page_size);
    log->state = DBFileState{};
    // No file stands behind this state; its pages come over the connection.
    log->state.fd = -1;
    int32_t tool_code = 0;
    if (!AttachDBFileHeader(log->header_page, page_size, &tool_code, &log->state, scan->key, DB_OPEN_STRICT)) {
        char text[256];
        FormatMappedMessage(ToolMessages(), tool_code, text, sizeof text);
        ToolPrintf(err, "%1", text);
        release(log);
        return LOG_SCAN_FAILED;
    }
    // From here on release closes the state, and OnlineLogFinish sends the end request. An attach
    // that failed above leaves this false, so neither happens.
    log->attached = true;
    int bit = -1;
    const int32_t refused = CheckLogHeaderFormat(log->state, &bit);
    // The header page's own page size must be the one the server gave.
    if (refused != 0 || log->state.page_size != page_size) {
        char digits[16];
        if (refused == LOG_MSG_UNSUPPORTED_CAPABILITY)
            ToolPrintMessage(err, refused, ut_utoa(static_cast<uint32_t>(bit), digits, 10));
        else ToolPrintMessage(err, refused ? refused : TOOL_MSG_LOG_CORRUPT);
        release(log);
        return LOG_SCAN_FAILED;
    }
    // Stored after the attach, which is handed the state to fill, so that the server's current
    // offsets stand in it.
    log->state.log_start = offsets[0];
    log->state.transfer_truncation = offsets[1];
    log->state.replication_truncation = offsets[2];
    log->state.sync_truncation = offsets[3];
    log->state.transfer_truncation2 = offsets[4];
    log->state.agent_value = agent;
    scan->online_log_start = offsets[0];
    return LOG_SCAN_OK;
}

int ReadOnlineLogPage(LogScan* scan, ScanOnlineLog* log, uint8_t* page, uint32_t n, uint32_t length) {
    const LogScanParms& p = scan->parms;
    int op = kReadPage;
    // OnlineLogOpenOver sets the distance to the redo position less the log's start, or 0 when
    // unknown. With a start of 1000 and a redo position of 5000 it is 4000: a threshold of 4000
    // takes the alternative read, 4001 the ordinary one.
    if ((p.flags2 & LOG_FLAGS2_ALTERNATIVE_READ) && log->redo_distance >= p.alternative_read_threshold) {
        if (log->alt_done) return 4;
        op = kAlternativeRead;
    }
    // A caller asking for 8192 bytes of a 4096-byte page gets 4096; the rest of its buffer is left
    // as it was.
    if (length > log->page_size) length = log->page_size;
    for (;;) {
        const int32_t code = request(log, op, n);
        if (code == 0) {
            if (!whole_page(scan, log)) return 0;
            memcpy(page, log->page_buffer + kHead, length);
            // A positive indicator marks the alternative read as spent. This page is still
            // delivered with 1; the next call that would read the alternative way answers 4
            // without asking the server.
            if (op == kAlternativeRead && log->page_indicator > 0) {
                // One byte longer than the SQLCA's field, which need not end in a NUL; the blanks
                // that pad it are cut off.
                char text[sizeof log->ca->message_parms + 1] = {};
                memcpy(text, log->ca->message_parms, sizeof log->ca->message_parms);
                for (size_t end = strlen(text); end > 0 && text[end - 1] == ' '; --end) text[end - 1] = '\0';
                if (!p.quiet) ToolPrintMessage(p.information_callback, LOG_MSG_ALTERNATIVE_READ, text);
                log->alt_done = 1;
            }
            return 1;
        }
        if (code == 100) return 3;
        if (code == 101 || code == -244) {
            if (!p.quiet) ToolPrintMessage(p.message_callback, LOG_MSG_ONLINE_LOG_GONE);
            return 2;
        }
        // The ordinary read once more after a refused alternative one; a
        // refusal of that is a failure like any other.
        if (code == -242 && op == kAlternativeRead) {
            if (!p.quiet) ToolPrintMessage(p.information_callback, LOG_MSG_ALTERNATIVE_RETRY);
            // The loop can repeat only once, since the test above needs the alternative operation.
            // The change holds for this call alone: the next page tries the alternative read first
            // again.
            op = kReadPage;
            continue;
        }
        server_error(scan, log->ca);
        return 0;
    }
}

void OnlineLogFinish(ScanOnlineLog* log) {
    // Only a read that was opened is ended: a refused open asks nothing more.
    if (log->ca && log->attached) db_backup(log->ca, kEndRead, 0, 0, nullptr);
    release(log);
}

namespace {

// What both sides answer from the record and its connection.
class ServerOnlineSide : public LogOnlineSide {
public:
    // Being noexcept, it lets a failed allocation make the new expression yield null without
    // running a constructor. The matching delete gives the block back to the same allocator.
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }

    const DBFileState* state(LogScan*) override { return log_.attached ? &log_.state : nullptr; }
    int readPage(LogScan* scan, uint8_t* page, uint32_t n, uint32_t length) override {
        return log_.attached ? ReadOnlineLogPage(scan, &log_, page, n, length) : 0;
    }
    uint64_t endOffset(LogScan*) override { return log_.attached ? log_.end_offset : UINT64_MAX; }
    int logDirectory(LogScan*, char* out) override { return connected() ? GetOnlineLogDirectory(&log_, out) : 0; }
    int mirrorDirectory(LogScan*, char* out) override {
        return connected() ? GetOnlineMirrorDirectory(&log_, out) : 0;
    }
    int deleteOldLogsOn(LogScan*) override { return connected() ? IsDeleteOldLogsOn(&log_) : 0; }
    int deleteOldLogsDelayed(LogScan*) override { return connected() ? IsDeleteOldLogsDelayed(&log_) : 0; }
    int keepOldMirrorLogsOff(LogScan*) override { return connected() ? IsKeepOldMirrorLogsOff(&log_) : 0; }
    int control(LogScan*, uint32_t operation, uint64_t offset) override {
        if (!connected()) return 1;
        // The offset is split into its halves: 0x100000200 goes as low 0x200 and high 1.
        return SendOnlineLogControl(&log_, operation, static_cast<uint32_t>(offset), static_cast<uint32_t>(offset >> 32));
    }
    int writeAudit(LogScan*, const char* activity_text) override {
        // Without a connection there is no database to record it in.
        return connected() ? WriteOnlineLogAudit(activity_text, &log_) : 1;
    }

protected:
    // Separate from attached: questions to the database need only the connection, while pages and
    // the state need an opened read.
    virtual bool connected() const = 0;
    ScanOnlineLog log_;
};

class ConnectedOnlineSide final : public ServerOnlineSide {
public:
    explicit ConnectedOnlineSide(SQLCA* ca) { log_.ca = ca; }
    // There is no scan here, so only the read is ended; the scan's character-set table is freed by
    // close.
    ~ConnectedOnlineSide() override { OnlineLogFinish(&log_); }

    int open(LogScan* scan) override {
        // An earlier read is ended first, because OnlineLogStart overwrites the buffer pointers
        // without freeing them. Opening again also takes a fresh redo position as the end.
        OnlineLogClose(scan, &log_);
        return OnlineLogOpenOver(scan, &log_);
    }
    void close(LogScan* scan) override { OnlineLogClose(scan, &log_); }

private:
    bool connected() const override { return log_.ca != nullptr; }
};

}  // namespace

LogOnlineSide* NewConnectedOnlineSide(SQLCA* connected) { return new (std::nothrow) ConnectedOnlineSide(connected); }

namespace {

const char* connection_name_of(const LogScan* scan) {
    return scan->parms.connection_name ? scan->parms.connection_name : "scan";
}

class OwnOnlineSide final : public ServerOnlineSide {
public:
    ~OwnOnlineSide() override { end(nullptr); }

    int open(LogScan* scan) override {
        end(scan);
        SQLCA* ca = static_cast<SQLCA*>(ut_try_alloc(sizeof(SQLCA)));
        if (!ca) return LOG_SCAN_NO_MEMORY;
        memset(ca, 0, sizeof *ca);
        if (!db_init(ca) || ca->code < 0) {
            // log_.ca is not set yet, so end would do nothing; the SQLCA is ended and freed right
            // here.
            ToolPrintMessage(scan->parms.error_callback, TOOL_MSG_CLIENT_START_FAILED);
            (void)db_fini(ca);
            ut_free(ca);
            return LOG_SCAN_FAILED;
        }
        log_.ca = ca;
        a_db_string_parms parms{};
        const char* text = scan->parms.connection_string ? scan->parms.connection_string : "";
        // The count must reach past the DatabaseKey entry, because that entry is read by index
        // below.
        if (!db_parse_string_parms(text, &parms) || !parms.values || parms.count <= CS_CONN_DATABASE_KEY) {
            db_free_string_parms(&parms);
            end(scan);
            return LOG_SCAN_FAILED;
        }
        // Kept in the object because end later disconnects by this name; a longer name is cut to
        // 128 characters.
        snprintf(name_, sizeof name_, "%s", connection_name_of(scan));
        char* own_name = parms.values[CS_CONN_CONNECTION_NAME];
        parms.values[CS_CONN_CONNECTION_NAME] = name_;
        const char* key = parms.values[CS_CONN_DATABASE_KEY];
        // Copied because the parsed string is freed below, and set before the open, which attaches
        // the header page with the scan's key. A key the scan already has wins.
        if (!scan->key && key && key[0] != '\0') scan->key = ToolStrdup(key, nullptr);
        const int connected = db_string_parms_connect(ca, &parms);
        // The string's own pointer goes back before the free, so that db_free_string_parms never
        // sees name_, which is a member array.
        parms.values[CS_CONN_CONNECTION_NAME] = own_name;
        db_free_string_parms(&parms);
        if (!connected) {
            // Must come before end, which frees the SQLCA the text is taken from.
            server_error(scan, ca);
            end(scan);
            return LOG_SCAN_FAILED;
        }
        connected_ = true;
        const int status = OnlineLogOpenOver(scan, &log_);
        // A refused open also drops the connection, which this side made itself.
        if (status != LOG_SCAN_OK) end(scan);
        return status;
    }
    void close(LogScan* scan) override { end(scan); }

private:
    bool connected() const override { return connected_; }

    // The read ended, the connection ended by its name, the SQLCA ended.
    void end(LogScan* scan) {
        // The SQLCA's pointer shows whether there is anything to end, so repeated calls are
        // harmless. The read is ended first, while the connection it needs is still up.
        if (!log_.ca) return;
        if (scan) OnlineLogClose(scan, &log_);
        else OnlineLogFinish(&log_);
        if (connected_) {
            a_db_string_parms parms{};
            // Parsing an empty string serves only to get a parameter array, into which the
            // connection's name is put for the disconnect.
            if (db_parse_string_parms("", &parms) && parms.values && parms.count > CS_CONN_CONNECTION_NAME) {
                parms.values[CS_CONN_CONNECTION_NAME] = name_;
                (void)db_string_parms_disconnect(log_.ca, &parms);
                // Taken out again before the free, for the same reason as in open.
                parms.values[CS_CONN_CONNECTION_NAME] = nullptr;
            }
            db_free_string_parms(&parms);
        }
        connected_ = false;
        (void)db_fini(log_.ca);
        ut_free(log_.ca);
        log_.ca = nullptr;
    }

    bool connected_ = false;
    char name_[129] = "scan";
};

}  // namespace

// Null when the memory cannot be had; the connection is made only by open.
LogOnlineSide* NewOwnOnlineSide() { return new (std::nothrow) OwnOnlineSide(); }
