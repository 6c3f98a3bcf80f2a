// Database information (vostra9.h: DBInfo, DBInfoFree): one client session
// reads the database's properties, collation, versions and, on request, the
// server's page-usage procedure into the caller's record. Fields a block's
// version does not have are never read nor written. DBInfoDump, which shows
// the record, lives in db_info_dump.cpp.
#include <cmath>
#include <cstring>

#include "tamso9.h"
#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostra9.h"
#include "vostras/db_info.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"

namespace {

constexpr int16_t kNameVar = 131;    // varying text: the length word and 129 bytes
constexpr int16_t kUsageName = 129;  // a page-usage row's name with its NUL
constexpr int16_t kClassesVar = 13;
// Databases below this version are not asked for classes_version.
constexpr uint16_t kFirstClassesDatabase = 37;
// The code that earns an extra message when the page-usage call fails.
constexpr int32_t kNoProcedure = -265;
constexpr int32_t kNotFound = 100;
constexpr char kUsageCursor[] = "C_USAGE";

// The column order is a contract with kVars, the bind calls and the ind[] indexes in properties().
// Move a column in all of them or in none.
constexpr char kPropertiesSelect[] =
    "SELECT\n db_property( 'File' ),\n db_property( 'LogName' ),\n db_property( 'LogMirrorName' ),\n"
    " db_property( 'PageSize' ) ,\n db_property( 'Compression' ),\n db_property( 'Encryption' ),\n"
    " db_property( 'BlankPadding' ),\n db_property( 'CaseSensitive' ),\n db_property( 'Collation' ),\n"
    " db_property( 'Checksum' )\n FROM SYS.DUMMY";

// A varying text's bytes (at most what its buffer holds) as a C text.
struct Varying {
    // Bound directly as a fetch buffer, so the length word must come first with the bytes right
    // behind it: 2 + 129 = 131, the length kNameVar declares.
    uint16_t length;
    char bytes[kNameVar - 2];
    void text(char* out, size_t size) const {
        size_t n = length;
        // The length word comes from outside, so it is cut to the buffer: a length of 200 copies
        // 129 bytes.
        if (n > sizeof bytes) n = sizeof bytes;
        DBInfoCopyText(out, size, bytes, n);
    }
};

// Only the first two characters count, so a value padded with blanks still matches, while "OFF"
// does not.
bool begins_on(const char* value) { return strncmp(value, "ON", 2) == 0; }

// Clears as well as sets, so a bit left in the caller's record by an earlier call does not
// survive. The other bits are kept.
void set_bit(uint8_t* flags, uint8_t bit, bool on) {
    *flags = static_cast<uint8_t>(on ? (*flags | bit) : (*flags & ~bit));
}

// One DBInfo call: the block and the client session on its own SQLCA.
class Info {
public:
    explicit Info(DBInfoParms* block) : b_(block) {}

    // Each exit undoes just what has succeeded so far: nothing after a failed db_init, db_fini
    // after a failed connect, and rollback, disconnect and db_fini after that.
    int run() {
        // Runs before other fields are read because the version tells which fields the caller's
        // record has.
        if (ToolVersionGate(b_->version, b_->error_callback) != 0) return TOOL_FAILED;
        bool usage = false;
        if (b_->version > kDbInfoVersionPageUsage) {
            usage = (b_->page_usage & DB_INFO_PAGE_USAGE) != 0;
            // The old list is dropped, not freed. A caller that reuses a record has to call
            // DBInfoFree on it first.
            b_->page_usage_list = nullptr;
            b_->total_pages = 0;
            b_->free_pages = DB_INFO_FREE_PAGES_UNKNOWN;
            b_->other_pages = 0;
        }
        if (db_init(&ca_) == 0) {
            ToolPrintMessage(b_->error_callback, TOOL_MSG_CLIENT_START_FAILED);
            return TOOL_FAILED;
        }
        if (ToolSqlConnect(&ca_, b_->connection_string != nullptr ? b_->connection_string : "", 1) == 0) {
            ToolReportSqlError(&ca_, b_->error_callback);
            db_fini(&ca_);
            return TOOL_CONNECT_FAILED;
        }
        // versions() runs only when properties() succeeded. page_usage() needs properties() too,
        // since it computes bytes from the page size stored there.
        int result = properties() && versions() ? TOOL_OK : TOOL_FAILED;
        if (result == TOOL_OK) {
            DBInfoCopyText(b_->note, b_->note_size, "", 0);
            b_->info_flags |= DB_INFO_FILLED;
            // Returns nothing: a failure in the usage rows is reported, but the call still ends in
            // TOOL_OK with the filled flag set.
            if (usage) page_usage();
        }
        // The session only reads, so its transaction is ended without a commit. An error here is
        // reported but does not change the result.
        dbpp_rollback(&ca_, 0);
        if (ca_.code < 0) report();
        db_string_disconnect(&ca_, nullptr);
        db_fini(&ca_);
        return result;
    }

private:
    void report() { ToolReportSqlError(&ca_, b_->error_callback); }

    // Prepares a one-shot statement; false (reported) on failure.
    bool prepare(const char* text, int16_t* number) {
        *number = 0;
        dbpp_prepare_describe(&ca_, nullptr, nullptr, number, text, nullptr, nullptr, DB_PREPARE_ONE_SHOT, 0);
        if (ca_.code >= 0) return true;
        report();
        return false;
    }

    // A single-row select; false (reported) for a failure, true also for no row.
    bool select(const char* text, SQLDA* input, SQLDA* output) {
        // The statement number is local because each statement is prepared for one use. A missing
        // row sets code 100, which is not negative, so callers that care must look at ca_.code
        // themselves.
        int16_t number = 0;
        if (!prepare(text, &number)) return false;
        dbpp_select(&ca_, nullptr, nullptr, &number, input, output);
        if (ca_.code >= 0) return true;
        report();
        return false;
    }

    bool properties() {
        // Types and lengths must agree with the local buffers bound below. The first column is not
        // nullable and is therefore bound without an indicator.
        static const ToolSqlVarDesc kVars[] = {
            {SQLDA_VARTEXT, kNameVar},
            {SQLDA_VARTEXT | SQLDA_NULLABLE, kNameVar},
            {SQLDA_VARTEXT | SQLDA_NULLABLE, kNameVar},
            {SQLDA_INT | SQLDA_NULLABLE, 4},
            {SQLDA_TEXT | SQLDA_NULLABLE, 4},
            {SQLDA_TEXT | SQLDA_NULLABLE, 20},
            {SQLDA_TEXT | SQLDA_NULLABLE, 4},
            {SQLDA_TEXT | SQLDA_NULLABLE, 4},
            {SQLDA_TEXT | SQLDA_NULLABLE, 11},
            {SQLDA_TEXT | SQLDA_NULLABLE, 4},
        };
        ToolStaticSqlda<10> out(kVars);
        Varying file{}, log{}, mirror{};
        int32_t page_size = 0;
        char compression[4] = "", encryption[20] = "", blank_padding[4] = "", case_sensitive[4] = "";
        char collation[11] = "", checksum[4] = "";
        // Indexed by column number; a negative entry means the column was NULL. Entry 0 is not
        // used.
        int16_t ind[10] = {};
        out.bind(0, &file);
        out.bind(1, &log, &ind[1]);
        out.bind(2, &mirror, &ind[2]);
        out.bind(3, &page_size, &ind[3]);
        out.bind(4, compression, &ind[4]);
        out.bind(5, encryption, &ind[5]);
        out.bind(6, blank_padding, &ind[6]);
        out.bind(7, case_sensitive, &ind[7]);
        out.bind(8, collation, &ind[8]);
        out.bind(9, checksum, &ind[9]);
        if (!select(kPropertiesSelect, nullptr, out.get())) return false;
        // A NULL reads as an empty text or zero; a server that filled a
        // text to the brim still leaves one.
        char* texts[] = {compression, encryption, blank_padding, case_sensitive, collation, checksum};
        const size_t sizes[] = {sizeof compression, sizeof encryption, sizeof blank_padding,
                                sizeof case_sensitive, sizeof collation, sizeof checksum};
        // texts[0] is column 4, hence the offset into ind. The last byte is overwritten in every
        // case, so encryption keeps at most 19 characters and collation 10.
        for (size_t i = 0; i < 6; ++i) {
            if (ind[4 + i] < 0) texts[i][0] = '\0';
            texts[i][sizes[i] - 1] = '\0';
        }
        // text() goes by the length word, so 0 is enough to make a NULL name come out empty.
        if (ind[1] < 0) log.length = 0;
        if (ind[2] < 0) mirror.length = 0;
        if (ind[3] < 0) page_size = 0;

        file.text(b_->file_name, b_->file_name_size);
        log.text(b_->log_name, b_->log_name_size);
        // The mirror name belongs to the same record versions as the page-usage fields; older
        // records end before it.
        if (b_->version > kDbInfoVersionPageUsage) mirror.text(b_->mirror_name, b_->mirror_name_size);
        // A page size the record's 16 bits cannot hold is unknown, not
        // another size.
        b_->page_size = page_size > 0 && page_size <= UINT16_MAX ? static_cast<uint16_t>(page_size) : 0;
        b_->compression = begins_on(compression) ? 1 : 0;
        // An unknown (NULL) encryption is not taken for one.
        set_bit(&b_->info_flags, DB_INFO_ENCRYPTED, ind[5] >= 0 && strncmp(encryption, "None", 4) != 0);
        set_bit(&b_->info_flags, DB_INFO_BLANK_PADDING, begins_on(blank_padding));
        set_bit(&b_->info_flags, DB_INFO_CASE_SENSITIVE, begins_on(case_sensitive));
        if (b_->version > kDbInfoVersionChecksum) b_->checksum = begins_on(checksum) ? 1 : 0;
        // Trimmed before it is stored, because collation_name() compares the stored label with the
        // catalogue.
        TrimTrailingBlanks(collation);
        DBInfoCopyText(b_->collation_label, sizeof b_->collation_label, collation, strlen(collation));
        // Optional: when the lookup fails or finds no row the name stays empty, and properties()
        // still succeeds.
        if (b_->version > kDbInfoVersionCollationName) collation_name();
        return true;
    }

    void collation_name() {
        // Emptied first, so that every early way out leaves an empty name and not an old one.
        DBInfoCopyText(b_->collation_name, b_->collation_name_size, "", 0);
        if (b_->collation_label[0] == '\0') return;
        static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, 11}};
        static const ToolSqlVarDesc kOut[] = {{SQLDA_VARTEXT, kNameVar}};
        ToolStaticSqlda<1> in(kIn);
        ToolStaticSqlda<1> out(kOut);
        char label[11];
        // Copied into a buffer of the 11 bytes kIn declares, with the scan for the end of the
        // label bounded by the same size.
        DBInfoCopyText(label, sizeof label, b_->collation_label, strnlen(b_->collation_label, sizeof label));
        in.bind(0, label);
        Varying name{};
        out.bind(0, &name);
        if (select("SELECT collation_name\n FROM SYS.SYSCOLLATION\n WHERE collation_label = :default_collation",
                   in.get(), out.get()) &&
            ca_.code == 0)
            name.text(b_->collation_name, b_->collation_name_size);
    }

    // Returns false only when the database version cannot be read. The classes version is
    // optional, so later failures are reported by select() and leave it empty with a true result.
    bool versions() {
        if (b_->version <= kDbInfoVersionClasses) return true;
        DBInfoCopyText(b_->classes_version, b_->classes_version_size, "", 0);
        static const ToolSqlVarDesc kVersion[] = {{SQLDA_USMALLINT, 2}};
        ToolStaticSqlda<1> version(kVersion);
        uint16_t database_version = 0;
        version.bind(0, &database_version);
        if (!select("SELECT database_version FROM SYS.SYSINFO", nullptr, version.get())) return false;
        // The missing row is tested separately because select() accepts it. A version 36 database
        // stops here, and version 37 goes on.
        if (ca_.code == kNotFound || database_version < kFirstClassesDatabase) return true;

        static const ToolSqlVarDesc kClasses[] = {{SQLDA_VARTEXT | SQLDA_NULLABLE, kClassesVar}};
        ToolStaticSqlda<1> classes(kClasses);
        struct {
            uint16_t length;
            char bytes[kClassesVar];
        } value{};
        // Starts as NULL, so a fetch that stores nothing is not taken for a value.
        int16_t ind = -1;
        classes.bind(0, &value, &ind);
        if (!select("SELECT \"classes_version\" FROM SYS.SYSINFO", nullptr, classes.get()) || ca_.code != 0 ||
            ind < 0)
            return true;
        char text[kClassesVar + 1];
        // The value has a length and no promised NUL, so it becomes a C text, cut to the buffer,
        // before strcmp sees it.
        DBInfoCopyText(text, sizeof text, value.bytes, value.length < sizeof value.bytes ? value.length : sizeof value.bytes);

        static const ToolSqlVarDesc kCount[] = {{SQLDA_INT, 4}};
        ToolStaticSqlda<1> count(kCount);
        int32_t java_classes = 0;
        count.bind(0, &java_classes);
        // A failed count is reported and then treated as no classes, which matters only for the
        // version tested next.
        if (!select("SELECT count(*) FROM SYS.SYSJAVACLASS", nullptr, count.get())) java_classes = 0;
        // "1.1.3" with no rows in SYSJAVACLASS leaves the field empty. With one row or more it is
        // copied, as is any other version whatever the count.
        if (strcmp(text, "1.1.3") == 0 && java_classes == 0) return true;
        DBInfoCopyText(b_->classes_version, b_->classes_version_size, text, strlen(text));
        return true;
    }

    void page_usage() {
        int16_t number = 0;
        dbpp_prepare_describe(&ca_, nullptr, nullptr, &number, "CALL dbo.qv_table_page_usage()", nullptr, nullptr,
                              DB_PREPARE_ONE_SHOT, 0);
        // Skipped when the prepare failed, so the single test below handles both steps and sees
        // the code of the one that failed.
        if (ca_.code >= 0) dbpp_open(&ca_, kUsageCursor, nullptr, nullptr, &number, nullptr, 0, 0, 0);
        if (ca_.code < 0) {
            // Saved before report() is given the SQLCA, so the comparison below uses the code of
            // the failed call.
            const int32_t code = ca_.code;
            report();
            if (code == kNoProcedure) ToolPrintMessage(b_->error_callback, TOOL_MSG_INFO_NO_USAGE_PROCEDURE);
            return;
        }
        fetch_rows();
        // Reached however fetch_rows() ended, whether at the last row, on an error or out of
        // memory, so an opened cursor is closed.
        dbpp_close(&ca_, kUsageCursor);
        if (ca_.code < 0) report();
    }

    // Splits the rows in two: three fixed names carry totals for the record, and any other name
    // becomes a list node. Rows linked before an early return stay in the list for DBInfoFree.
    void fetch_rows() {
        static const ToolSqlVarDesc kRow[] = {
            {SQLDA_UINT, 4}, {SQLDA_INT, 4}, {SQLDA_INT, 4}, {SQLDA_INT, 4},
            {SQLDA_INT, 4},  {SQLDA_INT, 4}, {SQLDA_TEXT, kUsageName},
        };
        ToolStaticSqlda<7> row(kRow);
        uint32_t table_id = 0;
        int32_t numbers[5] = {};
        char name[kUsageName];
        row.bind(0, &table_id);
        for (size_t i = 0; i < 5; ++i) row.bind(1 + i, &numbers[i]);
        row.bind(6, name);
        // Points at the link to fill next, first the list head and then the last node's next.
        // Nodes keep the order of the rows without a walk to the end.
        DBInfoPageUsage** tail = &b_->page_usage_list;
        for (;;) {
            // The buffer is shared by all rows, so it is emptied before each fetch to keep the
            // previous row's name from showing through.
            name[0] = '\0';
            dbpp_fetch(&ca_, kUsageCursor, DB_FETCH_RELATIVE, 1, row.get(), 0, 0);
            if (ca_.code == kNotFound) return;
            if (ca_.code < 0) return report();
            // A name that fills all 129 bytes would otherwise have no end for strcmp and the copy
            // below.
            name[sizeof name - 1] = '\0';
            const int32_t pages = numbers[0];
            if (strcmp(name, "Free pages") == 0) {
                b_->free_pages = pages;
            } else if (strcmp(name, "Other pages") == 0) {
                b_->other_pages = pages;
            } else if (strcmp(name, "Total pages") == 0) {
                b_->total_pages = pages;
            } else {
                DBInfoPageUsage* node = static_cast<DBInfoPageUsage*>(ut_try_alloc(sizeof(DBInfoPageUsage)));
                if (node == nullptr) {
                    ToolReportAllocFailure(sizeof(DBInfoPageUsage), b_->error_callback);
                    return;
                }
                // Zeroing also sets next to null, which ends the list when this node is the last
                // one.
                memset(node, 0, sizeof *node);
                // The node needs its own copy because name is overwritten by the next fetch.
                // DBInfoFree releases it.
                node->table_name = ToolStrdup(name, b_->error_callback);
                if (node->table_name == nullptr) {
                    // The node is not linked yet, so nothing else would free it.
                    ut_free(node);
                    return;
                }
                node->table_id = table_id;
                node->table_pages = numbers[0];
                node->table_use_percent = numbers[1];
                node->index_pages = numbers[2];
                node->index_use_percent = numbers[3];
                // Uses the page size stored by properties(). When that is 0, for unknown, both
                // byte counts come out as 0.
                node->table_bytes_used = DBInfoBytesUsed(node->table_use_percent, b_->page_size, node->table_pages);
                node->index_bytes_used = DBInfoBytesUsed(node->index_use_percent, b_->page_size, node->index_pages);
                *tail = node;
                // Moved only after the node is linked, so the list is well formed at every return.
                tail = &node->next;
            }
        }
    }

    // Borrowed from the caller for the length of the call and not freed here.
    DBInfoParms* b_;
    // Shared by every client call, each of which may overwrite the code, so it has to be tested
    // before the next call is made.
    SQLCA ca_{};
};

}  // namespace

// The arithmetic is in double from the first factor on, so the 32-bit inputs cannot overflow: 3
// percent of one 4096-byte page is 122.88, rounded to 123.
int64_t DBInfoBytesUsed(int32_t percent, uint16_t page_size, int32_t pages) {
    // Counts from the server may be anything: the product is kept within
    // the 64-bit range instead of overflowing its conversion.
    const double bytes = std::round(static_cast<double>(percent) / 100.0 * page_size * pages);
    // The limit lies a little under 2^63, about 9.223e18, so a value that passes converts without
    // overflow. Extreme inputs do get there: the largest percent and page counts with 65535-byte
    // pages give about 3e21.
    if (bytes >= 9.2e18) return INT64_MAX;
    if (bytes <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(bytes);
}

// n counts bytes, so text need not end in a NUL. Callers may leave out a buffer by passing null or
// a size of 0, and it is then skipped.
void DBInfoCopyText(char* buffer, size_t size, const char* text, size_t n) {
    if (buffer == nullptr || size == 0) return;
    (void)ut_str_copy_n(buffer, size, text, n, nullptr, nullptr);
}

extern "C" {

int DBInfo(DBInfoParms* block) {
    // Without a block there is no callback either, so this failure is silent.
    if (block == nullptr) return TOOL_FAILED;
    return Info(block).run();
}

int DBInfoFree(DBInfoParms* block) {
    // A record of an older version has no list field, so it must not be read there. The block
    // itself stays with the caller.
    if (block == nullptr || block->version <= kDbInfoVersionPageUsage) return TOOL_OK;
    DBInfoPageUsage* node = block->page_usage_list;
    // The record lets go of the list first, so a later dump or free finds
    // it empty rather than pointing at freed nodes.
    block->page_usage_list = nullptr;
    while (node != nullptr) {
        // Read before the node is freed, since the link lives inside it.
        DBInfoPageUsage* next = node->next;
        ut_free(node->table_name);
        ut_free(node);
        node = next;
    }
    return TOOL_OK;
}

}  // extern "C"
