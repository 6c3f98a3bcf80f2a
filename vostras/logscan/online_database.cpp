// The database behind the online log (online_log.h): what the log set asks
// of it over the online read's own connection, with the tools' statements -
// whether the scan may read its log at all, the settings the scan takes from
// it, its redo position, its log folders, its options for deleting old logs,
// the audit record and the log controls. Every read that fails gives the
// value's default: a setting never fails an open.
#include <cstring>

#include "utils/ut_message_ids.h"
#include "utils/ut_path.h"
#include "utils/ut_str.h"
#include "vostras/collation_info.h"
#include "vostras/logscan/online_log.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"
#include "vostras/tool_text.h"

namespace {

constexpr uint32_t kVerifyThresholdDefault = 10000;
constexpr uint32_t kBlobThresholdDefault = 256;
constexpr uint32_t kBlobThresholdLeast = 100;
constexpr int16_t kLogNameSize = 129;  // 128 characters and the NUL
constexpr int16_t kZendaSize = 512;
constexpr int16_t kDeleteOptionSize = 6;
constexpr int16_t kMirrorOptionSize = 4;

// One value of a one-row statement into the static SQLDA: the SQLCA's code.
int32_t select_value(SQLCA* ca, const char* text, SQLDA* out) {
    (void)ToolSqlSelectRow(ca, text, nullptr, out);
    return ca->code;
}

// A text property into a nullable text of `size` bytes: NULL, whole, or
// neither (cut to the variable, or the statement failed).
struct TextProperty {
    char text[kZendaSize] = {};
    int16_t indicator = 0;
    int32_t code = 0;
    TextProperty(SQLCA* ca, const char* statement, int16_t size) {
        const ToolSqlVarDesc vars[] = {{static_cast<int16_t>(SQLDA_TEXT | SQLDA_NULLABLE), size}};
        ToolStaticSqlda<1> out(vars);
        out.bind(0, text, &indicator);
        code = select_value(ca, statement, out.get());
        text[sizeof text - 1] = '\0';
    }
    bool null() const { return code >= 0 && indicator < 0; }
    bool whole() const { return code >= 0 && indicator == 0; }
};

// The property CurrentRedoPos: false when NULL or not readable.
bool redo_position(SQLCA* ca, uint64_t* out) {
    static const ToolSqlVarDesc kPosition[] = {{static_cast<int16_t>(SQLDA_BIGINT | SQLDA_NULLABLE), 8}};
    ToolStaticSqlda<1> value(kPosition);
    int64_t position = 0;
    int16_t indicator = 0;
    value.bind(0, &position, &indicator);
    if (select_value(ca, "SELECT db_property( 'CurrentRedoPos' )\n ", value.get()) < 0 || indicator < 0) return false;
    *out = static_cast<uint64_t>(position);
    return true;
}

// An unsigned option of the connection; `fallback` when it cannot be read.
uint32_t unsigned_option(SQLCA* ca, const char* option, uint32_t fallback) {
    static const ToolSqlVarDesc kValue[] = {{SQLDA_UINT, 4}};
    ToolStaticSqlda<1> value(kValue);
    uint32_t v = 0;
    value.bind(0, &v);
    dbpp_getoption(ca, nullptr, nullptr, option, value.get());
    return ca->code == 0 ? v : fallback;
}

// A text option of the connection into `size` bytes; false when it cannot
// be read.
bool text_option(SQLCA* ca, const char* option, char* out, int16_t size) {
    const ToolSqlVarDesc vars[] = {{SQLDA_TEXT, size}};
    ToolStaticSqlda<1> value(vars);
    memset(out, 0, static_cast<size_t>(size));
    value.bind(0, out);
    dbpp_getoption(ca, nullptr, nullptr, option, value.get());
    out[size - 1] = '\0';
    return ca->code == 0;
}

// The folder of a log-name property. A name cut to the variable would name
// another folder: it reads as not known, like NULL.
int log_folder(ScanOnlineLog* log, const char* statement, char* out) {
    TextProperty name(log->ca, statement, kLogNameSize);
    if (!name.whole()) return 0;
    TrimTrailingBlanks(name.text);
    ut_path_dir_part(name.text);
    memcpy(out, name.text, strlen(name.text));
    return 1;
}

}  // namespace

uint64_t GetCurrentRedoPos(ScanOnlineLog* log) {
    uint64_t position = 0;
    return redo_position(log->ca, &position) ? position : 0;
}

int GetOnlineLogDirectory(ScanOnlineLog* log, char* out) {
    return log_folder(log, "SELECT db_property( 'LogName' ) ", out);
}

int GetOnlineMirrorDirectory(ScanOnlineLog* log, char* out) {
    return log_folder(log, "SELECT db_property( 'LogMirrorName' ) ", out);
}

int IsDeleteOldLogsOn(ScanOnlineLog* log) {
    char value[kDeleteOptionSize];
    return text_option(log->ca, "Delete_old_logs", value, sizeof value) && ut_strnicmp(value, "off", 3) != 0 ? 1 : 0;
}

int IsDeleteOldLogsDelayed(ScanOnlineLog* log) {
    char value[kDeleteOptionSize];
    return text_option(log->ca, "Delete_old_logs", value, sizeof value) && ut_stricmp(value, "delay") == 0 ? 1 : 0;
}

int IsKeepOldMirrorLogsOff(ScanOnlineLog* log) {
    char value[kMirrorOptionSize];
    return text_option(log->ca, "Keep_old_mirror_logs", value, sizeof value) && ut_stricmp(value, "on") != 0 ? 1
                                                                                                             : 0;
}

int WriteOnlineLogAudit(const char* activity_text, ScanOnlineLog* log) {
    return WriteAuditString(activity_text, log->ca);
}

int SendOnlineLogControl(ScanOnlineLog* log, uint32_t operation, uint32_t offset_low, uint32_t offset_high) {
    db_backup(log->ca, static_cast<int>(operation), static_cast<int32_t>(offset_high), offset_low, nullptr);
    return log->ca->code == 0 ? 0 : 1;
}

int OnlineLogOpenOver(LogScan* scan, ScanOnlineLog* log) {
    const LogScanParms& p = scan->parms;
    if (p.refuse_zenda) {
        TextProperty zenda(log->ca, "SELECT db_property( 'ZendaStore' ) ", kZendaSize);
        TrimTrailingBlanks(zenda.text);
        if (zenda.whole() && ut_stricmp(zenda.text, "ON") == 0) {
            ToolPrintMessage(p.error_callback, LOG_MSG_ZENDA_REFUSED);
            return LOG_SCAN_FAILED;
        }
    }
    TextProperty name(log->ca, "SELECT db_property( 'LogName' ) ", kLogNameSize);
    if (name.null()) {
        ToolPrintMessage(p.error_callback, LOG_MSG_NO_TRANSACTION_LOG);
        return LOG_SCAN_FAILED;
    }
    const int status = OnlineLogStart(scan, log);
    if (status != LOG_SCAN_OK) return status;

    scan->verify_threshold = unsigned_option(log->ca, "Verify_threshold", kVerifyThresholdDefault);
    if ((p.spill_flag & LOG_SPILL_BLOB_THRESHOLD) && p.resolve_object == nullptr) {
        const uint32_t blob = unsigned_option(log->ca, "Blob_threshold", kBlobThresholdDefault);
        scan->long_value_threshold = blob < kBlobThresholdLeast ? kBlobThresholdLeast : blob;
    }
    FreeCollationInfo(scan->charset);
    scan->charset = ReadCollationInfo(log->ca);
    // The end is where the log stood when the read began; a scan that wants
    // to see it grow opens the read again.
    uint64_t redo = 0;
    const bool known = redo_position(log->ca, &redo);
    log->redo_distance = known ? redo - log->state.log_start : 0;
    log->end_offset = known ? redo : UINT64_MAX;
    return LOG_SCAN_OK;
}

void OnlineLogClose(LogScan* scan, ScanOnlineLog* log) {
    OnlineLogFinish(log);
    FreeCollationInfo(scan->charset);
    scan->charset = nullptr;
}
