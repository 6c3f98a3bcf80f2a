// The logs a scan reads, in offset order: the offline logs of a directory by
// their start offsets, then the online log. Finds the log that holds an
// offset and says why when none does; deletes old logs no reader needs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_path.h"
#include "vostras/db_file.h"
#include "vostras/db_header.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/tool_common.h"
#include "vostras/tool_text.h"

namespace {

// Holds the text form of an offset for a message argument. The buffer lives in the object, so the
// object must outlast the print call that gets its text.
struct OffsetText {
    char text[UINT64_TEXT_SIZE];
    explicit OffsetText(uint64_t v) { FormatUInt64(v, text); }
};

// The block's first word counts only when the capability bit says the block is there; otherwise
// every flag reads as clear.
uint32_t flag_word_of(const DBFileState& s) { return (s.capabilities & DbCapBlock) ? s.capability_block[0] : 0; }

// UINT64_MAX marks an offset that is not set. The result is the smallest of those that are, so
// 500, unset and 300 give 300, and three unset ones give UINT64_MAX, which LogSetDeleteOldLogs
// takes as "delete nothing".
uint64_t earliest_of(const DBFileState& s) {
    uint64_t e = UINT64_MAX;
    for (uint64_t v : {s.transfer_truncation, s.replication_truncation, s.sync_truncation})
        if (v != UINT64_MAX && v < e) e = v;
    return e;
}

// The set owns the array and each entry's name. The pointer and both counts are cleared together,
// so a later add_log would start from an empty array.
void free_entries(LogFileSet* set) {
    for (uint32_t i = 0; i < set->log_count; ++i) ut_free(set->logs[i].name);
    ut_free(set->logs);
    set->logs = nullptr;
    set->log_count = set->log_capacity = 0;
}

bool set_current_file(LogScan* scan, const char* name) {
    // Copied before the old name is freed: a failed copy leaves current_file as it was, and name
    // may even point into the old string.
    char* copy = ToolStrdup(name, scan->parms.error_callback);
    if (!copy) return false;
    ut_free(scan->current_file);
    scan->current_file = copy;
    return true;
}

// The header of the log being read decides the op format.
void take_format(LogScan* scan, const DBFileState& s) {
    scan->format_version = s.version;
    const uint32_t word = flag_word_of(s);
    // With a capability block the flag word alone decides: 0x1002 gives wide ids and wide procs.
    // Without one, only the version can widen ids, from 1000 on.
    if (s.capabilities & DbCapBlock) {
        scan->wide_ids = (word & 0x0A) != 0;
        scan->wide_procs = (word & 0x1000) != 0;
    } else {
        scan->wide_ids = s.version >= 1000;
        scan->wide_procs = false;
    }
}

void copy_header_offsets(LogFileSet* set, const DBFileState& s) {
    set->online_start = s.log_start;
    set->online_first_op = s.h9;
    set->online_first_op_bound = s.h10;
    // This bit picks which truncation offset the set reports, and it also makes LogScanReleaseLogs
    // move an offset back to a log boundary before passing it on.
    set->second_offsets = (flag_word_of(s) & 0x10000) != 0;
    set->truncation = set->second_offsets ? s.transfer_truncation2 : s.transfer_truncation;
    set->earliest_needed = earliest_of(s);
}

// The last entry starting at or before t (the first for t = 0); -1 for none.
int holder_of(const LogFileSet* set, uint64_t t) {
    // Relies on the entries being sorted by start, as add_log keeps them. With starts 100, 500 and
    // 900, t = 600 gives entry 1, t = 950 entry 2, and t = 50 gives -1. The result says only that
    // the log starts early enough, not that it reaches as far as t.
    if (set->log_count == 0) return -1;
    if (t == 0) return 0;
    int found = -1;
    for (uint32_t i = 0; i < set->log_count && set->logs[i].start <= t; ++i) found = static_cast<int>(i);
    return found;
}

// 1 added, 0 skipped, -1 a duplicate start, -2 out of memory.
int add_log(LogScan* scan, const char* path) {
    LogFileSet* set = scan->set;
    uint8_t* header = static_cast<uint8_t*>(ut_try_alloc(DBFileHeaderReadSize()));
    if (!header) return -2;
    DBFileState st{};
    st.fd = -1;
    int32_t code = 0;
    // Opened without a callback and quietly, because a directory may hold files of other kinds;
    // one that does not open is skipped, not reported as an error.
    const int ok = OpenDBFile(path, scan->key, DB_OPEN_STRICT, header, &code, &st, nullptr, 1, O_RDONLY);
    // The top four bits of a log's page word are 0xD, as in LOG_PAGE_WORD. The test needs
    // st.support, so it is made only after a successful open.
    const bool is_log = ok && (st.support->getPageWord(header) >> 28) == 0xD;
    ut_free(header);
    if (!ok) return 0;
    // Taken out of the state before it is closed; only these offsets and the path are kept for the
    // entry.
    const uint64_t start = st.log_start, first_op = st.h9, bound = st.h10;
    CloseDBFile(&st);
    if (!is_log) return 0;
    if (!scan->accept_any_database && start == set->online_start && set->mode == LOG_SOURCE_SERVER) return 0;
    // In server mode the online log covers everything from its start on, so only logs that begin
    // before it are listed. This also keeps out the online log itself when it lies in the searched
    // directory.
    if (set->mode == LOG_SOURCE_SERVER && start >= set->online_start) return 0;
    // Finds the insertion point that keeps starts ascending, which holder_of and the neighbour
    // lookup in open_for_offset depend on.
    uint32_t at = 0;
    while (at < set->log_count && set->logs[at].start < start) ++at;
    // Two logs with one start would make the choice by offset ambiguous, so the caller gives up
    // the whole scan.
    if (at < set->log_count && set->logs[at].start == start) return -1;
    if (set->log_count == set->log_capacity) {
        // Capacity goes 8, 16, 32 and so on. The old array is freed only after the new one is
        // filled, so a failed allocation loses no entries.
        const uint32_t capacity = set->log_capacity ? set->log_capacity * 2 : 8;
        auto* grown = static_cast<LogFileEntry*>(ut_try_alloc(capacity * sizeof(LogFileEntry)));
        if (!grown) return -2;
        if (set->log_count) memcpy(grown, set->logs, set->log_count * sizeof(LogFileEntry));
        ut_free(set->logs);
        set->logs = grown;
        set->log_capacity = capacity;
    }
    // The name is copied before any entry moves; running out of memory here leaves the array and
    // its count intact.
    char* name = ToolStrdup(path, nullptr);
    if (!name) return -2;
    // The ranges overlap, hence memmove. Inserting at 1 among 3 entries shifts two of them up by
    // one.
    memmove(set->logs + at + 1, set->logs + at, (set->log_count - at) * sizeof(LogFileEntry));
    LogFileEntry& e = set->logs[at];
    e = LogFileEntry{};
    e.start = start;
    e.first_op = first_op;
    e.first_op_bound = bound;
    e.name = name;
    ++set->log_count;
    return 1;
}

void close_offline(LogScan* scan) {
    CloseScanLogFile(scan);
    scan->set->offline_open = false;
}

// Opens entry i: 1, or 0 (a used entry silently; a failed open with 5539).
int open_entry(LogScan* scan, int i) {
    LogFileSet* set = scan->set;
    LogFileEntry& e = set->logs[i];
    // An entry is opened by position once at most. delete_entry sets the same mark, so a deleted
    // log is not tried again.
    if (e.used) return 0;
    if (!set_current_file(scan, e.name)) return 0;
    const int status = OpenScanLogFile(scan);
    // A nonzero status alone is not a failure: if the scan still holds a log file, that file is
    // used.
    if (status != 0 && !scan->log_file) {
        ToolPrintMessage(scan->parms.error_callback, LOG_MSG_LOG_OPEN_FAILED, e.name, status);
        return 0;
    }
    take_format(scan, scan->log_file->state);
    LogRestartReader(scan);
    e.used = true;
    if (!scan->parms.quiet) ToolPrintMessage(scan->parms.information_callback, LOG_MSG_OFFLINE_LOG_OPENED, e.name);
    set->offline_open = true;
    // Tells a later LogSetMoveOn that current_file names an offline log that was read, so it can
    // check that the next log joins on to it.
    scan->offline_named = true;
    return 1;
}

int open_online(LogScan* scan) {
    const DBFileState* s = GetOnlineLogState(scan);
    if (!s) return 0;
    // The start is taken again from the current header, because later choices between offline and
    // online logs compare against it.
    scan->set->online_start = s->log_start;
    take_format(scan, *s);
    if (!scan->parms.quiet) ToolPrintMessage(scan->parms.information_callback, LOG_MSG_ONLINE_LOG_OPENED);
    LogRestartReader(scan);
    return 1;
}

// Accepts slash, backslash and colon as separators, so "C:logs\a.log" gives "a.log". A path ending
// in a separator gives an empty name.
const char* base_name(const char* path) {
    const char* b = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') b = p + 1;
    return b;
}

bool named_today(const char* path) {
    const time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return false;
    // Six digits, two each for year, month and day, and the terminator fit in the 8 bytes. The
    // file name has to begin with them; what follows is not compared.
    char today[8];
    strftime(today, sizeof today, "%y%m%d", &local);
    return strncasecmp(base_name(path), today, 6) == 0;
}

void unlink_reported(LogScan* scan, const char* path) {
    // A failed unlink is only reported; the caller goes on with the next file.
    const int ok = unlink(path) == 0;
    if (!scan->parms.quiet)
        ToolPrintMessage(scan->parms.information_callback, ok ? LOG_MSG_LOG_DELETED : LOG_MSG_LOG_DELETE_FAILED,
                         path);
}

void delete_entry(LogScan* scan, LogFileEntry& e, bool keep_mirror) {
    LogFileSet* set = scan->set;
    char mirror[LOG_DIRECTORY_SIZE + 256] = {};
    const bool has_mirror = set->mirror_directory[0] != '\0';
    if (has_mirror) {
        const char* base = base_name(e.name);
        const char* dot = strrchr(base, '.');
        // The mirror has the log's name up to its last dot, with the ending mlg: "/logs/a1.log"
        // and mirror directory "/m" give "/m/a1.mlg". A name without a dot is used whole.
        const size_t stem = dot ? static_cast<size_t>(dot - base) : strlen(base);
        const size_t dir_length = strlen(set->mirror_directory);
        const bool slash = dir_length && set->mirror_directory[dir_length - 1] == '/';
        snprintf(mirror, sizeof mirror, "%s%s%.*s.mlg", set->mirror_directory, slash ? "" : "/",
                 static_cast<int>(stem), base);
        (void)chmod(mirror, 0200);
    }
    (void)chmod(e.name, 0200);
    unlink_reported(scan, e.name);
    if (has_mirror && !keep_mirror) unlink_reported(scan, mirror);
    // Marked even if the unlink failed. The entry stays in the array, so the indexes of the others
    // do not change.
    e.used = true;
}

}  // namespace

int LogSetScanDirectory(LogScan* scan, const char* directory) {
    const LogScanParms& p = scan->parms;
    // Counts as success but leaves directory_scanned false, since nothing was searched.
    if (p.no_directory) return 1;
    if (!p.quiet) ToolPrintMessage(p.information_callback, LOG_MSG_SEARCHING_DIRECTORY, directory);
    DIR* dir = opendir(directory[0] ? directory : ".");
    if (!dir) {
        ToolPrintMessage(p.error_callback, LOG_MSG_DIRECTORY_FAILED, directory);
        return 0;
    }
    const size_t length = strlen(directory);
    // An empty directory is opened as "." but adds nothing to the path, so the names stay
    // relative: "a.log", not "/a.log".
    const bool slash = length == 0 || directory[length - 1] == '/';
    int result = 1;
    while (struct dirent* d = readdir(dir)) {
        // Leaves out "." and ".." and with them all names that begin with a dot.
        if (d->d_name[0] == '.') continue;
        char path[LOG_DIRECTORY_SIZE + 512];
        snprintf(path, sizeof path, "%s%s%s", directory, slash ? "" : "/", d->d_name);
        const int added = add_log(scan, path);
        if (added == -1) {
            ToolPrintMessage(p.error_callback, LOG_MSG_DUPLICATE_LOG_START, path);
            result = 0;
            break;
        }
        if (added == -2) {
            ToolReportAllocFailure(sizeof(LogFileEntry), p.error_callback);
            result = 0;
            break;
        }
    }
    closedir(dir);
    // Set only after a complete pass, so LogScanReleaseLogs does not search again. After a
    // failure, entries added earlier stay in the set until it is freed.
    if (result) scan->set->directory_scanned = true;
    return result;
}

void LogSetDeleteOldLogs(LogScan* scan) {
    LogFileSet* set = scan->set;
    const uint64_t e = set->earliest_needed;
    // No reader has recorded an offset, so nothing shows which logs could go and all are kept.
    if (e == UINT64_MAX) return;
    const uint64_t caller = scan->parms.earliest_offset;
    // The caller still needs offsets below the earliest recorded one, so no log at all is deleted,
    // not even those older than both offsets.
    if (caller != UINT64_MAX && e > caller) {
        if (!scan->parms.quiet) {
            OffsetText a(e), b(caller);
            ToolPrintMessage(scan->parms.warning_callback, LOG_MSG_LOGS_KEPT, a.text, b.text);
        }
        return;
    }
    uint32_t end = set->log_count;
    // The log that holds e must stay, so only entries before it go. With starts 100, 500 and 900
    // and the online log at 1200, e = 600 deletes just the first; e = 1200 still keeps the one at
    // 900. Past the online start all offline logs can go, and with no holder none do.
    if (e <= set->online_start) {
        const int holder = holder_of(set, e);
        end = holder < 0 ? 0 : static_cast<uint32_t>(holder);
    }
    const bool delayed = scan->online && scan->online->deleteOldLogsDelayed(scan);
    const bool keep_mirror = scan->online && scan->online->keepOldMirrorLogsOff(scan);
    for (uint32_t i = 0; i < end; ++i) {
        LogFileEntry& entry = set->logs[i];
        // With delayed deletion, a log whose name begins with today's date is passed over and its
        // entry remains open to use.
        if (delayed && named_today(entry.name)) continue;
        delete_entry(scan, entry, keep_mirror);
    }
}

const DBFileState* GetOnlineLogState(LogScan* scan) { return scan->online ? scan->online->state(scan) : nullptr; }

int LogSetOpen(LogScan* scan) {
    const LogScanParms& p = scan->parms;
    LogFileSet* set = new (std::nothrow) LogFileSet;
    if (!set) return LOG_SCAN_NO_MEMORY;
    // Attached to the scan at once, so that LogSetClose can free it whichever later step fails.
    scan->set = set;
    set->mode = p.log_source_mode;
    if (!scan->current_file && p.database_file && !set_current_file(scan, p.database_file)) return LOG_SCAN_FAILED;
    const DBFileState* header = nullptr;
    if (set->mode == LOG_SOURCE_SERVER) {
        if (!scan->online) return LOG_SCAN_FAILED;
        const int status = scan->online->open(scan);
        if (status != 0) return status;
        header = GetOnlineLogState(scan);
        if (!header) return LOG_SCAN_FAILED;
    } else if (set->mode == LOG_SOURCE_FILE) {
        if (scan->accept_any_database) {
            char directory[LOG_DIRECTORY_SIZE];
            snprintf(directory, sizeof directory, "%s", p.offline_log_directory ? p.offline_log_directory : "");
            // The configured value is cut down to its directory part here, unlike in server mode,
            // where offline_log_directory is used as given.
            ut_path_dir_part(directory);
            if (!LogSetScanDirectory(scan, directory)) return LOG_SCAN_FAILED;
            if (set->log_count == 0) return LOG_SCAN_FAILED;
            // Entries are sorted, so the last is the newest log. It is opened briefly to learn
            // where the whole chain ends, which LogSetCurrentEnd reports later whatever log is
            // open; then the first log is opened and supplies the header.
            if (!set_current_file(scan, set->logs[set->log_count - 1].name)) return LOG_SCAN_FAILED;
            if (OpenScanLogFile(scan) == 0) set->newest_end = GetScanLogEndOffset(scan);
            CloseScanLogFile(scan);
            // Opened again, and marked used, when the scan is positioned.
            if (!set_current_file(scan, set->logs[0].name)) return LOG_SCAN_FAILED;
            if (OpenScanLogFile(scan) != 0 && !scan->log_file) return LOG_SCAN_FAILED;
            set->offline_open = true;
        } else if (OpenScanLogFile(scan) != 0 && !scan->log_file) {
            return LOG_SCAN_FAILED;
        }
        header = &scan->log_file->state;
    } else {
        return LOG_SCAN_FAILED;
    }
    copy_header_offsets(set, *header);
    take_format(scan, *header);
    LogRestartReader(scan);
    // The rest concerns offline logs beside an online one, so a scan of files ends here.
    if (set->mode != LOG_SOURCE_SERVER) return LOG_SCAN_OK;
    bool have_directory = true;
    if (p.offline_log_directory) snprintf(set->log_directory, LOG_DIRECTORY_SIZE, "%s", p.offline_log_directory);
    else have_directory = scan->online->logDirectory(scan, set->log_directory) != 0;
    if (p.mirror_directory) snprintf(set->mirror_directory, LOG_DIRECTORY_SIZE, "%s", p.mirror_directory);
    else (void)scan->online->mirrorDirectory(scan, set->mirror_directory);
    // A folder the database cannot name is not searched: the process's own
    // folder in its place could hold any database's logs, and old ones
    // would be deleted.
    if (!have_directory) {
        // Marked as searched so that LogScanReleaseLogs does not later search the directory that
        // could not be named.
        set->directory_scanned = true;
        return LOG_SCAN_OK;
    }
    if (!LogSetScanDirectory(scan, set->log_directory)) {
        scan->online->close(scan);
        return LOG_SCAN_FAILED;
    }
    // Deletion comes after the scan because it works from the sorted entries and the offsets
    // copied from the header.
    if (scan->online->deleteOldLogsOn(scan)) LogSetDeleteOldLogs(scan);
    return LOG_SCAN_OK;
}

void LogSetClose(LogScan* scan) {
    CloseScanLogFile(scan);
    if (scan->online) scan->online->close(scan);
    // The set can be null when its allocation failed, and pointers are cleared as they are freed,
    // so closing also suits a scan that opened only in part.
    if (scan->set) {
        free_entries(scan->set);
        delete scan->set;
        scan->set = nullptr;
    }
    ut_free(scan->reader.page);
    scan->reader.page = nullptr;
    scan->reader.page_capacity = 0;
    ut_free(scan->current_file);
    scan->current_file = nullptr;
}

// Moves an offset that lies before a log's first-op bound to that log's first op. With first op
// 1040 and bound 1100, both 1000 and 1060 become 1040, while 1100 stays. It uses the entry that
// holds o below the online start, the online log's own values otherwise, and changes nothing
// outside server mode.
uint64_t LogSetSnapOffset(LogScan* scan, uint64_t o) {
    const LogFileSet* set = scan->set;
    if (set->mode != LOG_SOURCE_SERVER) return o;
    if (o < set->online_start) {
        const int i = holder_of(set, o);
        if (i >= 0) {
            const LogFileEntry& e = set->logs[i];
            if (e.first_op != UINT64_MAX && o < e.first_op_bound) return e.first_op;
        }
        return o;
    }
    if (set->online_first_op != UINT64_MAX && o < set->online_first_op_bound) return set->online_first_op;
    return o;
}

namespace {

// Chooses and opens the log for an offset, for both a first positioning and a move to the next
// log. moving adds the check that the new log joins on to the one just read; a null snapped turns
// snapping off.
int open_for_offset(LogScan* scan, uint64_t* offset, uint64_t* snapped, bool moving) {
    LogFileSet* set = scan->set;
    const LogScanParms& p = scan->parms;
    // A single named file leaves no choice of log, so only the reader starts over.
    if (set->mode == LOG_SOURCE_FILE && !scan->accept_any_database) {
        LogRestartReader(scan);
        return 1;
    }
    close_offline(scan);
    // UINT64_MAX and 0 both mean "from the beginning": the oldest offline log, or the online one
    // if there is none or the flag asks for it.
    if (*offset == UINT64_MAX) *offset = 0;
    const uint64_t o = *offset;
    if (o == 0) {
        if (!p.online_log_flag && set->log_count > 0) return open_entry(scan, 0);
        if (set->mode != LOG_SOURCE_SERVER) return 0;
        return open_online(scan);
    }
    const uint64_t t = snapped ? LogSetSnapOffset(scan, o) : o;
    if (snapped) *snapped = t;
    if (scan->accept_any_database || (set->mode == LOG_SOURCE_SERVER && t < set->online_start)) {
        if (t != o) {
            OffsetText tt(t);
            ToolPrintMessage(p.message_callback, LOG_MSG_OFFSET_SNAPPED, tt.text);
        }
        const int i = holder_of(set, t);
        // The name is copied first because open_entry replaces current_file and frees the old
        // string, which the message below still needs.
        char* earlier_name = moving && scan->offline_named && scan->current_file
                                 ? ToolStrdup(scan->current_file, nullptr) : nullptr;
        if (i >= 0 && open_entry(scan, i)) {
            // When moving on, t is where the last log ended, so the next must start exactly there.
            // If t is 950 and the holder starts at 900, the logs do not join and the move fails.
            if (moving && earlier_name && set->logs[i].start != t) {
                ToolPrintMessage(p.error_callback, LOG_MSG_WRONG_LOG_START, earlier_name, set->logs[i].name);
                ut_free(earlier_name);
                return 0;
            }
            ut_free(earlier_name);
            return 1;
        }
        ut_free(earlier_name);
        const LogFileEntry* earlier = i >= 0 ? &set->logs[i] : nullptr;
        // The entry after the holder, or the first entry when nothing starts early enough.
        // Together they let the message name the logs on either side of the gap.
        const uint32_t later_at = i >= 0 ? static_cast<uint32_t>(i) + 1 : 0;
        const LogFileEntry* later = later_at < set->log_count ? &set->logs[later_at] : nullptr;
        if (later && later->start <= t) later = nullptr;
        // Among files with no online log, finding no later one is simply the end of the chain and
        // gets no message.
        if (set->mode == LOG_SOURCE_FILE && !later) return 0;
        OffsetText tt(t), online(set->online_start);
        if (!earlier && !later) {
            ToolPrintMessage(p.error_callback, LOG_MSG_NO_LOG_BEFORE_ONLINE, online.text);
        } else if (!earlier) {
            OffsetText ls(later->start);
            ToolPrintMessage(p.error_callback, LOG_MSG_LOG_MISSING_LATER, later->name, ls.text);
        } else if (!later) {
            ToolPrintMessage(p.error_callback, LOG_MSG_LOG_MISSING_EARLIER, earlier->name, tt.text, online.text);
        } else {
            OffsetText ls(later->start);
            ToolPrintMessage(p.error_callback, LOG_MSG_LOG_MISSING_BETWEEN, earlier->name, tt.text, later->name,
                             ls.text);
        }
        if (!p.quiet) ToolPrintMessage(p.information_callback, LOG_MSG_LOG_MISSING, tt.text);
        return 0;
    }
    // Coming from an offline log, the move may enter the online log only at its start. If that is
    // 1200 and the offline log ended at 1250, the move is refused; at exactly 1200 it goes on.
    if (set->mode == LOG_SOURCE_SERVER && t > set->online_start && moving && scan->offline_named &&
        scan->current_file) {
        ToolPrintMessage(p.error_callback, LOG_MSG_OFFLINE_LOG_OPEN, scan->current_file);
        return 0;
    }
    return open_online(scan);
}

}  // namespace

int LogSetOpenForOffset(LogScan* scan, uint64_t* offset, uint64_t* snapped) {
    return open_for_offset(scan, offset, snapped, false);
}

// Works on its own copy of the offset, so the caller does not see it change, and passes no snapped
// pointer: the join check needs the exact offset.
int LogSetMoveOn(LogScan* scan, uint64_t offset) { return open_for_offset(scan, &offset, nullptr, true); }

uint64_t LogSetCurrentEnd(LogScan* scan) {
    LogFileSet* set = scan->set;
    if (set->mode == LOG_SOURCE_SERVER) return scan->online->endOffset(scan);
    // With several files the end is that of the newest log as measured when the set was opened,
    // not that of the file being read now.
    if (scan->accept_any_database && set->newest_end != UINT64_MAX) return set->newest_end;
    return GetScanLogEndOffset(scan);
}

int LogSetRefresh(LogScan* scan) {
    LogFileSet* set = scan->set;
    // Reopens whatever is being read: the online log here, or the current file below when an
    // offline log is open. The format is taken again in both cases.
    if (set->mode == LOG_SOURCE_SERVER && !set->offline_open) {
        scan->online->close(scan);
        const int status = scan->online->open(scan);
        if (status != 0) return status;
        const DBFileState* s = GetOnlineLogState(scan);
        if (!s) return LOG_SCAN_FAILED;
        take_format(scan, *s);
        return LOG_SCAN_OK;
    }
    if (!scan->log_file) return LOG_SCAN_FAILED;
    if (OpenScanLogFile(scan) != 0 && !scan->log_file) return LOG_SCAN_FAILED;
    take_format(scan, scan->log_file->state);
    return LOG_SCAN_OK;
}

uint64_t LogSetTruncationOffset(LogScan* scan) { return scan->set->truncation; }
void LogSetSetTruncationOffset(LogScan* scan, uint64_t offset) { scan->set->truncation = offset; }

int LogScanReleaseLogs(LogScan* scan, uint32_t operation, uint64_t o) {
    LogFileSet* set = scan->set;
    // Without a server there is nothing to release, and this counts as success.
    if (!set || set->mode == LOG_SOURCE_FILE) return 0;
    if (set->second_offsets) {
        if (o < set->online_start) {
            if (!set->directory_scanned && !LogSetScanDirectory(scan, set->log_directory)) return 1;
            const int i = holder_of(set, o);
            if (i >= 0) {
                const LogFileEntry& e = set->logs[i];
                // Goes back to a point where the log can be entered. With start 1000, first op
                // 1040 and bound 1100, o = 1060 becomes 1040 and o = 1500 becomes 1000. If no
                // entry holds o, it is passed on unchanged.
                o = (e.first_op_bound != UINT64_MAX && o >= e.first_op_bound) || e.first_op == UINT64_MAX
                        ? e.start : e.first_op;
            }
        } else if (set->online_first_op_bound != UINT64_MAX && o < set->online_first_op_bound) {
            o = set->online_first_op;
        } else {
            o = set->online_start;
        }
    }
    // Returns 0 only when there is an online log and its control call returned 0; otherwise 1.
    return scan->online && scan->online->control(scan, operation, o) == 0 ? 0 : 1;
}
