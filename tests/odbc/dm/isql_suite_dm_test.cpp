// unixODBC's isql end to end through the driver manager and the driver,
// against a stand-in server of the test's own, in each of the ways it
// calls a driver: ODBC 2 calls and ODBC 3 calls (-3), connected by data
// source and by connection string (-k). A table is created, filled, shown
// (its column labels and widths come from SQLColAttribute), changed and
// emptied with each statement's row count, listed with "help" and its
// columns with "help <table>" (the catalog functions, with ODBC 2 or ODBC 3
// column names), and a statement the server cannot parse prints the
// driver's diagnostic with the server's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/odbc/dm/dm_client.h"

namespace {

class IsqlSuite : public dm_client::ServedTest {
protected:
    void SetUp() override { serve("isqlsuite"); }
    odbc_sandbox::ChildResult isql(const std::vector<std::string>& arguments, const std::string& input) const {
        return dm_client::isql(sandbox, arguments, input);
    }
};

using dm_client::row_counts;

// The cells of every table row isql printed ("| a | b |"), trimmed.
std::vector<std::vector<std::string>> table_rows(const std::string& output) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 2 || line.front() != '|' || line.back() != '|') continue;
        std::vector<std::string> cells;
        std::istringstream parts(line.substr(1, line.size() - 2));
        for (std::string cell; std::getline(parts, cell, '|');) {
            const size_t first = cell.find_first_not_of(' ');
            const size_t last = cell.find_last_not_of(' ');
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        }
        rows.push_back(cells);
    }
    return rows;
}

bool has_row(const std::vector<std::vector<std::string>>& rows, const std::vector<std::string>& start) {
    return std::any_of(rows.begin(), rows.end(), [&](const std::vector<std::string>& r) {
        return r.size() >= start.size() && std::equal(start.begin(), start.end(), r.begin());
    });
}

// The same session each way, on a table of its own.
TEST_F(IsqlSuite, CreateFillShowChangeAndAFailingStatement) {
    struct Way {
        const char* label;
        std::vector<std::string> arguments;
        // The catalog functions' first two columns as this way names them.
        const char* qualifier;
        const char* owner;
    };
    const std::string text = "DSN=zrvdsn;UID=DBA;PWD=sql";
    const Way ways[] = {
        {"odbc2", {"-v", "zrvdsn", "DBA", "sql"}, "TABLE_QUALIFIER", "TABLE_OWNER"},
        {"odbc3", {"-v", "-3", "zrvdsn", "DBA", "sql"}, "TABLE_CAT", "TABLE_SCHEM"},
        {"string2", {"-v", "-k", text}, "TABLE_QUALIFIER", "TABLE_OWNER"},
        {"string3", {"-v", "-3", "-k", text}, "TABLE_CAT", "TABLE_SCHEM"},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.label);
        const std::string t = std::string("t_") + w.label;
        const auto run = isql(w.arguments, "CREATE TABLE " + t + "(a INT, name VARCHAR(12))\n"
                                           "INSERT INTO " + t + " VALUES(1, 'one')\n"
                                           "INSERT INTO " + t + " VALUES(22, NULL)\n"
                                           "SELECT a, name AS label FROM " + t + " ORDER BY a\n"
                                           "UPDATE " + t + " SET a = a + 1\n"
                                           "DELETE FROM " + t + " WHERE a = 2\n"
                                           "help\n"
                                           "help " + t + "\n"
                                           "SELEC nonsense FROM " + t + "\n");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(row_counts(run.output), (std::vector<std::string>{"-1", "1", "1", "-1", "2", "1", "-1", "-1"}))
            << run.output;
        // An INTEGER is 11 characters wide and a VARCHAR(12) 12, the label
        // is the column's alias; the NULL shows empty.
        EXPECT_NE(run.output.find("+------------+-------------+\n"
                                  "| a          | label       |\n"
                                  "+------------+-------------+\n"
                                  "| 1          | one         |\n"
                                  "| 22         |             |\n"
                                  "+------------+-------------+\n"
                                  "SQLRowCount returns -1\n"
                                  "2 rows fetched\n"),
                  std::string::npos)
            << run.output;
        // "help": the tables, this one owned by DBA; "help <table>": its
        // columns with their types.
        const auto rows = table_rows(run.output);
        EXPECT_TRUE(has_row(rows, {w.qualifier, w.owner, "TABLE_NAME", "TABLE_TYPE", "REMARKS"})) << run.output;
        EXPECT_TRUE(has_row(rows, {"", "DBA", t, "TABLE", ""})) << run.output;
        EXPECT_TRUE(has_row(rows, {w.qualifier, w.owner, "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME"}))
            << run.output;
        EXPECT_TRUE(has_row(rows, {"", "DBA", t, "a", "4", "integer"})) << run.output;
        EXPECT_TRUE(has_row(rows, {"", "DBA", t, "name", "12", "varchar", "12"})) << run.output;
        const std::regex diagnostic(
            R"(\n\[42W04\]\[[^\]\n]+\]\[ODBC Driver\]\[[^\]\n]+\]near "SELEC": syntax error\n)");
        EXPECT_TRUE(std::regex_search(run.output, diagnostic)) << run.output;
    }
    // Each session ended with a disconnect.
    size_t disconnects = 0;
    for (const std::string& line : server->log_lines())
        if (line.find(" disconnect") != std::string::npos) ++disconnects;
    EXPECT_EQ(disconnects, 4u);
}

}  // namespace
