// Scenarios of whole synchronisations on the driver's rig (driver_rig.h):
// a model of the rows each side should hold, and the applications of each
// row counted on both sides - on fenro9 by counting triggers into a tally
// table, on the consolidated side by syncserv's own syncserv_row - so a
// scenario ends by comparing both databases with the model and each row's
// count with the changes that should have reached it.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "tests/vostras/sync/driver/driver_rig.h"

namespace sync_driver_test {

// Rows of a table keyed by an integer, rendered as "key|value".
class RowModel {
public:
    void put(int key, const std::string& value) { rows_[key] = value; }
    void erase(int key) { rows_.erase(key); }
    Lines lines() const {
        Lines out;
        for (const auto& [k, v] : rows_) out.push_back(std::to_string(k) + "|" + v);
        return out;
    }

private:
    std::map<int, std::string> rows_;
};

// Applications counted per row: "table|key|count" in table, key order.
class TallyModel {
public:
    void add(const std::string& table, int key, int n = 1) { counts_[{table, key}] += n; }
    Lines lines() const {
        Lines out;
        for (const auto& [k, n] : counts_) out.push_back(k.first + "|" + std::to_string(k.second) + "|" + std::to_string(n));
        return out;
    }

private:
    std::map<std::pair<std::string, int>, int> counts_;
};

// The statements that make fenro9 count every insert, update and delete of
// a table's rows (by its integer key column) into the table tally.
inline Lines tally_statements(const std::string& table, const std::string& key) {
    auto count = [&](const char* when, const char* row) {
        const std::string k = std::string(row) + "." + key;
        // No OR clause: the download's upsert would impose its own on it.
        const std::string which = "tbl = '" + table + "' AND k = " + k;
        return "CREATE TRIGGER tally_" + table + "_" + when + " AFTER " + when + " ON " + table +
               " BEGIN INSERT INTO tally SELECT '" + table + "', " + k + ", 0 WHERE NOT EXISTS (SELECT 1 FROM tally WHERE " +
               which + "); UPDATE tally SET n = n + 1 WHERE " + which + "; END";
    };
    return {count("INSERT", "new"), count("UPDATE", "new"), count("DELETE", "old")};
}

inline const char* kTallyTable = "CREATE TABLE tally (tbl VARCHAR(32), k INT, n INT, PRIMARY KEY (tbl, k))";

class ScenarioTest : public DriverTest {
protected:
    // fenro9's counts, "table|key|count" ordered as TallyModel's.
    Lines remote_tally() { return remote_rows("SELECT tbl || '|' || k || '|' || n FROM tally ORDER BY tbl, k"); }
    // Runs f with `other` as the rig's remote server (a second site).
    template <class F>
    auto on(std::unique_ptr<esqltest::Server>& other, F f) {
        std::swap(server_, other);
        struct Back {
            std::unique_ptr<esqltest::Server>& a;
            std::unique_ptr<esqltest::Server>& b;
            ~Back() { std::swap(a, b); }
        } back{server_, other};
        return f();
    }
    // syncserv's applications of uploaded rows, the same form.
    Lines consolidated_tally() {
        return consolidated_rows(
            "SELECT table_name, CAST(row_key AS INTEGER) AS k, applications FROM syncserv_row ORDER BY table_name, k");
    }
    Lines consolidated_t1() { return consolidated_rows("SELECT id, name FROM t1 ORDER BY id"); }
};

}  // namespace sync_driver_test
