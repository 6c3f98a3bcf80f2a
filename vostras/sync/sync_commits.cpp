// Commit checking and commit recording through the server's procedures and
// connection variables, table locks with the removal of the connections
// that block them, and the foreign-key graph the table sorter orders by
// (sync_sql.h).
#include <cstdio>
#include <cstring>
#include <iterator>

#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_time.h"
#include "vostras/grow_buffer.h"
#include "vostras/sync/sync_database_internal.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"
#include "vostras/tool_text.h"

namespace {

// drop_holders accepts this code from a drop, since a holder can leave by itself between the fetch
// that lists it and the drop.
constexpr int32_t kConnectionGone = -108;
constexpr char kLockCursor[] = "LockTableCursor";
// The waits before each attempt after the first lock failed.
constexpr uint32_t kLockWaits[] = {0, 0, 0, 2000, 4000, 8000};

// The code is noted while db->ca still holds the failure, before the message goes to the callback.
void report(SyncDatabase* db) {
    SyncDbNoteCode(db);
    (void)ToolReportSqlFailure(SYNC_MSG_SQL_FAILURE, &db->ca, db->error_callback);
}

// Prepares and executes one statement; a negative code is reported.
bool run(SyncDatabase* db, const char* text, bool quiet = false) {
    // A number still 0 after the prepare means there is no statement to drop below.
    int16_t number = 0;
    if (ToolSqlPrepare(&db->ca, text, &number)) (void)ToolSqlExecute(&db->ca, &number, nullptr, 1);
    const int32_t code = db->ca.code;
    if (code < 0 && !quiet) report(db);
    if (number != 0) (void)ToolSqlDropStatement(&db->ca, &number);
    // Dropping the statement uses the same db->ca, so the saved code is put back for callers that
    // read it after the return.
    db->ca.code = code;
    return code >= 0;
}

// A sleep function set in db takes the place of the library's sleep, with the same milliseconds.
void wait(SyncDatabase* db, uint32_t ms) {
    if (db->sleep_ms != nullptr) db->sleep_ms(ms);
    else ut_sleep_ms(ms);
}

// The drops of the other connections that hold locks on the table, one
// pass over the procedure's rows: false when a failure ends the attempts.
bool drop_holders(SyncDatabase* db, int16_t* number, char* qualified, int32_t own) {
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, 32767}};
    ToolStaticSqlda<1> in(kIn);
    in.bind(0, qualified);
    // LockSyncTable prepares the call once, and each pass opens the cursor again, so the rows show
    // the locks held at that moment.
    if (!ToolSqlDeclareOpen(&db->ca, kLockCursor, number, in.get())) {
        report(db);
        return false;
    }
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4},
                                         {SQLDA_TEXT | SQLDA_NULLABLE, 129},
                                         {SQLDA_TEXT | SQLDA_NULLABLE, 129},
                                         {SQLDA_TEXT | SQLDA_NULLABLE, 33},
                                         {SQLDA_BIGINT | SQLDA_NULLABLE, 8}};
    ToolStaticSqlda<5> out(kOut);
    int32_t connection = 0;
    char user[129], table[129], kind[33];
    int64_t row = 0;
    int16_t indicators[5] = {};
    out.bind(0, &connection, &indicators[0]);
    out.bind(1, user, &indicators[1]);
    out.bind(2, table, &indicators[2]);
    out.bind(3, kind, &indicators[3]);
    out.bind(4, &row, &indicators[4]);
    bool ok = true;
    for (;;) {
        if (!ToolSqlFetchNext(&db->ca, kLockCursor, out.get())) {
            report(db);
            ok = false;
            break;
        }
        // Code 100 is the end of the rows and not an error.
        if (db->ca.code == 100) break;
        // A row without a connection number names nothing to drop. The own connection is skipped
        // because dropping it would end the session that is asking for the lock.
        if (indicators[0] < 0 || connection == own) continue;
        if (!ToolSqlDropConnection(&db->ca, connection) && db->ca.code != kConnectionGone) {
            report(db);
            ok = false;
            break;
        }
    }
    // The close also runs after a break out of the loop, so the next pass can declare the same
    // cursor name again. A failed close ends the attempts too.
    if (!ToolSqlClose(&db->ca, kLockCursor)) {
        report(db);
        ok = false;
    }
    return ok;
}

}  // namespace

// ---- Commits ----

int CheckCommit(SyncDatabase* db, int* violation, char* table, char* role) {
    *violation = 0;
    // The procedure hands its two results back through connection variables, so the steps are
    // create, call, select and drop. The flags first and second record which variables exist, so
    // that a failure half way drops just those.
    bool ok = run(db, "create variable tzap varchar(128)");
    const bool first = ok;
    ok = ok && run(db, "create variable kzap varchar(128)");
    const bool second = ok;
    ok = ok && run(db, "call qv_check_commit( tzap, kzap )");
    ToolVarying<128> t, k;
    int16_t indicators[2] = {};
    if (ok) {
        static const ToolSqlVarDesc kOut[] = {{SQLDA_VARTEXT | SQLDA_NULLABLE, ToolVarying<128>::kSqlLength},
                                             {SQLDA_VARTEXT | SQLDA_NULLABLE, ToolVarying<128>::kSqlLength}};
        ToolStaticSqlda<2> out(kOut);
        out.bind(0, &t, &indicators[0]);
        out.bind(1, &k, &indicators[1]);
        (void)ToolSqlSelectRow(&db->ca, "select tzap, kzap from sys.dummy", nullptr, out.get());
        if (db->ca.code < 0) {
            report(db);
            ok = false;
        }
        // Without a row t and k hold no result, so both are marked null and read as empty below.
        if (db->ca.code == 100) indicators[0] = indicators[1] = -1;
    }
    // The variables go whatever failed, so the next check can make them
    // again; a drop after a failure is not reported over it.
    if (first) ok = run(db, "drop variable tzap", !ok) && ok;
    // run stands before ok in the condition so that the drop is carried out even when ok is
    // already false. The other order would skip it and leave the variable behind.
    if (second) ok = run(db, "drop variable kzap", !ok) && ok;
    if (!ok) return 0;
    // A null and an empty text both count as length 0, which means that no violation was named.
    const size_t tn = indicators[0] < 0 ? 0 : t.size(), kn = indicators[1] < 0 ? 0 : k.size();
    // Both names must be present for a violation. The return value says only whether the check
    // worked: a violation found gives 1 with *violation set to 1, a failed check gives 0.
    if (tn > 0 && kn > 0) {
        *violation = 1;
        // A caller's buffer must hold SYNC_NAME_CAPACITY bytes; a null pointer means the name is
        // not wanted.
        if (table != nullptr) ut_str_copy(table, SYNC_NAME_CAPACITY, t.text(), nullptr, nullptr);
        if (role != nullptr) ut_str_copy(role, SYNC_NAME_CAPACITY, k.text(), nullptr, nullptr);
    }
    return 1;
}

// Recording is started once per db. While the bit is set, a further call returns the remembered
// offset without asking the server.
int StartRecordingCommits(SyncDatabase* db, uint64_t* offset) {
    if (db->bits & SYNC_DB_BIT_COMMIT_RECORDING) {
        if (offset != nullptr) *offset = db->recording_offset;
        return 1;
    }
    bool ok = run(db, "create variable log_offset varchar(128)");
    const bool made = ok;
    ok = ok && run(db, "call qv_start_recording_commits( log_offset )");
    int64_t value = 0;
    if (ok) {
        // The variable is text, but the column is bound as a 64-bit integer, so the fetch converts
        // it.
        static const ToolSqlVarDesc kOut[] = {{SQLDA_BIGINT, 8}};
        ToolStaticSqlda<1> out(kOut);
        out.bind(0, &value);
        (void)ToolSqlSelectRow(&db->ca, "select log_offset from sys.dummy", nullptr, out.get());
        if (db->ca.code < 0) {
            report(db);
            ok = false;
        }
    }
    if (made) ok = run(db, "drop variable log_offset", !ok) && ok;
    if (!ok) return 0;
    db->recording_offset = static_cast<uint64_t>(value);
    if (offset != nullptr) *offset = db->recording_offset;
    db->bits |= SYNC_DB_BIT_COMMIT_RECORDING;
    return 1;
}

// Without the bit there is nothing to stop and the call succeeds. If the server call fails the bit
// stays set, so a later call tries again.
int StopRecordingCommits(SyncDatabase* db) {
    if (!(db->bits & SYNC_DB_BIT_COMMIT_RECORDING)) return 1;
    if (!run(db, "call qv_stop_recording_commits()")) return 0;
    db->bits &= static_cast<uint8_t>(~SYNC_DB_BIT_COMMIT_RECORDING);
    return 1;
}

// ---- Table locks ----

int LockSyncTable(SyncDatabase* db, const SyncArticleTable* table) {
    // With Blocking off, a lock request that meets another connection's lock fails at once and
    // does not wait. The drop and retry steps below depend on that.
    if (!ToolSqlSetOption(&db->ca, nullptr, "Blocking", "off", 1) || db->ca.code < 0) {
        report(db);
        return 0;
    }
    // Owner and name quoted with inner quotes doubled, so any name locks.
    GrowBuffer lock{};
    lock.appendText("LOCK TABLE ");
    AppendSqlIdentifier(&lock, table->owner);
    lock.appendChar('.');
    AppendSqlIdentifier(&lock, table->name);
    // Mode 1 asks for a share lock and every other value for an exclusive one. WITH HOLD keeps the
    // lock past the end of the transaction.
    lock.appendText(db->lock_mode == 1 ? " WITH HOLD IN SHARE MODE" : " WITH HOLD IN EXCLUSIVE MODE");
    lock.terminate();
    char qualified[SYNC_OWNER_CAPACITY + SYNC_NAME_CAPACITY + 1];
    // The plain name goes to the lock procedure as a parameter value and not as statement text, so
    // it is not quoted.
    snprintf(qualified, sizeof qualified, "%s.%s", table->owner, table->name);
    (void)ToolSqlExecuteImmediate(&db->ca, lock.data);
    // The result is kept apart because the calls that follow overwrite db->ca.code.
    int32_t locked = db->ca.code;
    if (locked < 0 && (db->bits & SYNC_DB_BIT_DROP_BLOCKING)) {
        static const ToolSqlVarDesc kOwn[] = {{SQLDA_INT | SQLDA_NULLABLE, 4}};
        ToolStaticSqlda<1> own_out(kOwn);
        int32_t own = -1;
        int16_t own_indicator = 0;
        own_out.bind(0, &own, &own_indicator);
        (void)ToolSqlSelectRow(&db->ca, "select connection_property( 'number' ) ", nullptr, own_out.get());
        int16_t number = 0;
        bool going = db->ca.code >= 0;
        if (!going) report(db);
        if (going && !ToolSqlPrepare(&db->ca, "call dbo.qv_locks( 0, ? )", &number)) {
            report(db);
            going = false;
        }
        if (own_indicator < 0) own = -1;
        // With the first try above, this makes up to seven lock attempts. Three follow without a
        // wait, then three after 2, 4 and 8 seconds, so the waits add up to 14 seconds at most.
        // Each round drops the holders found and asks for the lock directly afterwards.
        for (size_t a = 0; going && a < std::size(kLockWaits); ++a) {
            wait(db, kLockWaits[a]);
            // When the pass fails, locked still holds the negative code of the last attempt, so
            // the function reports the lock failure and returns 0.
            if (!drop_holders(db, &number, qualified, own)) break;
            (void)ToolSqlExecuteImmediate(&db->ca, lock.data);
            locked = db->ca.code;
            if (locked >= 0) break;
        }
        if (number != 0) (void)ToolSqlDropStatement(&db->ca, &number);
    }
    if (locked < 0) {
        // Later calls have changed db->ca.code, so the lock's own code is put back for the report.
        db->ca.code = locked;
        report(db);
    }
    lock.release();
    (void)ToolSqlSetOption(&db->ca, nullptr, "Blocking", "on", 1);
    // Blocking is turned on again whether or not the lock was obtained, and a failure to do so
    // makes the function return 0 as well.
    const int32_t restored = db->ca.code;
    if (restored < 0) report(db);
    return locked == 0 && restored == 0 ? 1 : 0;
}

// ---- The foreign-key graph ----

int ReadForeignKeyGraph(SyncDatabase* db, SyncForeignKeyGraph* graph) {
    // The list leaves out tables of creator 0, views, and names that excludeobject holds with type
    // 'u' or 'e'.
    int16_t number = 0;
    if (!ToolSqlPrepare(&db->ca, "SELECT table_id FROM SYS.SYSTABLE\n WHERE creator <> 0\n AND table_type <> 'VIEW'\n"
                                 " AND NOT table_name IN (SELECT name FROM excludeobject\n WHERE type = 'u' OR type = 'e')",
                        &number) ||
        !ToolSqlDeclareOpen(&db->ca, "SI_ALL_TABLES", &number, nullptr)) {
        report(db);
        if (number != 0) (void)ToolSqlDropStatement(&db->ca, &number);
        return 0;
    }
    static const ToolSqlVarDesc kOut[] = {{SQLDA_UINT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<1> out(kOut);
    uint32_t table_id = 0;
    int16_t indicator = 0;
    out.bind(0, &table_id, &indicator);
    bool ok = true;
    for (;;) {
        if (!ToolSqlFetchNext(&db->ca, "SI_ALL_TABLES", out.get())) {
            report(db);
            ok = false;
            break;
        }
        if (db->ca.code == 100) break;
        if (indicator < 0) continue;
        // The node is made before the keys are read, so a table without foreign keys still takes
        // part in the sort. A table 5 with keys to tables 3 and 4 gets one node and two
        // references, to 3 and to 4.
        void* node = graph->node(table_id);
        SyncDbTable t{};
        t.table.table_id = table_id;
        // A table whose keys cannot be read keeps state 10 and the rest go on.
        if (node != nullptr && SyncDbReadForeignKeys(db, &t))
            for (uint32_t i = 0; i < t.key_count; ++i) graph->reference(node, t.keys[i].primary_table_id);
        // t starts zeroed on each pass, so this also runs when no keys were read.
        SyncDbFreeForeignKeys(&t);
    }
    (void)ToolSqlClose(&db->ca, "SI_ALL_TABLES");
    (void)ToolSqlDropStatement(&db->ca, &number);
    return ok ? 1 : 0;
}
