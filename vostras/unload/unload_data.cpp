// Table data: row selection, the data files and the statements that reload
// them, and column statistics. Names go into statements as quoted
// identifiers and values as literals, so no catalogue text can end either.
#include "vostras/unload/unload_data.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"
#include "vostra9.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"
#include "vostras/unload/unload_text.h"

namespace {

// Kinds the data unload reads on: the articles and the column list of one
// table, and its rows.
constexpr int kArticleKind = UNLOAD_CURSOR_REMOTE;
// UnloadConnection holds one open query per kind and reports an open on a busy one as an error, so
// each step below has a kind of its own and closes it before returning. BuildDataSelect and
// BuildLoadTable share kColumnKind, so neither may be called while a query is open on it.
constexpr int kColumnKind = UNLOAD_CURSOR_JAVACOLS;
constexpr int kRowKind = UNLOAD_CURSOR_TABLEDATA;
constexpr int kStatisticsKind = UNLOAD_CURSOR_LONGDEFN;

// Frees what the ut_ allocator made: texts from ut_strdup and the blocks taken over from a
// GrowBuffer. Texts from getPropertyText and convertCharset are DBAlloc blocks and go to DBFree
// instead.
struct FreeBlock {
    void operator()(void* p) const { ut_free(p); }
};

// Made only after openCursor succeeded, so that every way out of the scope frees the kind for the
// next table.
struct CursorGuard {
    UnloadConnection* connection;
    int kind;
    ~CursorGuard() { connection->closeCursor(kind); }
};

// A synchronisation site counts as an extraction even when the option bit is not set. Both then
// read their columns from #extract_columns and limit the rows by article.
bool is_extraction(const UnloadContext* c) {
    return (c->parms->options & DB_UNLOAD_EXTRACT) != 0 || c->syncSite != 0;
}

bool server_side_reload(const UnloadContext* c) {
    // reload_options counts only when the caller's options say that it is filled in; otherwise the
    // script gets INPUT statements.
    return (c->parms->options & DB_UNLOAD_RELOAD_OPTIONS_VALID) != 0 &&
           (c->parms->reload_options & DB_RELOAD_SERVER_SIDE) != 0;
}

bool unordered(const UnloadContext* c) { return (c->parms->options & DB_UNLOAD_UNORDERED) != 0; }

bool verbose(const UnloadContext* c) { return c->parms->verbosity == 1 || c->parms->verbosity == 2; }

// "\tESCAPE CHARACTER 'c'\n" for any escape but the backslash.
void append_escape_clause(UnloadContext* c, GrowBuffer* out) {
    // The backslash needs no clause. Any other escape character must be named both where the file
    // is written and where it is read, so the UNLOAD, LOAD TABLE and INPUT builders all come
    // through here.
    if (c->escapeChar == '\\') return;
    const char escape[2] = {c->escapeChar, '\0'};
    out->appendText("\tESCAPE CHARACTER ");
    AppendSqlLiteral(out, escape);
    out->appendText("\n");
}

// A null name is written as an empty quoted identifier, so callers may pass the owner or table
// through without a test.
void name(GrowBuffer* out, const char* text) { AppendQuotedName(out, text != nullptr ? text : "", 1); }

// The run fails, its walk goes on.
void fail_table(UnloadContext* c) {
    // The first failure status is kept; a later table's failure does not replace it.
    if (c->status == TOOL_OK) c->status = TOOL_FAILED;
}

// The article conditions of the table; false when a row takes the whole table.
bool append_conditions(UnloadContext* c, GrowBuffer* out, const char* table_id) {
    UnloadConnection* s = c->source;
    // A source without the query column gets the constant 'N' in its place, so the result keeps
    // four columns and the subscription test below always compares with "=".
    const char* query_column = c->hasArticleQuery != 0 ? "query" : "'N'";
    GrowBuffer q{};
    if (c->syncSite != 0) {
        // The two NULLs stand where the other query has its subscription columns. For a site only
        // where_expr can limit the rows, and an article without one takes the whole table.
        q.appendText("SELECT where_expr, NULL, NULL, ");
        q.appendText(query_column);
        q.appendText(" FROM SYS.SYSSYNC s, SYS.SYSPUBLICATION p, SYS.SYSARTICLE a WHERE s.site_name = ");
        AppendSqlLiteral(&q, c->parms->sync_site_name);
        q.appendText(" AND s.publication_id = p.publication_id AND p.publication_id = a.publication_id AND table_id = ");
        q.appendText(table_id);
        q.appendText(" ");
    } else {
        q.appendText("SELECT where_expr, subscribe_by_expr, subscribe_by, ");
        q.appendText(query_column);
        q.appendText(" FROM SYS.SYSUSERPERM u, SYS.SYSREMOTEUSER r, SYS.SYSSUBSCRIPTION s, SYS.SYSPUBLICATION p, "
                     "SYS.SYSARTICLE a WHERE u.user_id = r.user_id AND r.user_id = s.user_id AND s.publication_id = "
                     "p.publication_id AND p.publication_id = a.publication_id AND table_id = ");
        q.appendText(table_id);
        q.appendText(" AND user_name = ");
        AppendSqlLiteral(&q, c->parms->remote_user_name);
        q.appendText(" ");
    }
    q.terminate();
    std::unique_ptr<char, FreeBlock> query(q.data);
    if (s->openCursor(kArticleKind, query.get()) == 0) return true;
    CursorGuard guard{s, kArticleKind};
    // Marks where the conditions begin, so that a later article that takes every row can cut off
    // what earlier ones appended.
    const int32_t start = out->length;
    bool first = true;
    while (s->fetch(kArticleKind) == 1) {
        const char* where = s->columnTextOrNull(kArticleKind, 0);
        const char* by_expr = s->columnTextOrNull(kArticleKind, 1);
        const char* by = s->columnTextOrNull(kArticleKind, 2);
        const char* query_flag = s->columnTextOrNull(kArticleKind, 3);
        // A subscription value limits the rows only when it is not empty and the article has an
        // expression to compare it with. Without both, where_expr alone decides.
        const bool subscription = by != nullptr && by[0] != '\0' && by_expr != nullptr;
        if (where == nullptr && !subscription) {
            // This article takes every row.
            out->length = start;
            out->terminate();
            return false;
        }
        // Articles are joined with OR, since a row wanted by one of them is wanted. A first
        // article with where_expr a=1 and a second subscribed by region with the value x give:
        // WHERE ((a=1)) OR (( 'x' = region )) followed by a space.
        out->appendText(first ? "WHERE (" : "OR (");
        first = false;
        if (where != nullptr) {
            out->appendText("(");
            out->appendText(where);
            out->appendText(")");
        }
        // Within one article both limits must hold, hence the AND. The parentheses around each
        // part keep an OR inside a catalogue expression from reaching past it.
        if (subscription) {
            if (where != nullptr) out->appendText(" AND ");
            out->appendText("( ");
            AppendSqlLiteral(out, by);
            // With the flag Y the expression is taken as a set of values, so the subscription
            // value is looked for with IN; otherwise it is compared with a single value.
            out->appendText(query_flag != nullptr && ut_stricmp(query_flag, "Y") == 0 ? " IN " : " = ");
            out->appendText(by_expr);
            out->appendText(" )");
        }
        out->appendText(") ");
    }
    return true;
}

}  // namespace

// Builds the SELECT for the table's rows from up to two earlier queries: the article conditions
// (extractions only), then the column list. The text is the caller's to free with ut_free. It is
// empty when no column is found, and callers test its first character for that.
char* BuildDataSelect(UnloadContext* context, const char* owner, const char* table, const char* table_id,
                      const char* order_list, int* column_count, int for_update) {
    UnloadConnection* s = context->source;
    const bool extraction = is_extraction(context);
    // Both buffers are given back also when the trap unwinds through here.
    struct OwnedGrowBuffer {
        GrowBuffer buffer{};
        ~OwnedGrowBuffer() { buffer.release(); }
    } owned_condition, owned_out;
    GrowBuffer& condition = owned_condition.buffer;
    // The result can be ignored: when an article takes the whole table the buffer is cut back to
    // length 0, and the WHERE part is then left out below.
    if (extraction) (void)append_conditions(context, &condition, table_id);

    GrowBuffer q{};
    // An extraction lists only the columns kept in #extract_columns, a plain unload all of the
    // table's. Both go by column_id, which fixes the order of the fields in the data file.
    q.appendText(extraction ? "SELECT column_name FROM #extract_columns WHERE table_id = "
                            : "SELECT column_name FROM SYSCOLUMN WHERE table_id = ");
    q.appendText(table_id);
    q.appendText(extraction ? " ORDER BY table_id, column_id " : " ORDER BY column_id");
    std::unique_ptr<char, FreeBlock> column_query(q.data);
    GrowBuffer& out = owned_out.buffer;
    out.appendText("SELECT ");
    int columns = 0;
    if (s->openCursor(kColumnKind, column_query.get()) != 0) {
        CursorGuard guard{s, kColumnKind};
        while (s->fetch(kColumnKind) == 1) {
            if (columns > 0) out.appendText(", ");
            name(&out, s->columnText(kColumnKind, 0));
            ++columns;
        }
    }
    // Set before the early return, so the caller's count is 0 when the text comes back empty.
    if (column_count != nullptr) *column_count = columns;
    if (columns == 0) return ut_strdup("");
    out.appendText(" FROM ");
    name(&out, owner);
    out.appendText(".");
    name(&out, table);
    out.appendText(" ");
    if (condition.length > 0) out.appendBytes((size_t)condition.length, condition.data);
    // FOR UPDATE is written only together with an ORDER BY, so for_update has no effect without an
    // order list or in an unordered unload.
    if (order_list != nullptr && order_list[0] != '\0' && !unordered(context)) {
        out.appendText("ORDER BY ");
        out.appendText(order_list);
        if (for_update != 0) out.appendText(" FOR UPDATE");
    }
    out.terminate();
    char* text = out.data;
    // The text now belongs to the caller. Without this reset the guard's destructor would release
    // the block that is being returned.
    out = GrowBuffer{};
    return text;
}

// Appends a LOAD TABLE statement to the buffer. file_literal must already be escaped by
// DataFileLiteral, because it is placed between single quotes as it is. The suffix ends the
// statement: the script passes its "go" line, and null leaves the bare statement.
void BuildLoadTable(UnloadContext* context, GrowBuffer* buffer, const char* owner, const char* table,
                    const char* table_id, const char* file_literal, const char* suffix) {
    UnloadConnection* s = context->source;
    const char* o = owner != nullptr ? owner : "";
    const char* t = table != nullptr ? table : "";
    buffer->appendText("LOAD TABLE ");
    name(buffer, o);
    buffer->appendText(".");
    name(buffer, t);
    // The column list names the target column for each field of the file, in the column_id order
    // of the source. An extraction, or a call without a table id, writes no list.
    if (!is_extraction(context) && table_id != nullptr) {
        GrowBuffer q{};
        q.appendText("SELECT column_name FROM SYS.SYSCOLUMN c WHERE  c.table_id = ");
        q.appendText(table_id);
        q.appendText(" ORDER BY column_id");
        std::unique_ptr<char, FreeBlock> query(q.data);
        // The old cv_subscription names publication_name what the new one
        // calls subscription_id.
        const bool renamed = context->oldCvSubscription != 0 && ut_stricmp(o, "dbo") == 0 &&
                             ut_stricmp(t, "cv_subscription") == 0;
        buffer->appendText(" (");
        bool any = false;
        if (s->openCursor(kColumnKind, query.get()) != 0) {
            CursorGuard guard{s, kColumnKind};
            while (s->fetch(kColumnKind) == 1) {
                const char* column = s->columnText(kColumnKind, 0);
                // Only the name in the list changes; the field keeps its place, so the old
                // column's values load into the new column.
                if (renamed && ut_stricmp(column, "publication_name") == 0) column = "subscription_id";
                if (any) buffer->appendText(", ");
                name(buffer, column);
                any = true;
            }
        }
        buffer->appendText(" )\n");
    } else {
        buffer->appendText(" \n");
    }
    buffer->appendText("\tFROM '");
    buffer->appendText(file_literal != nullptr ? file_literal : "");
    buffer->appendText("'\n");
    // The owner is tested for cv_script only; cv_user and cv_subscription get the clause under any
    // owner.
    if ((ut_stricmp(o, "dbo") == 0 && ut_stricmp(t, "cv_script") == 0) || ut_stricmp(t, "cv_user") == 0 ||
        ut_stricmp(t, "cv_subscription") == 0)
        buffer->appendText("\tDEFAULTS ON\n");
    buffer->appendText("\tFORMAT 'ASCII' QUOTES ON\n");
    // The reverse of the setting in BuildUnload: rows unloaded in order need no sorting at the
    // load, while rows unloaded unordered are left for the load to sort.
    buffer->appendText(unordered(context) ? "\tORDER ON " : "\tORDER OFF ");
    buffer->appendText("ESCAPES ON\n");
    append_escape_clause(context, buffer);
    // The rows go in as they were unloaded, without checks on them and without computed columns
    // being worked out again.
    buffer->appendText("\tCHECK CONSTRAINTS OFF COMPUTES OFF\n");
    buffer->appendText("\tSTRIP OFF DELIMITED BY ','");
    if (suffix != nullptr) buffer->appendText(suffix);
    buffer->terminate();
}

void BuildUnload(UnloadContext* context, GrowBuffer* buffer, const char* owner, const char* table,
                 const char* file_literal, const char* select) {
    // Sized for the SELECT and the statement around it; it grows for long
    // names and a full-length path.
    (void)buffer->reserve((select != nullptr ? strlen(select) : 0) + 200);
    buffer->appendText("UNLOAD ");
    // Only an extraction passes a SELECT, since it may leave out rows or columns. Otherwise the
    // TABLE form takes the whole table.
    if (select != nullptr) {
        buffer->appendText(select);
    } else {
        buffer->appendText("TABLE ");
        name(buffer, owner);
        buffer->appendText(".");
        name(buffer, table);
    }
    buffer->appendText(" TO '");
    buffer->appendText(file_literal != nullptr ? file_literal : "");
    buffer->appendText("' FORMAT 'ASCII' ORDER ");
    // An unordered unload saves the sort here and leaves it to the ORDER ON of the LOAD TABLE
    // statement.
    buffer->appendText(unordered(context) ? "OFF " : "ON ");
    buffer->appendText("QUOTES ON ESCAPES ON DELIMITED BY ',' ");
    append_escape_clause(context, buffer);
    buffer->terminate();
}

// Gives the path escaped for use between single quotes, without the quotes themselves. The
// backslash here belongs to the SQL literal and does not follow the context's escapeChar, which is
// for the data in the file.
int DataFileLiteral(const char* path, char* literal, size_t size) {
    GrowBuffer b{};
    const char* p = path != nullptr ? path : "";
    WriteScriptLiteral(p, strlen(p), '\'', '\\', 0, nullptr, AppendToGrowBuffer, &b);
    const size_t n = (size_t)b.length;
    // One byte is kept for the NUL: a literal of 259 bytes fits a size of 260, one of 260 does
    // not. Escaping can lengthen the text, so a path that fitted its own buffer may still fail
    // here. The literal is then made empty rather than cut, since a cut path would name another
    // file.
    const bool fits = n < size;
    if (fits) {
        if (n > 0) memcpy(literal, b.data, n);
        literal[n] = '\0';
    } else if (size > 0) {
        literal[0] = '\0';
    }
    b.release();
    return fits ? 1 : 0;
}

// Makes the data file's path and literal for the caller and writes the script statement that reads
// the file back. It returns 0 when the path or literal does not fit; nothing is then written, the
// run is marked as failed, and the caller must skip the table.
int WriteReloadStatement(UnloadContext* context, const char* directory, const char* owner, const char* table,
                         const char* table_id, int server_side, char* literal, size_t literal_size, char* path,
                         size_t path_size) {
    UnloadParms* p = context->parms;
    // The file is named after the table's id, not its name: id 412 gives 412.dat. Names that
    // differ only in case or owner, or hold characters unfit for a file, therefore cause no clash.
    if (MakePath(path, path_size, nullptr, directory != nullptr ? directory : "", table_id, "dat") == 0 ||
        DataFileLiteral(path, literal, literal_size) == 0) {
        (void)ToolPrintMessage(p->error_callback, UNLOAD_MSG_DATA_FILE_OPEN, path, strerror(ENAMETOOLONG));
        fail_table(context);
        return 0;
    }
    if (verbose(context)) {
        const char* texts[3] = {owner, table, path};
        (void)ReportUnloadMessage(context, p->message_callback,
                                  server_side != 0 ? UNLOAD_MSG_DATA_FILE_SERVER : UNLOAD_MSG_DATA_FILE, 3, texts);
    }
    GrowBuffer statement{};
    // The reload option alone chooses between LOAD TABLE and INPUT. The server_side argument says
    // who writes the file and affects only the message above.
    if (server_side_reload(context)) {
        BuildLoadTable(context, &statement, owner, table, table_id, literal, "\ngo\n");
    } else {
        statement.appendText("INPUT INTO ");
        name(&statement, owner);
        statement.appendText(".");
        name(&statement, table);
        statement.appendText("\n\tFROM '");
        statement.appendText(literal);
        statement.appendText("'\n\tFORMAT ASCII\n");
        append_escape_clause(context, &statement);
        statement.appendText("\tBY ORDER\ngo\n");
    }
    if (FILE* stream = SectionStream(context, UNLOAD_SECTION_DATA))
        (void)fwrite(statement.data, 1, (size_t)statement.length, stream);
    statement.release();
    return 1;
}

// Turns a catalogue text from the connection's charset into that of the message catalogue, for
// display only. When either charset is unknown or the conversion gives nothing, the text is shown
// as it is. The result is a copy to free with ut_free.
char* UnloadShownText(UnloadContext* context, const char* text) {
    const UTMsgCatalog* catalog = ToolMessages();
    const ut_charset_entry* row = catalog != nullptr ? ut_charset_by_index(catalog->text_charset) : nullptr;
    const char* t = text != nullptr ? text : "";
    char* converted = context->connectionCharset[0] != '\0' && row != nullptr
                          ? context->source->convertCharset(t, strlen(t), row->label, context->connectionCharset)
                          : nullptr;
    char* shown = ut_strdup(converted != nullptr ? converted : t);
    if (converted != nullptr) DBFree(converted);
    return shown;
}

// Writes the table's rows through this client. The reload statement goes into the script first, as
// that step also yields the path, then the file is made and filled from the row cursor with one
// line per row.
void UnloadTableRows(UnloadContext* context, const char* directory, const char* owner, const char* table,
                     const char* table_id, const char* order_list, const CollationTable* collation) {
    UnloadParms* p = context->parms;
    UnloadConnection* s = context->source;
    char path[kUnloadPathSize];
    char literal[kUnloadPathSize];
    if (WriteReloadStatement(context, directory, owner, table, table_id, 0, literal, sizeof literal, path,
                             sizeof path) == 0)
        return;
    // Binary mode keeps the newline and the data bytes as written; text mode would change line
    // ends on Windows.
    FILE* file = OpenFile(path, "wb");
    if (file == nullptr) {
        char reason[256] = "";
        ut_msg_errno_text(ToolMessages(), errno, reason, sizeof reason);
        (void)ToolPrintMessage(p->error_callback, UNLOAD_MSG_DATA_FILE_OPEN, path, reason);
        fail_table(context);
        return;
    }
    // Closes the file on the early returns and after a failed write. The normal end closes it by
    // hand to see the result.
    struct FileGuard {
        FILE* f;
        ~FileGuard() {
            if (f != nullptr) fclose(f);
        }
    } file_guard{file};

    int columns = 0;
    std::unique_ptr<char, FreeBlock> select(
        BuildDataSelect(context, owner, table, table_id, order_list, &columns, 0));
    // The reload statement is already in the script, but the file exists too, so the reload finds
    // an empty file and not a missing one.
    if (select.get()[0] == '\0') return;
    if (p->verbosity == 2 && is_extraction(context)) (void)ToolPrintf(p->message_callback, "%1!s!", select.get());
    if (s->openCursor(kRowKind, select.get()) == 0) return;
    CursorGuard guard{s, kRowKind};
    const int fields = is_extraction(context) ? columns : s->columnCount(kRowKind);
    const int32_t estimate = s->openRowCount(kRowKind);
    std::unique_ptr<char, FreeBlock> shown_name;
    int32_t rows = 0;
    bool written = true;
    // A failed write stops the loop before another row is fetched. The row it happened in is not
    // counted.
    while (written && s->fetch(kRowKind) == 1) {
        for (int i = 0; i < fields && written; ++i) {
            if (i > 0) written = WriteBytes(",", 1, file) == 1;
            if (written) written = WriteDataValue(context, file, kRowKind, i, context->escapeChar, collation);
        }
        if (written) written = WriteBytes("\n", 1, file) == 1;
        if (!written) break;
        ++rows;
        if (rows % kUnloadProgressRows == 0 && verbose(context)) {
            // Converted once, at the first progress message, so a small table never pays for it.
            if (shown_name == nullptr) shown_name.reset(UnloadShownText(context, table));
            // Without a positive estimate no percentage can be given. With one, 2000 rows of 3000
            // show 66; the 64-bit product keeps rows times 100 from overflowing above about 21
            // million rows. The share can pass 100 when the estimate is too low.
            if (estimate > 0)
                (void)ToolPrintMessage(p->status_callback, UNLOAD_MSG_ROWS_OF_ESTIMATE, shown_name.get(), rows,
                                       estimate, (int32_t)((int64_t)rows * 100 / estimate));
            else
                (void)ToolPrintMessage(p->status_callback, UNLOAD_MSG_ROWS_SO_FAR, shown_name.get(), rows);
        }
    }
    // A short data file must not pass for the table's rows.
    if (written) {
        // The guard lets go first, as the file must not be closed twice. The result of fclose
        // counts because buffered bytes may reach the disk only then, and a full disk can show up
        // here for the first time.
        file_guard.f = nullptr;
        written = fclose(file) == 0;
    }
    if (!written) {
        (void)ToolReportFileError(path, TOOL_FILE_WRITE, p->error_callback, ToolMessages());
        fail_table(context);
    }
    if (verbose(context)) {
        (void)ToolPrintf(p->status_callback, nullptr);
        (void)ToolPrintMessage(p->message_callback, UNLOAD_MSG_ROWS_UNLOADED, rows);
    }
}

// Chooses who writes the data file: this client, row by row, or the server by an UNLOAD statement.
// In both cases the reload statement is written before the data.
void UnloadTableData(UnloadContext* context, const char* data_directory, const char* server_directory,
                     const char* owner, const char* table, const char* table_id, const char* order_list,
                     const CollationTable* collation) {
    UnloadParms* p = context->parms;
    if (p->unload_type == DB_UNLOAD_NO_DATA) return;
    if ((p->options & DB_UNLOAD_SERVER_SIDE) == 0) {
        UnloadTableRows(context, data_directory, owner, table, table_id, order_list, collation);
        return;
    }
    // The server opens the file itself, so the path must be valid from where it runs. The client's
    // directory serves when no other is given.
    const char* directory = server_directory != nullptr ? server_directory : data_directory;
    // An extraction's SELECT first: without columns no file is made, so no
    // statement may be written that would read one.
    std::unique_ptr<char, FreeBlock> select;
    // For a plain unload the select stays null, which makes BuildUnload use its TABLE form.
    if (is_extraction(context)) {
        int columns = 0;
        select.reset(BuildDataSelect(context, owner, table, table_id, order_list, &columns, 0));
        if (p->verbosity == 2) (void)ToolPrintf(p->message_callback, "%1!s!", select.get());
        if (select.get()[0] == '\0') return;
    }
    char path[kUnloadPathSize];
    char literal[kUnloadPathSize];
    if (WriteReloadStatement(context, directory, owner, table, table_id, 1, literal, sizeof literal, path,
                             sizeof path) == 0)
        return;
    GrowBuffer statement{};
    BuildUnload(context, &statement, owner, table, literal, select.get());
    std::unique_ptr<char, FreeBlock> text(statement.data);
    (void)context->source->execute(text.get());
}

// Writes one guarded LOAD STATISTICS statement for each column that has statistics. The guard runs
// at reload time, in the new database, and skips the statement where the page size or collation
// does not suit it.
void WriteTableStatistics(UnloadContext* context, const char* owner, const char* table, const char* table_id) {
    UnloadConnection* s = context->source;
    if (context->parms->unload_type == DB_UNLOAD_NO_DATA) return;
    GrowBuffer q{};
    q.appendText("SELECT C.column_name, format_id, density, max_steps,        actual_steps, step_values, "
                 "frequencies, domain_id FROM SYS.SYSCOLSTAT S, SYS.SYSCOLUMN C WHERE S.table_id = '");
    q.appendText(table_id);
    q.appendText("' ");
    // Statistics of columns left out of the extraction would name columns that the new table
    // lacks.
    if (is_extraction(context))
        q.appendText("AND S.column_id IN (SELECT ec.column_id FROM #extract_columns ec WHERE ec.table_id = "
                     "S.table_id) ");
    q.appendText("AND S.table_id = C.table_id AND S.column_id = C.column_id ");
    std::unique_ptr<char, FreeBlock> query(q.data);
    if (s->openCursor(kStatisticsKind, query.get()) == 0) return;
    CursorGuard guard{s, kStatisticsKind};
    struct Property {
        char* text = nullptr;
        ~Property() {
            if (text != nullptr) DBFree(text);
        }
    } collation, page_size;
    bool first = true;
    const int section = UNLOAD_SECTION_STATISTICS;
    GrowBuffer line{};
    while (s->fetch(kStatisticsKind) == 1) {
        // A row short of a value (NULL) makes no statement a reload could run.
        bool whole = true;
        // Covers the name and the six values that go into the statement. The domain in column 7
        // only chooses the guard and is read separately.
        for (int i = 0; i <= 6; ++i) whole = whole && !s->isNull(kStatisticsKind, i);
        if (!whole) continue;
        // Both properties belong to the database and not to the column, so they are read once, and
        // not at all for a table without usable statistics.
        if (first) {
            collation.text = s->getPropertyText(1, "collation", nullptr);
            page_size.text = s->getPropertyText(1, "PageSize", nullptr);
            first = false;
        }
        const char* domain = s->columnText(kStatisticsKind, 7);
        const long domain_id = strtol(domain != nullptr ? domain : "0", nullptr, 10);
        const char* pages = page_size.text != nullptr ? page_size.text : "0";
        line.length = 0;
        // Domains 7 to 12 also require the source's collation. With a source page size of 4096,
        // domain 9 needs the same collation and pages of at least 4096 bytes, while domain 2 needs
        // only the pages.
        if (domain_id >= 7 && domain_id <= 12) {
            line.appendText("if ( (select db_property( 'collation') ) = ");
            AppendSqlLiteral(&line, collation.text != nullptr ? collation.text : "");
            line.appendText(" ) and ( ( select db_property( 'PageSize' ) ) >= ");
            line.appendText(pages);
            line.appendText(" ) then \n\t");
        } else {
            line.appendText("if ( select db_property( 'PageSize' ) ) >= ");
            line.appendText(pages);
            line.appendText(" then \n\t");
        }
        line.appendText("LOAD STATISTICS ");
        name(&line, owner);
        line.appendText(".");
        name(&line, table);
        line.appendText(".");
        name(&line, s->columnText(kStatisticsKind, 0));
        line.appendText("\n\t");
        // Columns 1 to 4 go in as their texts. The comma after the fourth leads on to the hex
        // values, which follow on lines of their own.
        for (int i = 1; i <= 4; ++i) {
            line.appendText(s->columnText(kStatisticsKind, i));
            line.appendText(i < 4 ? ", " : ",");
        }
        line.appendText("\n\t");
        // The text so far must reach the section before WriteHexColumn, which writes straight to
        // the section and not to this buffer. The NUL is needed for the %s.
        line.terminate();
        (void)WriteSection(context, section, "%s", line.data);
        WriteHexColumn(context, section, kStatisticsKind, 5, nullptr);
        (void)WriteSection(context, section, ", \n\t");
        WriteHexColumn(context, section, kStatisticsKind, 6, nullptr);
        (void)WriteSection(context, section, "\nend if\ngo\n\n");
    }
    line.release();
}
