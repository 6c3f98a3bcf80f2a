// The log-to-SQL translator's row statements, driven slot by slot over row
// images the tests put into the schema dictionary: INSERT, UPDATE and
// DELETE text (owner qualification, quoting, FIRST, IS NULL, the 80-column
// wrap, VERIFY by mode and threshold, FOUND), long values written through
// variables, the article groups of inserts, updates (touched and untouched
// articles, Move, each article kind) and deletes with their subscribe-by
// records and the publication filter, and the DELETE after an insert of a
// filtered user.
#include <gtest/gtest.h>

#include "tests/vostras/logscan/translator_rig.h"

namespace {

using namespace translator_test;

// Tests here fill the images of a row column by column, call insertRow, deleteRow or updateRow,
// and compare the delivered records with literal text. The helper row() wraps that in one
// transaction and returns the trace, so a test supplies only the images and the call. The options
// live in parms and take effect when the translator is opened, which is why tests set them before
// open() or close and reopen to change them. The dictionary outlives such a reopen, so its tables
// can be used again. TranslatorArticles adds a table with two articles on the same path; in
// reverse mode row() returns nothing and the records come out at close().
class TranslatorRows : public TranslatorTest {
protected:
    // Writes the op through fn on connection 1 at offset 100 and hands the
    // stream over: the trace of what came.
    template <typename F>
    std::string row(F&& fn) {
        // Drops what earlier calls delivered, so a test can call row() several times and each
        // trace holds only the newest operation.
        forget();
        // The result of run() must be 0. An ASSERT cannot be used here because it returns without
        // a value, and this function returns a string.
        EXPECT_EQ(run([&] {
                      enter(1);
                      // The comment records take their number from here: they show 0000000100,
                      // while the 110 passed to the row calls does not appear in the expected
                      // text.
                      at(100);
                      fn();
                      clear_images();
                      h->endTransaction(state_, 2, 200, 1);
                  }),
                  0);
        // Gives one line per record: its kind, a number and its text. A text starting with [ opens
        // a run of records, + continues it and ] ends it; a text without a mark stands alone. A
        // line break inside a text shows as a backslash and n, so a real line break separates two
        // records.
        return trace();
    }
};

// Bit 0x20 of flags2 adds the owner, and 0x60 also puts every name in double quotes. With 0x00 the
// same row goes into plain t.
TEST_F(TranslatorRows, InsertIntoOwnerTable) {
    struct Case {
        uint8_t flags2;
        const char* expected;
    } cases[] = {
        {0x00, "3 0 ]INSERT INTO t(a,b)\\nVALUES (1,'a')\n"},
        {0x20, "3 0 ]INSERT INTO dba.t(a,b)\\nVALUES (1,'a')\n"},
        {0x60, "3 0 ]INSERT INTO \"dba\".\"t\"(\"a\",\"b\")\\nVALUES (1,'a')\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags2);
        parms.flags2 = c.flags2;
        // The translator was opened on this dictionary, so it is closed before the dictionary is
        // freed. A fresh dictionary lets table 10 be defined again in each case. On the first pass
        // nothing is open yet.
        if (state_ != nullptr) close();
        SchemaDict::free(dict_);
        dict_ = SchemaDict::create(nullptr);
        // The store is opened on the first pass and kept for the later ones, because only the
        // dictionary and the translator are rebuilt.
        if (store_.pages == nullptr) {
            ASSERT_EQ(open_store(false), 1);
        }
        state_ = h->open(&parms, dict_, 1000, nullptr);
        SchemaTable* t = table(10, "dba", "t", {{"a", true}, {"b"}});
        const ColumnValue a = num("1"), b = lit("a");
        EXPECT_EQ(row([&] {
                      value(t, SCHEMA_IMAGE_NEW, 0, a);
                      value(t, SCHEMA_IMAGE_NEW, 1, b);
                      h->insertRow(state_, 1, 110);
                  }),
                  std::string("2 -1 [--INSERT-1001-0000000100\\n\n") + c.expected + "33 0 \n");
    }
}

// Only the names that need it get quotes: "o w", "t'x" and the column with a line break are
// quoted, while a stays bare. The single quote is not doubled inside double quotes, and the line
// break is written as \x0A so that it cannot split the statement.
TEST_F(TranslatorRows, NamesThatNeedQuotesAreQuotedWithoutTheOption) {
    open();
    SchemaTable* t = table(10, "o w", "t'x", {{"a", true}, {"b\nc"}});
    const ColumnValue a = num("1"), b = lit("v");
    // Set after open(), so it needs the close and reopen below to count. Table t stays valid
    // because the dictionary is kept.
    parms.flags2 = 0x20;
    close();
    state_ = h->open(&parms, dict_, 1000, nullptr);
    EXPECT_EQ(row([&] {
                  value(t, SCHEMA_IMAGE_NEW, 0, a);
                  value(t, SCHEMA_IMAGE_NEW, 1, b);
                  h->insertRow(state_, 1, 110);
              }),
              "2 -1 [--INSERT-1001-0000000100\\n\n"
              "3 0 ]INSERT INTO \"o w\".\"t'x\"(a,\"b\\x0Ac\")\\nVALUES (1,'v')\n"
              "33 0 \n");
}

// With a key list the WHERE clause names just the key column. Without one it compares both
// columns, and FIRST is added because several rows could match; bit 0x08 of translator_flags
// leaves FIRST out. A null key value becomes IS NULL, since an = comparison with NULL finds no
// row.
TEST_F(TranslatorRows, UpdateAndDeleteFirstWithoutKeyListAndIsNull) {
    struct Case {
        bool key_list;
        uint8_t translator_flags;
        const char* update;
        const char* remove;
    } cases[] = {
        {true, 0, "UPDATE t\\n   SET b='x'\\n WHERE a IS NULL", "DELETE FROM t\\n WHERE a IS NULL"},
        {false, 0, "UPDATE FIRST t\\n   SET b='x'\\n WHERE a IS NULL\\n   AND b='y'",
         "DELETE FIRST FROM t\\n WHERE a IS NULL\\n   AND b='y'"},
        {false, 0x08, "UPDATE t\\n   SET b='x'\\n WHERE a IS NULL\\n   AND b='y'",
         "DELETE FROM t\\n WHERE a IS NULL\\n   AND b='y'"},
    };
    open();
    uint32_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update);
        parms.translator_flags = c.translator_flags;
        close();
        state_ = h->open(&parms, dict_, 1000, nullptr);
        // The dictionary survives each reopen, so every case takes a new table id, although all
        // the tables are named t.
        SchemaTable* t = table(id++, "dba", "t", {{"a", true}, {"b"}}, c.key_list);
        const ColumnValue none = nul(), x = lit("x"), y = lit("y");
        EXPECT_EQ(row([&] {
                      value(t, SCHEMA_IMAGE_KEY, 0, none);
                      // The old b matters only without a key list, where it becomes the second
                      // WHERE condition.
                      if (!c.key_list) value(t, SCHEMA_IMAGE_KEY, 1, y);
                      value(t, SCHEMA_IMAGE_NEW, 1, x);
                      h->updateRow(state_, 0, 0, 1, 110);
                  }),
                  std::string("2 -1 [--UPDATE-1001-0000000100\\n\n41 0 +\n3 0 ]") + c.update + "\n33 0 \n");
        EXPECT_EQ(row([&] {
                      value(t, SCHEMA_IMAGE_KEY, 0, none);
                      if (!c.key_list) value(t, SCHEMA_IMAGE_KEY, 1, y);
                      h->deleteRow(state_, 1, 110);
                  }),
                  std::string("2 -1 [--DELETE-1001-0000000100\\n\n3 0 ]") + c.remove + "\n33 0 \n");
    }
}

// The opening text with its bracket takes 23 columns, the first name and comma 23 and the second
// 24, which makes 70. The third name would pass 80, so the line breaks after the comma and goes on
// with six spaces. The second line ends at 55 columns, and the VALUES list is short enough to stay
// whole.
TEST_F(TranslatorRows, ColumnListsWrapAtEightyColumns) {
    open();
    std::vector<ColumnDef> columns;
    static const char* const names[] = {"first_long_column_name", "second_long_column_name", "third_long_column_name",
                                        "fourth_long_column_name", "k"};
    // Only k becomes a key column, as no other name starts with that letter.
    for (const char* n : names) columns.push_back({n, n[0] == 'k'});
    SchemaTable* t = table(10, "dba", "wide_table", columns);
    const ColumnValue v = num("1");
    EXPECT_EQ(row([&] {
                  for (uint32_t i = 0; i < 5; ++i) value(t, SCHEMA_IMAGE_NEW, i, v);
                  h->insertRow(state_, 1, 110);
              }),
              "2 -1 [--INSERT-1001-0000000100\\n\n"
              "3 0 ]INSERT INTO wide_table(first_long_column_name,second_long_column_name,\\n"
              "      third_long_column_name,fourth_long_column_name,k)\\nVALUES (1,1,1,1,1)\n"
              "33 0 \n");
}

// Mode 0 writes no VERIFY, mode 1 verifies the changed columns, and mode 2 also those the new
// image lacks, such as d. The verified values come from the key image, so b is checked against
// 'b1' while SET writes 'b2'. The key column a stays in WHERE alone.
TEST_F(TranslatorRows, VerifyByModeAndThreshold) {
    // a key, b short, c long (not verified), d short but absent from the new image.
    struct Case {
        uint32_t verify;
        const char* expected;
    } cases[] = {
        {0, "UPDATE t\\n   SET b='b2'\\n WHERE a=1"},
        {1, "UPDATE t\\n   SET b='b2'\\nVERIFY (b)\\nVALUES ('b1')\\n WHERE a=1"},
        {2, "UPDATE t\\n   SET b='b2'\\nVERIFY (b,d)\\nVALUES ('b1','d1')\\n WHERE a=1"},
    };
    open(false, 100);
    // Column c is declared 100 long and the translator is opened with a threshold of 100, so a
    // length equal to the threshold already counts as too long. Mode 2 shows this: d is listed and
    // c is not, though both have a key-image value.
    SchemaTable* t = table(10, "dba", "t", {{"a", true}, {"b"}, {"c", false, 100}, {"d"}});
    const ColumnValue a = num("1"), b1 = lit("b1"), b2 = lit("b2"), c1 = lit("c1"), d1 = lit("d1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verify);
        parms.verify_option = c.verify;
        close();
        state_ = h->open(&parms, dict_, 100, nullptr);
        EXPECT_EQ(row([&] {
                      value(t, SCHEMA_IMAGE_KEY, 0, a);
                      value(t, SCHEMA_IMAGE_KEY, 1, b1);
                      value(t, SCHEMA_IMAGE_KEY, 2, c1);
                      value(t, SCHEMA_IMAGE_KEY, 3, d1);
                      value(t, SCHEMA_IMAGE_NEW, 1, b2);
                      h->updateRow(state_, 0, 0, 1, 110);
                  }),
                  std::string("2 -1 [--UPDATE-1001-0000000100\\n\n41 0 +\n3 0 ]") + c.expected + "\n33 0 \n");
    }
    // A table whose every column is a key has nothing to verify.
    SchemaTable* all_keys = table(11, "dba", "k", {{"a"}, {"b"}}, false);
    // The loop leaves verify_option at 2, so the missing VERIFY comes from the table and not from
    // the mode. Both columns already stand in WHERE with their old values, and FIRST appears
    // because there is no key list.
    EXPECT_EQ(row([&] {
                  value(all_keys, SCHEMA_IMAGE_KEY, 0, a);
                  value(all_keys, SCHEMA_IMAGE_KEY, 1, b1);
                  value(all_keys, SCHEMA_IMAGE_NEW, 1, b2);
                  h->updateRow(state_, 0, 0, 1, 110);
              }),
              "2 -1 [--UPDATE-1001-0000000100\\n\n41 0 +\n"
              "3 0 ]UPDATE FIRST k\\n   SET b='b2'\\n WHERE a=1\\n   AND b='b1'\n33 0 \n");
}

// With an old image present, VERIFY takes its values from that image and FOUND from the key image:
// b gives 'was' and 'old'. Column c is not in the old image, so VERIFY says NULL while FOUND says
// 'c'. Column d, 500 long, is over the threshold and in neither list. The statement comes as kind
// 28, with no comment record before it and no 33 after it.
TEST_F(TranslatorRows, ConflictUpdateWithFound) {
    parms.verify_option = 2;
    open(false, 100);
    SchemaTable* t = table(10, "dba", "t", {{"a", true}, {"b"}, {"c"}, {"d", false, 500}});
    const ColumnValue a = num("1"), b_old = lit("old"), b_new = lit("new"), b_was = lit("was"), c = lit("c");
    EXPECT_EQ(row([&] {
                  value(t, SCHEMA_IMAGE_KEY, 0, a);
                  value(t, SCHEMA_IMAGE_KEY, 1, b_old);
                  value(t, SCHEMA_IMAGE_KEY, 2, c);
                  value(t, SCHEMA_IMAGE_NEW, 1, b_new);
                  value(t, SCHEMA_IMAGE_OLD, 1, b_was);
                  h->updateRow(state_, 0, 1, 1, 110);
              }),
              "41 1 [\n"
              "28 1 ]UPDATE t\\n   SET b='new'\\nVERIFY (b,c)\\nVALUES ('was',NULL)\\n WHERE a=1\\n FOUND (b,c)\\n"
              "VALUES ('old','c')\n");
}

TEST_F(TranslatorRows, LongKeyValueThroughAVariable) {
    open();
    SchemaTable* t = table(10, "dba", "t", {{"k", true, 20000}, {"v"}});
    std::string big(10000, 'x');
    // Two of every five characters, the quote and the backslash, are doubled in SQL text, so 10000
    // characters grow to 14000. That forces several SET statements and puts many doubled pairs
    // near the places where the text is cut.
    for (size_t i = 0; i < big.size(); ++i) big[i] = "ab'\\c"[i % 5];
    row([&] {
        stored(t, SCHEMA_IMAGE_KEY, 0, big);
        h->deleteRow(state_, 1, 110);
    });
    // Stops the test here if the count differs, because the lines below index records 0 to 7: the
    // comment, CREATE, three SETs, DELETE, DROP and the end record.
    ASSERT_EQ(rx.records.size(), 8u) << trace();
    const std::vector<Delivered>& r = rx.records;
    EXPECT_EQ(line_of(r[0]), "2 -1 [--DELETE-1001-0000000100\\n");
    EXPECT_EQ(line_of(r[1]), "3 0 +CREATE VARIABLE o0 LONG VARCHAR");
    std::string back;
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(r[i].kind, LOG_SQL_ROW);
        // The first SET assigns the value and the later ones append to the variable, so the pieces
        // must come in order.
        const std::string head = i == 2 ? "SET o0 = '" : "SET o0 = o0 || '";
        ASSERT_EQ(r[i].text.compare(0, head.size(), head), 0) << r[i].text.substr(0, 30);
        // Cuts off the head and the closing quote, leaving the escaped piece.
        std::string body = r[i].text.substr(head.size(), r[i].text.size() - head.size() - 1);
        // Undoes the doubling by skipping the first character of each pair. A pair split between
        // two records would leave a lone quote or backslash at the end of a piece, and the
        // comparison with big would fail.
        for (size_t k = 0; k < body.size(); ++k) {
            if (body[k] == '\'' || body[k] == '\\') ++k;  // doubled
            back += body[k];
        }
    }
    EXPECT_EQ(back, big);
    EXPECT_EQ(line_of(r[5]), "3 0 +DELETE FROM t\\n WHERE k=o0");
    EXPECT_EQ(line_of(r[6]), "3 0 ]DROP VARIABLE o0");
    EXPECT_EQ(line_of(r[7]), "33 0 ");
}

// A variable is named n or o, for the new or the key image, plus the column number. Each is
// created and set before the UPDATE and dropped after it, and the run is closed by the last DROP,
// not by the UPDATE. There is no o2: w is neither a key nor short enough to verify. The
// nine-character text goes through a variable too, so being stored this way decides it, not the
// length of the value.
TEST_F(TranslatorRows, VariablesOfEachStatement) {
    parms.verify_option = 1;
    open(false, 100);
    SchemaTable* t = table(10, "dba", "t", {{"k", true, 90}, {"v", false, 90, true}, {"w", false, 200}});
    const std::string text = "long text", bytes("\x01\x02", 2);
    // Update: the new image's, the key columns of the key image, and in
    // verify mode 1 the other key-image columns the new image has that are
    // short enough; w is too long to be verified.
    EXPECT_EQ(row([&] {
                  stored(t, SCHEMA_IMAGE_KEY, 0, text);
                  stored(t, SCHEMA_IMAGE_KEY, 1, bytes, true);
                  stored(t, SCHEMA_IMAGE_KEY, 2, text);
                  stored(t, SCHEMA_IMAGE_NEW, 1, bytes, true);
                  stored(t, SCHEMA_IMAGE_NEW, 2, text);
                  h->updateRow(state_, 0, 0, 1, 110);
              }),
              "2 -1 [--UPDATE-1001-0000000100\\n\n"
              "3 0 +CREATE VARIABLE n1 LONG BINARY\n"
              "3 0 +SET n1 = 0x0102\n"
              "3 0 +CREATE VARIABLE n2 LONG VARCHAR\n"
              "3 0 +SET n2 = 'long text'\n"
              "3 0 +CREATE VARIABLE o0 LONG VARCHAR\n"
              "3 0 +SET o0 = 'long text'\n"
              "3 0 +CREATE VARIABLE o1 LONG BINARY\n"
              "3 0 +SET o1 = 0x0102\n"
              "41 0 +\n"
              "3 0 +UPDATE t\\n   SET v=n1,\\n       w=n2\\nVERIFY (v)\\nVALUES (o1)\\n WHERE k=o0\n"
              "3 0 +DROP VARIABLE n1\n"
              "3 0 +DROP VARIABLE n2\n"
              "3 0 +DROP VARIABLE o0\n"
              "3 0 ]DROP VARIABLE o1\n"
              "33 0 \n");
}

// ---- Articles ----

class TranslatorArticles : public TranslatorRows {
protected:
    // Filled by tables(), so a test must call that before it touches the table or the articles.
    SchemaTable* t = nullptr;
    SchemaArticle* a7 = nullptr;
    SchemaArticle* a8 = nullptr;
    const ColumnValue one = num("1"), bee = lit("b"), cee = lit("c"), bee2 = lit("b2"), cee2 = lit("c2");
    const ColumnValue X = txt("X"), Y = txt("Y"), none = nul();

    // t(a key, b, c): publication 7 takes every column, publication 8 a and b.
    void tables(bool reverse = false, const char* filter = nullptr, uint8_t replication = 0) {
        // The three options must be in parms before open() is called below, so they are parameters
        // here rather than something a test sets afterwards.
        if (reverse) parms.translator_flags |= 0x40;
        parms.publication_filter = filter;
        parms.translator_flags2 = replication;
        open();
        t = table(10, "dba", "t", {{"a", true}, {"b"}, {"c"}});
        // An empty column list means that the article takes every column.
        a7 = article(t, {7, {}});
        a8 = article(t, {8, {0, 1}});
    }
    // Supplies the whole row before the change. An INSERT written for an update needs this,
    // because the new image holds only the changed columns: with b set to 'b2', the values of a
    // and c come from here.
    void full_key_image() {
        value(t, SCHEMA_IMAGE_KEY, 0, one);
        value(t, SCHEMA_IMAGE_KEY, 1, bee);
        value(t, SCHEMA_IMAGE_KEY, 2, cee);
    }
};

// The plain INSERT, kind 3, serves article 7, which has all the columns. Article 8 lacks c, so it
// gets its own INSERT of a and b as kind 4. An article with a subscribe-by value is announced by a
// 12 record, and one with a null value by a 16 record with no text.
TEST_F(TranslatorArticles, InsertOfTwoArticlesGivesKindsThreeAndFour) {
    tables();
    EXPECT_EQ(row([&] {
                  article_values(a7, 1, none, X);
                  article_values(a8, 1, none, none);
                  value(t, SCHEMA_IMAGE_NEW, 0, one);
                  value(t, SCHEMA_IMAGE_NEW, 1, bee);
                  value(t, SCHEMA_IMAGE_NEW, 2, cee);
                  h->insertRow(state_, 1, 110);
              }),
              "12 7 X\n"
              "2 -1 [--INSERT-1001-0000000100\\n\n"
              "3 0 ]INSERT INTO t(a,b,c)\\nVALUES (1,'b','c')\n"
              "33 0 \n"
              "16 8 \n"
              "4 0 INSERT INTO t(a,b)\\nVALUES (1,'b')\n"
              "33 0 \n");
}

// A comment record now precedes each article, ending in SUBSCRIBE_BY- where there is a value and
// in SUBSCRIBE where it is null. The second group's INSERT belongs to a comment, so its second
// line starts with two dashes as well. The DELETE for the filtered user comes last, as kind 7, in
// the same commented form.
TEST_F(TranslatorArticles, ReplicationModeCommentsAndTheFilteredUserDelete) {
    tables(false, nullptr, 1);
    EXPECT_EQ(row([&] {
                  h->filterUser(state_, 3);
                  article_values(a7, 1, none, X);
                  article_values(a8, 1, none, none);
                  value(t, SCHEMA_IMAGE_NEW, 0, one);
                  value(t, SCHEMA_IMAGE_NEW, 1, bee);
                  value(t, SCHEMA_IMAGE_NEW, 2, cee);
                  h->insertRow(state_, 1, 110);
              }),
              "2 -1 --PUBLICATION-1001-0000000100-0007-SUBSCRIBE_BY-\n"
              "12 7 X\n"
              "2 -1 [--INSERT-1001-0000000100\\n\n"
              "3 0 ]INSERT INTO t(a,b,c)\\nVALUES (1,'b','c')\n"
              "33 0 \n"
              "2 -1 --PUBLICATION-1001-0000000100-0008-SUBSCRIBE\n"
              "16 8 \n"
              "2 -1 [--PUBLISHED_SQL-1001-0000000100\\n--\n"
              "4 0 ]INSERT INTO t(a,b)\\n--VALUES (1,'b')\n"
              "33 0 \n"
              "7 1 DELETE FROM t\\n-- WHERE a=1\n");
    // Each delivered record carries owner 3, the number that was given to filterUser.
    for (const Delivered& d : rx.records) EXPECT_EQ(d.owner_id, 3);
}

// The 0 given for article 7 means that the row is not in it, so no 12 or 16 record names
// publication 7, yet the full INSERT is still written. Article 8 is announced as before, but the
// second lines have lost their leading dashes.
TEST_F(TranslatorArticles, ARowOutsideAnArticleGetsNoGroupAndARouterGetsWholeStatements) {
    // Replication mode for a router: the group's INSERT and the filtered
    // user's DELETE keep their second lines.
    tables(false, nullptr, LOG_SQL_REPLICATION | LOG_SQL_WHOLE_STATEMENTS);
    EXPECT_EQ(row([&] {
                  h->filterUser(state_, 3);
                  article_values(a7, 0, none, none);
                  article_values(a8, 1, none, none);
                  value(t, SCHEMA_IMAGE_NEW, 0, one);
                  value(t, SCHEMA_IMAGE_NEW, 1, bee);
                  value(t, SCHEMA_IMAGE_NEW, 2, cee);
                  h->insertRow(state_, 1, 110);
              }),
              "2 -1 [--INSERT-1001-0000000100\\n\n"
              "3 0 ]INSERT INTO t(a,b,c)\\nVALUES (1,'b','c')\n"
              "33 0 \n"
              "2 -1 --PUBLICATION-1001-0000000100-0008-SUBSCRIBE\n"
              "16 8 \n"
              "2 -1 [--PUBLISHED_SQL-1001-0000000100\\n\n"
              "4 0 ]INSERT INTO t(a,b)\\nVALUES (1,'b')\n"
              "33 0 \n"
              "7 1 DELETE FROM t\\n WHERE a=1\n");
}

// The kind 1 article writes its value X in a 12 record, and the kind 3 article writes nothing. One
// DELETE serves both, as the key alone finds the row.
TEST_F(TranslatorArticles, DeleteWritesTheSubscribeByOfKindOneArticles) {
    tables();
    EXPECT_EQ(row([&] {
                  article_values(a7, 1, none, X);
                  article_values(a8, 3, Y, none);
                  full_key_image();
                  h->deleteRow(state_, 1, 110);
              }),
              "12 7 X\n"
              "2 -1 [--DELETE-1001-0000000100\\n\n"
              "3 0 ]DELETE FROM t\\n WHERE a=1\n"
              "33 0 \n");
}

// In the first update article 8 is untouched, so it gets its 12 record and an end record but no
// UPDATE. In the second, the new value goes out in a 14 record with an INSERT and the old one in a
// 13 record with a DELETE. Both come before the UPDATE of their group.
TEST_F(TranslatorArticles, UpdateGroupsByTouchedArticlesAndKinds) {
    tables();
    // c changes: publication 7 is touched, 8 (a, b) is not.
    EXPECT_EQ(row([&] {
                  article_values(a7, 1, none, X);
                  article_values(a8, 1, none, Y);
                  full_key_image();
                  value(t, SCHEMA_IMAGE_NEW, 2, cee2);
                  h->updateRow(state_, 0, 0, 1, 110);
              }),
              "12 7 X\n"
              "2 -1 [--UPDATE-1001-0000000100\\n\n"
              "41 0 +\n"
              "3 0 ]UPDATE t\\n   SET c='c2'\\n WHERE a=1\n"
              "33 0 \n"
              "12 8 Y\n"
              "33 0 \n");
    // b changes: both are touched, but 8 lacks c, so it makes a group of
    // its own. 7 gains subscribers (an INSERT of the new row); the row moves
    // between subscribers of 8 (kind 4: an INSERT and a DELETE), its UPDATE
    // limited to a and b.
    EXPECT_EQ(row([&] {
                  article_values(a7, 2, none, X);
                  article_values(a8, 4, Y, X);
                  full_key_image();
                  value(t, SCHEMA_IMAGE_NEW, 1, bee2);
                  // The 1 in third place shows up as the second number of the statement, 41 and 33
                  // records; the first update passed 0 there.
                  h->updateRow(state_, 0, 1, 1, 110);
              }),
              "14 7 X\n"
              "6 1 INSERT INTO t(a,b,c)\\nVALUES (1,'b2','c')\n"
              "2 -1 [--UPDATE-1001-0000000100\\n\n"
              "41 1 +\n"
              "3 1 ]UPDATE t\\n   SET b='b2'\\n WHERE a=1\n"
              "33 1 \n"
              "14 8 X\n"
              "13 8 Y\n"
              "6 1 INSERT INTO t(a,b)\\nVALUES (1,'b2')\n"
              "5 1 DELETE FROM t\\n WHERE a=1\n"
              "41 1 [\n"
              "4 1 ]UPDATE t\\n   SET b='b2'\\n WHERE a=1\n"
              "33 1 \n");
}

// No new image is set, because only the subscriptions change. The INSERT for article 8 therefore
// takes its values from the key image, limited to a and b. The two articles have different column
// sets, so each gets its own group with its own end record, and no UPDATE is written.
TEST_F(TranslatorArticles, MoveIsOneUntouchedGroupPerColumnSet) {
    tables();
    EXPECT_EQ(row([&] {
                  article_values(a7, 3, Y, none);
                  article_values(a8, 2, none, X);
                  full_key_image();
                  h->updateRow(state_, 1, 0, 1, 110);
              }),
              "2 -1 --UPDATE PUBLICATION-1001-0000000100 t\\n\n"
              "13 7 Y\n"
              "5 0 DELETE FROM t\\n WHERE a=1\n"
              "33 0 \n"
              "14 8 X\n"
              "6 0 INSERT INTO t(a,b)\\nVALUES (1,'b')\n"
              "33 0 \n");
}

// The filter names 8 and 9, so there is no record for publication 7, while the UPDATE of the table
// itself is still written. The value "Q,Y " passes although the filter spells y in lower case and
// the value ends in a blank. It is delivered exactly as it was given, blank included.
TEST_F(TranslatorArticles, PublicationFilterDecidesTheSubscribeByRecords) {
    tables(false, "8:x, y;9");
    ColumnValue xy = txt("Q,Y ");
    EXPECT_EQ(row([&] {
                  article_values(a7, 1, none, X);
                  article_values(a8, 1, none, xy);
                  full_key_image();
                  value(t, SCHEMA_IMAGE_NEW, 2, cee2);
                  h->updateRow(state_, 0, 0, 1, 110);
              }),
              "2 -1 [--UPDATE-1001-0000000100\\n\n"
              "41 0 +\n"
              "3 0 ]UPDATE t\\n   SET c='c2'\\n WHERE a=1\n"
              "33 0 \n"
              "12 8 Q,Y \n"
              "41 0 [\n"
              "4 0 ]UPDATE t\\n WHERE a=1\n"
              "33 0 \n"
              "42 0 \n");
}

TEST_F(TranslatorArticles, ReverseModeWritesTheInverse) {
    tables(true);
    const ColumnValue plain_one = num("1");
    // This table has no articles. None of its three operations shows up, neither here nor in the
    // records handed over at close.
    SchemaTable* bare = table(11, "dba", "bare", {{"a", true}});
    EXPECT_EQ(row([&] {
                  value(bare, SCHEMA_IMAGE_NEW, 0, plain_one);
                  h->insertRow(state_, 1, 110);
                  h->deleteRow(state_, 1, 110);
                  h->updateRow(state_, 0, 0, 1, 110);
              }),
              "");
    EXPECT_EQ(row([&] {
                  article_values(a7, 0, none, none);
                  article_values(a8, 0, none, none);
                  value(t, SCHEMA_IMAGE_NEW, 0, one);
                  value(t, SCHEMA_IMAGE_NEW, 1, bee);
                  value(t, SCHEMA_IMAGE_NEW, 2, cee);
                  h->insertRow(state_, 1, 110);
                  // Without this the insert's new image would still hold a when the update comes,
                  // and the update sets only b and c.
                  clear_images();
                  full_key_image();
                  h->deleteRow(state_, 1, 120);
                  clear_images();
                  full_key_image();
                  value(t, SCHEMA_IMAGE_NEW, 1, bee2);
                  value(t, SCHEMA_IMAGE_NEW, 2, cee2);
                  h->updateRow(state_, 0, 0, 1, 130);
              }),
              "");
    // Everything is kept until close, then handed over newest first with
    // each group in its written order: the update's two groups (7 and 8
    // both touched, 8 without c), each UPDATE with the old values, the
    // delete's INSERT, and the insert's DELETE with a DELETE per further
    // article group (kind 4 has no end record).
    close();
    // Since the newest comes first, the end record 33 stands before its group and the DELETE
    // before its 16 record, but a run from [ to ] keeps its order. The update gives back 'b' and
    // 'c' from the key image: both columns in the full group, and only b in the group for article
    // 8.
    EXPECT_EQ(trace(),
              "33 0 \n"
              "41 0 [\n"
              "4 0 ]UPDATE t\\n   SET b='b'\\n WHERE a=1\n"
              "33 0 \n"
              "2 -1 [--UPDATE-1001-0000000100\\n\n"
              "41 0 +\n"
              "3 0 ]UPDATE t\\n   SET b='b',\\n       c='c'\\n WHERE a=1\n"
              "33 0 \n"
              "2 -1 [--INSERT-1001-0000000100\\n\n"
              "3 0 ]INSERT INTO t(a,b,c)\\nVALUES (1,'b','c')\n"
              "4 0 DELETE FROM t\\n WHERE a=1\n"
              "16 8 \n"
              "4 0 DELETE FROM t\\n WHERE a=1\n"
              "16 7 \n"
              "33 0 \n"
              "2 -1 [--DELETE-1001-0000000100\\n\n"
              "3 0 ]DELETE FROM t\\n WHERE a=1\n");
}

}  // namespace
