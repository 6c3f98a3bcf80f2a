// The rebuild's table-data copy (reload_copy.h), standing for the reload
// script's data section: for every table the unload would unload, the same
// data query is opened on the source and the target, and the rows move in
// batches through the source's descriptor straight into the target's
// cursor. A table that fails is reported as failed, never as copied, and
// the next table is copied all the same.
#include "vostras/unload/reload_copy.h"

#include <cstring>
#include <memory>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostra9.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/unload/reload_execute.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_data.h"
#include "vostras/unload/unload_tables.h"
#include "vostras/unload/unload_text.h"

namespace {

constexpr int kTableKind = UNLOAD_CURSOR_TABLES;
constexpr int kKeyKind = UNLOAD_CURSOR_COLUMNS;
constexpr int kDataKind = UNLOAD_CURSOR_TABLEDATA;

// The batch's byte budget and the descriptor's share of a row and of each
// value in it.
constexpr int64_t kBatchBytes = 24576;
constexpr int64_t kRowShare = 60;
constexpr int64_t kValueShare = 46;

struct FreeBlock {
    void operator()(void* p) const { ut_free(p); }
};
using OwnedText = std::unique_ptr<char, FreeBlock>;

struct CursorGuard {
    UnloadConnection* connection;
    int kind;
    ~CursorGuard() { connection->closeCursor(kind); }
};

struct OwnedGrowBuffer {
    GrowBuffer buffer{};
    ~OwnedGrowBuffer() { buffer.release(); }
};

bool is_extraction(const UnloadContext* c) {
    return (c->parms->options & DB_UNLOAD_EXTRACT) != 0 || c->syncSite != 0;
}

bool verbose(const UnloadContext* c) { return c->parms->verbosity == 1 || c->parms->verbosity == 2; }

OwnedText copy(const char* text) { return OwnedText(text != nullptr ? ut_strdup(text) : nullptr); }

// One table's rows: false when the table failed.
bool copy_table(UnloadContext* c, const char* owner, const char* table, const char* table_id) {
    UnloadParms* p = c->parms;
    UnloadConnection* s = c->source;
    UnloadConnection* t = c->target;
    if (verbose(c)) {
        const char* texts[] = {owner, table, ""};
        (void)ReportUnloadMessage(c, p->message_callback, UNLOAD_MSG_DATA_FILE_SERVER, 3, texts);
    }
    OwnedGrowBuffer keys;
    if ((p->options & DB_UNLOAD_UNORDERED) == 0) BuildPrimaryKeyList(c, &keys.buffer, table_id);
    int columns = 0;
    OwnedText select(BuildDataSelect(c, owner, table, table_id, keys.buffer.data != nullptr ? keys.buffer.data : "",
                                     &columns, 0));
    // A table without a column to read has no rows to copy.
    if (select.get()[0] == '\0') return true;
    if (p->verbosity == 2 && is_extraction(c)) (void)ToolPrintf(p->message_callback, "%1!s!", select.get());

    if (s->openCursor(kDataKind, select.get()) == 0) return false;
    CursorGuard source_guard{s, kDataKind};
    const int rows = ReloadRowsPerBatch(s->describedRowWidth(kDataKind, 0), s->columnCount(kDataKind));
    if (t->openCursor(kDataKind, select.get()) == 0) return false;
    CursorGuard target_guard{t, kDataKind};
    const int target_columns = t->columnCount(kDataKind);

    bool ok = true;
    bool first_fetch = true;
    bool first_put = true;
    int32_t total = 0;
    // The rows of a batch that came with a cut value go one by one; after
    // them the batches are whole again (the rows are the same, only the
    // requests change).
    int32_t single = 0;
    OwnedText shown;
    for (;;) {
        const int32_t fetched = s->fetchArray(kDataKind, first_fetch ? 1 : 0, single > 0 ? 1 : rows);
        first_fetch = false;
        if (fetched == kUnloadFetchFailed) {
            ok = false;
            break;
        }
        if (fetched == 0) break;
        if (fetched < -1) {
            if (s->fetchRelative(kDataKind, fetched) == 0) {
                ok = false;
                break;
            }
            single = -fetched;
            continue;
        }
        if (t->putArray(s, kDataKind, first_put ? 1 : 0, target_columns, rows, fetched) == 0) {
            ok = false;
            break;
        }
        first_put = false;
        const int32_t put = fetched < 0 ? -fetched : fetched;
        total += put;
        if (single > 0) single -= put;
        if (verbose(c)) {
            if (shown == nullptr) shown.reset(UnloadShownText(c, table));
            (void)ToolPrintMessage(p->status_callback, UNLOAD_MSG_ROWS_SO_FAR, shown.get(), total);
        }
    }
    (void)t->commit();
    return ok;
}

}  // namespace

int ReloadRowsPerBatch(int32_t width, int32_t columns) {
    const int64_t w = width > 0 ? width : 0;
    const int64_t n = columns > 0 ? columns : 0;
    int64_t r = kBatchBytes / (w + kRowShare);
    while (r > 1 && r * (w + 1) + kValueShare * r * n + kRowShare > kBatchBytes) --r;
    r /= 2;
    return r > 0 ? static_cast<int>(r) : 1;
}

void BuildPrimaryKeyList(UnloadContext* context, GrowBuffer* list, const char* table_id) {
    UnloadConnection* s = context->source;
    GrowBuffer q{};
    q.appendText("SELECT column_name, pkey, column_id FROM SYS.SYSCOLUMN c WHERE table_id = ");
    q.appendText(table_id != nullptr ? table_id : "NULL");
    q.appendText(" ");
    if (is_extraction(context))
        q.appendText("AND column_id IN (SELECT ec.column_id FROM #extract_columns ec WHERE ec.table_id = "
                     "c.table_id) ");
    q.appendText(" ORDER BY column_id");
    OwnedText query(q.data);
    list->length = 0;
    if (s->openCursor(kKeyKind, query.get()) != 0) {
        CursorGuard guard{s, kKeyKind};
        while (s->fetch(kKeyKind) == 1) {
            const char* key = s->columnTextOrNull(kKeyKind, 1);
            if (key == nullptr || (key[0] != 'Y' && key[0] != 'y') || key[1] != '\0') continue;
            AppendQuotedName(list, s->columnText(kKeyKind, 0), 1);
            list->appendText(", ");
        }
    }
    if (list->length >= 2) list->length -= 2;
    list->terminate();
}

int CopyTableData(UnloadContext* context) {
    if (context->parms->unload_type == DB_UNLOAD_NO_DATA) return 1;
    UnloadConnection* s = context->source;
    if (OpenTableCursor(context, 0) == 0) return 0;
    CursorGuard guard{s, kTableKind};
    int result = 1;
    while (s->fetch(kTableKind) == 1) {
        OwnedText id = copy(s->columnTextOrNull(kTableKind, 0));
        OwnedText name = copy(s->columnTextOrNull(kTableKind, 1));
        OwnedText owner = copy(s->columnTextOrNull(kTableKind, 2));
        if (id == nullptr || name == nullptr || owner == nullptr) continue;
        if (SkipTable(context, id.get(), owner.get(), name.get(), 1) != 0) continue;
        if (!copy_table(context, owner.get(), name.get(), id.get())) result = 0;
    }
    return result;
}
