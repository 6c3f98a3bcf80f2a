// The cursor kinds on a real fenro9 server: every kind opens, fetches and
// closes; kinds are independent; caller errors are refused; cut values come
// back whole after one refetch of the row, up to the variable limit.
#include <cstring>
#include <string>

#include "tests/vostras/unload/unload_rig.h"

namespace unload_test {
namespace {

TEST_F(UnloadTest, EveryKindOpensFetchesAndCloses) {
    start();
    connect(1);
    std::vector<std::string> texts;
    for (int kind = 0; kind < UNLOAD_CURSOR_KIND_COUNT; ++kind) {
        const std::string name = UnloadCursorName(kind);
        const std::string text = "SELECT " + std::to_string(kind) + ", '" + name + "'";
        texts.push_back(text);
        ASSERT_EQ(c_->openCursor(kind, text.c_str()), 1) << name;
        EXPECT_TRUE(c_->isOpen(kind));
        EXPECT_EQ(c_->columnCount(kind), 2);
        ASSERT_EQ(c_->fetch(kind), 1) << name;
        // TABLEDATA's values are not terminated: read by their length.
        const sqlda_varying* v = c_->columnData(kind, 1);
        EXPECT_EQ(std::string(v->bytes, v->length), name);
        if (kind != UNLOAD_CURSOR_TABLEDATA) { EXPECT_STREQ(c_->columnText(kind, 1), name.c_str()); }
        EXPECT_EQ(c_->fetch(kind), 0);
        c_->closeCursor(kind);
        EXPECT_FALSE(c_->isOpen(kind));
        // The cursor carries the kind's name.
        EXPECT_EQ(log_lines("name=" + name + " ").size(), 1u) << name;
    }
    EXPECT_EQ(reports(), std::vector<std::string>{});
    // Verbose: every text echoed before it is prepared.
    EXPECT_EQ(echoes(), texts);
    EXPECT_EQ(UnloadCursorName(UNLOAD_CURSOR_KIND_COUNT), nullptr);
    EXPECT_STREQ(UnloadCursorName(42), "YELM_GLOBAL_PROPS");
}

TEST_F(UnloadTest, KindsHoldTheirQueriesApart) {
    start();
    sql("CREATE TABLE two (n INT)");
    sql("INSERT INTO two VALUES (1), (2), (3)");
    connect();
    ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_TABLES, "SELECT n FROM two ORDER BY n"), 1);
    ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_COLUMNS, "SELECT n * 10 FROM two ORDER BY n DESC"), 1);
    std::string seen;
    while (c_->fetch(UNLOAD_CURSOR_TABLES) == 1) {
        ASSERT_EQ(c_->fetch(UNLOAD_CURSOR_COLUMNS), 1);
        seen += std::string(c_->columnText(UNLOAD_CURSOR_TABLES, 0)) + ":" + c_->columnText(UNLOAD_CURSOR_COLUMNS, 0) + " ";
    }
    EXPECT_EQ(seen, "1:30 2:20 3:10 ");
    c_->closeCursor(UNLOAD_CURSOR_TABLES);
    c_->closeCursor(UNLOAD_CURSOR_COLUMNS);
}

// A second open on a busy kind and a fetch on a closed one are the caller's
// errors: reported as the client reports them, the trap raised, the busy
// kind's query left as it was.
TEST_F(UnloadTest, CallerErrorsAreReportedAndRaiseTheTrap) {
    start();
    connect();
    ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_USERS, "SELECT 1 UNION ALL SELECT 2"), 1);
    EXPECT_EQ(trapped([&] { c_->openCursor(UNLOAD_CURSOR_USERS, "SELECT 3"); }), 1);
    // The client's own texts: "Cursor is already open", "Cursor not open".
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(5451, {id_text(2133)})});
    ASSERT_EQ(c_->fetch(UNLOAD_CURSOR_USERS), 1);
    EXPECT_STREQ(c_->columnText(UNLOAD_CURSOR_USERS, 0), "1");

    EXPECT_EQ(trapped([&] { c_->fetch(UNLOAD_CURSOR_GROUPS); }), 1);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(5451, {id_text(2112)})});
    // Without a trap frame the failure is the result.
    EXPECT_EQ(c_->fetch(UNLOAD_CURSOR_GROUPS), 0);
    EXPECT_EQ(c_->openCursor(UNLOAD_CURSOR_USERS, "SELECT 3"), 0);
    EXPECT_EQ(reports().size(), 2u);
    // A statement the server refuses: reported with its text, kind closed.
    EXPECT_EQ(trapped([&] { c_->openCursor(UNLOAD_CURSOR_GROUPS, "SELECT * FROM no_such_table"); }), 1);
    const auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind(id_text(5451, {""}), 0), 0u) << r[0];
    EXPECT_FALSE(c_->isOpen(UNLOAD_CURSOR_GROUPS));
}

}  // namespace
}  // namespace unload_test
