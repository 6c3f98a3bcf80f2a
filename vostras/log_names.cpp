// DBChangeLogName: the transaction log and mirror log names a database file
// records, the agents' truncation points and the log positions in its header,
// shown or changed on a file no server has open (db_file.h opens it). Every
// check runs while the file is open read-only; only then is it reopened
// read-write and changed, so a refusal leaves the file as it was. Given a
// transaction log, the tool shows the log's extent instead.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_path.h"
#include "utils/unix/ut_sys.h"
#include "vostra9.h"
#include "vostras/activity_log.h"
#include "vostras/db_file.h"
#include "vostras/db_header.h"
#include "vostras/tool_common.h"
#include "vostras/tool_files.h"
#include "vostras/tool_output.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"

namespace {

// Block versions from which fields are read.
constexpr uint16_t kVersionAgentValue = 6;
constexpr uint16_t kVersionPositions = 15;
constexpr uint16_t kVersionFlags2 = 7000;
constexpr uint16_t kVersionKey = 8000;

constexpr uint32_t kLogFileNumber = 13;          // page word bits 28-31 of a transaction log
constexpr uint32_t kLogFileEntry = 13;           // the log's entry among the header's file entries
// Bits of the database's own flags, tested in run() only when the log is being removed: either one
// refuses the removal.
constexpr uint32_t kFileFlagLogRequired = 1u << 8;
constexpr uint32_t kFileFlagMirrorRequired = 1u << 9;
// An agent value that is not stored as such: write_changes() sets the log start to kMovedLogStart
// instead and leaves the stored agent value alone.
constexpr uint16_t kAgentValueMovesStart = 0xFFFF;
constexpr uint64_t kMovedLogStart = 0xFFFF0000u;
constexpr const char* kAuditToolName = "NORVET";
constexpr mode_t kOwnerReadWrite = 0600;
constexpr mode_t kReadBits = 0444;
// The mode ModeKeeper falls back to when the file's earlier mode could not be read.
constexpr mode_t kOwnerRead = 0400;
constexpr size_t kShareSize = 32;

struct Agent {
    const char* name;
    const char* option;
};
constexpr Agent kTransferAgent = {"KVQ", "-il"};
constexpr Agent kReplicationAgent = {"Dastrel", "-ir"};
constexpr Agent kSyncClient = {"Morvetta", "-is"};

// Every truncation point is tested this way. Zero is not the unset mark here, DbOffsetNotSet is.
bool is_set(uint64_t offset) { return offset != DbOffsetNotSet; }
// Turns a null name into an empty one, so the later code can test name[0] without a null check.
const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// A decimal text of 64 bits: every character a digit, at least one, no
// overflow. ParseUInt64 alone would turn anything else into 0.
bool parse_decimal(const char* text, uint64_t* value) {
    // The value is written only on success, so a refused text leaves the caller's variable as it
    // was.
    uint64_t v = 0;
    if (text == nullptr || *text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = (uint64_t)(*p - '0');
        // Tests before multiplying, since the product itself could wrap. With v =
        // 1844674407370955161 a final digit 5 gives exactly UINT64_MAX and passes; with 6 the
        // limit drops to 1844674407370955160 and the text is refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// An offset as the reports print it.
struct Decimal {
    // Made as a temporary inside a message call: it lives until that call ends, so its text must
    // not be kept beyond it.
    explicit Decimal(uint64_t value) { FormatUInt64(value, text); }
    char text[UINT64_TEXT_SIZE];
};

// "12.50%%": the message's second pass prints one percent sign.
struct Share {
    Share(uint64_t part, uint64_t whole) {
        // The format turns each %% into one sign, so two are left for the message's pass: part 1
        // of whole 8 gives "12.50%%". A whole of 0 gives 0.00 rather than a division by zero.
        snprintf(text, sizeof text, "%.2f%%%%", whole != 0 ? (double)part * 100.0 / (double)whole : 0.0);
    }
    char text[kShareSize];
};

// What the block asks for, read by its version.
struct Request {
    // The texts are borrowed from the caller's block, not copied, so the block's strings must
    // outlive the run. The names are never null; the key and the callbacks can be.
    const char* database = "";
    const char* new_log = "";
    const char* new_mirror = "";
    ToolMessageCallback error = nullptr;
    ToolMessageCallback message = nullptr;
    const char* key = nullptr;
    bool show_only = false, quiet = false;
    bool change_log = false, change_mirror = false;
    bool clear_transfer = false, clear_replication = false, clear_sync = false;
    bool set_value = false;
    uint16_t agent_value = 0;
    bool has_end = false, has_start = false;
    uint64_t end_position = 0, start_offset = 0;
};

// Fields that came with later block versions are touched only after the version test, because an
// older caller's block may end before them. The position texts are left to read_positions(), which
// can fail; this step cannot.
Request read_block(const DBChangeLogNameParms& block) {
    Request r;
    const uint16_t version = block.version;
    const uint8_t flags = block.flags;
    r.database = text_or_empty(block.database_file);
    r.new_log = text_or_empty(block.new_log_name);
    // The mirror field is read only when its flag says it was given. DB_LOGNAME_CHANGE_MIRROR
    // without that flag therefore leaves an empty name, which asks for the mirror to be removed.
    if (flags & DB_LOGNAME_MIRROR_GIVEN) r.new_mirror = text_or_empty(block.new_mirror_name);
    r.error = block.error_callback;
    r.message = block.message_callback;
    r.show_only = (flags & DB_LOGNAME_SHOW_ONLY) != 0;
    r.quiet = (flags & DB_LOGNAME_QUIET) != 0;
    r.change_mirror = (flags & DB_LOGNAME_CHANGE_MIRROR) != 0;
    if (version >= kVersionAgentValue) {
        r.change_log = (flags & DB_LOGNAME_CHANGE_LOG) != 0;
        r.clear_transfer = (flags & DB_LOGNAME_CLEAR_TRANSFER) != 0;
        r.clear_replication = (flags & DB_LOGNAME_CLEAR_REPLICATION) != 0;
        r.set_value = (flags & DB_LOGNAME_SET_AGENT_VALUE) != 0;
        r.agent_value = block.agent_value;
    } else {
        // In older blocks changing the log is the default: flags of 0 mean change it, while
        // show-only or change-mirror alone turn that off. From version 6 on the flag has to be set
        // explicitly.
        r.change_log = (flags & DB_LOGNAME_CHANGE_LOG) != 0 ||
                       (flags & (DB_LOGNAME_SHOW_ONLY | DB_LOGNAME_CHANGE_MIRROR)) == 0;
    }
    if (version >= kVersionFlags2) r.clear_sync = (block.flags2 & DB_LOGNAME_CLEAR_SYNC) != 0;
    if (version >= kVersionKey) r.key = block.encryption_key;
    return r;
}

// The name as the database would find it: in the database's folder unless
// it names a folder of its own.
struct Resolved {
    Resolved(const char* name, const char* database) {
        // A name that cannot be resolved is compared as it was given, so the clash checks still
        // have a path to work with.
        if (!ResolveFileName(path, name, database, nullptr)) snprintf(path, sizeof path, "%s", name);
    }
    char path[UT_PATH_SIZE];
};

// Both names are resolved against the same database first, so a bare name and the same file
// written with its folder compare as one file.
bool same_file(const char* first, const char* second, const char* database) {
    return SameFile(Resolved(first, database).path, Resolved(second, database).path) != 0;
}

// The database file's mode, made owner read-write for the change and left
// read-only afterwards, whether the change succeeded or not.
class ModeKeeper {
public:
    // Keeps the pointer only: the path must outlive this object. Nothing is changed until
    // open_up() is called.
    explicit ModeKeeper(const char* path) : path_(path) {}
    ~ModeKeeper() {
        // Only the read bits of the earlier mode come back: 0644 becomes 0600 during the change
        // and 0444 afterwards. A run that ends before open_up() leaves the mode untouched.
        if (armed_) (void)ut_chmod(path_, known_ ? (mode_t)(mode_ & kReadBits) : kOwnerRead);
    }
    ModeKeeper(const ModeKeeper&) = delete;
    ModeKeeper& operator=(const ModeKeeper&) = delete;

    void open_up() {
        a_file_info info;
        // The earlier mode has to be read before the chmod below, or the destructor would derive
        // the final mode from 0600.
        known_ = ut_stat(path_, &info) == 0;
        if (known_) mode_ = info.mode;
        armed_ = true;
        (void)ut_chmod(path_, kOwnerReadWrite);
    }

private:
    const char* path_;
    uint32_t mode_ = 0;
    bool known_ = false;
    bool armed_ = false;
};

// One run of the tool on an open file. Pages it holds are freed, and the
// file closed, on every path.
class LogNameChange {
public:
    // The request is copied because run() switches parts of it off as it goes. mode_ takes its
    // path from the caller's request, whose database text is the same pointer.
    explicit LogNameChange(const Request& request) : r_(request), mode_(request.database) {}
    ~LogNameChange() {
        // Pages go back through state_.tools, so they are freed before CloseDBFile() ends the
        // state. target_ is not freed, being an alias of one of these buffers. mode_ is destroyed
        // after this body, so the mode is restored once the file has been closed.
        free_page(&names_page_);
        free_page(&current_header_);
        ut_free(page0_);
        CloseDBFile(&state_);
        ut_free(header_);
    }
    LogNameChange(const LogNameChange&) = delete;
    LogNameChange& operator=(const LogNameChange&) = delete;

    int run();

private:
    template <typename... A>
    void say(int32_t id, const A&... values) {
        // Progress text, silenced by the quiet flag. Output that has to appear even then calls
        // ToolPrintMessage directly, as show_extent() does.
        if (!r_.quiet) ToolPrintMessage(r_.message, id, values...);
    }
    template <typename... A>
    void fail(int32_t id, const A&... values) {
        // Errors ignore the quiet flag. This only prints: the caller still has to return a result
        // code.
        ToolPrintMessage(r_.error, id, values...);
    }
    void free_page(uint8_t** page) {
        // Nulls the pointer after freeing, so read_names() can free the names page early and the
        // destructor's call then does nothing.
        if (*page != nullptr) state_.tools->freePage(*page);
        *page = nullptr;
    }

    int check_clashes();
    int show_extent();
    int read_names();
    bool read_current_header(uint32_t alternative_word);
    int check_agents();
    void report_offsets();
    int write_changes();
    void warn_missing_folder(const char* name);

    Request r_;
    ModeKeeper mode_;
    DBFileState state_ = {};
    uint8_t* header_ = nullptr;           // what OpenDBFile read
    uint8_t* page0_ = nullptr;            // page 0 whole, as stored
    uint8_t* current_header_ = nullptr;   // a write file's current header page
    uint8_t* names_page_ = nullptr;       // only with a names page
    // Points at page0_ or current_header_ and owns nothing. Set by read_names(), and needed by
    // report_offsets() and write_changes().
    uint8_t* target_ = nullptr;           // the header the names and offsets go to
    uint32_t target_number_ = 0;
    uint32_t names_number_ = 0;
    // Decides where names are written: to the names page when true, into the header at target_
    // when false. A mirror name can be stored only when true.
    bool names_present_ = false;
    char log_[UT_PATH_SIZE] = "";         // the current names
    char mirror_[UT_PATH_SIZE] = "";
};

// Runs before any file is opened, as it needs only the names in the request. Clashes with the log
// name already recorded are checked in run() once that name is known.
int LogNameChange::check_clashes() {
    for (const char* name : {r_.new_log, r_.new_mirror}) {
        // Empty names are skipped: they ask for removal, or were not given, and resolving one
        // would compare no real file.
        if (name[0] != '\0' && SameFile(r_.database, Resolved(name, r_.database).path)) {
            fail(TOOL_MSG_LOG_IS_DATABASE, name);
            return TOOL_FILE_ERROR;
        }
    }
    if (r_.new_log[0] != '\0' && r_.new_mirror[0] != '\0' &&
        same_file(r_.new_log, r_.new_mirror, r_.database)) {
        fail(TOOL_MSG_LOG_IS_MIRROR, r_.new_mirror);
        return TOOL_FILE_ERROR;
    }
    return TOOL_OK;
}

// These lines are the whole purpose of the run on a log file, so they are printed even when quiet
// is set.
int LogNameChange::show_extent() {
    ToolPrintMessage(r_.message, TOOL_MSG_LOG_EXTENT_FILE, r_.database);
    ToolPrintMessage(r_.message, TOOL_MSG_LOG_EXTENT_VERSION, (unsigned)state_.version);
    ToolPrintMessage(r_.message, TOOL_MSG_LOG_EXTENT_START, Decimal(state_.log_start).text);
    uint64_t end = 0;
    uint32_t pages = 0, last_page = 0, bytes_used = 0;
    // A log whose end cannot be found is damaged: that is no success.
    if (!GetLogEndOffset(&state_, &end, &pages, &last_page, &bytes_used)) {
        fail(TOOL_MSG_LOG_CORRUPT);
        return TOOL_FAILED;
    }
    const uint64_t page_size = state_.file_page_size;
    const uint64_t whole = (uint64_t)pages * page_size;
    // last_page full pages come before the last one, of which bytes_used are taken. With 4096-byte
    // pages, 10 pages, last_page 8 and 1024 bytes used, used is 33792 of 40960 bytes (82.50%) and
    // 7168 are free (17.50%).
    const uint64_t used = page_size * last_page + bytes_used;
    // The difference is unsigned, so a used size beyond the whole is reported as no free space
    // instead of wrapping to a huge number.
    const uint64_t free_bytes = whole > used ? whole - used : 0;
    ToolPrintMessage(r_.message, TOOL_MSG_LOG_EXTENT_END, Decimal(end).text);
    ToolPrintMessage(r_.message, TOOL_MSG_LOG_EXTENT_PAGES, pages, (unsigned)page_size);
    ToolPrintMessage(r_.message, TOOL_MSG_LOG_EXTENT_USED, (unsigned long long)used, Share(used, whole).text,
                     (unsigned long long)free_bytes, Share(free_bytes, whole).text);
    return TOOL_OK;
}

// The current names and where they lie: page 0 (or a write file's current
// header, whose offsets then become the state's) and the names page.
int LogNameChange::read_names() {
    IQVToolSupport* support = state_.support;
    const uint32_t page_size = state_.file_page_size;
    // The whole page is needed, not just what OpenDBFile() read into header_, because
    // write_changes() writes a full page back from this buffer.
    page0_ = static_cast<uint8_t*>(ut_try_alloc(page_size));
    if (page0_ == nullptr) {
        ToolReportAllocFailure(page_size, r_.error);
        return TOOL_OUT_OF_MEMORY;
    }
    if (!ReadDBFilePageChecked(&state_, page0_, 0, r_.error, 1)) return TOOL_FAILED;
    const char* log = nullptr;
    const char* mirror = nullptr;
    if (support->getPageWord(page0_) == DbWriteFilePageWord) {
        // In a write file page 0 is not the header to change: the current header is another page,
        // and 0 here means that none was found. Everything below then works on that page through
        // target_.
        const uint32_t current = support->findCurrentHeaderPage();
        if (current != 0) current_header_ = state_.tools->readPage(current);
        uint32_t alternative = DbWriteFilePageWord;
        if (current_header_ != nullptr) {
            const uint32_t word = support->getPageWord(current_header_);
            // The header page's own word is passed on as an alternative only when its page number
            // bits are 0 and it lies below DbLogPageWord. Otherwise both words given to
            // readHeader() are the write file's.
            if ((word & DbPageNumberMask) == 0 && word < DbLogPageWord) alternative = word;
        }
        // Having no current header page and failing to read its fields are reported alike, since
        // without either the offsets in the state could not be relied on for a later header write.
        if (current_header_ == nullptr || !read_current_header(alternative)) {
            fail(TOOL_MSG_LOG_NAMES_UNREADABLE, r_.database);
            return TOOL_FAILED;
        }
        target_ = current_header_;
        target_number_ = current & DbPageNumberMask;
        (void)support->getWriteFileLogNames(&state_, &log, &mirror, &names_number_, &names_page_);
    } else {
        target_ = page0_;
        target_number_ = 0;
        (void)support->getLogNames(page0_, &state_, &log, &mirror, &names_page_);
        // Masking drops the file number bits and keeps the page number. The number is used only if
        // a names page is present, as write_changes() writes that page under the same condition.
        names_number_ = DbFields(page0_, page_size).u32(db_offset::kLogName) & DbPageNumberMask;
    }
    names_present_ = support->testCapability(target_, DbCapLogNamesPage) != 0;
    // A database without a log yields an empty name, not a null one; null means the name could not
    // be read at all.
    if (log == nullptr) {
        fail(TOOL_MSG_LOG_NAMES_UNREADABLE, r_.database);
        return TOOL_FAILED;
    }
    // Copied because the pointers may lie in a page that is freed just below or rewritten later by
    // setLogNames(), while run() still compares and prints the old names.
    snprintf(log_, sizeof log_, "%s", log);
    // Without a names page no mirror can be recorded, so whatever was returned for it is ignored.
    snprintf(mirror_, sizeof mirror_, "%s", names_present_ && mirror != nullptr ? mirror : "");
    // Without a names page the names came from a copy of the header page.
    if (!names_present_) free_page(&names_page_);
    return TOOL_OK;
}

// The current header's fields into the state. Reading may adjust fields of
// older headers in its buffer: it reads a copy, so that the page is written
// back as it is stored.
bool LogNameChange::read_current_header(uint32_t alternative_word) {
    const uint32_t page_size = state_.file_page_size;
    uint8_t* copy = static_cast<uint8_t*>(ut_try_alloc(page_size));
    if (copy == nullptr) return false;
    memcpy(copy, current_header_, page_size);
    // Overwrites the offsets that OpenDBFile() took from page 0. storeHeaderFields() later writes
    // the state back into target_, so the state has to come from that same header.
    const int32_t code = state_.support->readHeader(&state_, copy, DbWriteFilePageWord, alternative_word, r_.key);
    ut_free(copy);
    return code == 0;
}

// Removing the log that an agent still needs.
int LogNameChange::check_agents() {
    struct Point {
        bool set, clearing;
        Agent agent;
    };
    // The transfer agent has two points, and either one being set counts. A point that this same
    // run clears does not stand in the way.
    const Point points[] = {
        {is_set(state_.transfer_truncation) || is_set(state_.transfer_truncation2), r_.clear_transfer, kTransferAgent},
        {is_set(state_.replication_truncation), r_.clear_replication, kReplicationAgent},
        {is_set(state_.sync_truncation), r_.clear_sync, kSyncClient},
    };
    for (const Point& p : points) {
        // Stops at the first agent that blocks the removal and names the option that would clear
        // its point; agents further down the table are not reported in this run.
        if (p.set && !p.clearing) {
            fail(TOOL_MSG_AGENT_POINT_SET, p.agent.name);
            fail(TOOL_MSG_AGENT_POINT_OPTION, p.agent.option);
            return TOOL_TRUNCATION_POINT_SET;
        }
    }
    return TOOL_OK;
}

// Reads the state and target_, not the file. Called after write_changes() it therefore shows the
// new values, in a show-only run the stored ones.
void LogNameChange::report_offsets() {
    if (r_.quiet) return;
    const DBFileState& s = state_;
    say(TOOL_MSG_OFFSET_START, Decimal(s.log_start).text);
    if (s.agent_value != 0 || is_set(s.transfer_truncation))
        say(TOOL_MSG_OFFSET_AGENT, (unsigned)s.agent_value, Decimal(s.transfer_truncation).text);
    if (is_set(s.transfer_truncation)) say(TOOL_MSG_OFFSET_TRANSFER, Decimal(s.transfer_truncation).text);
    if (is_set(s.transfer_truncation2)) say(TOOL_MSG_OFFSET_TRANSFER2, Decimal(s.transfer_truncation2).text);
    if (is_set(s.replication_truncation))
        say(TOOL_MSG_OFFSET_REPLICATION, Decimal(s.replication_truncation).text);
    if (is_set(s.sync_truncation)) say(TOOL_MSG_OFFSET_SYNC, Decimal(s.sync_truncation).text);
    // The stored word also carries the file number in its top bits, so it is masked. The 64-bit
    // type matters: page 0x0FFFFFFF shifted by 12 needs 40 bits. Page 10 and position 10 with
    // 4096-byte pages give 40970.
    const uint64_t end_page = state_.support->getLogEndPage(target_) & DbPageNumberMask;
    const uint64_t end = (end_page << s.page_size_log2) + state_.support->getLogEndPosition(target_);
    say(TOOL_MSG_OFFSET_END, Decimal(end).text);
}

// Only a warning: the change goes on, and the name is recorded even if its folder does not exist.
void LogNameChange::warn_missing_folder(const char* name) {
    char path[UT_PATH_SIZE];
    if (name[0] == '\0' || !ResolveFileName(path, name, r_.database, nullptr)) return;
    ut_path_dir_part(path);
    // An empty folder part means the path names no folder, so there is nothing to look up.
    if (path[0] != '\0' && GetPathKind(path) != TOOL_PATH_DIRECTORY)
        ToolPrintMessage(r_.error, TOOL_MSG_FOLDER_MISSING, path);
}

// Steps that change the file: the names, then the header.
int LogNameChange::write_changes() {
    IQVToolSupport* support = state_.support;
    bool header_changed = false;
    if (r_.change_log) {
        warn_missing_folder(r_.new_log);
        // The null argument is the name this call does not change, so log and mirror are set in
        // two separate calls.
        if (support->setLogNames(target_, &state_, r_.new_log, nullptr, names_page_) != 0) {
            fail(TOOL_MSG_LOG_NAME_TOO_LONG, r_.new_log);
            return TOOL_FAILED;
        }
        if (r_.new_log[0] != '\0') {
            say(TOOL_MSG_LOG_NEW, r_.new_log);
        } else {
            say(TOOL_MSG_LOG_REMOVED);
        }
        // Without a names page the log name lies in the header itself, so the header has to be
        // written even if no offset changes. The mirror step needs no such line, as run() drops
        // mirror changes when there is no names page.
        header_changed = !names_present_;
    }
    if (r_.change_mirror) {
        warn_missing_folder(r_.new_mirror);
        if (support->setLogNames(target_, &state_, nullptr, r_.new_mirror, names_page_) != 0) {
            fail(TOOL_MSG_MIRROR_NAME_TOO_LONG, r_.new_mirror);
            return TOOL_FAILED;
        }
        if (r_.new_mirror[0] != '\0') {
            say(TOOL_MSG_MIRROR_NEW, r_.new_mirror);
        } else {
            say(TOOL_MSG_MIRROR_REMOVED);
        }
    }
    // Comes after both names are set: a mirror name that does not fit returns before the page with
    // the new log name has been written.
    if (names_present_ && (r_.change_log || r_.change_mirror) &&
        !WriteDBFilePage(&state_, names_page_, names_number_, r_.error, 1))
        return TOOL_FILE_ERROR;

    // The stored end is taken as it is, file number bits included, so that storeHeaderFields()
    // puts it back unchanged unless a new end was given.
    uint32_t end_word = support->getLogEndPage(target_);
    uint16_t end_position = support->getLogEndPosition(target_);
    if (r_.clear_transfer) state_.transfer_truncation = state_.transfer_truncation2 = DbOffsetNotSet;
    if (r_.clear_replication) state_.replication_truncation = DbOffsetNotSet;
    if (r_.clear_sync) state_.sync_truncation = DbOffsetNotSet;
    if (r_.set_value) {
        if (r_.agent_value == kAgentValueMovesStart) {
            state_.log_start = kMovedLogStart;
        } else {
            state_.agent_value = r_.agent_value;
        }
    }
    if (r_.has_end) {
        const uint32_t log2 = state_.page_size_log2;
        // Splits the byte position into page and offset, the reverse of the sum in
        // report_offsets(). With 4096-byte pages, 40970 is page 10, offset 10. Adding the page to
        // DbLogPageWord cannot reach the file number bits because run() has limited it to
        // DbPageNumberMask.
        end_word = DbLogPageWord + (uint32_t)(r_.end_position >> log2);
        end_position = (uint16_t)(r_.end_position & ((uint64_t{1} << log2) - 1));
    }
    // Comes after the agent value on purpose: an explicit start offset wins over kMovedLogStart
    // when both are asked for.
    if (r_.has_start) state_.log_start = r_.start_offset;
    header_changed = header_changed || r_.clear_transfer || r_.clear_replication || r_.clear_sync || r_.set_value ||
                     r_.has_end || r_.has_start;
    if (header_changed) {
        support->storeHeaderFields(&state_, target_, end_word, end_position);
        if (!WriteDBFilePage(&state_, target_, target_number_, r_.error, 1)) return TOOL_FILE_ERROR;
    }
    return TOOL_OK;
}

// The order matters: refusals come first, then the request is trimmed to what really changes, and
// only then is the file reopened for writing. Returning early at any point is enough, since the
// destructors clean up.
int LogNameChange::run() {
    int result = check_clashes();
    if (result != TOOL_OK) return result;

    header_ = static_cast<uint8_t*>(ut_try_alloc(DbFileHeaderReadSize));
    if (header_ == nullptr) {
        ToolReportAllocFailure(DbFileHeaderReadSize, r_.error);
        return TOOL_OUT_OF_MEMORY;
    }
    int32_t code = 0;
    if (!OpenDBFile(r_.database, r_.key, DB_OPEN_STRICT, header_, &code, &state_, r_.error, 0, O_RDONLY))
        return TOOL_FAILED;

    // The top four bits of the page word are the file number: 0xD0000000 >> 28 is 13. Such a file
    // has no names to change, so showing is the one request it accepts.
    if ((state_.support->getPageWord(header_) >> 28) == kLogFileNumber) {
        if (r_.show_only) return show_extent();
        fail(TOOL_MSG_LOG_FILE_GIVEN, r_.database);
        return TOOL_FAILED;
    }
    // With auditing on, the run has to be recorded before it goes further. A failed entry ends a
    // show-only run too; a transaction log has already returned above and gets no entry.
    if ((state_.capabilities & DbCapAuditing) && !AppendActivityLog(kAuditToolName, r_.database)) {
        fail(TOOL_MSG_AUDIT_FAILED);
        return TOOL_FILE_ERROR;
    }
    result = read_names();
    if (result != TOOL_OK) return result;
    // Compared with the recorded log name even when that name is about to change, so swapping log
    // and mirror in one run is refused.
    if (r_.new_mirror[0] != '\0' && log_[0] != '\0' && same_file(r_.new_mirror, log_, r_.database)) {
        fail(TOOL_MSG_LOG_IS_MIRROR, r_.new_mirror);
        return TOOL_FILE_ERROR;
    }

    if (r_.show_only) {
        if (log_[0] != '\0') {
            say(TOOL_MSG_LOG_NAME_CURRENT, r_.database, log_);
        } else {
            say(TOOL_MSG_LOG_NONE, r_.database);
        }
        if (!names_present_) {
            ToolPrintMessage(r_.message, TOOL_MSG_NO_NAMES_PAGE);
        } else if (mirror_[0] != '\0') {
            say(TOOL_MSG_MIRROR_CURRENT, mirror_);
        } else {
            say(TOOL_MSG_MIRROR_NONE);
        }
        // The offsets describe the log, so they are left out for a database that has none.
        if (log_[0] != '\0') report_offsets();
        return TOOL_OK;
    }

    // The end position's page must fit the page word's 28 bits, or it
    // would spill into the file number.
    if (r_.has_end && (r_.end_position >> state_.page_size_log2) > DbPageNumberMask) {
        fail(TOOL_MSG_INVALID_ARGUMENT);
        return TOOL_FAILED;
    }
    // An empty new name with the change flag set is how removal is requested.
    const bool removing_log = r_.change_log && r_.new_log[0] == '\0';
    if (removing_log) {
        result = check_agents();
        if (result != TOOL_OK) return result;
        if (state_.flags & kFileFlagLogRequired) {
            fail(TOOL_MSG_LOG_REQUIRED);
            return TOOL_FAILED;
        }
        // A mirror cannot stay without its log, so removing the log removes it too, replacing
        // whatever the caller asked for the mirror.
        r_.change_mirror = true;
        r_.new_mirror = "";
        if (state_.flags & kFileFlagMirrorRequired) {
            fail(TOOL_MSG_LOG_REQUIRED_BY_MIRROR);
            return TOOL_FAILED;
        }
    }
    // Passes when the same run sets a log: the mirror then has one to go with.
    if (r_.change_mirror && !r_.change_log && log_[0] == '\0') {
        fail(TOOL_MSG_MIRROR_WITHOUT_LOG);
        return TOOL_FAILED;
    }
    if (r_.change_mirror && !names_present_) {
        if (r_.new_mirror[0] != '\0') {
            fail(TOOL_MSG_NO_NAMES_PAGE);
            return TOOL_FAILED;
        }
        // Nothing is recorded that could be removed, so the step is dropped. This lets a log be
        // removed from a file without a names page, where the mirror change was switched on above.
        r_.change_mirror = false;
    }
    if (state_.compressed && names_present_) {
        fail(TOOL_MSG_COMPRESSED_NAMES);
        return TOOL_FAILED;
    }
    if (removing_log && state_.support->isFileEntryFlagged(target_, kLogFileEntry)) {
        ToolPrintMessage(r_.message, TOOL_MSG_LOG_ENTRY_FLAGGED);
        return TOOL_FAILED;
    }

    if (!r_.change_log) {
        if (log_[0] != '\0') {
            say(TOOL_MSG_LOG_NAME_CURRENT, r_.database, log_);
        } else {
            say(TOOL_MSG_LOG_NONE, r_.database);
        }
    } else if (strcasecmp(r_.new_log, log_) == 0) {
        // The texts are compared as written, ignoring case and without resolving folders. Two
        // empty names match as well, so removing a log that is not there turns into no change.
        say(TOOL_MSG_LOG_UNCHANGED, log_);
        r_.change_log = false;
    } else if (log_[0] != '\0') {
        say(TOOL_MSG_LOG_CHANGING, log_);
    } else {
        say(TOOL_MSG_LOG_ADDING);
    }
    if (!r_.change_mirror) {
        if (mirror_[0] != '\0') {
            say(TOOL_MSG_MIRROR_CURRENT, mirror_);
        } else {
            say(TOOL_MSG_MIRROR_NONE);
        }
    } else if (strcasecmp(r_.new_mirror, mirror_) == 0) {
        say(TOOL_MSG_MIRROR_UNCHANGED, mirror_);
        // Switching the flag off keeps write_changes() from setting the name again. If the log is
        // unchanged too, the names page is not written at all.
        r_.change_mirror = false;
    } else if (mirror_[0] != '\0') {
        say(TOOL_MSG_MIRROR_CHANGING, mirror_);
    } else {
        say(TOOL_MSG_MIRROR_ADDING);
    }

    // From here on the file's mode is restored however the run ends.
    mode_.open_up();
    // The mode has to be opened up before this call, since the tool leaves database files
    // read-only and O_RDWR could then be denied.
    const int fd = ut_open(r_.database, O_RDWR, 0);
    if (fd < 0) {
        ToolReportFileError(r_.database, TOOL_FILE_OPEN_READ, r_.error, ToolMessages());
        return TOOL_FAILED;
    }
    // The old descriptor is closed only once the new one exists. If opening fails, the state still
    // holds a valid descriptor for CloseDBFile().
    ut_close(state_.fd);
    state_.fd = fd;
    result = write_changes();
    if (result != TOOL_OK) return result;
    report_offsets();
    return TOOL_OK;
}

// The position texts: digits only, within 64 bits.
int read_positions(const DBChangeLogNameParms& block, Request* r) {
    if (block.version < kVersionPositions) return TOOL_OK;
    // Pairs each text with the request fields it fills, so both go through the same checks.
    const struct {
        const char* text;
        bool* given;
        uint64_t* value;
    } texts[] = {{block.log_end_position, &r->has_end, &r->end_position},
                 {block.log_start_offset, &r->has_start, &r->start_offset}};
    for (const auto& t : texts) {
        // A missing or empty text means the position was not given, and its flag stays false. "0"
        // is different: it sets the position to 0.
        if (t.text == nullptr || t.text[0] == '\0') continue;
        if (!parse_decimal(t.text, t.value)) {
            ToolPrintMessage(r->error, TOOL_MSG_INVALID_ARGUMENT);
            return TOOL_FAILED;
        }
        *t.given = true;
    }
    return TOOL_OK;
}

}  // namespace

int DBChangeLogName(const DBChangeLogNameParms* block) {
    // Without a block there is no callback to report through, so the result code is all the caller
    // gets.
    if (block == nullptr) return TOOL_FAILED;
    if (ToolVersionGate(block->version, block->error_callback) != TOOL_OK) return TOOL_FAILED;
    Request request = read_block(*block);
    const int result = read_positions(*block, &request);
    if (result != TOOL_OK) return result;
    // Holds the file, its pages and the mode for the length of run(). All of them are released as
    // this object goes out of scope, after the result has been determined.
    LogNameChange change(request);
    return change.run();
}
