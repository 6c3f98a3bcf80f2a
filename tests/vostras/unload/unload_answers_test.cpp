// Server answers the unload cannot trust, from the answer file and the
// fetch faults: a statement describing no columns, a truncation warning
// with no column cut, a warning on a fetch.
#include <cstring>
#include <string>

#include "tests/vostras/unload/unload_rig.h"

namespace unload_test {
namespace {

class UnloadAnswers : public UnloadTest {
protected:
    // The rows of kind REMOTE's query, the first column of each, "N" for
    // NULL; at most 10.
    std::string rows() {
        std::string out;
        for (int i = 0; i < 10 && c_->fetch(UNLOAD_CURSOR_REMOTE) == 1; ++i) {
            const char* v = c_->columnTextOrNull(UNLOAD_CURSOR_REMOTE, 0);
            out += std::string(v != nullptr ? v : "N") + ",";
        }
        return out;
    }
    size_t refetches() { return log_lines(" offset=0 ").size(); }
};

// The server holds no cursor for a statement without columns: the first
// fetch is refused, reported and ends through the trap.
TEST_F(UnloadAnswers, AStatementWithoutColumns) {
    start("match select no columns\nok\n");
    connect();
    int opened = 0;
    const int status = trapped([&] {
        opened = c_->openCursor(UNLOAD_CURSOR_REMOTE, "select no columns");
        EXPECT_EQ(c_->columnCount(UNLOAD_CURSOR_REMOTE), 0);
        EXPECT_EQ(c_->describedRowWidth(UNLOAD_CURSOR_REMOTE, 1), 0);
        (void)rows();
    });
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(5451, {id_text(2112)})});
    c_->closeCursor(UNLOAD_CURSOR_REMOTE);
    EXPECT_FALSE(c_->isOpen(UNLOAD_CURSOR_REMOTE));
}

// A warning in place of a row's values (101 or another) delivers no row:
// the fetch fails there, and the walk with it, reporting the error rather
// than hand over a row of values the server never sent; nothing is
// refetched.
TEST_F(UnloadAnswers, WarningsOnFetches) {
    for (const char* fault : {"row=1:101", "row=1:200"}) {
        SCOPED_TRACE(fault);
        start("", {"-zr-fetch-fault", fault});
        sql("CREATE TABLE f (n INT)");
        sql("INSERT INTO f VALUES (1), (2)");
        connect();
        ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_REMOTE, "SELECT n FROM f ORDER BY n"), 1);
        std::string got = "<none>";
        const int status = trapped([&] { got = rows(); });
        EXPECT_NE(status, 0);
        EXPECT_EQ(got, "<none>");
        EXPECT_EQ(refetches(), 0u);
        const auto r = reports();
        ASSERT_GE(r.size(), 1u);
        EXPECT_EQ(r[0].rfind("ID 5451:", 0), 0u) << r[0];
        UnloadConnection::destroy(c_);
        c_ = nullptr;
    }
}

}  // namespace
}  // namespace unload_test
