// The SQL side's tests (sync_sql.h): the database object's rig with the
// configured site and the item log's form of a statement text.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/vostras/sync/db/sync_db_rig.h"
#include "utils/ut_alloc.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/tool_sql.h"

namespace sync_db_test {

// A column of a table descriptor, and the two flags the tables' tests use.
constexpr uint8_t N = SYNC_COLUMN_NULLABLE;
constexpr uint8_t K = SYNC_COLUMN_KEY;
inline SyncColumn column(uint32_t id, const char* name, uint16_t domain, uint16_t width, uint8_t flags,
                         uint16_t scale = 0) {
    SyncColumn c{};
    c.column_id = id;
    c.domain = domain;
    c.width = width;
    c.scale = scale;
    snprintf(c.name, sizeof c.name, "%s", name);
    c.flags = flags;
    return c;
}

class SyncSqlTest : public SyncDbTest {
protected:
    // The configured site name (none for null).
    void site(const char* name) {
        ut_free(db_->site);
        db_->site = nullptr;
        if (name == nullptr) return;
        db_->site = static_cast<char*>(ut_try_alloc(strlen(name) + 1));
        memcpy(db_->site, name, strlen(name) + 1);
    }
    // How many times the statement text reached the server, as it stands.
    int sent(const std::string& text) {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string line = "statement text=";
        for (const unsigned char c : text) {
            if (c > ' ' && c < 0x7F && c != '%') {
                line += static_cast<char>(c);
            } else {
                line += '%';
                line += kDigits[c >> 4];
                line += kDigits[c & 15];
            }
        }
        // A line holds the whole text: the next character ends it.
        int n = 0;
        for (const std::string& l : server_->process().log_lines())
            if (l.size() >= line.size() && l.compare(l.size() - line.size(), line.size(), line) == 0) ++n;
        return n;
    }
};

}  // namespace sync_db_test
