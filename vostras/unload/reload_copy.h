// The rebuild's table-data copy (CopyTableData, reload_execute.h): each
// table's rows read from the source in batches into one descriptor and put
// from it into the same query's cursor on the target, long values through
// connection variables of the target. These are its parts that stand alone.
#pragma once
#include <cstdint>

#include "vostras/grow_buffer.h"
#include "vostras/unload/unload_context.h"

// The rows of one batch for rows `width` bytes wide (the declared lengths'
// sum) of `columns` columns: what fits 24576 bytes with the descriptor's
// share of each row and column, halved; at least 1.
int ReloadRowsPerBatch(int32_t width, int32_t columns);

// The table's primary-key columns in column order, quoted and separated by
// ", " (an extraction's columns only), into the list, terminated.
void BuildPrimaryKeyList(UnloadContext* context, GrowBuffer* list, const char* table_id);
