// The statements that read a connected database's collation into a
// CollationTable (collation_info.h); the order value becomes the table in
// collation_record.cpp.
#include "vostras/collation_info.h"

#include <cstring>
#include <new>

#include "tamso9.h"
#include "utils/ut_alloc.h"
#include "utils/ut_collation.h"
#include "vostras/tool_sql.h"

namespace {

constexpr char kYes = 'Y';
constexpr size_t kNameChars = 128;

}  // namespace

// The selected table_id is never used. The row's presence is the answer, so the select's own
// result is dropped and the SQLCA's code goes back to the caller.
int32_t ProbeCollationTable(SQLCA* ca) {
    static const ToolSqlVarDesc kId[] = {{SQLDA_UINT, 4}};
    ToolStaticSqlda<1> id(kId);
    uint32_t table_id = 0;
    id.bind(0, &table_id);
    (void)ToolSqlSelectRow(ca, "SELECT table_id FROM SYS.SYSTABLE\n WHERE table_name = 'SYSCOLLATION'", nullptr,
                           id.get());
    return ca->code;
}

bool HasCollationMappings(SQLCA* ca) {
    static const ToolSqlVarDesc kCount[] = {{SQLDA_INT, 4}};
    ToolStaticSqlda<1> count(kCount);
    int32_t tables = 0;
    count.bind(0, &tables);
    (void)ToolSqlSelectRow(ca, "SELECT COUNT(*)\n FROM SYS.SYSCATALOG\n WHERE tname = 'SYSCOLLATIONMAPPINGS'",
                           nullptr, count.get());
    // COUNT(*) yields a row even when nothing matches, so a missing table shows as a count of 0
    // with code 0, not as code 100. Both tests are therefore needed.
    return ca->code == 0 && tables > 0;
}

CollationTable* ReadCollationInfo(SQLCA* ca) {
    if (ca == nullptr) return nullptr;
    // The whole 1280 bytes and their length word: a buffer only as long as
    // the value would cut off the last classes.
    static const ToolSqlVarDesc kCollation[] = {{SQLDA_VARBINARY, ToolVarying<COLLATION_ORDER_WITH_CLASSES>::kSqlLength},
                                                {SQLDA_TEXT, 2}};
    ToolStaticSqlda<2> out(kCollation);
    ToolVarying<COLLATION_ORDER_WITH_CLASSES> order;
    char case_sensitivity[2] = "";
    int16_t order_null = 0, case_null = 0;
    out.bind(0, &order, &order_null);
    out.bind(1, case_sensitivity, &case_null);
    (void)ToolSqlSelectRow(ca,
                           "SELECT collation_order, case_sensitivity\n FROM SYS.SYSCOLLATION, SYS.SYSINFO\n"
                           " WHERE collation_label = default_collation",
                           nullptr, out.get());
    // Any code but 0 ends here, including 100 when no SYSCOLLATION row matches the default label.
    // Nothing has been allocated yet.
    if (ca->code != 0) return nullptr;

    void* place = ut_try_alloc(sizeof(CollationTable));
    if (place == nullptr) return nullptr;
    // Built in place in ut_try_alloc memory, so it must be released through FreeCollationInfo and
    // not with delete.
    auto* table = new (place) CollationTable();
    const int case_sensitive = case_null >= 0 && case_sensitivity[0] == kYes ? 1 : 0;
    // A NULL order counts as length 0, which LoadCollationOrder answers with the built-in sort
    // order. A length it does not know, such as 1000, makes it return false, and the table is
    // freed below.
    const size_t length = order_null < 0 ? 0 : order.size();
    if (!LoadCollationOrder(table, order.data(), length, case_sensitive)) {
        FreeCollationInfo(table);
        return nullptr;
    }
    // From here on the names are optional: a failure returns the table without them. The SQLCA's
    // code may then be non-zero beside a valid table, so callers should judge by the pointer.
    if (!HasCollationMappings(ca)) return table;

    static const ToolSqlVarDesc kNames[] = {{SQLDA_TEXT, kNameChars + 1}, {SQLDA_TEXT, kNameChars + 1},
                                            {SQLDA_TEXT, kNameChars + 1}, {SQLDA_TEXT, kNameChars + 1},
                                            {SQLDA_TEXT, kNameChars + 1}};
    ToolStaticSqlda<5> names(kNames);
    char texts[5][kNameChars + 1] = {};
    int16_t nulls[5] = {};
    for (size_t i = 0; i < 5; ++i) names.bind(i, texts[i], &nulls[i]);
    (void)ToolSqlSelectRow(ca,
                           "SELECT collation_label, cs_label, so_case_label, so_caseless_label, jdk_label\n"
                           " FROM SYS.SYSINFO, SYS.SYSCOLLATIONMAPPINGS\n WHERE collation_label = default_collation",
                           nullptr, names.get());
    if (ca->code != 0) return table;
    size_t lengths[5];
    for (size_t i = 0; i < 5; ++i) {
        // The last of the 129 bytes is forced to NUL so that strlen stays within the buffer. A
        // NULL column passes length 0 whatever its buffer holds.
        texts[i][kNameChars] = '\0';
        lengths[i] = nulls[i] < 0 ? 0 : strlen(texts[i]);
    }
    table->setNames(texts[0], lengths[0], texts[1], lengths[1], texts[2], lengths[2], texts[3], lengths[3], texts[4],
                    lengths[4]);
    return table;
}

void FreeCollationInfo(CollationTable* table) {
    if (table == nullptr) return;
    // The destructor is called by hand because ut_free only releases the memory, and it must run
    // first.
    table->~CollationTable();
    ut_free(table);
}
