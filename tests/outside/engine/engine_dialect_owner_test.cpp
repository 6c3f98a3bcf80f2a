// Owner qualifiers in the stand-in's dialect (engine_dialect.h): a
// qualifier that names a user goes, quoted or plain, any other stays.
#include <gtest/gtest.h>

#include <string>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_dialect.h"
#include "utils/ut_str.h"

namespace dialect_owner_test {

bool is_user(void*, const char* name, size_t length) {
    const std::string n(name, length);
    return ut_stricmp(n.c_str(), "DBA") == 0 || ut_stricmp(n.c_str(), "odd\"user") == 0 ||
           ut_stricmp(n.c_str(), "sys") == 0 || ut_stricmp(n.c_str(), "main") == 0;
}

std::string translated(const std::string& text) {
    c_engine_buf out;
    const a_dialect_owners owners{is_user, nullptr};
    switch (engine_dialect_translate(text.data(), text.size(), &out, false, &owners)) {
    case e_dialect::translated: return reinterpret_cast<const char*>(out.data());
    case e_dialect::same: return text;
    case e_dialect::too_long: break;
    }
    return "<too long>";
}

TEST(DialectOwners, UserQualifiersGoOthersStay) {
    const struct {
        std::string text;
        std::string sqlite;
    } cases[] = {
        {"SELECT * FROM \"DBA\".\"t\"", "SELECT * FROM \"t\""},
        {"select a from dba.t where dba.t.a = 1", "select a from t where t.a = 1"},
        {"DELETE FROM \"odd\"\"user\".t", "DELETE FROM t"},
        // SQLite's schema names stay, even for a user called main; not a
        // user: a table's or an alias's name.
        {"SELECT x.a FROM main.t x", "SELECT x.a FROM main.t x"},
        {"ALTER TABLE \"main\".t ADD c INT", "ALTER TABLE \"main\".t ADD c INT"},
        // The third part of a name is never an owner; a number's fraction
        // is no name.
        {"SELECT t.dba.c, 1.5 FROM t", "SELECT t.dba.c, 1.5 FROM t"},
        // Inside a literal it is data.
        {"SELECT 'DBA.t' FROM DBA.t", "SELECT 'DBA.t' FROM t"},
        // A dot with no name after it.
        {"SELECT DBA. FROM t", "SELECT DBA. FROM t"},
    };
    for (const auto& c : cases) EXPECT_EQ(translated(c.text), c.sqlite) << c.text;
    // Without a way to tell users the text stays.
    c_engine_buf out;
    const std::string t = "SELECT * FROM \"DBA\".\"t\"";
    EXPECT_EQ(engine_dialect_translate(t.data(), t.size(), &out, false), e_dialect::same);
}

}  // namespace dialect_owner_test
