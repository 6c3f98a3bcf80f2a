// The synchronisation client's hook manager (sync_hooks.h) on real fenro9
// servers: hook procedures copy the #hook_dict they received into hook_log
// (so a test sees every row a call passed) and then set outputs or fail.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/vostras/sync/db/sync_sql_rig.h"
#include "vostras/remote/hook_procedures.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_scheduler.h"
#include "utils/ut_keywords.h"
#include "vostras/sync/sync_scan_context.h"

namespace sync_db_test {
namespace {

// A procedure that copies #hook_dict into hook_log under the event's name,
// then runs `more` (statements separated by "; ").
std::string hook(const std::string& event, const std::string& more = "") {
    // The copy comes before the extra statements, so hook_log shows the values the manager passed
    // in, not those the hook then sets: a hook that sets restart to TRUE still logs restart as
    // NONE.
    return "create procedure DBA.sp_hook_morvetta_" + event +
           "() begin insert into hook_log( event, name, value ) select '" + event +
           "', name, value from #hook_dict" + (more.empty() ? "" : "; " + more) + " end";
}
// Names and values are put between quotes as they are, so they must hold no quote. A name that is
// not in #hook_dict changes no row.
std::string set_output(const std::string& name, const std::string& value) {
    return "update #hook_dict set value = '" + value + "' where name = '" + name + "'";
}
// A procedure with this statement can still be created; it fails when it runs, after the copy into
// hook_log. That lets a test see whether the copied rows are kept or rolled back.
constexpr char kFail[] = "select * from no_such_table";

// Holds a hook manager together with the blocks it is given: parms_, context_ and the publication
// records. prepare() must run before manager_ is used, since it builds these, makes the hook
// procedures, connects and loads; replace() later changes the procedures and loads again.
class SyncHooks : public SyncSqlTest {
protected:
    // The manager got db_ in init(), so it goes before the base class destroys the database
    // object. manager_ starts zeroed, and destroy() also runs on it after the test that never
    // calls prepare().
    void TearDown() override {
        manager_.destroy();
        SyncSqlTest::TearDown();
    }

    // A server with hook_log and the procedures, the client connected with
    // site alice, and the manager loaded for the publications (name, id,
    // starting offset).
    void prepare(const std::vector<std::string>& procedures,
                 const std::vector<std::pair<std::string, uint64_t>>& publications = {{"p1", 1234}},
                 const std::string& answers = "") {
        start(answers);
        {
            esqltest::ConnectedClient c(server());
            c.run("create table hook_log( event varchar(64), name varchar(128), value varchar(255) )");
            c.run("create table t( a integer )");
            for (const std::string& p : procedures) c.run(p);
            // The tables and procedures must be committed here, since the manager works on another
            // connection.
            c.commit();
        }
        connected();
        site("alice");
        parms_.version = 9022;
        parms_.error_callback = vostras_test::record_text;
        parms_.message_callback = record_message;
        parms_.warning_callback = record_warning;
        parms_.stream_error_callback = vostras_test::record_text;
        context_.script_version = "v1";
        context_.verbose_word = &verbose_word_;
        records_.clear();
        records_.reserve(publications.size());
        for (size_t i = 0; i < publications.size(); ++i) {
            SyncPublicationRecord r{};
            // The same ids, counted from 1, go to addPublication() below, so record and name stay
            // in step.
            r.publication_id = static_cast<uint32_t>(i + 1);
            r.start_offset = publications[i].second;
            records_.push_back(r);
        }
        // The pointers are taken once all records are in place; adding to records_ later could
        // move them and leave context_ with stale addresses.
        pointers_.clear();
        for (SyncPublicationRecord& r : records_) pointers_.push_back(&r);
        context_.publications = pointers_.data();
        context_.publication_count = static_cast<uint32_t>(pointers_.size());
        manager_.init(&parms_, db_, &context_);
        ASSERT_EQ(manager_.resetPublications(static_cast<uint32_t>(publications.size())), 1);
        for (size_t i = 0; i < publications.size(); ++i)
            ASSERT_EQ(manager_.addPublication(publications[i].first.c_str(), static_cast<uint32_t>(i + 1)), 1);
        load();
    }
    // With the extended options of the text (none for null).
    void load(const char* options = nullptr) {
        // Zeroed, so that i_cs_FreeParms() can run on it when no options were parsed.
        a_cs_parms parsed{};
        if (options != nullptr) { ASSERT_EQ(i_cs_ParseSyncOptions(options, &parsed), CS_PARSE_OK); }
        ASSERT_EQ(manager_.loadHooks(&parms_, options != nullptr ? &parsed : nullptr), 1);
        // The parsed options live only until here; what the manager needs of them, such as
        // ignore_errors, it must have taken during loadHooks().
        i_cs_FreeParms(&parsed);
    }
    // Drops and makes the procedures (on a client of the test's), and loads.
    void replace(const std::vector<std::string>& drops, const std::vector<std::string>& procedures) {
        {
            esqltest::ConnectedClient c(server());
            // The result is ignored because the procedure need not exist yet, as in the first
            // round of a loop.
            for (const std::string& d : drops) (void)c.code(("drop procedure DBA.sp_hook_morvetta_" + d).c_str());
            for (const std::string& p : procedures) c.run(p);
            c.commit();
        }
        // The manager has to load again to learn which procedures now exist.
        load();
    }

    // hook_log's rows "event|name|value" as the client's connection sees
    // them, sorted; then emptied.
    std::vector<std::string> logged(bool keep = false) {
        // texts() reads on the main connection, so the rows of a hook run without commit are seen
        // as well.
        std::vector<std::string> out = texts("select event || '|' || name || '|' || value from hook_log");
        // The commit after the delete also ends a transaction that a hook without commit left
        // open, which would otherwise hold hook_log against other connections.
        if (!keep) {
            (void)ToolSqlExecuteImmediate(&db_->ca, "delete from hook_log");
            (void)ToolSqlCommit(&db_->ca);
        }
        // Sorted by byte value: capitals come before small letters and '_' before '|', which is
        // why "starting log offset_0" stands before "starting log offset" in the expected lists.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Committed rows of hook_log, seen from another connection.
    std::string committed() {
        esqltest::ConnectedClient c(server());
        return c.value("select count(*) from hook_log");
    }
    // Item-log lines whose items carry the text (written in hexadecimal).
    int items_with(const std::string& text) {
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        // unsigned char keeps the index in range for bytes above 127. Each byte gives its high
        // digit first, so "Is" becomes 4973.
        for (const unsigned char c : text) {
            hex += kDigits[c >> 4];
            hex += kDigits[c & 15];
        }
        return server().count_log(hex);
    }
    // Counts the log lines of execute statements, which rise by one for a hook that runs; a
    // suppressed hook leaves the number as it was.
    int executes() { return server().count_log("statement text=execute"); }
    int statements() { return static_cast<int>(server().process().statement_texts().size()); }

    SyncParms parms_{};
    SyncContext context_{};
    uint32_t verbose_word_ = 0;
    std::vector<SyncPublicationRecord> records_;
    // context_ points at this array, whose entries point into records_; both must stay unchanged
    // while the manager is in use.
    std::vector<SyncPublicationRecord*> pointers_;
    SyncHookManager manager_{};
};

using Rows = std::vector<std::string>;

TEST_F(SyncHooks, AutomaticArgumentsForOnePublication) {
    prepare({hook("begin"), hook("logscan_begin"), hook("download_ri_violation"), hook("process_exit_code"),
             hook("validate_download_file"), hook("communication_error")});
    EXPECT_EQ(manager_.user_capacity, strlen("alice") + 1);
    // The arguments are the procedure, its own bit, the bit of the end hook to switch off on
    // failure (0 for none), commit, separate connection, an optional place for the HookCall, and
    // the caller's values with their count.
    ASSERT_EQ(manager_.call("sp_hook_morvetta_begin", SYNC_HOOK_BEGIN, SYNC_HOOK_END, 1, 0, nullptr, nullptr, 0), 1);
    // With no caller arguments the rows are those the manager adds itself. One publication also
    // gives the definition name, which is missing when there are two.
    EXPECT_EQ(logged(), (Rows{"begin|Corrivox user|alice", "begin|publication_0|p1", "begin|script version|v1",
                              "begin|synchronization definition name|p1"}));

    // The first field tells how the value is given: 0 takes the text, 1 takes the number in the
    // last field.
    const SyncHookArg retry[] = {{0, "log scan retry", "FALSE", 0}};
    ASSERT_EQ(manager_.call("sp_hook_morvetta_logscan_begin", SYNC_HOOK_LOGSCAN_BEGIN, SYNC_HOOK_LOGSCAN_END, 1, 0,
                            nullptr, retry, 1),
              1);
    // The offset 1234 is padded to ten digits. A single publication gets it twice, under the
    // numbered name and the plain one.
    EXPECT_EQ(logged(), (Rows{"logscan_begin|Corrivox user|alice", "logscan_begin|log scan retry|FALSE",
                              "logscan_begin|publication_0|p1", "logscan_begin|script version|v1",
                              "logscan_begin|starting log offset_0|0000001234",
                              "logscan_begin|starting log offset|0000001234",
                              "logscan_begin|synchronization definition name|p1"}));

    // No definition name for these kinds; numbers as decimal text.
    const SyncHookArg ri[] = {{0, "Foreign key table", "child", 0},
                              {0, "Primary key table", "parent", 0},
                              {0, "Role name", "r", 0}};
    ASSERT_EQ(manager_.call("sp_hook_morvetta_download_ri_violation", SYNC_HOOK_DOWNLOAD_RI_VIOLATION, 0, 0, 0,
                            nullptr, ri, 3),
              1);
    EXPECT_EQ(logged(), (Rows{"download_ri_violation|Corrivox user|alice",
                              "download_ri_violation|Foreign key table|child",
                              "download_ri_violation|Primary key table|parent",
                              "download_ri_violation|Role name|r", "download_ri_violation|publication_0|p1",
                              "download_ri_violation|script version|v1"}));
    const SyncHookArg code[] = {{1, "stream error code", nullptr, -7}};
    ASSERT_EQ(manager_.call("sp_hook_morvetta_communication_error", SYNC_HOOK_COMMUNICATION_ERROR, 0, 1, 0, nullptr,
                            code, 1),
              1);
    EXPECT_EQ(logged(), (Rows{"communication_error|Corrivox user|alice", "communication_error|publication_0|p1",
                              "communication_error|script version|v1",
                              "communication_error|stream error code|-7"}));

    // The download file's generation numbers; no script version. The user
    // data reaches the hook as it is and drops nothing.
    const uint32_t generations[] = {7, 8};
    SyncDownloadFileInfo file{};
    // The values are year, month from 0, two fields left at 0, day, hour, minute, second and
    // microseconds: month 0 and day 2 become 2026-01-02, and 6 microseconds become .000006.
    file.last_download_time = ut_dt_record{2026, 0, 0, 0, 2, 3, 4, 5, 6};
    file.next_last_download_time = ut_dt_record{2026, 11, 0, 0, 31, 23, 59, 59, 999999};
    // With no microseconds the fraction is written as .0, not as six zeros; month 5 is June.
    file.creation_time = ut_dt_record{1999, 5, 0, 0, 15, 12, 0, 0, 0};
    file.user_data = "O'Brien'); drop table t; --";
    file.sets_generation_number = 1;
    file.generation_numbers = generations;
    file.generation_count = 2;
    // Both start at 0, so the 1s checked below come from the call: the two rows go in as TRUE and
    // this hook leaves them.
    int apply = 0, check = 0;
    ASSERT_EQ(manager_.validateDownloadFile(&file, &apply, &check), 1);
    // The manager must not keep the address of this local block after the call.
    EXPECT_EQ(manager_.download_file, nullptr);
    EXPECT_EQ(logged(), (Rows{"validate_download_file|Corrivox user|alice",
                              "validate_download_file|apply file|TRUE",
                              "validate_download_file|check generation number|TRUE",
                              "validate_download_file|file creation time|1999-06-15 12:00:00.0",
                              "validate_download_file|file generation number_0|7",
                              "validate_download_file|file generation number_1|8",
                              "validate_download_file|file last download time|2026-01-02 03:04:05.000006",
                              "validate_download_file|file next last download time|2026-12-31 23:59:59.999999",
                              "validate_download_file|publication_0|p1",
                              "validate_download_file|setting generation number|TRUE",
                              "validate_download_file|user data|O'Brien'); drop table t; --"}));
    EXPECT_EQ(apply, 1);
    EXPECT_EQ(check, 1);
    {
        // The count succeeds with 0 only if t still exists, so the text in user data was not run
        // as SQL.
        esqltest::ConnectedClient c(server());
        EXPECT_EQ(c.value("select count(*) from t"), "0");
    }
    EXPECT_TRUE(reports().empty()) << reports().front();
}

// Every kind as its callers pass it: the definition name and the script
// version where the kind has them, and no internal error (each automatic
// and caller name is one the hook's definition has, every required input
// is set).
TEST_F(SyncHooks, EveryKindGetsItsArguments) {
    // One row of the table: event, bit, how it is run, what the caller passes, and whether the
    // manager is to add the definition name and script version.
    struct Kind {
        const char* event;
        uint32_t bit;
        int commit, separate;
        std::vector<SyncHookArg> args;
        bool definition_name, script_version;
    };
    const std::vector<Kind> kinds = {
        {"begin", SYNC_HOOK_BEGIN, 1, 0, {}, true, true},
        {"end", SYNC_HOOK_END, 1, 0,
         {{1, "exit code", nullptr, 0}, {0, "upload status", "unknown", 0}, {0, "restartable download", "FALSE", 0},
          {1, "restartable download size", nullptr, 0}}, true, true},
        {"logscan_begin", SYNC_HOOK_LOGSCAN_BEGIN, 1, 0, {{0, "log scan retry", "FALSE", 0}}, true, true},
        {"logscan_end", SYNC_HOOK_LOGSCAN_END, 1, 0,
         {{0, "ending log offset", "0000000001", 0}, {0, "log scan retry", "FALSE", 0}}, true, true},
        {"download_begin", SYNC_HOOK_DOWNLOAD_BEGIN, 0, 0, {}, true, true},
        {"download_end", SYNC_HOOK_DOWNLOAD_END, 0, 0, {}, true, true},
        {"download_table_begin", SYNC_HOOK_DOWNLOAD_TABLE_BEGIN, 0, 0, {{0, "table name", "t", 0}}, true, true},
        {"download_table_end", SYNC_HOOK_DOWNLOAD_TABLE_END, 0, 0,
         {{0, "table name", "t", 0}, {1, "upsert count", nullptr, 3}, {1, "delete count", nullptr, 4}}, true, true},
        {"delay", SYNC_HOOK_DELAY, 1, 0, {}, true, true},
        {"abort", SYNC_HOOK_ABORT, 1, 0, {{1, "exit code", nullptr, 5}}, true, true},
        {"upload_begin", SYNC_HOOK_UPLOAD_BEGIN, 1, 0, {}, true, true},
        {"upload_end", SYNC_HOOK_UPLOAD_END, 1, 0,
         {{0, "upload status", "committed", 0}, {0, "failure cause", "", 0}, {0, "authentication value", "", 0}},
         true, true},
        {"download_sql_error", SYNC_HOOK_DOWNLOAD_SQL_ERROR, 0, 0,
         {{0, "table name", "t", 0}, {1, "SQL error code", nullptr, -193}}, true, true},
        {"download_fatal_sql_error", SYNC_HOOK_DOWNLOAD_SQL_ERROR, 1, 1,
         {{0, "table name", "t", 0}, {1, "SQL error code", nullptr, -193}}, true, true},
        {"download_com_error", SYNC_HOOK_DOWNLOAD_COM_ERROR, 1, 1, {{0, "table name", "", 0}}, true, true},
        {"upload_almost_all_sent", SYNC_HOOK_UPLOAD_ALMOST_ALL_SENT, 0, 0, {}, true, true},
        {"download_ri_violation", SYNC_HOOK_DOWNLOAD_RI_VIOLATION, 0, 0,
         {{0, "Foreign key table", "c", 0}, {0, "Primary key table", "p", 0}, {0, "Role name", "r", 0}}, false, true},
        {"download_log_ri_violation", SYNC_HOOK_DOWNLOAD_LOG_RI_VIOLATION, 1, 1,
         {{0, "Foreign key table", "c", 0}, {0, "Primary key table", "p", 0}, {0, "Role name", "r", 0}}, false, true},
        {"log_rescan", SYNC_HOOK_LOG_RESCAN, 1, 0, {{1, "discarded storage", nullptr, 0}}, false, true},
        {"process_exit_code", SYNC_HOOK_PROCESS_EXIT_CODE, 1, 0,
         {{0, "fatal error", "FALSE", 0}, {0, "aborted synchronization", "FALSE", 0}, {1, "exit code", nullptr, 0},
          {1, "last exit code", nullptr, 0}, {1, "new exit code", nullptr, 0}}, false, true},
        {"validate_download_file", SYNC_HOOK_VALIDATE_DOWNLOAD_FILE, 1, 0,
         {{0, "file last download time", "", 0}, {0, "file next last download time", "", 0},
          {0, "file creation time", "", 0}, {0, "user data", "", 0}, {0, "setting generation number", "FALSE", 0}},
         false, false},
        {"schema_upgrade", SYNC_HOOK_SCHEMA_UPGRADE, 1, 0, {{0, "drop hook", "NEVER", 0}}, false, true},
        {"set_extended_options", SYNC_HOOK_SET_EXTENDED_OPTIONS, 1, 0, {}, false, false},
        {"cv_connect_failed", SYNC_HOOK_CV_CONNECT_FAILED, 1, 0,
         {{0, "connection address", "host=a", 0}, {0, "connection type", "tcpip", 0}, {0, "user data", "", 0},
          {0, "allow remote ahead", "FALSE", 0}, {0, "allow remote behind", "FALSE", 0}, {0, "retry", "FALSE", 0}},
         false, true},
        {"communication_error", SYNC_HOOK_COMMUNICATION_ERROR, 1, 0, {{1, "stream error code", nullptr, 9}}, false,
         true},
    };
    std::vector<std::string> procedures;
    for (const Kind& k : kinds) procedures.push_back(hook(k.event));
    prepare(procedures);
    // All bits on: the end and upload_end hooks are otherwise off until their begin side has been
    // reached.
    manager_.enable_mask = ~0u;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.event);
        const std::string name = std::string("sp_hook_morvetta_") + k.event;
        HookCall* call = nullptr;
        // The end bit is 0 in all these calls, so no kind can switch off one that follows.
        EXPECT_EQ(manager_.call(name.c_str(), k.bit, 0, k.commit, k.separate, &call, k.args.data(),
                                static_cast<uint32_t>(k.args.size())),
                  1);
        ASSERT_NE(call, nullptr);
        EXPECT_STREQ(call->procName(), name.c_str());
        // A call asked for through the pointer is left to the test, which must destroy it; the
        // other tests pass null.
        call->destroy(1);
        // Without commit on the main connection the rows stay in the open transaction, which the
        // caller has to end.
        if (!k.commit && !k.separate) (void)ToolSqlCommit(&db_->ca);
        const Rows rows = logged();
        const std::string e = std::string(k.event) + "|";
        auto has = [&](const std::string& row) { return std::find(rows.begin(), rows.end(), e + row) != rows.end(); };
        EXPECT_TRUE(has("publication_0|p1"));
        EXPECT_TRUE(has("Corrivox user|alice"));
        EXPECT_EQ(has("synchronization definition name|p1"), k.definition_name);
        EXPECT_EQ(has("script version|v1"), k.script_version);
        for (const SyncHookArg& a : k.args)
            EXPECT_TRUE(has(std::string(a.name) + "|" + (a.is_number ? std::to_string(a.number) : a.text)))
                << a.name;
        EXPECT_EQ(reports(), Rows{});
    }
}

TEST_F(SyncHooks, TwoPublicationsAndALongValue) {
    // SYNC_ALL_ONES is 18446744073709551615 as a 64-bit offset; ten digits are a minimum width, so
    // it is written in full.
    prepare({hook("logscan_end"), hook("download_table_begin")}, {{"p1", 1234}, {"p2", SYNC_ALL_ONES}});
    // The retry flag is passed as a number here and arrives as 1, not as TRUE or FALSE.
    const SyncHookArg args[] = {{0, "ending log offset", "0000009999", 0}, {1, "log scan retry", nullptr, 1}};
    ASSERT_EQ(manager_.call("sp_hook_morvetta_logscan_end", SYNC_HOOK_LOGSCAN_END, 0, 1, 0, nullptr, args, 2), 1);
    // With two publications the offsets come only under numbered names, and the definition name is
    // left out.
    EXPECT_EQ(logged(), (Rows{"logscan_end|Corrivox user|alice", "logscan_end|ending log offset|0000009999",
                              "logscan_end|log scan retry|1", "logscan_end|publication_0|p1",
                              "logscan_end|publication_1|p2", "logscan_end|script version|v1",
                              "logscan_end|starting log offset_0|0000001234",
                              "logscan_end|starting log offset_1|18446744073709551615"}));
    // 300 characters arrive as 255, reported first.
    const std::string long_name(300, 'x');
    const SyncHookArg table[] = {{0, "table name", long_name.c_str(), 0}};
    ASSERT_EQ(manager_.call("sp_hook_morvetta_download_table_begin", SYNC_HOOK_DOWNLOAD_TABLE_BEGIN,
                            SYNC_HOOK_DOWNLOAD_TABLE_END, 0, 0, nullptr, table, 1),
              1);
    const Rows rows = logged();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "download_table_begin|table name|" + long_name.substr(0, 255)),
              rows.end());
    // The cut is a report, not a failure: the call above still returned 1.
    EXPECT_EQ(reports(), Rows{id_text(15111, {"table name", "sp_hook_morvetta_download_table_begin"})});
}

TEST_F(SyncHooks, AFailingBeginSuppressesItsEnd) {
    struct Pair {
        const char* begin;
        uint32_t begin_bit;
        const char* end;
        uint32_t end_bit;
        int commit;
    };
    const Pair pairs[] = {
        {"begin", SYNC_HOOK_BEGIN, "end", SYNC_HOOK_END, 1},
        {"logscan_begin", SYNC_HOOK_LOGSCAN_BEGIN, "logscan_end", SYNC_HOOK_LOGSCAN_END, 1},
        {"download_begin", SYNC_HOOK_DOWNLOAD_BEGIN, "download_end", SYNC_HOOK_DOWNLOAD_END, 0},
        {"download_table_begin", SYNC_HOOK_DOWNLOAD_TABLE_BEGIN, "download_table_end", SYNC_HOOK_DOWNLOAD_TABLE_END, 0},
        {"upload_begin", SYNC_HOOK_UPLOAD_BEGIN, "upload_end", SYNC_HOOK_UPLOAD_END, 1},
    };
    prepare({});
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.begin);
        // The good run comes first: it shows that the end hook does run, so that its silence after
        // the failing begin means something.
        for (const bool fails : {false, true}) {
            replace({p.begin, p.end}, {hook(p.begin, fails ? kFail : ""), hook(p.end)});
            // As the driver does once the begin side is reached.
            manager_.enable_mask |= SYNC_HOOK_END | SYNC_HOOK_UPLOAD_END;
            const std::string b = std::string("sp_hook_morvetta_") + p.begin;
            const std::string e = std::string("sp_hook_morvetta_") + p.end;
            EXPECT_EQ(manager_.call(b.c_str(), p.begin_bit, p.end_bit, p.commit, 0, nullptr, nullptr, 0), fails ? 0 : 1);
            const int before = executes();
            // A suppressed end hook also returns 1, so only the count of execute statements tells
            // whether it ran.
            EXPECT_EQ(manager_.call(e.c_str(), p.end_bit, 0, p.commit, 0, nullptr, nullptr, 0), 1);
            EXPECT_EQ(executes() - before, fails ? 0 : 1);
            // The failed begin clears the end bit in the mask. The rollback after it ends the
            // transaction of the pairs run without commit, before replace() changes procedures
            // from another connection.
            EXPECT_EQ((manager_.enable_mask & p.end_bit) != 0, !fails);
            (void)ToolSqlRollback(&db_->ca);
            (void)logged();
            (void)reports();
        }
    }
}

TEST_F(SyncHooks, CommitKeepsRollbackDropsUnlessErrorsAreIgnored) {
    prepare({hook("upload_end"), hook("download_com_error", kFail)});
    const SyncHookArg args[] = {{0, "upload status", "committed", 0},
                                {0, "failure cause", "", 0},
                                {0, "authentication value", "", 0}};
    manager_.enable_mask |= SYNC_HOOK_UPLOAD_END;
    ASSERT_EQ(manager_.call("sp_hook_morvetta_upload_end", SYNC_HOOK_UPLOAD_END, 0, 1, 0, nullptr, args, 3), 1);
    EXPECT_NE(committed(), "0");
    (void)logged();
    const SyncHookArg table[] = {{0, "table name", "t", 0}};
    // Failing: the row it wrote goes, and the failure stays the first error.
    ASSERT_EQ(db_->first_error, 0);
    // Runs on the main connection, as separate is 0, so its rollback and error show in db_.
    EXPECT_EQ(manager_.call("sp_hook_morvetta_download_com_error", SYNC_HOOK_DOWNLOAD_COM_ERROR, 0, 1, 0, nullptr,
                            table, 1),
              0);
    EXPECT_EQ(committed(), "0");
    EXPECT_LT(db_->first_error, 0);
    // The committed call before gave no warning, so this single one belongs to the rollback.
    EXPECT_EQ(warnings(), Rows{id_text(8905)});
    // Other reports may come before it; the message naming the hook comes last.
    Rows r = reports();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back(), id_text(9340, {"sp_hook_morvetta_download_com_error"}));
    // Ignored: kept, committed, and the first error as before the call.
    db_->first_error = 0;
    warnings().clear();
    verbose_word_ = SYNC_VERBOSE_WORD_HOOKS;
    load("IgnoreHookErrors=on");
    // The option has a long name and the short form EH; each load() sets ignore_errors afresh from
    // it and from the parameter block's bit.
    EXPECT_EQ(manager_.ignore_errors, 1);
    EXPECT_EQ(manager_.call("sp_hook_morvetta_download_com_error", SYNC_HOOK_DOWNLOAD_COM_ERROR, 0, 1, 0, nullptr,
                            table, 1),
              1);
    EXPECT_NE(committed(), "0");
    EXPECT_EQ(db_->first_error, 0);
    EXPECT_EQ(warnings(), Rows{id_text(8907)});
    // The block's bit also ignores them; the option's no does not.
    load("EH=no");
    EXPECT_EQ(manager_.ignore_errors, 0);
    parms_.user_flags = SYNC_USER_IGNORE_HOOK_ERRORS;
    load(nullptr);
    EXPECT_EQ(manager_.ignore_errors, 1);
}

// The download times the recording stored: taken as saved after a hook's
// commit, put back after its rollback.
TEST_F(SyncHooks, CommitAndRollbackSettleTheStoredDownloadTimes) {
    prepare({hook("begin"), hook("upload_begin", kFail)});
    replication_setup::ReplicationSetup s;
    s.publication(1, "p1").article(1, "t").sync_row(1, 1, "alice");
    setup(s);
    // Loaded after setup(), so that the subscription is there for the manager's commit and
    // rollback to settle; sub below refers into this list.
    ASSERT_EQ(LoadSyncDefinitions(db_), 1) << db_->state;
    ASSERT_NE(db_->subscriptions, nullptr);
    ASSERT_EQ(db_->subscriptions->count, 1u);
    SyncSubscription& sub = db_->subscriptions->records[0];
    const ut_dt_record older{2020, 0, 0, 0, 1, 0, 0, 0, 0};
    const ut_dt_record newer{2026, 0, 0, 0, 1, 0, 0, 0, 0};
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        // Sets up what a recorded but unsettled download time looks like: the new time in
        // last_download_time, the old one saved, and the bit set.
        sub.saved_last_download_time = older;
        sub.last_download_time = newer;
        db_->update_bits |= SYNC_DB_UPDATE_DOWNLOAD_TIME_STORED;
        const char* name = fails ? "sp_hook_morvetta_upload_begin" : "sp_hook_morvetta_begin";
        EXPECT_EQ(manager_.call(name, fails ? SYNC_HOOK_UPLOAD_BEGIN : SYNC_HOOK_BEGIN, 0, 1, 0, nullptr, nullptr, 0),
                  fails ? 0 : 1);
        // A commit copies 2026 into the saved field; a rollback brings 2020 back into
        // last_download_time.
        EXPECT_EQ((fails ? sub.last_download_time : sub.saved_last_download_time).year, fails ? 2020 : 2026);
        // Cleared in both cases, so a later commit or rollback does not settle the same time
        // twice.
        EXPECT_EQ(db_->update_bits & SYNC_DB_UPDATE_DOWNLOAD_TIME_STORED, 0);
        (void)reports();
        (void)logged();
    }
}

TEST_F(SyncHooks, SeparateConnections) {
    prepare({hook("download_log_ri_violation"), hook("download_fatal_sql_error")});
    const SyncHookArg ri[] = {{0, "Foreign key table", "child", 0},
                              {0, "Primary key table", "parent", 0},
                              {0, "Role name", "r", 0}};
    // Taken as a base, since earlier connections may have logged the same text.
    const int isolation = items_with("Isolation_level");
    ASSERT_EQ(manager_.call("sp_hook_morvetta_download_log_ri_violation", SYNC_HOOK_DOWNLOAD_LOG_RI_VIOLATION, 0, 1,
                            1, nullptr, ri, 3),
              1);
    // One more: the connection for the violation hook sets the isolation level, while the fatal
    // hook below adds none.
    EXPECT_EQ(items_with("Isolation_level"), isolation + 1);
    EXPECT_GE(items_with("Morvetta_error"), 1);
    EXPECT_EQ(db_->error_connection, nullptr);
    EXPECT_NE(committed(), "0");
    (void)logged();
    // Not continued: the fatal hook on its own connection, committed there,
    // without isolation; under exclusive locks reported first.
    db_->lock_mode = 2;
    // Try-continue is 1, but there is no download_sql_error procedure here, so the fatal hook runs
    // at once.
    EXPECT_EQ(manager_.downloadSqlError("t", -193, 1), 0);
    EXPECT_EQ(items_with("Isolation_level"), isolation + 1);
    EXPECT_NE(committed(), "0");
    EXPECT_EQ(reports(), Rows{id_text(13743, {"sp_hook_morvetta_download_fatal_sql_error"})});
    (void)logged();
    // No connection: the hook fails with 9464.
    server().process().stop();
    // With the server stopped the connection cannot be made; the result is 0, as for an error that
    // is not continued.
    EXPECT_EQ(manager_.downloadSqlError("t", -193, 0), 0);
    Rows r = reports();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back(), id_text(9464));
}

TEST_F(SyncHooks, PingModeRunsNothing) {
    // Both hooks would show if they ran: end would ask for a restart and begin would fail.
    prepare({hook("end", set_output("restart", "TRUE")), hook("begin", kFail)});
    parms_.wait_flags = SYNC_WAIT_PING;
    const int before = executes();
    EXPECT_EQ(manager_.call("sp_hook_morvetta_begin", SYNC_HOOK_BEGIN, SYNC_HOOK_END, 1, 0, nullptr, nullptr, 0), 1);
    manager_.enable_mask |= SYNC_HOOK_END;
    int restart = -1, download_only = -1;
    EXPECT_EQ(manager_.endHook(0, "committed", 0, 0, &restart, &download_only), 1);
    EXPECT_EQ(restart, 0);
    EXPECT_EQ(executes(), before);
    EXPECT_EQ(sent(HOOK_DICT_CREATE), 0);
    EXPECT_EQ(committed(), "0");
}

TEST_F(SyncHooks, WithoutHookProceduresNothingRuns) {
    prepare({});
    manager_.enable_mask |= SYNC_HOOK_END;
    // One count spans all the wrappers below: none may send any statement, not even to look for a
    // procedure.
    const int before = statements();
    EXPECT_EQ(manager_.abortHook(), 0);
    // 9 is a value the call has to overwrite: no hook means no delay.
    uint32_t duration = 9, maximum = 9;
    EXPECT_EQ(manager_.delayHook(&duration, &maximum), 1);
    EXPECT_EQ(duration, 0u);
    int restart = -1, download_only = -1;
    EXPECT_EQ(manager_.endHook(0, "committed", 1, 10, &restart, &download_only), 1);
    EXPECT_EQ(restart, 0);
    EXPECT_EQ(download_only, 0);
    int32_t code = -1;
    // A nonzero exit code wins over the last one, 3 over 2; with 0 the last one stands, so the
    // second call gives 2.
    EXPECT_EQ(manager_.processExitCode(3, 2, &code, 0, 0), 1);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(manager_.processExitCode(0, 2, &code, 0, 0), 1);
    EXPECT_EQ(code, 2);
    SyncDownloadFileInfo file{};
    file.user_data = "";
    int apply = 0, check = 0;
    EXPECT_EQ(manager_.validateDownloadFile(&file, &apply, &check), 1);
    // The defaults let the file through: apply it and check its generation number.
    EXPECT_EQ(apply, 1);
    EXPECT_EQ(check, 1);
    EXPECT_EQ(manager_.schemaUpgrade(), 0);
    // 0 means not continued, even with try-continue set: continuing needs a hook that asks for it.
    EXPECT_EQ(manager_.downloadSqlError("t", -193, 1), 0);
    EXPECT_EQ(statements(), before);
    EXPECT_TRUE(reports().empty());
}

TEST_F(SyncHooks, HooksStayDisabledUntilLoadedAndAMissingUserIsReported) {
    start();
    connected();
    SyncParms parms{};
    parms.error_callback = vostras_test::record_text;
    SyncContext context{};
    // A manager of the test's own, on which loadHooks() is not called, to see how it behaves
    // before loading.
    SyncHookManager m{};
    m.init(&parms, db_, &context);
    EXPECT_EQ(m.enable_mask, SYNC_HOOK_INITIAL_MASK);
    EXPECT_EQ(m.enabled, 0);
    const int before = statements();
    // A call made while the manager is not enabled counts as a success and sends nothing.
    EXPECT_EQ(m.call("sp_hook_morvetta_begin", SYNC_HOOK_BEGIN, 0, 1, 0, nullptr, nullptr, 0), 1);
    EXPECT_EQ(statements(), before);
    // No site and no subscription: no user, but the publication counts.
    ASSERT_EQ(m.resetPublications(1), 1);
    // Fails with a report for want of a user, but the publication is still added and counted.
    EXPECT_EQ(m.addPublication("p9", 9), 0);
    EXPECT_EQ(m.publication_count, 1u);
    EXPECT_EQ(reports(), Rows{id_text(9931, {"p9"})});
    // The map: the scheduler's pairs in group order in, ids ascending out,
    // repeats skipped.
    char c[] = "c", a[] = "a", c2[] = "c2", b[] = "b";
    SyncGroup groups[2]{};
    SyncPublicationEntry a_entry{nullptr, a, 1};
    // Each group holds its first entry and links to the rest: c (3), a (1) and then c2 (3), b (2).
    // Ids 1, 2, 3 come out as a, b, c; c2 is dropped because id 3 already has the name met first.
    groups[0].first = SyncPublicationEntry{&a_entry, c, 3};
    SyncPublicationEntry b_entry{nullptr, b, 2};
    groups[1].first = SyncPublicationEntry{&b_entry, c2, 3};
    SyncScheduler scheduler{};
    scheduler.groups = groups;
    scheduler.group_count = 2;
    EXPECT_EQ(m.setPublicationMap(&scheduler), 1);
    ASSERT_EQ(m.map_count, 3u);
    EXPECT_STREQ(m.map[0].name, "a");
    EXPECT_STREQ(m.map[1].name, "b");
    EXPECT_STREQ(m.map[2].name, "c");
    // Destroyed by hand before TearDown() takes db_ away, as the fixture only destroys manager_.
    m.destroy();
}

// ---- The wrappers ----

TEST_F(SyncHooks, AbortCases) {
    struct Case {
        const char* abort;
        const char* code;
        int result;
        bool out_of_range;
    };
    // The text is read as a C integer: 0x1F is 31 and 017 is octal 15. TRUE is matched in either
    // case. 70000 does not fit 16 bits and gives 1 with a report, while -32768 is still accepted;
    // with FALSE the result is 0 and the code 9 is not used.
    const Case cases[] = {{"TRUE", "5", 5, false},  {"true", "0x1F", 31, false}, {"TRUE", "017", 15, false},
                          {"TRUE", "70000", 1, true}, {"FALSE", "9", 0, false},  {"TRUE", "-32768", -32768, false}};
    prepare({});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.abort) + " " + c.code);
        replace({"abort"}, {hook("abort", set_output("abort synchronization", c.abort) + "; " +
                                              set_output("exit code", c.code))});
        EXPECT_EQ(manager_.abortHook(), c.result);
        Rows expected;
        if (c.out_of_range) expected.push_back(id_text(10949, {"exit code", "sp_hook_morvetta_abort"}));
        EXPECT_EQ(reports(), expected);
        (void)logged();
    }
    // The caller's exit code 5 reached it.
    replace({"abort"}, {hook("abort")});
    EXPECT_EQ(manager_.abortHook(), 0);
    const Rows rows = logged();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "abort|exit code|5"), rows.end());
    // A failing call: 1.
    replace({"abort"}, {hook("abort", kFail)});
    // A hook that fails is taken as a wish to abort.
    EXPECT_EQ(manager_.abortHook(), 1);
}

TEST_F(SyncHooks, DelayAndEndCases) {
    prepare({});
    struct Delay {
        const char* duration;
        const char* maximum;
        uint32_t d, m;
    };
    // 0x10 is 16, and 020 after a blank is octal 16 too. 4294967296 is one above what 32 bits hold
    // and is held at 4294967295 without failing.
    for (const Delay& c : {Delay{"600", "900", 600, 900}, Delay{"0x10", "4294967296", 16, 4294967295u},
                           Delay{" 020", "4294967295", 16, 4294967295u}}) {
        SCOPED_TRACE(c.duration);
        replace({"delay"},
                {hook("delay", set_output("delay duration", c.duration) + "; " +
                                   set_output("maximum accumulated delay", c.maximum))});
        uint32_t d = 1, m = 1;
        EXPECT_EQ(manager_.delayHook(&d, &m), 1);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(m, c.m);
    }
    // The defaults: no delay, no limit.
    replace({"delay"}, {hook("delay")});
    uint32_t d = 1, m = 1;
    EXPECT_EQ(manager_.delayHook(&d, &m), 1);
    EXPECT_EQ(d, 0u);
    EXPECT_EQ(m, 4294967295u);

    struct End {
        const char* restart;
        int r, download;
    };
    // TRUE and SYNC ask for a restart, DOWNLOAD sets download_only too, and case does not matter.
    // An unknown word such as maybe counts as NONE.
    for (const End& c : {End{"TRUE", 1, 0}, End{"SYNC", 1, 0}, End{"DOWNLOAD", 1, 1}, End{"NONE", 0, 0},
                         End{"sync", 1, 0}, End{"download", 1, 1}, End{"maybe", 0, 0}}) {
        SCOPED_TRACE(c.restart);
        replace({"end"}, {hook("end", set_output("restart", c.restart))});
        manager_.enable_mask |= SYNC_HOOK_END;
        int restart = -1, download_only = -1;
        // The exit code, upload status, restartable flag and size become the rows checked below;
        // the flag 1 is written as TRUE and 77 in decimal.
        EXPECT_EQ(manager_.endHook(3, "committed", 1, 77, &restart, &download_only), 1);
        EXPECT_EQ(restart, c.r);
        EXPECT_EQ(download_only, c.download);
        const Rows rows = logged();
        // restart is logged as NONE in all seven cases, as the copy precedes the hook's update.
        for (const char* row : {"end|exit code|3", "end|upload status|committed", "end|restartable download|TRUE",
                                "end|restartable download size|77", "end|restart|NONE"})
            EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
    }
    replace({"end"}, {hook("end", set_output("restart", "TRUE") + "; " + kFail)});
    manager_.enable_mask |= SYNC_HOOK_END;
    int restart = -1, download_only = -1;
    EXPECT_EQ(manager_.endHook(0, "", 0, 0, &restart, &download_only), 0);
    // The hook had set restart to TRUE before it failed; the outputs of this failed call are not
    // used.
    EXPECT_EQ(restart, 0);
    EXPECT_TRUE(std::string(reports().back()).find("9340") != std::string::npos);
}

TEST_F(SyncHooks, ProcessExitCodeAndValidateCases) {
    prepare({});
    replace({}, {hook("process_exit_code", set_output("new exit code", "0x7"))});
    int32_t code = -1;
    // The last two arguments are the fatal and the aborted flag. The new exit code starts at 4,
    // the last exit code, because the exit code is 0; the hook's 0x7 replaces it.
    EXPECT_EQ(manager_.processExitCode(0, 4, &code, 1, 0), 1);
    EXPECT_EQ(code, 7);
    Rows rows = logged();
    for (const char* row : {"process_exit_code|fatal error|TRUE", "process_exit_code|aborted synchronization|FALSE",
                            "process_exit_code|exit code|0", "process_exit_code|last exit code|4",
                            "process_exit_code|new exit code|4"})
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
    replace({"process_exit_code"}, {hook("process_exit_code", set_output("new exit code", "70000"))});
    // A value out of range turns the whole call into a failure with code 1, even though the hook
    // itself ran.
    EXPECT_EQ(manager_.processExitCode(2, 4, &code, 0, 1), 0);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(reports(), Rows{id_text(10949, {"new exit code", "sp_hook_morvetta_process_exit_code"})});
    // Without its bit: the last exit code, nothing runs.
    manager_.enable_mask &= ~SYNC_HOOK_PROCESS_EXIT_CODE;
    const int before = executes();
    EXPECT_EQ(manager_.processExitCode(2, 4, &code, 0, 0), 1);
    // Exit code 2 is passed over here even though it is not zero.
    EXPECT_EQ(code, 4);
    EXPECT_EQ(executes(), before);
    // Set again, or the failing hook would not be run.
    manager_.enable_mask |= SYNC_HOOK_PROCESS_EXIT_CODE;
    replace({"process_exit_code"}, {hook("process_exit_code", kFail)});
    EXPECT_EQ(manager_.processExitCode(2, 4, &code, 0, 0), 0);
    EXPECT_EQ(code, 1);
    (void)reports();

    SyncDownloadFileInfo file{};
    file.user_data = "u";
    struct Validate {
        std::string more;
        int apply, check, result;
    };
    // Both outputs start as TRUE, and FALSE in either case turns them off. In the last case the
    // hook says FALSE and then fails: the result is 0 and both outputs are 1.
    const Validate cases[] = {
        {set_output("apply file", "FALSE") + "; " + set_output("check generation number", "false"), 0, 0, 1},
        {set_output("apply file", "true"), 1, 1, 1},
        {"", 1, 1, 1},
        {set_output("apply file", "FALSE") + "; " + kFail, 1, 1, 0},
    };
    for (const Validate& c : cases) {
        SCOPED_TRACE(c.more);
        replace({"validate_download_file"}, {hook("validate_download_file", c.more)});
        int apply = -1, check = -1;
        EXPECT_EQ(manager_.validateDownloadFile(&file, &apply, &check), c.result);
        EXPECT_EQ(apply, c.apply);
        EXPECT_EQ(check, c.check);
        rows = logged();
        // A failed call's rows went with its rollback.
        EXPECT_EQ(std::find(rows.begin(), rows.end(), "validate_download_file|setting generation number|FALSE") !=
                      rows.end(),
                  c.result == 1);
        (void)reports();
    }
}

TEST_F(SyncHooks, SchemaUpgradeCases) {
    struct Case {
        const char* drop;
        bool fails;
        bool dropped;
        int result;
    };
    // ALWAYS drops the procedure whether or not it failed, ON SUCCESS only after a good run, and
    // NEVER leaves it. The value set before the failure still counts here, unlike the outputs of a
    // failed end or validate_download_file hook. The result is 1 for a failed hook and 0
    // otherwise.
    const Case cases[] = {{"ALWAYS", false, true, 0},     {"always", true, true, 1},
                          {"ON SUCCESS", false, true, 0}, {"ON SUCCESS", true, false, 1},
                          {"NEVER", false, false, 0}};
    prepare({});
    // The DROP statement is echoed as a message under this verbose bit, which the check on
    // messages() needs.
    verbose_word_ = SYNC_VERBOSE_WORD_HOOKS;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.drop) + (c.fails ? " failing" : ""));
        replace({"schema_upgrade"},
                {hook("schema_upgrade", set_output("drop hook", c.drop) + (c.fails ? std::string("; ") + kFail : ""))});
        messages().clear();
        EXPECT_EQ(manager_.schemaUpgrade(), c.result);
        esqltest::ConnectedClient client(server());
        EXPECT_EQ(client.value("select count(*) from SYS.SYSPROCEDURE where proc_name = 'sp_hook_morvetta_schema_upgrade'"),
                  c.dropped ? "0" : "1");
        const bool echoed = std::find(messages().begin(), messages().end(),
                                      "DROP PROCEDURE \"DBA\".sp_hook_morvetta_schema_upgrade") != messages().end();
        EXPECT_EQ(echoed, c.dropped);
        const Rows rows = logged();
        // A failed run is rolled back, so its copied row is missing even when the procedure was
        // dropped.
        EXPECT_EQ(std::find(rows.begin(), rows.end(), "schema_upgrade|drop hook|NEVER") != rows.end(), !c.fails);
        (void)reports();
    }
}

TEST_F(SyncHooks, DownloadSqlErrorCases) {
    prepare({hook("download_sql_error", set_output("continue", "TRUE")), hook("download_fatal_sql_error")});
    // The hook answers TRUE to continue, so the result is 1 and the fatal hook is not called.
    EXPECT_EQ(manager_.downloadSqlError("t", -193, 1), 1);
    Rows rows = logged();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "download_sql_error|SQL error code|-193"), rows.end());
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const std::string& r) { return r.rfind("download_fatal_sql_error|", 0) == 0; }),
              0);
    // Without try-continue only the fatal hook runs.
    EXPECT_EQ(manager_.downloadSqlError("t", -193, 0), 0);
    rows = logged();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "download_fatal_sql_error|table name|t"), rows.end());
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const std::string& r) { return r.rfind("download_sql_error|", 0) == 0; }),
              0);
    // Not continued: both (the first writes nothing: its uncommitted row
    // would hold the table against the error connection).
    replace({"download_sql_error"},
            {"create procedure DBA.sp_hook_morvetta_download_sql_error() begin " + set_output("continue", "no") + " end"});
    // The hook's answer is no, so the fatal hook runs too and the result is 0. The fatal hook
    // works on a connection of its own, so hook_log must be free when it starts.
    EXPECT_EQ(manager_.downloadSqlError("t", -193, 1), 0);
    rows = logged();
    for (const char* row : {"download_fatal_sql_error|SQL error code|-193"})
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
    EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace sync_db_test
