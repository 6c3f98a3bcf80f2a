// One table's data: the SELECT that reads its rows (an extraction's share
// by its articles' conditions and columns), the data file written row by
// row by the tool or by the server's UNLOAD, the INPUT or LOAD TABLE
// statement in section 8 that reads it back, and the column statistics as
// LOAD STATISTICS statements in section 7. Fields go out through the text
// writers (unload_text.h).
#pragma once
#include <cstddef>

#include "vostras/unload/unload_context.h"

class CollationTable;
struct GrowBuffer;

// A data file's path and its literal form: each fits in this many bytes.
constexpr size_t kUnloadPathSize = 4096;

// The SELECT of the table's rows as a new text (ut_free); the number of its
// columns. Empty when the table has no column to read.
char* BuildDataSelect(UnloadContext* context, const char* owner, const char* table, const char* table_id,
                      const char* order_list, int* column_count, int for_update);
// LOAD TABLE of the data file (its literal form) with its column list when
// a table id is given outside an extraction; the suffix (or none) after.
void BuildLoadTable(UnloadContext* context, GrowBuffer* buffer, const char* owner, const char* table,
                    const char* table_id, const char* file_literal, const char* suffix);
// UNLOAD of the whole table, or in an extraction of the SELECT, to the file.
void BuildUnload(UnloadContext* context, GrowBuffer* buffer, const char* owner, const char* table,
                 const char* file_literal, const char* select);
// The file's literal form for the script: apostrophes and backslashes
// doubled (a backslash that ends a two-byte character stays), control bytes
// as \xHH. 1, or 0 when it does not fit the buffer.
int DataFileLiteral(const char* path, char* literal, size_t size);
// The data file's path and literal into the buffers, the report of the file
// at verbosity 1 and 2 (5444, 5445 server-side), and the statement that
// reloads it into section 8. 1, or 0 after a report when the path does not
// fit (the run's status is then 1).
int WriteReloadStatement(UnloadContext* context, const char* directory, const char* owner, const char* table,
                         const char* table_id, int server_side, char* literal, size_t literal_size, char* path,
                         size_t path_size);
// The table's rows written by the tool into its data file. A file that
// cannot be opened, written or closed whole is reported and makes the run's
// status 1; the caller goes on with the next table.
void UnloadTableRows(UnloadContext* context, const char* directory, const char* owner, const char* table,
                     const char* table_id, const char* order_list, const CollationTable* collation);
// The table's data, by the tool or by the server as the block asks.
void UnloadTableData(UnloadContext* context, const char* data_directory, const char* server_directory,
                     const char* owner, const char* table, const char* table_id, const char* order_list,
                     const CollationTable* collation);
// LOAD STATISTICS of the table's columns into section 7.
void WriteTableStatistics(UnloadContext* context, const char* owner, const char* table, const char* table_id);

// The text converted from the connection's charset to the message
// catalogue's, for a progress message's argument: a new text (ut_free).
char* UnloadShownText(UnloadContext* context, const char* text);

// The rows between progress reports.
constexpr int kUnloadProgressRows = 100;
