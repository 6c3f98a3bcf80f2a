// Fetching on real fenro9 servers: values cut at the 512-byte blocks come
// back whole after one refetch of the row, up to the variable limit; the
// raw kinds are never refetched; every value ends in a NUL inside its block
// (but TABLEDATA's); binary stays binary; columns read in pieces.
#include <cstring>
#include <string>

#include "tests/vostras/unload/unload_rig.h"

namespace unload_test {
namespace {

// The text of `n` characters: digits, and 'Z' last.
std::string value_of(size_t n) {
    std::string v;
    for (size_t i = 0; i + 1 < n; ++i) v += static_cast<char>('0' + i % 10);
    return v + "Z";
}
std::string sql_value(size_t n) {
    return "substr(replace(hex(zeroblob(" + std::to_string(n / 10 + 1) +
           ")), '00', '0123456789'), 1, " + std::to_string(n - 1) + ") || 'Z'";
}

class UnloadFetch : public UnloadTest {
protected:
    // Rows k = 1.. of the lengths, in column v (and w, x with the same).
    void fill(const std::vector<size_t>& lengths) {
        sql("CREATE TABLE cut (k INT PRIMARY KEY, v LONG VARCHAR, w LONG VARCHAR, x LONG VARCHAR)");
        for (size_t i = 0; i < lengths.size(); ++i) {
            const std::string v = sql_value(lengths[i]);
            sql("INSERT INTO cut VALUES (" + std::to_string(i + 1) + ", " + v + ", " + v + ", " + v + ")");
        }
    }
    // The fetches that asked the server for the current row again.
    size_t refetches() {
        size_t n = 0;
        for (const std::string& line : log_lines(" fetch cursor="))
            if (line.find(" offset=0 ") != std::string::npos) ++n;
        return n;
    }
};

// Whole after one refetch up to the limit; cut beyond it without an error;
// terminated when it fills its block; back to 512 on the next row.
TEST_F(UnloadFetch, CutValuesComeBackWholeUpToTheLimit) {
    const std::vector<size_t> lengths = {510, 511, 512, 513, 32765, 32766, 32767, 32768, 100000, 3};
    start();
    fill(lengths);
    connect();
    ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_COLUMNS, "SELECT v FROM cut ORDER BY k"), 1);
    EXPECT_EQ(c_->columnLength(UNLOAD_CURSOR_COLUMNS, 0), 512);
    struct Case {
        size_t length;
        size_t got;       // the bytes delivered
        int16_t declared; // the column's length after the fetch
        size_t refetched;
    };
    // A block holds its length word and 510 bytes: 510 bytes fit and fill it
    // (grown by one for the NUL); 32765 bytes are the most a variable holds.
    const Case kCases[] = {
        {510, 510, 513, 0},         {511, 511, 513, 1},         {512, 512, 514, 1},
        {513, 513, 515, 1},         {32765, 32765, 32767, 1},   {32766, 32765, 32767, 1},
        {32767, 32765, 32767, 1},   {32768, 32765, 32767, 1},   {100000, 32765, 32767, 1},
        {3, 3, 512, 0},
    };
    size_t before = refetches();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.length);
        ASSERT_EQ(c_->fetch(UNLOAD_CURSOR_COLUMNS), 1);
        const char* text = c_->columnText(UNLOAD_CURSOR_COLUMNS, 0);
        ASSERT_EQ(strlen(text), c.got);
        EXPECT_EQ(std::string(text), value_of(c.length).substr(0, c.got));
        EXPECT_EQ(c_->columnLength(UNLOAD_CURSOR_COLUMNS, 0), c.declared);
        EXPECT_EQ(c_->isTruncated(UNLOAD_CURSOR_COLUMNS, 0), c.got < c.length);
        EXPECT_EQ(refetches() - before, c.refetched);
        before = refetches();
    }
    EXPECT_EQ(c_->fetch(UNLOAD_CURSOR_COLUMNS), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// One refetch per row however many of its columns were cut.
TEST_F(UnloadFetch, OneRefetchPerRow) {
    start();
    fill({600, 2000, 40000});
    connect();
    ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_TABLES, "SELECT v, k, w, x FROM cut ORDER BY k"), 1);
    size_t before = refetches();
    for (size_t length : {600u, 2000u, 40000u}) {
        ASSERT_EQ(c_->fetch(UNLOAD_CURSOR_TABLES), 1);
        EXPECT_EQ(refetches() - before, 1u) << length;
        before = refetches();
        const size_t got = length < 32765 ? length : 32765;
        for (int column : {0, 2, 3}) EXPECT_EQ(strlen(c_->columnText(UNLOAD_CURSOR_TABLES, column)), got);
    }
}

// TABLEDATA and LONGDEFN are never refetched; TABLEDATA's values are not
// terminated, LONGDEFN's are.
TEST_F(UnloadFetch, RawKindsAreNeverRefetched) {
    start();
    fill({510, 2000});
    connect();
    for (int kind : {UNLOAD_CURSOR_TABLEDATA, UNLOAD_CURSOR_LONGDEFN}) {
        SCOPED_TRACE(UnloadCursorName(kind));
        const size_t before = refetches();
        ASSERT_EQ(c_->openCursor(kind, "SELECT v FROM cut ORDER BY k"), 1);
        ASSERT_EQ(c_->fetch(kind), 1);
        const sqlda_varying* v = c_->columnData(kind, 0);
        EXPECT_EQ(v->length, 510);
        EXPECT_FALSE(c_->isTruncated(kind, 0));
        // A full block grows for the NUL only where one is written.
        EXPECT_EQ(c_->columnLength(kind, 0), kind == UNLOAD_CURSOR_TABLEDATA ? 512 : 513);
        if (kind == UNLOAD_CURSOR_LONGDEFN) { EXPECT_EQ(strlen(c_->columnText(kind, 0)), 510u); }
        ASSERT_EQ(c_->fetch(kind), 1);
        EXPECT_EQ(c_->columnData(kind, 0)->length, 510);
        EXPECT_TRUE(c_->isTruncated(kind, 0));
        EXPECT_EQ(c_->indicator(kind, 0), 2002);
        EXPECT_EQ(c_->fetch(kind), 0);
        c_->closeCursor(kind);
        EXPECT_EQ(refetches(), before);
    }
}

// Binary values stay binary (zero bytes and all), NULL is NULL, and a cut
// value's pieces read through get-data reassemble it; past its end, 0.
TEST_F(UnloadFetch, BinaryNullAndPieces) {
    start();
    sql("CREATE TABLE b (k INT, lb LONG BINARY, t LONG VARCHAR)");
    sql("INSERT INTO b VALUES (1, x'00ff0041', NULL)");
    sql("INSERT INTO b VALUES (2, zeroblob(10), " + sql_value(1048576 + 7) + ")");
    connect();
    ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_TABLEDATA, "SELECT lb, t FROM b ORDER BY k"), 1);
    EXPECT_TRUE(c_->isBinaryColumn(UNLOAD_CURSOR_TABLEDATA, 0));
    EXPECT_FALSE(c_->isBinaryColumn(UNLOAD_CURSOR_TABLEDATA, 1));
    ASSERT_EQ(c_->fetch(UNLOAD_CURSOR_TABLEDATA), 1);
    const sqlda_varying* v = c_->columnData(UNLOAD_CURSOR_TABLEDATA, 0);
    EXPECT_EQ(std::string(v->bytes, v->length), std::string("\x00\xff\x00\x41", 4));
    EXPECT_TRUE(c_->isNull(UNLOAD_CURSOR_TABLEDATA, 1));
    EXPECT_EQ(c_->columnTextOrNull(UNLOAD_CURSOR_TABLEDATA, 1), nullptr);
    EXPECT_NE(c_->columnTextOrNull(UNLOAD_CURSOR_TABLEDATA, 0), nullptr);
    ASSERT_EQ(c_->fetch(UNLOAD_CURSOR_TABLEDATA), 1);
    EXPECT_TRUE(c_->isTruncated(UNLOAD_CURSOR_TABLEDATA, 1));
    std::string whole;
    static char piece[32767];
    const int16_t size = 30002;
    int32_t offset = 0;
    while (c_->getColumnData(UNLOAD_CURSOR_TABLEDATA, 2, offset, piece, size) == 1) {
        uint16_t n = 0;
        memcpy(&n, piece, 2);
        ASSERT_LE(n, size - 2);
        if (n == 0) break;
        whole.append(piece + 2, n);
        offset += n;
    }
    EXPECT_EQ(whole, value_of(1048576 + 7));
    EXPECT_EQ(c_->getColumnData(UNLOAD_CURSOR_TABLEDATA, 2, 1048576 + 100, piece, size), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

}  // namespace
}  // namespace unload_test
