// Log scans over fixture logs through LogScanOpen, LogScanRun and
// LogScanClose with the recording handler: connections and their kept
// values, row images, transaction ends, the user filter and the table list,
// positioning and the end of a run, compared with golden traces.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "tests/vostras/logscan/scan_rig.h"
#include "tests/vostras/logscan/translator_rig.h"

namespace {

using namespace scan_test;
using namespace txlog;

// Flag bytes of a plain statement. The traces show the four bytes as digits, so {0, 1, 0, 0} reads
// flags=0100.
const uint8_t kPlain[4] = {0, 1, 0, 0};

// Tables made here have the two columns the traces print, k as the key and v as a text that may be
// null. A full row therefore needs two values in that order, and a key image one. The row ops
// refer to their table by the id.
a_table table_t1(int32_t id = 10, const char* owner = "dba", const char* name = "t1") {
    return txlog_fixture::keyed_table(40, id, owner, name);
}

// Every op code of a log, in an order a database could write it, with the
// definitions the row, call and object ops need.
OpStream all_ops() {
    // The golden trace holds this moment twice over, as 2026-12-12 16:52 and as the raw value
    // 1065986932, so another date changes both.
    const uint32_t when = c_ops::stored_time(2026, 12, 12, 16, 52);
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    const a_table t1 = table_t1();
    static const int32_t article_columns[] = {0, 1};
    // Article 8 has null pointers and no columns on purpose: it covers an article without
    // conditions beside one that has them.
    static const a_article articles[] = {{7, "k > 0", "v", article_columns, 2}, {8, nullptr, nullptr, nullptr, 0}};
    a_table t2 = table_t1(12, "main", "items");
    t2.articles = articles;
    t2.article_count = 2;
    b.op(kStartup).timed(kStartup, 0, when);
    b.op(kConnect).connect(5, "DBA", when);
    b.op(kConnect).connect(7, "u7", when);
    b.op(kDefineTable).define_table(t1, 5);
    b.op(kReplicateTable).header(kReplicateTable, 10, 5);
    b.op(kBeginTransaction).simple(kBeginTransaction, 5);
    a_value row[2] = {int_value(1), text_value("one")};
    // The reference is also used to write the bodies of later ops, after further b.op calls. The
    // rest of the function relies on it still being the writer of the op begun last.
    c_ops& o = b.op(kInsert);
    o.header(kInsert, 10, 5, true);  // explicit ids: replayed below
    o.full_image(t1, row);
    {
        a_value key[1] = {int_value(1)};
        a_column_entry set[1] = {{1, text_value("uno")}};
        b.op(kUpdate).update(t1, 5, key, set, 1);
        // This form writes the whole old row and then the changed columns. The trace prints the
        // old row inside key[...], as key[c0=1 c1='uno'], and the change as new[c1=NULL].
        b.op(kUpdateAllCols).header(kUpdateAllCols, 10, 5);
        a_value old_row[2] = {int_value(1), text_value("uno")};
        o.full_image(t1, old_row);
        a_column_entry nulls[1] = {{1, null_value()}};
        o.column_list(t1, nulls, 1);
        // The body is the key, then the new values, then the old ones, and the order matters
        // because both lists have the same form: swapped, 'uno' and 'was' would change places in
        // the trace. kUnfilteredUpdate below has the same body without the last list. Both come
        // out as updateRow with resolve=1.
        b.op(kConflict).header(kConflict, 10, 5);
        o.key_image(t1, key, false);
        o.column_list(t1, set, 1);
        a_column_entry was[1] = {{1, text_value("was")}};
        o.column_list(t1, was, 1);
        b.op(kUnfilteredUpdate).header(kUnfilteredUpdate, 10, 5);
        o.key_image(t1, key, false);
        o.column_list(t1, set, 1);
        // A move carries the key alone, so its updateRow has move=1 and no new[...] part.
        b.op(kMove).header(kMove, 10, 5);
        o.key_image(t1, key, false);
        b.op(kDelete).delete_row(t1, 5, key);
    }
    b.op(kDefineTable).define_table(t2, 5);
    {
        // The insert is given no length for this array, so it needs an entry for each article of
        // t2. The second entry keeps its defaults and is expected as article=8:0:NULL>NULL.
        a_article_value art[2];
        art[0].kind = 4;
        art[0].old_value = reinterpret_cast<const uint8_t*>("old");
        art[0].old_length = 3;
        art[0].new_value = reinterpret_cast<const uint8_t*>("new");
        art[0].new_length = 3;
        a_value r2[2] = {int_value(2), null_value()};
        b.op(kInsert).insert(t2, 5, r2, art);
    }
    b.op(kTriggerBegin).simple(kTriggerBegin, 5);
    b.op(kTriggerEnd).simple(kTriggerEnd, 5);
    // The sign picks the handler call: 5 arrives as undo count=5, while -5 arrives as undoCount
    // count=5 with the sign dropped. kAdjustUndo below also ends in undoCount, with its own count
    // of 3.
    b.op(kUndo).undo(5, 5);
    b.op(kUndo).undo(5, -5);
    b.op(kAdjustUndo).header(kAdjustUndo, 12, 5);
    o.u32(3);
    b.op(kCommit).simple(kCommit, 5);
    // Differs from kPlain in the first byte. The text shows flags=1100 and is followed by an
    // endTransaction with final=0, which the plain texts in these tests do not cause.
    static const uint8_t ddl[4] = {1, 1, 0, 0};
    b.op(kText).text(7, "u7", "create table u (a int)", ddl);
    // Connection 9 has no kConnect before this op, yet the scan enters it with kept=0. The text is
    // just a comment mark and gives no sqlStatement line, so the trace shows an enter directly
    // followed by a leave.
    b.op(kText).text(9, "DBO", "--", kPlain);
    b.op(kSqlText).header(kSqlText, 12, 7);
    o.name("u7");
    o.text_value("-- a comment");
    b.op(kDefineClass).header(kDefineClass, 12, 7);
    add_all_types(b, 7);
    static const uint8_t class1[] = {0xC1, 0xA5};
    // The definition has to precede the call, which names the procedure by the number 77 alone.
    // The owner is written as DBA but traced as "dba", the spelling that came first with t1.
    b.op(kDefineProc).header(kDefineProc, 11, 7);
    o.proc_id(77);
    o.name("DBA");
    o.name("proc_one");
    o.u16(3);
    for (const char* p : {"p1", "p2", "p3"}) {
        o.name(p);
        o.u16(std::string(p) == "p1" ? kInt : std::string(p) == "p2" ? kVarChar : kDouble);
    }
    b.op(kCallBegin).header(kCallBegin, 11, 7);
    o.proc_id(77);
    // One bit per parameter, from the top: 0xA0 is 1010 0000, so p1 and p3 are present and p2 is
    // not. Values follow for the set bits only, 42 and 2.5, and p2 is traced as NULL. The mask and
    // the values written below must be changed together.
    o.u8(0xA0);  // p1 and p3 have values
    o.typed_value(kInt, int_value(42));
    {
        a_value d;
        d.d = 2.5;
        o.typed_value(kDouble, d);
    }
    b.op(kCallEnd).simple(kCallEnd, 7);
    b.op(kFilterUser).header(kFilterUser, 11, 7);
    o.object_id(4);
    b.op(kMarker).header(kMarker, 11, 7);
    o.object_id(9);
    b.op(kSubscription).header(kSubscription, 11, 7);
    o.object_id(7);
    o.text_value("sub value");
    o.u8(1);
    o.u8(0);
    o.object_id(3);
    o.object_id(4);
    // Ends the list of users. The trace shows distributeUser for 3 and 4 first and the
    // subscription itself after them, with delete=1 and send=0 from the two bytes before the list.
    o.object_id(-1);
    b.op(kPassSub).header(kPassSub, 11, 7);
    o.object_id(12);
    o.value(nullptr, 0);
    // After resolveEnd the trace expects one more subscription line, with publication=-1 and
    // value=none, although no kSubscription op stands here.
    b.op(kResolveBegin).simple(kResolveBegin, 7);
    b.op(kResolveEnd).simple(kResolveEnd, 7);
    b.op(kRemote).header(kRemote, 11, 7);
    o.object_id(6);
    // The byte tells how many numbers follow. With 0x44 there is one, traced as kind=5 a=4444
    // b=none; with 0x05 in the next op there are two, traced as kind=1 a=55 b=66.
    o.u8(0x44);
    o.u64(4444);
    b.op(kRemote).header(kRemote, 11, 7);
    o.object_id(6);
    o.u8(0x05);
    o.u64(55);
    o.u64(66);
    b.op(kCommitWithZenda).header(kCommitWithZenda, 11, 7);
    // Length of the raw bytes that follow. They do not show in the trace, where this op looks like
    // a plain commit: a commit line and an endTransaction with final=1.
    o.u8(3);
    o.raw("zzz", 3);
    b.op(kExtDdlBegin).simple(kExtDdlBegin, 7);
    b.op(kExtDdlEnd).simple(kExtDdlEnd, 7);
    b.op(kExtTextDdl).header(kExtTextDdl, 11, 7);
    o.text_op("u7", "alter table u add b int", kPlain);
    b.op(kInstallClass).header(kInstallClass, 11, 7);
    o.name("u7");
    o.text_value("com.example.Thing");
    o.value(class1, 2);
    o.u8(1);
    // Leaves no line in the trace, like kExtDdlBegin and kExtDdlEnd above. Such ops are checked
    // through the ones after them, which come out right only if the scan steps over exactly their
    // bytes.
    b.op(kNop).simple(kNop, 7);
    b.op(kReplay).header(kReplay, 11, 5);
    o.u16(1);
    o.u64(0);  // patched: the first insert's offset
    o.u8(0x01);
    o.u32(10);
    b.op(kAudit).header(kAudit, 11, 5);
    o.u16(2026);
    o.u8(12);
    o.u8(12);
    o.u8(16);
    o.u8(52);
    o.u8(30);
    o.u32(250000);
    o.u16(1);
    o.u8(1);
    b.op(kSynchronization).header(kSynchronization, 11, 5);
    o.object_id(3);
    o.u8(1);
    b.op(kMtsPrepare).header(kMtsPrepare, 11, 5);
    o.u16(1);
    o.u32(4);
    o.raw("abcd", 4);
    b.op(kMtsForget).simple(kMtsForget, 5);
    // The layout depends on the first byte: kind 0 has its three texts before the number, kind 1
    // below has the number first. The empty middle text of the second op must survive as a,,c.
    b.op(kGeneric).header(kGeneric, 11, 5);
    o.u8(0);
    for (const char* text : {"app", "info", "label"}) {
        o.u8(static_cast<uint8_t>(strlen(text)));
        o.raw(text, strlen(text));
    }
    o.u32(7);
    b.op(kGeneric).header(kGeneric, 11, 5);
    o.u8(1);
    o.u32(8);
    for (const char* text : {"a", "", "c"}) {
        o.u8(static_cast<uint8_t>(strlen(text)));
        o.raw(text, strlen(text));
    }
    b.op(kGeneric).header(kGeneric, 11, 5);
    // A kind other than the two above, with nothing after it. The trace has no line for it and the
    // scan is expected to go on.
    o.u8(9);
    b.op(kMtsBeginTransaction).simple(kMtsBeginTransaction, 5);
    b.op(kUser).header(kUser, 11, 7);
    o.name("u7b");
    b.op(kContTrans).header(kContTrans, 11, 7);
    o.name("u7c", true);
    // The number 1 in eight bytes, lowest first, traced as transaction=1. The length is passed
    // because the string contains zero bytes.
    o.raw("\x01\x00\x00\x00\x00\x00\x00\x00", 8);
    b.op(kRollback).simple(kRollback, 7);
    // The rollback just before has already ended the transaction with final=1. The release still
    // gives a rollback and an endTransaction of its own, with final=0, before the disconnect.
    b.op(kRelease).timed(kRelease, 7, when);
    b.op(kStartupAfterRn).timed(kStartupAfterRn, 0, when);
    b.op(kCheckpoint).checkpoint(0, when, 0, UINT64_MAX);
    // Connections 5 and 9 have no release, so they are still open here. Each is entered again,
    // gets back its kept value, 105 or 109, and is rolled back and disconnected at the same
    // offset.
    b.op(kShutdown).timed(kShutdown, 0, when);
    return b.finish();
}

// The op at `index` of the stream, by its code (the first one).
size_t op_index(const OpStream& s, uint8_t code) {
    for (size_t i = 0; i < s.ops.size(); ++i)
        if (s.ops[i].code == code) return i;
    // Not found is one past the last index. The caller below uses the result as an index without a
    // test, so the codes it asks for must be in the stream.
    return s.ops.size();
}

// Overwrites eight bytes in place, lowest first: 1142 is 0x476 and becomes 76 04 followed by six
// zeros. The stream keeps its length, so the offsets of the other ops stay valid.
void patch_u64(OpStream* s, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) s->bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class LogScanTest : public ScanFixture {
protected:
    // The stream with its replay pointed at the first insert.
    OpStream all_ops_patched() {
        OpStream s = all_ops();
        const size_t replay = op_index(s, kReplay);
        // The patch waits for the finished stream, because the offset of the insert is not known
        // while the ops are being written. The 5 skips the header and the two bytes of the count
        // to reach the zero placeholder, so it must follow a change to either.
        patch_u64(&s, s.ops[replay].start + 5, at(s, op_index(s, kInsert)));
        return s;
    }
};

// The offsets in the golden trace are literal numbers. Adding, removing or resizing an op in
// all_ops moves those of the ops after it, so the trace must then be updated too. The kept values
// here are 100 plus the connection number, which shows at each enter that a connection got its own
// value back.
TEST_F(LogScanTest, EveryOpReachesTheHandler) {
    const OpStream s = all_ops_patched();
    write(s);
    LogScanParms p = parms();
    const Result r = scan(p);
    EXPECT_EQ(r.open, 0);
    EXPECT_EQ(r.run, 0);
    EXPECT_EQ(r.close, 0);
    // Connections switch before their ops; definitions reach the dictionary
    // (owner names as first spelt); every op code's call; the replay hands
    // the first insert over again; the shutdown ends what is open.
    EXPECT_EQ(without_before_ops(r.trace), R"(open parms=yes dict=yes verify=0 charset=no
begin start=0
passKind positioning=0
passStart offline=0 version=41
timestamp value=1065986932
tempStoreParms
enterConnection connection=5 stream kept=0
connect time=2026-12-12 16:52 user="DBA"
leaveConnection connection=5 keeps=105
enterConnection connection=7 stream kept=0
connect time=2026-12-12 16:52 user="u7"
leaveConnection connection=7 keeps=107
enterConnection connection=5 stream kept=105
beginTransaction current=1
insertRow included=1 offset=1142 new[c0=1 c1='one'] table=10 "dba"."t1" flags=0B cols=k:k,v:t:n
updateRow move=0 resolve=0 included=1 offset=1153 new[c1='uno'] key[c0=1] table=10 "dba"."t1" flags=0B cols=k:k,v:t:n
updateRow move=0 resolve=0 included=1 offset=1165 new[c1=NULL] key[c0=1 c1='uno'] table=10 "dba"."t1" flags=0B cols=k:k,v:t:n
updateRow move=0 resolve=1 included=1 offset=1182 new[c1='uno'] key[c0=1] old[c1='was'] table=10 "dba"."t1" flags=0B cols=k:k,v:t:n
updateRow move=0 resolve=1 included=1 offset=1193 new[c1='uno'] key[c0=1] table=10 "dba"."t1" flags=0B cols=k:k,v:t:n
updateRow move=1 resolve=0 included=1 offset=1198 key[c0=1] table=10 "dba"."t1" flags=0B cols=k:k,v:t:n
deleteRow included=1 offset=1203 key[c0=1] table=10 "dba"."t1" flags=0B cols=k:k,v:t:n
insertRow included=1 offset=1305 new[c0=2 c1=NULL] table=12 "main"."items" flags=0D cols=k:k,v:t:n article=7:4:'old'>'new' article=8:0:NULL>NULL
triggerBegin
triggerEnd
undo count=5
undoCount count=5
undoCount count=3
commit offset=1323
endTransaction outcome=2 offset=1323 final=1
leaveConnection connection=5 keeps=105
enterConnection connection=7 stream kept=107
sqlStatement flags=1100 user="u7" text=create table u (a int)
endTransaction outcome=2 offset=1356 final=0
leaveConnection connection=7 keeps=107
enterConnection connection=9 stream kept=0
leaveConnection connection=9 keeps=109
enterConnection connection=7 stream kept=107
sqlText text=-- a comment
insertRow included=1 offset=1709 new[c0=-2 c1=-70000 c2=1.5 c3=-.25 c4='2000-02-29 00:00' c5='23:59:05.000005' c6=255 c7=-1099511627776 c8=4000000000 c9=65535 c10=18446744073709551615 c11=1 c12=0x63C1A5830072657374 c13='01020304-0506-0708-090a-0b0c0d0e0f10' c14='it's' c15=1200 c16=NULL c17=0xDEAD] table=11 "dba"."all_types" flags=08 cols=c1:k,c2:k,c3:k,c4:k,c5:k:t,c6:k:t,c7:k,c8:k,c9:k,c10:k,c11:k,c12:k,c13:k:b,c14:k:t,c15:k:t,c16:k,c17:k:t:n,c18:k:b:n
callBegin proc=77 "dba"."proc_one" included=1 offset=1762 args[p1=42 p2=NULL p3=2.5]
callEnd
filterUser user=4
marker number=9
distributeUser user=3
distributeUser user=4
subscription publication=7 send=0 delete=1 value='sub value'
passSubscription number=12 text=none
resolveBegin
resolveEnd
subscription publication=-1 send=0 delete=0 value=none
remote user=6 kind=5 a=4444 b=none
remote user=6 kind=1 a=55 b=66
commit offset=1851
endTransaction outcome=2 offset=1851 final=1
sqlStatement flags=0100 user="u7" text=alter table u add b int
installClass name='com.example.Thing' code=0xC1A5 user="u7" kind=1
leaveConnection connection=7 keeps=107
enterConnection connection=5 stream kept=105
insertRow included=1 offset=1142 new[c0=1 c1='one'] table=10 "dba"."t1" flags=0B cols=k:k,v:t:n
audit text=*1 8596: ID 8384:
synchronization number=3 start=1
genericOp kind=0 number=7 texts=app,info,label
genericOp kind=1 number=8 texts=a,,c
leaveConnection connection=5 keeps=105
enterConnection connection=7 stream kept=107
continueTransaction user="u7c" transaction=1
rollback
endTransaction outcome=2 offset=2019 final=1
rollback
endTransaction outcome=2 offset=2024 final=0
disconnect included=1 offset=2024
timestamp value=1065986932
timestamp value=1065986932
checkpoint time=2026-12-12 16:52 value=1065986932 offset=2072
enterConnection connection=5 stream kept=105
rollback
endTransaction outcome=2 offset=2077 final=0
disconnect included=1 offset=2077
enterConnection connection=9 stream kept=109
rollback
endTransaction outcome=2 offset=2077 final=0
disconnect included=1 offset=2077
end offset=2077 success=1
close
)");
    // The scan must also have given no message; the other tests print these texts when a run
    // fails.
    EXPECT_EQ(r.texts, "");
}

}  // namespace

namespace {

using namespace scan_test;
using namespace txlog;

const uint32_t kWhen = c_ops::stored_time(2026, 12, 12, 16, 52);

// The same log is scanned twice, with a record for each connection and with one shared record.
// Connections 5 and 7 take turns so that nearly every op forces a switch, and the release of 5
// before the last text shows what becomes of the record afterwards.
TEST_F(LogScanTest, ConnectionsKeepTheirValuesAndShareOneStreamInSingleStreamMode) {
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    b.op(kConnect).connect(5, "a", kWhen);
    b.op(kConnect).connect(7, "b", kWhen);
    b.op(kText).text(5, "a", "s1", kPlain);
    b.op(kText).text(7, "b", "s2", kPlain);
    b.op(kText).text(5, "a", "s3", kPlain);
    b.op(kRelease).timed(kRelease, 5, kWhen);
    b.op(kText).text(7, "b", "s4", kPlain);
    const OpStream s = b.finish();
    write(s);
    struct Case {
        bool single;
        const char* trace;
    } cases[] = {
        {false,
         "enterConnection connection=5 stream#1 kept=0\n"
         "connect time=2026-12-12 16:52 user=\"a\"\n"
         "leaveConnection connection=5 keeps=11\n"
         "enterConnection connection=7 stream#2 kept=0\n"
         "connect time=2026-12-12 16:52 user=\"b\"\n"
         "leaveConnection connection=7 keeps=22\n"
         "enterConnection connection=5 stream#1 kept=11\n"
         "sqlStatement flags=0100 user=\"a\" text=s1\n"
         "leaveConnection connection=5 keeps=33\n"
         "enterConnection connection=7 stream#2 kept=22\n"
         "sqlStatement flags=0100 user=\"b\" text=s2\n"
         "leaveConnection connection=7 keeps=44\n"
         // The value kept at the last leave comes back.
         "enterConnection connection=5 stream#1 kept=33\n"
         "sqlStatement flags=0100 user=\"a\" text=s3\n"
         "rollback\n"
         "endTransaction outcome=2 offset=R final=0\n"
         "disconnect included=1 offset=R\n"
         "enterConnection connection=7 stream#2 kept=44\n"
         "sqlStatement flags=0100 user=\"b\" text=s4\n"},
        {true,
         // One record serves every connection until the release removes it.
         "enterConnection connection=5 stream#1 kept=0\n"
         "connect time=2026-12-12 16:52 user=\"a\"\n"
         "enterConnection connection=7 stream#1 kept=0\n"
         "connect time=2026-12-12 16:52 user=\"b\"\n"
         "enterConnection connection=5 stream#1 kept=0\n"
         "sqlStatement flags=0100 user=\"a\" text=s1\n"
         "enterConnection connection=7 stream#1 kept=0\n"
         "sqlStatement flags=0100 user=\"b\" text=s2\n"
         "enterConnection connection=5 stream#1 kept=0\n"
         "sqlStatement flags=0100 user=\"a\" text=s3\n"
         "endTransaction outcome=2 offset=R final=0\n"
         "disconnect included=1 offset=R\n"
         "enterConnection connection=7 stream#2 kept=0\n"
         "sqlStatement flags=0100 user=\"b\" text=s4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.single);
        LogScanParms p = parms();
        // The bit that selects single stream mode, the one difference between the two scans.
        if (c.single) p.flags |= 0x04;
        Options o;
        // Handed out in the order of the leaves, not by connection: 5 keeps 11, 7 keeps 22, 5 then
        // keeps 33 and 7 keeps 44. The shared mode has no leave lines, so there each enter shows
        // kept=0.
        o.kept = {11, 22, 33, 44};
        // Adds #1, #2 to the trace, so that a reused record can be told from a new one. In the
        // shared mode #2 first appears after the release.
        o.number_streams = true;
        const Result r = scan(p, o);
        ASSERT_EQ(r.run, 0) << r.texts;
        std::string expected = c.trace;
        // Counted from zero, the release is op 5 and the text s4 is op 6. The offset traced for
        // the release is thus the one where the next op begins.
        const std::string release = std::to_string(at(s, 6));
        // Puts the number in place of each R. The loop ends because the replaced text no longer
        // contains =R.
        for (size_t i; (i = expected.find("=R")) != std::string::npos;) expected.replace(i + 1, 1, release);
        std::string got = without_before_ops(r.trace);
        // Only the connections' part: from the first enter to the scan's end.
        got = got.substr(got.find("enterConnection"));
        // The 41 is the length of the searched line with its newline, so the cut falls just after
        // it. If the line is missing, npos + 41 wraps round to 40 and the short rest fails the
        // comparison.
        got = got.substr(0, got.find("sqlStatement flags=0100 user=\"b\" text=s4\n") + 41);
        EXPECT_EQ(got, expected);
    }
}

TEST_F(LogScanTest, TheUserFilterAndTheTableListChooseWhatCounts) {
    static const int32_t article_columns[] = {0};
    static const a_article articles[] = {{7, nullptr, "v", article_columns, 1}};
    // The four names try the list "dba.t1,t2" from each side: dba.t1 matches with its owner,
    // other.t1 has the wrong one, x.T2 matches the entry without an owner despite the capital, and
    // dba.t3 is not listed.
    a_table tables[4] = {table_t1(10, "dba", "t1"), table_t1(11, "other", "t1"), table_t1(12, "x", "T2"),
                         table_t1(13, "dba", "t3")};
    tables[3].articles = articles;
    tables[3].article_count = 1;
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    b.op(kConnect).connect(3, "DBO", kWhen);
    b.op(kConnect).connect(4, "dba", kWhen);
    // Connection 4 writes the definitions for both connections, so the tables are also known for
    // the rows of 3, whose user is the one filtered out.
    for (const a_table& t : tables) b.op(kDefineTable).define_table(t, 4);
    // The op indexes used at the end come from this order: connects 0 and 1, definitions 2 to 5,
    // the inserts of connection 3 at 6 to 9 and its commit at 10, the inserts of connection 4 from
    // 11 on. The first column holds the connection number, which shows whose row came through.
    for (uint16_t c : {3, 4}) {
        for (const a_table& t : tables) {
            a_value row[2] = {int_value(c), text_value("v")};
            a_article_value art[1];
            art[0].kind = 1;
            art[0].new_value = reinterpret_cast<const uint8_t*>(c == 3 ? "three" : "four");
            art[0].new_length = c == 3 ? 5 : 4;
            // Article values go only with the table that has an article, t3, which is itself not
            // selected.
            b.op(kInsert).insert(t, c, row, t.article_count ? art : nullptr);
        }
        b.op(kCommit).simple(kCommit, c);
    }
    const OpStream s = b.finish();
    write(s);

    // The list lies in memory that cannot be written: the scan cuts a copy.
    const long page = sysconf(_SC_PAGESIZE);
    void* text = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(text, MAP_FAILED);
    strcpy(static_cast<char*>(text), "dba.t1,t2");
    // The text has to be copied in before this call. From here on a write to the page faults and
    // stops the test program, so cutting the list in place cannot go unnoticed.
    ASSERT_EQ(mprotect(text, static_cast<size_t>(page), PROT_READ), 0);

    // A list of one name, in lower case while the connection logged in as DBO. The cast is there
    // because the node takes a char pointer that is not const.
    LogUserNode dbo{nullptr, const_cast<char*>("dbo")};
    LogScanParms p = parms();
    p.user_list = &dbo;
    p.user_list_mode = 2;
    p.table_list = static_cast<char*>(text);
    // A table list takes the translator's table handler: what it hands over
    // shows which rows counted.
    translator_test::Receiver rx;
    p.statement_callback = translator_test::receive;
    p.statement_data = &rx;
    const Result r = scan(p);
    ASSERT_EQ(r.run, 0) << r.texts;
    EXPECT_STREQ(static_cast<char*>(text), "dba.t1,t2");
    munmap(text, static_cast<size_t>(page));
    EXPECT_EQ(r.trace, "") << "the caller's handler is not used";
    // Only dba.t1 and every t2 are selected; DBO's work (excluded without
    // regard to case) is not included, and the close's rollbacks count only
    // for the included connection.
    auto offset = [&](size_t i) {
        // The translator prints offsets with ten digits and leading zeros, so 1142 would read
        // 0000001142.
        char t[16];
        snprintf(t, sizeof t, "%010llu", (unsigned long long)at(s, i));
        return std::string(t);
    };
    // The statements leave out the owner, so the offset is what tells dba.t1 from other.t1: 11 is
    // the insert into the first, 12 would be the second. 13 is the insert into x.T2.
    EXPECT_EQ(rx.trace(), "2 -1 [--INSERT-1004-" + offset(11) + "\\n\n3 0 ]INSERT INTO t1(k,v)\\nVALUES (4,'v')\n33 0 \n" +
                              "2 -1 [--INSERT-1004-" + offset(13) + "\\n\n3 0 ]INSERT INTO T2(k,v)\\nVALUES (4,'v')\n33 0 \n" +
                              "2 -1 --ROLLBACK-1004-" + offset(15) + "\\n\n9 3 ROLLBACK WORK\n");
}

}  // namespace

namespace {

// A connection number used again without a release: the open connection
// is ended as a release would end it, then the new one starts afresh.
TEST_F(LogScanTest, AConnectOnAnOpenConnectionEndsItFirst) {
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    b.op(kConnect).connect(5, "old", kWhen);
    b.op(kText).text(5, "old", "s1", kPlain);
    b.op(kConnect).connect(5, "new", kWhen);
    b.op(kText).text(5, "new", "s2", kPlain);
    const OpStream s = b.finish();
    write(s);
    const Result r = scan(parms());
    ASSERT_EQ(r.run, 0) << r.texts;
    // Index 3 is the text s2, the op after the second connect. The old connection's end is traced
    // at this offset, as a release's is.
    const std::string second = std::to_string(at(s, 3));
    std::string trace = without_before_ops(r.trace);
    trace = trace.substr(trace.find("enterConnection"));
    // Cuts the trace where the end of the log closes the new connection. If that sequence is
    // missing, the whole trace is compared and the test fails. The second enter with kept=0 and no
    // leave before it proves that nothing of the old connection was carried over.
    EXPECT_EQ(trace.substr(0, trace.find("leaveConnection connection=5 keeps=105\nenterConnection connection=5 stream "
                                         "kept=105\nrollback")),
              "enterConnection connection=5 stream kept=0\nconnect time=2026-12-12 16:52 user=\"old\"\n"
              "sqlStatement flags=0100 user=\"old\" text=s1\n"
              "rollback\nendTransaction outcome=2 offset=" + second + " final=0\n"
              "disconnect included=1 offset=" + second + "\n"
              "enterConnection connection=5 stream kept=0\nconnect time=2026-12-12 16:52 user=\"new\"\n"
              "sqlStatement flags=0100 user=\"new\" text=s2\n");
}

}  // namespace
