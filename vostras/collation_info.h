// A database's own collation as the tools use it: the collation-order value
// a database stores (its layout is in collation_file.h) made into a
// CollationTable (utils/ut_collation.h), and ReadCollationInfo, which reads
// a connected database's default collation into one for the log scanner,
// the replication agent and unload. The order value keeps the upper-case
// forms before the lower-case ones, the table's blocks the other way round:
// loading a value swaps the two maps into the table's places, and turning a
// table back into a value swaps them again, so the value's bytes pass
// through unchanged.
#pragma once
#include <cstddef>
#include <cstdint>

struct SQLCA;
class CollationTable;

// Lengths a stored order value may have.
constexpr size_t COLLATION_ORDER_WITH_CLASSES = 1280;  // the four tables and the classes
constexpr size_t COLLATION_ORDER_TABLES = 1024;        // the four tables (older databases)
constexpr size_t COLLATION_ORDER_SORT_ONLY = 256;      // the sort positions (older databases)

// Loads the table from an order value by its length: 1280 bytes the four
// tables and the classes; 1024 the four tables with the ASCII classes; 256
// the sort order with the ASCII case forms and classes, folded weights the
// lower-case form of each byte's weight; no bytes (or a null value) the
// built-in sort order the same way. False for any other length, the table
// left as it was.
[[nodiscard]] bool LoadCollationOrder(CollationTable* table, const uint8_t* value, size_t length,
                                      int case_sensitive);
// The table as a 1280-byte order value: weights, folded weights, upper-case
// forms, lower-case forms, classes.
void CollationOrderValue(const CollationTable& table, uint8_t* value);

// Whether the connected database has SYS.SYSCOLLATION: the SQLCA's code
// (0 it has, 100 it has not, negative when the select failed).
int32_t ProbeCollationTable(SQLCA* ca);
// Whether it has SYS.SYSCOLLATIONMAPPINGS (no when the count cannot be read).
bool HasCollationMappings(SQLCA* ca);

// The connected database's default collation as a new table (case-sensitive
// when the database is), with the five names of its mapping row when the
// database has SYS.SYSCOLLATIONMAPPINGS and a row for it; null when the
// collation cannot be read, its value has none of the lengths above, or
// memory is short. Reports nothing.
CollationTable* ReadCollationInfo(SQLCA* ca);
// Destroys and frees a table of ReadCollationInfo; null is ignored.
void FreeCollationInfo(CollationTable* table);
