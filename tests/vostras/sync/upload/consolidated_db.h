// syncserv's consolidated database (-consolidated) as a test reads and
// prepares it: the SQLite file opened beside the server, statements run,
// and rows read back as text lines.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace upload_test {

class ConsolidatedDb {
public:
    explicit ConsolidatedDb(const std::string& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        sqlite3_busy_timeout(db_, 10000);
    }
    ~ConsolidatedDb() { sqlite3_close(db_); }
    ConsolidatedDb(const ConsolidatedDb&) = delete;
    ConsolidatedDb& operator=(const ConsolidatedDb&) = delete;

    void exec(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
        sqlite3_free(error);
    }
    // Each row's columns joined by '|' (NULL as nothing); none when the
    // statement fails, as it does for a table not yet made.
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string line;
            for (int k = 0; k < sqlite3_column_count(st); ++k) {
                const unsigned char* t = sqlite3_column_text(st, k);
                line += (k ? "|" : "") + std::string(t != nullptr ? reinterpret_cast<const char*>(t) : "");
            }
            out.push_back(line);
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace upload_test
