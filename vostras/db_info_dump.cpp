// DBInfoDump (vostra9.h): the information record shown line by line through
// its message callback, with the page-usage table when the record asked for
// one. The table's lines are formatted here and handed over as they stand,
// so a table name's '%' reaches the callback unchanged.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "vostra9.h"
#include "vostras/db_info.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"

namespace {

// The first version whose block holds the collation name. The header's constants name the last
// version without a field and are tested with >, so 7999 there and >= 8000 here draw the same
// line; the checksum pair, 9019 and 9020, works the same way.
constexpr uint16_t kVersionCollationNameShown = 8000;
constexpr uint16_t kVersionChecksumShown = 9020;
// Room for one table row with its ending NUL. A longer table name is cut by snprintf, so a row is
// at most 511 characters.
constexpr size_t kLineSize = 512;

// A word of the resources (yes, no, the case words) in a buffer of its own.
struct Word {
    char text[UT_MSG_TEXT_SIZE] = "";
    // With no message catalog the text stays empty, so the callers print a blank word instead of
    // failing.
    explicit Word(int32_t id) {
        if (UTMsgCatalog* catalog = ToolMessages()) ut_msg_get_text(catalog, id, text, sizeof text);
    }
};

// The text of a caller's buffer, or an empty one when there is none.
const char* text_of(const char* buffer, uint16_t size) {
    // A buffer with no NUL within its size counts as empty too, because the result is later read
    // as a C string and would otherwise be read past its end.
    if (buffer == nullptr || size == 0 || memchr(buffer, '\0', size) == nullptr) return "";
    return buffer;
}

// The line travels as the argument of a fixed format and is never the format itself, which is what
// keeps a '%' in it from being interpreted.
void show_line(ToolMessageCallback callback, const char* line) { ToolPrintf(callback, "%1!s!", line); }

// Call this only for blocks above kDbInfoVersionPageUsage, as DBInfoDump does: it reads the list
// and the page counts without testing the version again. The list is only walked, not changed or
// freed.
void page_usage_table(const DBInfoParms* b) {
    ToolMessageCallback out = b->message_callback;
    show_line(out, "");
    show_line(out, "");
    ToolPrintMessage(out, TOOL_MSG_INFO_USAGE_HEADING1);
    ToolPrintMessage(out, TOOL_MSG_INFO_USAGE_HEADING2);
    show_line(out, "     -----  --------  -----  --------  -----  -------  ----");
    int64_t table_sum = 0, index_sum = 0;
    char line[kLineSize];
    for (const DBInfoPageUsage* n = b->page_usage_list; n != nullptr; n = n->next) {
        // The sums are taken before the test below, so an entry without table pages still counts.
        // One with 0 table pages and 5 index pages gets no row but adds 5 to the index total,
        // which can therefore exceed what the rows show.
        table_sum += n->table_pages;
        index_sum += n->index_pages;
        if (n->table_pages <= 0) continue;
        // Table and index pages together, widened first so that the addition is done in 64 bits.
        // With 30 table pages and 20 index pages of 400 in all, the share is 12.5, shown as 13.
        const int64_t share = DBInfoShare(static_cast<int64_t>(n->table_pages) + n->index_pages, b->total_pages);
        // The widths are minimums: a larger number pushes the rest of its row to the right but is
        // not cut. A null name leaves the last column empty.
        snprintf(line, sizeof line, "%10d %9ld  (%3ld) %9ld  (%3ld)    %3ld    %s", static_cast<int>(n->table_id),
                 static_cast<long>(n->table_pages), static_cast<long>(n->table_use_percent),
                 static_cast<long>(n->index_pages), static_cast<long>(n->index_use_percent),
                 static_cast<long>(share), n->table_name != nullptr ? n->table_name : "");
        show_line(out, line);
    }
    show_line(out, "            ========         ========");
    char tables[32], indexes[32];
    // The 64-bit sums are put into text here, with the same width of 9 as the page columns of the
    // rows, and reach the message as strings.
    snprintf(tables, sizeof tables, "%9ld", static_cast<long>(table_sum));
    snprintf(indexes, sizeof indexes, "%9ld", static_cast<long>(index_sum));
    ToolPrintMessage(out, TOOL_MSG_INFO_USAGE_TOTALS, static_cast<const char*>(tables),
                     static_cast<const char*>(indexes), b->free_pages, b->other_pages, b->total_pages);
}

}  // namespace

int64_t DBInfoShare(int64_t pages, int32_t total_pages) {
    // No total (no "Total pages" row came back) shares nothing rather than
    // dividing by zero.
    if (total_pages <= 0) return 0;
    // Multiplying as double keeps a large page count times 100 from overflowing an integer. Halves
    // round away from zero: 1 page of 200 is 0.5 and gives 1, while 1 of 3 gives 33.
    return static_cast<int64_t>(std::llround(static_cast<double>(pages) * 100.0 / total_pages));
}

// Every path returns TOOL_OK, a null record included, so the result does not tell whether anything
// was printed.
extern "C" int DBInfoDump(const DBInfoParms* b) {
    if (b == nullptr || (b->flags & DB_INFO_DUMP_NOTHING) != 0) return TOOL_OK;
    ToolMessageCallback out = b->message_callback;
    // The version is tested first so that page_usage is not read from a block too old to have it.
    // Keep that order here and in the tests below.
    const bool usage = b->version > kDbInfoVersionPageUsage && (b->page_usage & DB_INFO_PAGE_USAGE) != 0;

    const char* note = text_of(b->note, b->note_size);
    // An empty note prints nothing, while the file line below is printed even when the name is
    // empty.
    if (note[0] != '\0') ToolPrintMessage(out, TOOL_MSG_INFO_NOTE, note);
    ToolPrintMessage(out, TOOL_MSG_INFO_FILE, text_of(b->file_name, b->file_name_size));
    const char* log = text_of(b->log_name, b->log_name_size);
    if (log[0] != '\0') ToolPrintMessage(out, TOOL_MSG_INFO_LOG, log);
    else ToolPrintMessage(out, TOOL_MSG_INFO_NO_LOG);
    if ((b->flags & DB_INFO_DUMP_MIRROR) != 0 && b->version > kDbInfoVersionPageUsage) {
        const char* mirror = text_of(b->mirror_name, b->mirror_name_size);
        if (mirror[0] != '\0') ToolPrintMessage(out, TOOL_MSG_INFO_MIRROR, mirror);
        else ToolPrintMessage(out, TOOL_MSG_INFO_NO_MIRROR);
    }
    if (usage) {
        // The unknown marker is a special value of free_pages and must be caught before the count
        // is printed as a number.
        if (b->free_pages == DB_INFO_FREE_PAGES_UNKNOWN) ToolPrintMessage(out, TOOL_MSG_INFO_FREE_UNKNOWN);
        else ToolPrintMessage(out, TOOL_MSG_INFO_FREE_PAGES, b->free_pages);
    }

    // These words own the text that the lambda hands out as bare pointers, so they have to outlive
    // the print calls below.
    const Word yes(TOOL_MSG_YES), no(TOOL_MSG_NO);
    const Word respected(TOOL_MSG_INFO_CASE_RESPECTED), ignored(TOOL_MSG_INFO_CASE_IGNORED);
    auto word = [&](bool on) { return static_cast<const char*>(on ? yes.text : no.text); };
    // Only bit 0 decides: a value of 2 prints as no. This line appears whether or not the rest of
    // the record was filled.
    ToolPrintMessage(out, TOOL_MSG_INFO_COMPRESSED, word((b->compression & 0x01) != 0));
    // The fields printed in this branch are shown only when the record is marked as filled;
    // otherwise one message takes their place.
    if ((b->info_flags & DB_INFO_FILLED) != 0) {
        ToolPrintMessage(out, TOOL_MSG_INFO_PAGE_SIZE, b->page_size);
        ToolPrintMessage(out, TOOL_MSG_INFO_ENCRYPTED, word((b->info_flags & DB_INFO_ENCRYPTED) != 0));
        ToolPrintMessage(out, TOOL_MSG_INFO_BLANK_PADDING, word((b->info_flags & DB_INFO_BLANK_PADDING) != 0));
        ToolPrintMessage(out, TOOL_MSG_INFO_CASE,
                         static_cast<const char*>((b->info_flags & DB_INFO_CASE_SENSITIVE) != 0 ? respected.text
                                                                                               : ignored.text));
        const char* label = text_of(b->collation_label, sizeof b->collation_label);
        if (label[0] == '\0') {
            ToolPrintMessage(out, TOOL_MSG_INFO_NO_COLLATION);
        } else {
            // Older blocks have no name field, so the label is printed with an empty name instead
            // of reading past the block.
            const char* name = b->version >= kVersionCollationNameShown
                                   ? text_of(b->collation_name, b->collation_name_size)
                                   : "";
            ToolPrintMessage(out, TOOL_MSG_INFO_COLLATION, label, name);
        }
        if (b->version > kDbInfoVersionClasses) {
            const char* classes = text_of(b->classes_version, b->classes_version_size);
            // An empty classes version is shown as the word for no.
            ToolPrintMessage(out, TOOL_MSG_INFO_CLASSES, classes[0] != '\0' ? classes : word(false));
        }
        if (b->version >= kVersionChecksumShown)
            ToolPrintMessage(out, TOOL_MSG_INFO_CHECKSUMS, word((b->checksum & 0x01) != 0));
    } else {
        ToolPrintMessage(out, TOOL_MSG_INFO_NOT_FILLED);
    }
    // The table comes last and depends on the usage request alone, so it also follows a record
    // that was not filled.
    if (usage) page_usage_table(b);
    return TOOL_OK;
}
