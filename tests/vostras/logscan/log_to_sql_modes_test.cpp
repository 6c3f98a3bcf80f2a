// The log-to-SQL translator's modes and its remaining operations, slot by
// slot: rows inside triggers in each trigger comment mode with the stream's
// skip mode armed or not, replication mode's distribution, remote and
// subscription records (with the subscription value as a literal in the
// WHERE parts), INSTALL JAVA with a byte-code variable, the checkpoint
// rules, the publication filter, the two reduced handler tables, and open
// with each of its allocations failing.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/vostras/logscan/translator_rig.h"
#include "tests/vostras/nth_alloc.h"
#include "vostras/logscan/pub_filter.h"

namespace {

using namespace translator_test;

// Fixture whose helpers put one connection's transaction through the handler and give back the
// delivered records as text. A test sets parms first, then calls opened(), then transaction(),
// because the state is opened with parms as they stand at that moment.
class TranslatorModes : public TranslatorTest {
protected:
    // Null until opened() defines the table; insert() depends on it.
    SchemaTable* t = nullptr;
    const ColumnValue one = num("1"), two = num("2"), a = lit("a");

    // Besides opening the state this defines table 10 in the dictionary, so a test that reopens
    // with the same dictionary calls h->open directly instead of defining the table twice.
    void opened(bool skip_mode = false) {
        open(skip_mode);
        t = table(10, "dba", "t", {{"a", true}, {"b"}});
    }
    // Fills the new image of both columns, hands over one row, then clears the images so that the
    // next row does not start with this row's values.
    void insert(const ColumnValue& key) {
        value(t, SCHEMA_IMAGE_NEW, 0, key);
        value(t, SCHEMA_IMAGE_NEW, 1, a);
        h->insertRow(state_, 1, 0);
        clear_images();
    }
    // Runs fn between entering connection 1 at offset 100 and ending the transaction, and returns
    // what was delivered since forget(). The expected comments therefore carry 1001 and
    // 0000000100. It also expects a status of 0, so a test of a failing callback has to use run()
    // itself.
    template <typename F>
    std::string transaction(F&& fn) {
        forget();
        EXPECT_EQ(run([&] {
                      enter(1);
                      at(100);
                      fn();
                      h->endTransaction(state_, 2, 200, 1);
                  }),
                  0);
        return trace();
    }
};

// Each case inserts key 1 inside a trigger and key 2 after it, so one trace shows both the mode's
// effect and that it stops at triggerEnd.
TEST_F(TranslatorModes, RowsInsideTriggersByCommentModeAndSkipMode) {
    // The row with key 2 is expected to look the same in all the cases, whatever the comment mode
    // or skip mode did to the row before it.
    const std::string outside =
        "2 -1 [--INSERT-1001-0000000100\\n\n3 0 ]INSERT INTO t(a,b)\\nVALUES (2,'a')\n33 0 \n";
    // With flags 0x00 the trigger's row appears as plain SQL, 0x40 adds the BEGIN and END TRIGGER
    // comments, and 0x80 also puts "-- " before both lines of the statement. Skip mode overrides
    // all three: one "27 -1" record and no trigger comments.
    struct Case {
        uint8_t flags;
        bool skip_mode;
        const char* inside;
    } cases[] = {
        {0x00, false, "2 -1 [--INSERT-1001-0000000100\\n\n3 0 ]INSERT INTO t(a,b)\\nVALUES (1,'a')\n33 0 \n"},
        {0x40, false,
         "2 -1 --BEGIN TRIGGER-1001-0000000100\\n\n"
         "2 -1 [--INSERT-1001-0000000100\\n\n3 0 ]INSERT INTO t(a,b)\\nVALUES (1,'a')\n33 0 \n"
         "2 -1 --END TRIGGER-1001-0000000100\\n\n"},
        {0x80, false,
         "2 -1 --BEGIN TRIGGER-1001-0000000100\\n\n"
         "2 -1 [--INSERT-1001-0000000100\\n\n3 0 ]-- INSERT INTO t(a,b)\\n-- VALUES (1,'a')\n33 0 \n"
         "2 -1 --END TRIGGER-1001-0000000100\\n\n"},
        // Skip mode: what the trigger did is one placeholder per row op.
        {0x00, true, "27 -1 \n"},
        {0x40, true, "27 -1 \n"},
        {0x80, true, "27 -1 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.flags << (c.skip_mode ? " skip" : ""));
        // The cases share one fixture, so each starts by taking down what the last one built. The
        // state is closed before the streams, the store and the dictionary it worked with go away;
        // on the first pass there is no state yet to close.
        if (state_ != nullptr) close();
        for (TempStream* s : streams_) TempStream::destroy(s);
        streams_.clear();
        conns_.clear();
        store_.close();
        SchemaDict::free(dict_);
        dict_ = SchemaDict::create(nullptr);
        parms.flags = c.flags;
        opened(c.skip_mode);
        // Starts at -1, which is neither answer of inTrigger(), so the check after the transaction
        // also fails if the callback never got that far.
        int in_trigger = -1;
        EXPECT_EQ(transaction([&] {
                      h->triggerBegin(state_);
                      in_trigger = h->inTrigger(state_);
                      insert(one);
                      h->triggerEnd(state_);
                      EXPECT_EQ(h->inTrigger(state_), 0);
                      insert(two);
                  }),
                  std::string(c.inside) + outside);
        EXPECT_EQ(in_trigger, 1);
    }
}

// Flag 0x40 alone would give the BEGIN and END TRIGGER comments, as the test above shows; once a
// publication filter is set, an empty trigger leaves no record at all.
TEST_F(TranslatorModes, NoTriggerCommentsWithAPublicationFilter) {
    parms.flags = 0x40;
    parms.publication_filter = "1";
    opened();
    EXPECT_EQ(transaction([&] {
                  h->triggerBegin(state_);
                  h->triggerEnd(state_);
              }),
              "");
}

// Replication mode adds a comment in front of the distribution records and turns on the remote
// ones. Offsets print in hexadecimal here, so position 100 shows as 0000000064. UINT32_MAX gives a
// bare -1 record without a comment, and a UINT64_MAX offset prints as NA.
TEST_F(TranslatorModes, ReplicationDistributionAndRemoteRecords) {
    parms.translator_flags2 = 0x01;
    parms.translator_flags = 0x01;  // hexadecimal offsets
    opened();
    EXPECT_EQ(transaction([&] {
                  h->distributeUser(state_, 12);
                  h->distributeUser(state_, UINT32_MAX);
                  h->marker(state_, 3);
                  h->marker(state_, UINT32_MAX);
                  // The order of the two offsets in the comment depends on the operation code.
                  // Code 1 prints them as passed, 10 then 20, while codes 2 and 5 print the second
                  // argument first: 0x10 and UINT64_MAX become NA-0000000010. Codes 0 and 9 both
                  // come out as UNKNOWN.
                  h->remote(state_, 4, 1, 0x10, 0x20);
                  h->remote(state_, 4, 2, 0x10, UINT64_MAX);
                  h->remote(state_, 5, 5, UINT64_MAX, 0x30);
                  h->remote(state_, 5, 0, UINT64_MAX, UINT64_MAX);
                  h->remote(state_, 5, 9, UINT64_MAX, UINT64_MAX);
              }),
              "2 -1 --DISTRIBUTE-1001-0000000064-0012-USER\\n\n"
              "20 12 \n"
              "20 -1 \n"
              "2 -1 --DISTRIBUTE-1001-0000000064-0003-PASSTHROUGH\\n\n"
              "21 3 \n"
              "21 -1 \n"
              "2 4 --REMOTE-1001-0000000064-0004-SENT_CONFIRM-0000000010-0000000020\\n\n"
              "2 4 --REMOTE-1001-0000000064-0004-RECEIVED-NA-0000000010\\n\n"
              "2 5 --REMOTE-1001-0000000064-0005-RESET_CONFIRM-0000000030-NA\\n\n"
              "2 5 --REMOTE-1001-0000000064-0005-UNKNOWN-NA-NA\\n\n"
              "2 5 --REMOTE-1001-0000000064-0005-UNKNOWN-NA-NA\\n\n");
    // Without replication mode only the records.
    close();
    parms.translator_flags2 = 0;
    // Opened directly because table 10 is already in the dictionary that this second state shares.
    state_ = h->open(&parms, dict_, 1000, nullptr);
    EXPECT_EQ(transaction([&] {
                  h->distributeUser(state_, 12);
                  h->marker(state_, 3);
                  h->remote(state_, 4, 1, 0x10, 0x20);
              }),
              "20 12 \n21 3 \n");
}

TEST_F(TranslatorModes, SubscriptionDeletesAndSendsThePublicationsRows) {
    parms.translator_flags2 = 0x01;
    parms.flags2 = 0x20;
    opened();
    SchemaTable* t2 = table(11, "dba", "orders", {{"id", true}, {"status"}, {"owner"}});
    SchemaTable* t3 = table(12, "dba", "other", {{"id", true}});
    // An empty column list selects the whole row, while {0, 2} picks id and owner out of orders.
    // The last member is what the subscription value is compared with: a column gives "value =
    // owner", and a subquery in parentheses gives "value IN (...)".
    article(t, {5, {}, "a > 1"});
    // The deletes are ordered by the article's own condition, before the subscription test is
    // added: 15 characters here, 5 for t and none for other, which comes last although its
    // finished WHERE is longer than t's.
    article(t2, {5, {0, 2}, "status = 'open'", "owner"});
    article(t2, {6, {}});
    article(t3, {5, {}, nullptr, "(select name from staff)"});
    // The quote shows the two forms of the value: records 25 and 26 and the comment carry it as it
    // is, whereas SQL text needs it doubled, as 'it''s'.
    const ColumnValue v = txt("it's");
    // Deletes by where-clause length; sends in the dictionary's table order
    // (the newest definition first).
    EXPECT_EQ(transaction([&] { h->subscription(state_, 5, 1, 1, &v); }),
              "2 -1 --SUBSCRIPTION-1001-0000000100-0005-ACTION-it's\\n\n"
              "25 5 it's\n"
              "22 -1 DELETE FROM dba.orders WHERE status = 'open' AND ( 'it''s' = owner )\n"
              "22 -1 DELETE FROM dba.t WHERE a > 1\n"
              "22 -1 DELETE FROM dba.other WHERE 'it''s' IN (select name from staff)\n"
              "46 -1 LOCK TABLE dba.other IN SHARE MODE; LOCK TABLE dba.orders IN SHARE MODE; "
              "LOCK TABLE dba.t IN SHARE MODE; \n"
              "23 -1 SELECT id FROM dba.other\n"
              "24 -1 SELECT id FROM dba.other WHERE 'it''s' IN (select name from staff)\n"
              "23 -1 SELECT id, owner FROM dba.orders\n"
              "24 -1 SELECT id, owner FROM dba.orders WHERE status = 'open' AND ( 'it''s' = owner )\n"
              "23 -1 SELECT a, b FROM dba.t\n"
              "24 -1 SELECT a, b FROM dba.t WHERE a > 1\n"
              "26 5 it's\n"
              "20 -1 \n");
    const ColumnValue empty = txt("");
    EXPECT_EQ(transaction([&] {
                  // Publication -1 prints as NA and deletes nothing. An empty value and a null one
                  // both leave the comment ending at ACTION.
                  h->subscription(state_, -1, 0, 0, &empty);
                  // With 0 and 1 in place of the earlier 1 and 1, the delete is still made but the
                  // lock, the selects and record 26 are absent. Publication 6 has no condition, so
                  // the delete has no WHERE.
                  h->subscription(state_, 6, 0, 1, nullptr);
              }),
              "2 -1 --SUBSCRIPTION-1001-0000000100-NA-ACTION\\n\n"
              "25 -1 \n"
              "20 -1 \n"
              "2 -1 --SUBSCRIPTION-1001-0000000100-0006-ACTION\\n\n"
              "25 6 \n"
              "22 -1 DELETE FROM dba.orders\n"
              "20 -1 \n");
}

TEST_F(TranslatorModes, InstallClassWithAndWithoutTheByteCodeVariable) {
    opened();
    // One byte more than the 4000 that go into a single statement, so the code has to be built up
    // in the variable from two pieces.
    std::string code(4001, '\0');
    for (size_t i = 0; i < code.size(); ++i) code[i] = (char)(i * 7);
    const ColumnValue jar = lit("lib.jar"), user = ident("dba"), big = bin(code), small = bin("\x01\xAB");
    // The text is too long to compare whole, so here the trace need only be non-empty, and the
    // records are looked at one by one below.
    EXPECT_EQ(transaction([&] {
                  h->installClass(state_, &jar, &big, &user, 1);
                  // Two bytes fit in the statement itself, so no variable is created. Without a
                  // jar there is no JAR clause, and the final 0 gives NEW where 1 gave UPDATE.
                  h->installClass(state_, nullptr, &small, nullptr, 0);
              }).size() > 0,
              true);
    // Must stop the test on a mismatch, since the lines below index ten records.
    ASSERT_EQ(rx.records.size(), 10u) << trace();
    const auto& r = rx.records;
    EXPECT_EQ(line_of(r[0]), "8 3 \"dba\"");
    EXPECT_EQ(line_of(r[1]), "2 -1 --SQL-1001-0000000100\\n");
    EXPECT_EQ(line_of(r[2]), "9 3 CREATE VARIABLE @byte_code LONG BINARY");
    EXPECT_EQ(r[3].text.substr(0, 19), "SET @byte_code = 0x");
    // 17 characters of "SET @byte_code = ", 2 of "0x", and two hexadecimal digits for each of the
    // first 4000 bytes.
    EXPECT_EQ(r[3].text.size(), 17u + 2 + 8000);
    EXPECT_EQ(line_of(r[4]), "9 3 SET @byte_code = @byte_code || 0x60");  // byte 4000: 4000 * 7 mod 256
    EXPECT_EQ(line_of(r[5]), "9 3 INSTALL JAVA UPDATE JAR 'lib.jar' COMPONENT  FROM @byte_code");
    EXPECT_EQ(line_of(r[6]), "9 3 drop variable @byte_code");
    EXPECT_EQ(line_of(r[7]), "10 0 ");
    EXPECT_EQ(line_of(r[8]), "2 -1 --SQL-1001-0000000100\\n");
    EXPECT_EQ(line_of(r[9]), "9 3 INSTALL JAVA NEW FROM 0x01AB");
}

// A real checkpoint (record 40) results from option 0x10 or from a time below the limit, as with
// 500 against 600. Otherwise a comment takes its place, unless 0x20 suppresses it. The message
// depends on the option or a nonzero limit being set, not on the outcome: limit 400 logs it and
// still gives the comment.
TEST_F(TranslatorModes, CheckpointByOptionLimitAndCommentFlag) {
    struct Case {
        uint8_t translator_flags;  // 0x10 option, 0x20 no comments
        uint32_t limit;
        uint32_t time;
        uint8_t flags;  // 0x04: the writer's comment flag
        const char* direct;
        // What is held back until the transaction ends; with flag 0x04 the comment travels here
        // instead of being delivered at once.
        const char* streamed;
        bool message;
    } cases[] = {
        {0x00, 0, 500, 0x00, "2 -1 --CHECKPOINT-0000-0000000100-2026-01-02 03:04\\n\n", "", false},
        {0x00, 0, 500, 0x04, "", "2 -1 --CHECKPOINT-0000-0000000100-2026-01-02 03:04\\n\n", false},
        {0x20, 0, 500, 0x00, "", "", false},
        {0x10, 0, 500, 0x00, "40 0 \n", "", true},
        {0x00, 600, 500, 0x00, "40 0 \n", "", true},
        {0x00, 400, 500, 0x00, "2 -1 --CHECKPOINT-0000-0000000100-2026-01-02 03:04\\n\n", "", true},
    };
    opened();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.translator_flags << " " << c.limit << " " << (int)c.flags);
        close();
        parms.translator_flags = c.translator_flags;
        parms.handler_option = c.limit;
        parms.flags = c.flags;
        parms.quiet = 0;
        state_ = h->open(&parms, dict_, 1000, nullptr);
        // Cleared after the open, so that messages from an earlier case or from opening are not
        // counted as the checkpoint's.
        vostras_test::store_log().infos.clear();
        forget();
        const ColumnValue when = txt("2026-01-02 03:04");
        ASSERT_EQ(run([&] {
                      enter(1);
                      at(100);
                      h->checkpoint(state_, &when, c.time, 110);
                  }),
                  0);
        EXPECT_EQ(trace(), c.direct);
        // The comment carries the position set by at(100), not the 110 passed to checkpoint(), and
        // the checkpoint record carries no offset.
        for (const Delivered& d : rx.records) EXPECT_EQ(d.offset, d.kind == LOG_SQL_COMMENT ? 100u : UINT64_MAX);
        // Drops the direct records so that the next trace holds just what endTransaction delivers.
        forget();
        ASSERT_EQ(run([&] { h->endTransaction(state_, 2, 300, 1); }), 0);
        EXPECT_EQ(trace(), c.streamed);
        ASSERT_EQ(vostras_test::store_log().infos.size(), c.message ? 1u : 0u);
        if (c.message) {
            // Searching backwards from position 0 can match nowhere but at the start, which makes
            // this a prefix test.
            EXPECT_EQ(vostras_test::store_log().infos[0].rfind("ID 5389: ", 0), 0u);
        }
    }
}

TEST_F(TranslatorModes, PassSubscriptionsThroughThePublicationFilter) {
    // Publication 3 is limited to two names, with the blanks around them ignored; 4 has no names
    // and takes any subscriber; 5 is not listed, so its subscription is dropped.
    parms.publication_filter = "3: ann ,Bob; 4";
    opened();
    const ColumnValue bob = txt("x,BOB"), carl = txt("carl"), empty = txt("");
    EXPECT_EQ(transaction([&] {
                  // The value is itself a comma-separated list. One matching name is enough,
                  // compared without regard to case, and the whole value is then passed on, not
                  // just the part that matched.
                  h->passSubscription(state_, 3, &bob);
                  h->passSubscription(state_, 3, &carl);
                  h->passSubscription(state_, 3, nullptr);
                  // A missing value and an empty one stay distinct on the way out: the null gives
                  // record 19, the empty text record 15.
                  h->passSubscription(state_, 4, nullptr);
                  h->passSubscription(state_, 4, &empty);
                  h->passSubscription(state_, 5, &bob);
              }),
              "15 3 x,BOB\n19 4 \n15 4 \n");
}

TEST(LogPubFilter, EntriesNamesAndWhatTheyAccept) {
    // Six pieces between semicolons, with stray blanks, empty names, a non-numeric publication, a
    // negative one and one too large for 32 bits. Parsing still succeeds and four entries remain.
    char text[] = " 7 : Ann, bob ,, ;8;x:y;9:;-2:z;99999999999:q";
    const std::string before = text;
    LogPubFilter f;
    ASSERT_EQ(f.parse(text), 1);
    EXPECT_EQ(std::string(text), before);  // cut in a private copy
    EXPECT_EQ(f.entryCount(), 4u);
    const ColumnValue bob = txt("BOB"), parts = txt(" zed , ann "), empty = txt(""), other = txt("carl");
    // Entries without names, whether written "8" or "9:", accept any non-empty value. An empty
    // value then depends on the kind: 15 takes it, 12 and 14 do not. A null value passes for
    // publication 8 but not for 7, which has names to match.
    struct Case {
        uint8_t kind;
        int32_t publication;
        const ColumnValue* value;
        bool accepted;
    } cases[] = {
        {12, 7, &bob, true},      {12, 7, &parts, true},   {12, 7, &other, false}, {16, 7, nullptr, false},
        {12, 8, &other, true},    {16, 8, nullptr, true},  {12, 8, &empty, false}, {15, 8, &empty, true},
        {13, 9, &other, true},    {14, 9, &empty, false},  {12, -2, &bob, false},  {12, 10, &bob, false},
        {12, 0, &bob, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.kind << " " << c.publication);
        EXPECT_EQ(f.accepts(c.kind, c.publication, c.value), c.accepted);
    }
    // Parsing again replaces the earlier entries. An empty filter accepts everything, even the
    // empty value of kind 12 that publication 8 refused above.
    ASSERT_EQ(f.parse(""), 1);
    EXPECT_TRUE(f.empty());
    EXPECT_TRUE(f.accepts(12, 1, &empty));
    ASSERT_EQ(f.parse(nullptr), 1);
    EXPECT_TRUE(f.accepts(16, 1, nullptr));
}

// Which operations each reduced table keeps (the rest are the null ones).
TEST(LogToSQLTables, ReducedTablesKeepTheirOperations) {
    using Slot = const void*;
    // Views a handler as an array of pointers so that operations can be compared by index. This
    // relies on the structure being exactly LOG_OP_HANDLER_SLOTS pointers long, because memcpy
    // copies sizeof h bytes into a vector of that length.
    auto slots = [](const LogOpHandler& h) {
        std::vector<Slot> v(LOG_OP_HANDLER_SLOTS);
        memcpy(v.data(), &h, sizeof h);
        return v;
    };
    const auto full = slots(LogToSQLHandler), null = slots(NullLogOpHandler);
    const auto data = slots(LogToSQLDataHandler), tables = slots(LogToSQLTableHandler);
    // Indexes of the operations (log_op_handler.h's order).
    const std::vector<int> data_kept = {2, 5, 6, 7, 11, 12, 18, 19, 20, 21, 29, 36};
    // Compared with the data table, this one drops 19 and 29 and adds 13, 14, 24, 26, 31, 32 and
    // 41.
    const std::vector<int> table_kept = {2, 5, 6, 7, 11, 12, 13, 14, 18, 20, 21, 24, 26, 31, 32, 36, 41};
    // Slot 23 (disconnect) of both only forgets the connection's stream,
    // which goes with the connection.
    constexpr size_t kDisconnect = 23;
    EXPECT_EQ(data[kDisconnect], tables[kDisconnect]);
    EXPECT_NE(data[kDisconnect], full[kDisconnect]);
    EXPECT_NE(data[kDisconnect], null[kDisconnect]);
    for (size_t i = 0; i < LOG_OP_HANDLER_SLOTS; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(full[i], nullptr);
        // Both reduced tables have their own disconnect, equal to neither the full nor the null
        // one, so the rule below does not fit this slot.
        if (i == kDisconnect) continue;
        const bool in_data = std::find(data_kept.begin(), data_kept.end(), (int)i) != data_kept.end();
        const bool in_table = std::find(table_kept.begin(), table_kept.end(), (int)i) != table_kept.end();
        EXPECT_EQ(data[i], in_data ? full[i] : null[i]);
        EXPECT_EQ(tables[i], in_table ? full[i] : null[i]);
    }
    // Every operation of the full table is the translator's own but spare.
    for (size_t i = 0; i < LOG_OP_HANDLER_SLOTS; ++i) {
        if (i != 4) {
            EXPECT_NE(full[i], null[i]) << i;
        }
    }
}

// Fails the first allocation, then the second, and so on until n lies beyond the last one and open
// succeeds. Each failed open must return null.
TEST_F(TranslatorModes, OpenWithEachAllocationFailing) {
    ASSERT_EQ(open_store(false), 1);
    char filter[] = "1:a,b;2";
    parms.publication_filter = filter;
    parms.translator_flags = 0x40;  // reverse mode: the capture store too
    int failures = 0;
    for (int n = 1; n < 200; ++n) {
        vostras_test::store_log().errors.clear();
        LogHandlerState s;
        {
            // Lives in the inner block so that the failure is no longer armed when the state is
            // closed below.
            vostras_test::NthAllocation fail(n);
            s = LogToSQLHandler.open(&parms, dict_, 1000, nullptr);
            if (s == nullptr) {
                // A null state has to be explained by the injected failure; otherwise open gave up
                // for some other reason.
                EXPECT_TRUE(fail.reached()) << n;
                // The state's own allocation is reported; the store's
                // failures are its own to report.
                if (n == 1) {
                    EXPECT_FALSE(vostras_test::store_log().errors.empty());
                }
            }
        }
        if (s != nullptr) {
            EXPECT_EQ(run([&] { LogToSQLHandler.close(s); }), 0);
            break;
        }
        ++failures;
    }
    EXPECT_GE(failures, 4);  // the state, the writer, the filter, the capture store
    // The filter text belongs to the caller and must come through all the attempts unchanged.
    EXPECT_STREQ(filter, "1:a,b;2");
}

TEST_F(TranslatorModes, CallbackThatRefusesAHandOverEndsTheOperation) {
    opened();
    // Makes the receiving callback turn records down, and the refusal must surface as status 1
    // from the run.
    rx.short_from = 1;
    const int status = run([&] {
        enter(1);
        insert(one);
        h->endTransaction(state_, 2, 200, 1);
    });
    EXPECT_EQ(status, 1);
}

TEST_F(TranslatorModes, TempStoreParmsAreTheDeliveringCallback) {
    opened();
    LogTempStoreParms out{};
    // The temporary store gets the same callback and callback data that the translator delivers
    // to, so its output reaches the same receiver.
    h->tempStoreParms(state_, &out);
    EXPECT_EQ(out.statement, receive);
    EXPECT_EQ(out.statement_data, &rx);
    EXPECT_EQ(out.message, vostras_test::log_info);
    EXPECT_EQ(h->leaveConnection(state_), 0u);
    EXPECT_EQ(h->resolveTables(state_, nullptr), 1);
}

}  // namespace
