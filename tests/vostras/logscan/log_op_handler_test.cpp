// The handler table: the null handler's every slot and result, a table of
// a few own operations over the null ones, and the recording handler's
// golden trace, its chosen answers and its raised scan status.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/recording_log_handler.h"
#include "vostras/error_trap.h"
#include "vostras/logscan/log_op_handler.h"
#include "vostras/logscan/schema_dict.h"

namespace {

using log_recorder::Options;
using log_recorder::RecordingLogHandler;

// Builds a value from literal text. The extra flags are ORed in after setText, so flags that
// setText itself leaves stay set.
ColumnValue text(const char* t, uint8_t flags = 0) {
    ColumnValue v{};
    v.setText(t);
    v.flags |= flags;
    return v;
}

// Calls every one of the 46 operations once, in table order, as a scanner
// would hand them arguments; what each returned, joined.
std::string call_all(const LogOpHandler& h, LogHandlerState s, SchemaDict* dict, SchemaProc* proc) {
    ColumnValue user = text("dba", COLUMN_VALUE_IDENTIFIER);
    ColumnValue sql = text("insert into t values ('it''s')");
    ColumnValue time = text("2026-12-12 10:00");
    LogTempStoreParms parms{};
    LogResolveTables list{nullptr, 0};
    std::string r;
    // Only the operations that return something add to r, without separators: begin, end, open,
    // leaveConnection, inTrigger, resolveTables. A new returning slot would shift the strings the
    // tests compare.
    r += std::to_string(h.begin(s, 0x1000));
    // UINT64_MAX stands for no offset here; the golden trace prints it as offset=none, and
    // likewise b=none for remote below.
    r += std::to_string(h.end(s, UINT64_MAX, 1));
    h.beforeOp(s, 0x1010, nullptr);
    h.passStart(s, 0, 38);
    h.spare(s);
    h.insertRow(s, 1, 0x1020);
    h.updateRow(s, 0, 1, 1, 0x1030);
    h.deleteRow(s, 0, 0x1040);
    h.sqlStatement(s, 1, 1, 0, 0, &user, &sql);
    h.distributeUser(s, 7);
    h.subscription(s, -1, 0, 0, nullptr);
    // Just null or not null is noted, since a state pointer differs between runs. The state
    // returned is dropped and the calls below go on with s.
    r += h.open(nullptr, dict, 99, nullptr) != nullptr ? "S" : "0";
    // Comes in table order rather than last, so a handler run through this function must leave s
    // usable after close.
    h.close(s);
    h.triggerBegin(s);
    h.triggerEnd(s);
    h.resolveBegin(s);
    h.resolveEnd(s);
    h.sqlText(s, &sql);
    h.undo(s, 5);
    h.commit(s, 0x1050);
    h.rollback(s);
    h.endTransaction(s, 2, 0x1050, 1);
    h.connect(s, &time, &user);
    h.disconnect(s, 1, 0x1060);
    h.tempStoreParms(s, &parms);
    h.checkpoint(s, &time, 1234, 0x1070);
    h.undoCount(s, 5);
    h.callBegin(s, proc, 1, 0x1080);
    h.callEnd(s);
    h.beginTransaction(s, 1);
    h.filterUser(s, 3);
    h.marker(s, 4);
    h.passSubscription(s, 2, nullptr);
    h.remoteOffset(s, 0x2000);
    h.installClass(s, &user, &sql, &user, 1);
    r += std::to_string(h.leaveConnection(s));
    h.enterConnection(s, 12, nullptr, 0);
    h.passKind(s, 1);
    h.audit(s, &sql);
    h.timestamp(s, 1234);
    h.remote(s, 3, 5, 0x2000, UINT64_MAX);
    r += std::to_string(h.inTrigger(s));
    h.synchronization(s, 8, 1);
    h.genericOp(s, 0, 0, &user, &sql, &time);
    r += std::to_string(h.resolveTables(s, &list));
    // Fills all 64 bits, so a cut would show: the trace expects 1234605616436508552, while the low
    // 32 bits alone would print 1432778632.
    h.continueTransaction(s, &user, 0x1122334455667788ull);
    return r;
}

TEST(NullLogOpHandler, EverySlotCallableWithItsResult) {
    // begin, end: 1; open: null; leaveConnection: 0; inTrigger, resolveTables: 1.
    EXPECT_EQ(call_all(NullLogOpHandler, nullptr, nullptr, nullptr), "11" "0" "0" "1" "1");
    // Reads the table as an array of pointers, which works only while it holds nothing but
    // pointer-sized slots, LOG_OP_HANDLER_SLOTS of them.
    const void* const* slots = reinterpret_cast<const void* const*>(&NullLogOpHandler);
    for (size_t i = 0; i < LOG_OP_HANDLER_SLOTS; ++i) EXPECT_NE(slots[i], nullptr) << i;
}

// A global because the slots hold plain functions without captures; the test resets it before
// counting.
int g_inserts = 0;
// Adds the included argument rather than 1, so the count also shows that the argument arrived:
// call_all passes 1, giving 1.
void count_insert(LogHandlerState, int included, uint64_t) { g_inserts += included; }
int refuse_begin(LogHandlerState, uint64_t) { return 0; }

// Starts from the null operations and replaces just the slots assigned in the lambda, at compile
// time; all others keep their null version.
constexpr LogOpHandler kMine = LogOpHandlerFrom([](LogOpHandler& h) {
    h.insertRow = count_insert;
    h.begin = refuse_begin;
});

TEST(NullLogOpHandler, OwnOperationsOverNullOnes) {
    g_inserts = 0;
    // Differs from the null handler's string in the first digit alone, which is refuse_begin's 0;
    // end still answers 1.
    EXPECT_EQ(call_all(kMine, nullptr, nullptr, nullptr), "01" "0" "0" "1" "1");
    EXPECT_EQ(g_inserts, 1);
    const void* const* mine = reinterpret_cast<const void* const*>(&kMine);
    const void* const* null = reinterpret_cast<const void* const*>(&NullLogOpHandler);
    size_t differ = 0;
    // Counting the differing slots shows that the two overrides landed and that no other slot was
    // disturbed.
    for (size_t i = 0; i < LOG_OP_HANDLER_SLOTS; ++i) differ += mine[i] != null[i];
    EXPECT_EQ(differ, 2u);
    EXPECT_NE(mine[5], null[5]);  // insertRow is slot 5
    EXPECT_NE(mine[0], null[0]);
}

// A dictionary as the scanner leaves it for a row op: a table with three
// columns, an article with values, images with a NULL, a stored and a
// quoted value, and a procedure with arguments.
struct RowScene {
    // Lays out the schema only; the row values and arguments come from fill, which the golden test
    // calls after open.
    RowScene() {
        dict = SchemaDict::create(nullptr);
        table = dict->addTable(5, text("t1"), text("dba"), true, false, 3, 0, nullptr);
        // The four booleans appear in the trace as letters after the column name, in the order k,
        // b, t, n: this one gives id:k, the next name:t:n, the third pic:b:n.
        dict->setColumn(table, 0, text("id"), 4, true, false, false, false, nullptr);
        dict->setColumn(table, 1, text("name"), 20, false, false, true, true, nullptr);
        dict->setColumn(table, 2, text("pic"), 300, false, true, false, true, nullptr);
        SchemaArticle* a = dict->addArticle(table, 4, text("id > 0"), ColumnValue{0, 0, 0, COLUMN_VALUE_NULL},
                                            nullptr);
        // Traced as article=4:1:NULL>'4': article number, the 1 passed here, then the two values,
        // the second in quotes because of its quoted flag.
        SchemaDict::setArticleValues(a, 1, ColumnValue{0, 0, 0, COLUMN_VALUE_NULL}, text("4", COLUMN_VALUE_QUOTED));
        proc = dict->addProc(9, text("dba"), text("p"), 2, 0);
        dict->setParam(proc, 0, text("a"), 1);
        dict->setParam(proc, 1, text("b"), 1);
    }
    // Frees the dictionary alone; table and proc are pointers it handed out and must not be used
    // afterwards.
    ~RowScene() { SchemaDict::free(dict); }
    void fill() {
        dict->addValue(table, 0, &id, SCHEMA_IMAGE_NEW, -1, false, false);
        dict->addValue(table, 1, &name, SCHEMA_IMAGE_NEW, -1, false, false);
        // A null value pointer with an offset and the last flag set is a stored value, traced as
        // c2=stored@8192. The old image of column 1 below also passes a null pointer, but with the
        // flag before it set, and is traced as NULL.
        dict->addValue(table, 2, nullptr, SCHEMA_IMAGE_NEW, 8192, false, true);
        dict->addValue(table, 0, &id, SCHEMA_IMAGE_KEY, -1, false, false);
        dict->addValue(table, 1, nullptr, SCHEMA_IMAGE_OLD, -1, true, false);
        dict->addArgument(&proc->params[0], 0, &id);
        // An argument without a value, traced as b=NULL.
        dict->addArgument(&proc->params[1], 1, nullptr);
    }
    // These two are members because fill passes their addresses on; they last as long as the
    // scene.
    ColumnValue id = text("4");
    // The apostrophe and the tab test the trace's quoting: the apostrophe is printed as it is, the
    // tab as \x09.
    ColumnValue name = text("O'Brien\t", COLUMN_VALUE_QUOTED);
    SchemaDict* dict;
    SchemaTable* table;
    SchemaProc* proc;
};

// The first open line is the test's own call, the second comes from call_all. The three row
// operations and callBegin each print the whole scene, so a change to RowScene alters four
// entries.
const char* const kGolden =
    "open parms=no dict=yes verify=99 charset=no\n"
    "begin start=4096\n"
    "end offset=none success=1\n"
    "beforeOp start=4112 no-scan\n"
    "passStart offline=0 version=38\n"
    "spare\n"
    "insertRow included=1 offset=4128 new[c0=4 c1='O'Brien\\x09' c2=stored@8192] key[c0=4] old[c1=NULL] "
    "args[a=4 b=NULL] table=5 \"dba\".\"t1\" flags=0D cols=id:k,name:t:n,pic:b:n article=4:1:NULL>'4'\n"
    "updateRow move=0 resolve=1 included=1 offset=4144 new[c0=4 c1='O'Brien\\x09' c2=stored@8192] key[c0=4] "
    "old[c1=NULL] args[a=4 b=NULL] table=5 \"dba\".\"t1\" flags=0D cols=id:k,name:t:n,pic:b:n "
    "article=4:1:NULL>'4'\n"
    "deleteRow included=0 offset=4160 new[c0=4 c1='O'Brien\\x09' c2=stored@8192] key[c0=4] old[c1=NULL] "
    "args[a=4 b=NULL] table=5 \"dba\".\"t1\" flags=0D cols=id:k,name:t:n,pic:b:n article=4:1:NULL>'4'\n"
    "sqlStatement flags=1100 user=\"dba\" text=insert into t values ('it''s')\n"
    "distributeUser user=7\n"
    "subscription publication=-1 send=0 delete=0 value=none\n"
    "open parms=no dict=yes verify=99 charset=no\n"
    "close\n"
    "triggerBegin\n"
    "triggerEnd\n"
    "resolveBegin\n"
    "resolveEnd\n"
    "sqlText text=insert into t values ('it''s')\n"
    "undo count=5\n"
    "commit offset=4176\n"
    "rollback\n"
    "endTransaction outcome=2 offset=4176 final=1\n"
    "connect time=2026-12-12 10:00 user=\"dba\"\n"
    "disconnect included=1 offset=4192\n"
    "tempStoreParms\n"
    "checkpoint time=2026-12-12 10:00 value=1234 offset=4208\n"
    "undoCount count=5\n"
    "callBegin proc=9 \"dba\".\"p\" included=1 offset=4224 new[c0=4 c1='O'Brien\\x09' c2=stored@8192] key[c0=4] "
    "old[c1=NULL] args[a=4 b=NULL] table=5 \"dba\".\"t1\" flags=0D cols=id:k,name:t:n,pic:b:n "
    "article=4:1:NULL>'4'\n"
    "callEnd\n"
    "beginTransaction current=1\n"
    "filterUser user=3\n"
    "marker number=4\n"
    "passSubscription number=2 text=none\n"
    "remoteOffset a=8192\n"
    "installClass name=\"dba\" code=insert into t values ('it''s') user=\"dba\" kind=1\n"
    "leaveConnection connection=0 keeps=100\n"
    "enterConnection connection=12 no-stream kept=0\n"
    "passKind positioning=1\n"
    "audit text=insert into t values ('it''s')\n"
    "timestamp value=1234\n"
    "remote user=3 kind=5 a=8192 b=none\n"
    "inTrigger\n"
    "synchronization number=8 start=1\n"
    "genericOp kind=0 number=0 texts=\"dba\",insert into t values ('it''s'),2026-12-12 10:00\n"
    "resolveTables entries=0\n"
    "continueTransaction user=\"dba\" transaction=1234605616436508552\n";

TEST(RecordingLogHandler, GoldenTraceStableAcrossRuns) {
    std::string first;
    // Each run gets a fresh scene and recorder, so an address or leftover state slipping into the
    // trace would make the second run differ.
    for (int run = 0; run < 2; ++run) {
        RowScene scene;
        RecordingLogHandler rec;
        const LogOpHandler& h = RecordingLogHandler::table();
        // The table is shared and open is handed no recorder, yet its calls land in rec, so rec
        // must be constructed first.
        LogHandlerState s = h.open(nullptr, scene.dict, 99, nullptr);
        ASSERT_NE(s, nullptr);
        scene.fill();
        EXPECT_EQ(call_all(h, s, scene.dict, scene.proc), "11" "S" "100" "0" "1");
        if (run == 0) first = rec.trace();
        else EXPECT_EQ(rec.trace(), first);
        EXPECT_EQ(rec.trace(), kGolden);
        // The 46 calls of call_all plus the open above.
        EXPECT_EQ(rec.calls(), 47);
    }
}

TEST(RecordingLogHandler, ChosenResultsAndKeptValues) {
    Options o;
    o.begin_result = 0;
    o.end_result = 0;
    o.open_null = true;
    o.in_trigger = 1;
    o.resolve_result = 0;
    // Answers for leaveConnection, handed out in order, one a call.
    o.kept = {0xDEADBEEFCAFEull, 7};
    RecordingLogHandler rec(o);
    const LogOpHandler& h = RecordingLogHandler::table();
    EXPECT_EQ(h.open(nullptr, nullptr, 0, nullptr), nullptr);
    // With open_null set, open gives no state to use, so the recorder itself is passed as the
    // state.
    LogHandlerState s = &rec;
    EXPECT_EQ(h.begin(s, 0), 0);
    EXPECT_EQ(h.end(s, 0, 1), 0);
    EXPECT_EQ(h.inTrigger(s), 1);
    EXPECT_EQ(h.resolveTables(s, nullptr), 0);
    h.enterConnection(s, 3, nullptr, 0);
    EXPECT_EQ(h.leaveConnection(s), 0xDEADBEEFCAFEull);  // a pointer-sized value survives
    EXPECT_EQ(h.leaveConnection(s), 7u);
    // With the kept values used up, the answer is 100 plus the connection last entered: 100 + 3 =
    // 103. The golden trace leaves connection 0 and so gets 100.
    EXPECT_EQ(h.leaveConnection(s), 103u);
}

TEST(RecordingLogHandler, RaisesTheScanStatusAtTheNthCall) {
    // Covers open, begin, passKind and end in turn; close would be the fifth call and is never
    // reached.
    for (int n = 1; n <= 4; ++n) {
        Options o;
        o.raise_at = n;
        o.raise_status = 4;
        RecordingLogHandler rec(o);
        const LogOpHandler& h = RecordingLogHandler::table();
        // The trapped function is a lambda without captures, so the table travels through its void
        // pointer argument.
        struct Run {
            const LogOpHandler* h;
        } run{&h};
        const int status = RunUnderErrorTrap(
            [](void* a) {
                const LogOpHandler& t = *static_cast<Run*>(a)->h;
                LogHandlerState s = t.open(nullptr, nullptr, 0, nullptr);
                t.begin(s, 0);
                t.passKind(s, 1);
                t.end(s, 0, 1);
                t.close(s);
            },
            &run);
        EXPECT_EQ(status, 4) << n;
        EXPECT_EQ(rec.calls(), n);  // the raising call is recorded, nothing after it
    }
    // Without a trap the count is reached and nothing is raised.
    Options o;
    // The same settings as the first round of the loop, so the missing trap is the one difference:
    // open returns a state as usual.
    o.raise_at = 1;
    o.raise_status = 4;
    RecordingLogHandler rec(o);
    EXPECT_NE(RecordingLogHandler::table().open(nullptr, nullptr, 0, nullptr), nullptr);
}

}  // namespace
