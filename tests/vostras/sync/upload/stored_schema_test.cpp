// The schema check of a restart or download file: blocks written by the
// tests' own writer against the fixed table set, one case per mismatch
// message, the block cut at every byte, and the same check over a real
// file read from its current position.
#include <fcntl.h>
#include <unistd.h>

#include "tests/support/stored_schema_block.h"
#include "tests/vostras/sync/upload/upload_rig.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_upload_writer.h"

namespace upload_test {
namespace schema {

using stored_schema::Column;
using stored_schema::Table;
using stream_test::received;
using vostras_test::id_text;

// Checks stored schema blocks against one local table set, tables_. The tests vary the block and
// leave the local side alone, so a difference comes from the block.
class StoredSchemaTest : public UploadTest {
protected:
    void SetUp() override {
        UploadTest::SetUp();
        // The context reads the verbosity through this pointer, so a test can turn messages on
        // later by setting verbose_.
        context_.verbose_word = &verbose_;
    }
    // The check's result and the errors it showed.
    int check(const std::vector<uint8_t>& block, std::vector<std::string>* errors) {
        // A new sorter for each check, because a check that passes rearranges it into the block's
        // table order.
        TableSortDummy* sorter = tables_.sorter();
        EXPECT_NE(sorter, nullptr);
        // Cleared here so that the copy handed back holds this check's messages alone.
        received().errors.clear();
        const int r = CheckStoredTableSchemaBlock(&context_, sorter, block.data(), block.size());
        delete sorter;
        *errors = received().errors;
        return r;
    }

    stored_schema::Tables tables_{stored_schema::fixed_set()};
    uint32_t verbose_ = 0;
};

TEST_F(StoredSchemaTest, EachMismatchHasItsMessages) {
    const std::vector<Table> fixed = stored_schema::fixed_set();
    // Works on a copy of the fixed set, so a case made with it differs in one column only. Both
    // indexes count from 0: changed(0, 2, ...) alters c2 of orders.
    const auto changed = [&](size_t table, size_t column, auto&& change) {
        std::vector<Table> t = fixed;
        change(t[table].columns[column]);
        return t;
    };
    // Where a message carries a pair, the block's value comes first and the local one second: two
    // tables against three give "2", "3", and a width of 299 against 300 gives "299", "300".
    struct Case {
        const char* name;
        std::vector<Table> tables;
        std::vector<std::string> errors;
    } cases[] = {
        {"whole", fixed, {}},
        {"another order", {fixed[2], fixed[0], fixed[1]}, {}},
        {"one table fewer", {fixed[0], fixed[1]}, {id_text(11331, {"2", "3"})}},
        {"first table one column short",
         {{"orders", {fixed[0].columns.begin(), fixed[0].columns.end() - 1}}, fixed[1], fixed[2]},
         {id_text(11332, {"3", "4"})}},
        {"unknown table", {fixed[0], fixed[1], {"other", {{2, false, true}}}}, {id_text(11283, {"other"})}},
        {"table twice", {fixed[0], fixed[0], fixed[2]}, {id_text(11284, {"orders"})}},
        {"NULL allowed", changed(0, 2, [](Column& c) { c.nullable = false; }),
         {id_text(11301, {"orders", "c2"}), id_text(11333, {"0", "1"})}},
        {"key", changed(1, 2, [](Column& c) { c.key = true; }),
         {id_text(11303, {"lines", "c2"}), id_text(11302, {"1", "0"})}},
        {"domain", changed(0, 3, [](Column& c) { c.domain = 8; c.width = 10; }),
         {id_text(11304, {"orders", "c3"}), id_text(11305, {"8", "10"})}},
        {"scale", changed(0, 1, [](Column& c) { c.scale = 3; }),
         {id_text(11306, {"orders", "c1"}), id_text(11307, {"10", "10"}), id_text(11308, {"3", "2"})}},
        {"precision", changed(1, 1, [](Column& c) { c.width = 18; }),
         {id_text(11306, {"lines", "c1"}), id_text(11307, {"18", "20"}), id_text(11308, {"4", "4"})}},
        {"width", changed(1, 3, [](Column& c) { c.width = 299; }), {id_text(11316, {"lines", "c3", "299", "300"})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> errors;
        EXPECT_EQ(check(stored_schema::block(c.tables), &errors), c.errors.empty() ? 0 : 1);
        // The whole list is compared, so a missing, extra or reordered message fails the case.
        EXPECT_EQ(errors, c.errors);
    }
}

TEST_F(StoredSchemaTest, ABlockCutAnywhereIsShort) {
    const std::vector<uint8_t> whole = stored_schema::block(stored_schema::fixed_set());
    // Runs from the empty block to one byte short of the whole; the full size is left out because
    // it passes. A cut that falls between two tables must also count as short, not as a table
    // count that disagrees.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<std::string> errors;
        EXPECT_EQ(check(std::vector<uint8_t>(whole.begin(), whole.begin() + (long)cut), &errors), 1);
        EXPECT_EQ(errors, std::vector<std::string>{id_text(11291)});
    }
}

TEST_F(StoredSchemaTest, AFileIsReadFromItsPositionWithTheTablesShown) {
    testing_util::TempDir dir;
    const std::string path = dir.file("restart");
    const std::vector<uint8_t> whole = stored_schema::block(stored_schema::fixed_set());
    // Four bytes in front of the block stand for what a caller has already read; the seek to 4
    // below starts the check behind them.
    std::string content = "head";
    content.append(whole.begin(), whole.end());
    testing_util::write_file(path, content);
    verbose_ = SYNC_VERBOSE_WORD_DOWNLOAD;
    received().messages.clear();
    // The whole file goes first because truncate only shortens it from there. The other way round,
    // growing it back would put a zero in place of the last byte.
    for (size_t keep : {whole.size(), whole.size() - 1}) {
        SCOPED_TRACE(keep);
        ASSERT_EQ(truncate(path.c_str(), (off_t)(4 + keep)), 0);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
        TableSortDummy* sorter = tables_.sorter();
        received().errors.clear();
        EXPECT_EQ(CheckStoredTableSchema(&context_, sorter, fd), keep == whole.size() ? 0 : 1);
        EXPECT_EQ(received().errors.empty(), keep == whole.size());
        delete sorter;
        close(fd);
    }
    EXPECT_TRUE(stream_test::has(received().messages, id_text(11314, {"orders"})));
    EXPECT_TRUE(stream_test::has(received().messages, id_text(11314, {"notes"})));
}

TEST_F(StoredSchemaTest, TheSchemaSectionFollowsTheOrderTheFilePlaced) {
    const std::vector<Table> fixed = stored_schema::fixed_set();
    TableSortDummy* sorter = tables_.sorter();
    ASSERT_NE(sorter, nullptr);
    // The block names notes, orders, lines, and the passing check puts the sorter in that order,
    // which the upload's list then follows.
    const std::vector<uint8_t> block = stored_schema::block({fixed[2], fixed[0], fixed[1]});
    ASSERT_EQ(CheckStoredTableSchemaBlock(&context_, sorter, block.data(), block.size()), 0);
    const uint8_t bits[3] = {0x01, 0x02, 0x03};  // by node index
    UploadTableList list;
    // The 1 is the number of membership bytes for each table, so the bits of table n are at bits +
    // n.
    ASSERT_TRUE(BuildUploadTableList(sorter, bits, 1, &list));
    ASSERT_EQ(list.count, 3);
    const char* names[] = {"notes", "orders", "lines"};
    const uint32_t ids[] = {102, 100, 101};
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        // Ids start at 100 in the fixed set's order, so id 102 is fixed[2], notes.
        const Table& want = fixed[ids[t] - 100];
        EXPECT_STREQ(list.tables[t].name, names[t]);
        EXPECT_EQ(list.ids[t], ids[t]);
        ASSERT_EQ(list.tables[t].column_count, want.columns.size());
        // Membership goes by the table's own index, not its place in the list: notes is first but
        // has bits + 2. The list points into the array, which must outlive it.
        EXPECT_EQ(list.tables[t].membership, bits + (ids[t] - 100));
        for (size_t k = 0; k < want.columns.size(); ++k) {
            const UploadColumn& c = list.tables[t].columns[k];
            EXPECT_EQ(c.domain, want.columns[k].domain);
            EXPECT_EQ(c.nullable, want.columns[k].nullable);
            EXPECT_EQ(c.primary_key, want.columns[k].key);
            EXPECT_EQ(c.width, want.columns[k].width);
            EXPECT_EQ(c.scale, want.columns[k].scale);
            EXPECT_EQ(std::string(c.name), "c" + std::to_string(k));
        }
    }
    FreeUploadTableList(&list);
    delete sorter;
}

}  // namespace schema
}  // namespace upload_test
