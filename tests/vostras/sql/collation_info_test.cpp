// A database's collation as a table (vostras/collation_info.h): order values
// of every length loaded and written back, and ReadCollationInfo against
// real fenro9 processes through the real libtamso9.so, over catalogues the
// test fills with ordinary statements: the stand-in's own default, a value
// whose case maps and last classes show a swap or a cut, the mapping names
// with and without SYSCOLLATIONMAPPINGS, a case-sensitive database, values
// of 256, 1024, 500 bytes and NULL, and a default collation with no row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "utils/ut_collation.h"
#include "vostras/collation_file.h"
#include "vostras/collation_info.h"

namespace {

using esqltest::ConnectedClient;
using esqltest::Sandbox;
using esqltest::Server;

using Bytes = std::vector<uint8_t>;

// An order value no default resembles: sort positions reversed, upper and
// lower forms that differ from each other and from the ASCII maps, and
// classes that end in two-byte lead bytes.
Bytes odd_order(size_t length = COLLATION_ORDER_WITH_CLASSES) {
    Bytes v(length);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = static_cast<uint8_t>(i % 256);
        switch (i / 256) {
        case 0: v[i] = static_cast<uint8_t>(255 - b); break;
        case 1: v[i] = static_cast<uint8_t>(255 - (b | 1)); break;
        case 2: v[i] = static_cast<uint8_t>(b ^ 0x01); break;   // upper forms
        case 3: v[i] = static_cast<uint8_t>(b ^ 0x02); break;   // lower forms
        default: v[i] = static_cast<uint8_t>(b >= 0xFE ? 0x01 : (b & 1 ? 0x20 : 0x40)); break;
        }
    }
    return v;
}

std::string hex(const Bytes& v) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : v) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

Bytes value_of(const CollationTable& t) {
    Bytes v(COLLATION_ORDER_WITH_CLASSES);
    CollationOrderValue(t, v.data());
    return v;
}

Bytes range(const Bytes& v, size_t from, size_t n = COLLATION_TABLE_SIZE) {
    return Bytes(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n));
}

Bytes ascii_upper() {
    Bytes m(256);
    for (int b = 0; b < 256; ++b) m[b] = static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
    return m;
}

Bytes ascii_lower() {
    Bytes m(256);
    for (int b = 0; b < 256; ++b) m[b] = static_cast<uint8_t>(b >= 'A' && b <= 'Z' ? b + 32 : b);
    return m;
}

Bytes ascii_classes() {
    CollationTable t;
    t.buildDefault(0);
    return Bytes(t.classes, t.classes + 256);
}

// The table's names, "-" for one not set.
std::vector<std::string> names_of(const CollationTable* t) {
    std::vector<std::string> names;
    for (int i = 0; i < CollationTable::kNames; ++i) names.push_back(t->name(i) != nullptr ? t->name(i) : "-");
    return names;
}

}  // namespace

// Each length the tables can come from, and the ones they cannot.
TEST(CollationOrder, LoadedByLength) {
    const Bytes full = odd_order();
    {
        CollationTable t;
        ASSERT_TRUE(LoadCollationOrder(&t, full.data(), full.size(), 1));
        EXPECT_EQ(value_of(t), full) << "the value passes through unchanged";
        EXPECT_EQ(t.upper['b'], 'c') << "upper forms are the value's third table";
        EXPECT_EQ(t.lower['b'], '`');
        EXPECT_EQ(t.weightsInUse(), t.weights);
        EXPECT_EQ(t.multibyte, 1);
    }
    {
        CollationTable t;
        ASSERT_TRUE(LoadCollationOrder(&t, full.data(), COLLATION_ORDER_TABLES, 0));
        const Bytes v = value_of(t);
        EXPECT_EQ(range(v, 0, COLLATION_ORDER_TABLES), range(full, 0, COLLATION_ORDER_TABLES));
        EXPECT_EQ(range(v, COLLATION_CLASSES_OFFSET), ascii_classes());
        EXPECT_EQ(t.weightsInUse(), t.folded);
    }
    {
        CollationTable t;
        ASSERT_TRUE(LoadCollationOrder(&t, full.data(), COLLATION_ORDER_SORT_ONLY, 0));
        const Bytes v = value_of(t);
        EXPECT_EQ(range(v, COLLATION_SORT_OFFSET), range(full, 0));
        EXPECT_EQ(range(v, COLLATION_UPPER_OFFSET), ascii_upper());
        EXPECT_EQ(range(v, COLLATION_LOWER_OFFSET), ascii_lower());
        EXPECT_EQ(range(v, COLLATION_CLASSES_OFFSET), ascii_classes());
        // Folded: the lower-case form of the weight.
        EXPECT_EQ(t.folded[0xBE], 'a') << "0xBE weighs 'A'";
    }
    for (const uint8_t* none : {static_cast<const uint8_t*>(nullptr), full.data()}) {
        CollationTable t;
        ASSERT_TRUE(LoadCollationOrder(&t, none, 0, 0));
        uint8_t builtin[256];
        ASSERT_EQ(ut_collation_builtin_order(builtin, sizeof builtin), 256u);
        EXPECT_EQ(range(value_of(t), COLLATION_SORT_OFFSET), Bytes(builtin, builtin + 256));
    }
    for (size_t length : {size_t{1}, size_t{255}, size_t{257}, size_t{500}, size_t{1023}, size_t{1025},
                          size_t{1279}, size_t{1281}, size_t{4096}}) {
        Bytes value(length, 7);
        CollationTable t;
        t.buildDefault(1);
        const Bytes before = value_of(t);
        EXPECT_FALSE(LoadCollationOrder(&t, value.data(), value.size(), 0)) << length;
        EXPECT_EQ(value_of(t), before) << "left as it was: " << length;
    }
}

class CollationInfo : public ::testing::Test {
protected:
    Sandbox sandbox_;
    Server server_{"collinfo"};

    void SetUp() override { ASSERT_TRUE(server_.started()); }

    // A collation of the test's own, made the database's default.
    static void install(ConnectedClient& c, const std::string& value_sql, const char* case_sensitivity = "N") {
        c.run(("INSERT INTO SYS.SYSCOLLATION VALUES (7, 'TESTCOLL', 'Test collation', " + value_sql + ")").c_str());
        c.run(("UPDATE SYS.SYSINFO SET default_collation = 'TESTCOLL', case_sensitivity = '" +
               std::string(case_sensitivity) + "'")
                  .c_str());
    }
};

// The stand-in's own default collation, which has no mapping row.
TEST_F(CollationInfo, TheDatabasesDefault) {
    ConnectedClient c(server_);
    CollationTable* t = ReadCollationInfo(&c.ca);
    ASSERT_NE(t, nullptr) << c.ca.code;
    EXPECT_EQ(t->upper['q'], 'Q');
    EXPECT_EQ(t->lower['Q'], 'q');
    EXPECT_EQ(t->classes['q'], UT_CLASS_LETTER);
    EXPECT_EQ(t->classes['7'], UT_CLASS_DIGIT);
    EXPECT_EQ(t->multibyte, 0);
    EXPECT_EQ(t->weightsInUse(), t->folded) << "the database is case-insensitive";
    EXPECT_EQ(t->compare("abc", "ABC"), 0);
    EXPECT_EQ(names_of(t), std::vector<std::string>(5, "-"));
    FreeCollationInfo(t);
    FreeCollationInfo(nullptr);
}

// A case-sensitive database with its mapping row: the whole value (the last
// classes too), the maps in their places, the names in their order; the
// same without the mappings table, and with NULL names.
TEST_F(CollationInfo, ValueNamesAndCaseSensitivity) {
    ConnectedClient c(server_);
    const Bytes value = odd_order();
    install(c, "x'" + hex(value) + "'", "Y");
    c.run("INSERT INTO SYS.SYSCOLLATIONMAPPINGS VALUES ('TESTCOLL', 'Test collation', 'cs_x', 'case_x', "
          "'caseless_x', 'jdk_x')");
    CollationTable* t = ReadCollationInfo(&c.ca);
    ASSERT_NE(t, nullptr) << c.ca.code;
    EXPECT_EQ(value_of(*t), value);
    EXPECT_EQ(t->classes[0xFF], 0x01) << "the value's last bytes arrived";
    EXPECT_EQ(t->weightsInUse(), t->weights);
    EXPECT_EQ(names_of(t), (std::vector<std::string>{"TESTCOLL", "cs_x", "case_x", "caseless_x", "jdk_x"}));
    FreeCollationInfo(t);

    c.run("UPDATE SYS.SYSCOLLATIONMAPPINGS SET cs_label = NULL, jdk_label = NULL");
    t = ReadCollationInfo(&c.ca);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(names_of(t), (std::vector<std::string>{"TESTCOLL", "-", "case_x", "caseless_x", "-"}));
    FreeCollationInfo(t);

    c.run("DROP TABLE SYS.SYSCOLLATIONMAPPINGS");
    t = ReadCollationInfo(&c.ca);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(value_of(*t), value);
    EXPECT_EQ(names_of(t), std::vector<std::string>(5, "-"));
    FreeCollationInfo(t);
}

// Values of the older lengths, NULL, one of no known length, and no row.
TEST_F(CollationInfo, ValuesOfEachLength) {
    ConnectedClient c(server_);
    const Bytes value = odd_order();
    install(c, "NULL");
    struct Case {
        std::string sql;
        bool table;
        Bytes sort;
        Bytes upper;
    };
    uint8_t builtin[256];
    ASSERT_EQ(ut_collation_builtin_order(builtin, sizeof builtin), 256u);
    const Case cases[] = {
        {"x'" + hex(range(value, 0, 256)) + "'", true, range(value, 0), ascii_upper()},
        {"x'" + hex(range(value, 0, 1024)) + "'", true, range(value, 0), range(value, COLLATION_UPPER_OFFSET)},
        {"NULL", true, Bytes(builtin, builtin + 256), ascii_upper()},
        {"x'" + hex(range(value, 0, 500)) + "'", false, {}, {}},
        {"x'" + hex(Bytes(1300, 3)) + "'", false, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql.substr(0, 40));
        c.run(("UPDATE SYS.SYSCOLLATION SET collation_order = " + k.sql + " WHERE collation_id = 7").c_str());
        CollationTable* t = ReadCollationInfo(&c.ca);
        ASSERT_EQ(t != nullptr, k.table);
        if (t == nullptr) continue;
        const Bytes v = value_of(*t);
        EXPECT_EQ(range(v, COLLATION_SORT_OFFSET), k.sort);
        EXPECT_EQ(range(v, COLLATION_UPPER_OFFSET), k.upper);
        FreeCollationInfo(t);
    }
    c.run("UPDATE SYS.SYSINFO SET default_collation = 'ELSEWHERE'");
    EXPECT_EQ(ReadCollationInfo(&c.ca), nullptr);
    c.run("UPDATE SYS.SYSINFO SET default_collation = NULL");
    EXPECT_EQ(ReadCollationInfo(&c.ca), nullptr);
    EXPECT_EQ(ReadCollationInfo(nullptr), nullptr);
}
