// Index, unique-constraint and foreign-key statements of the reload script.
#include "vostras/unload/unload_indexes.h"

void WriteTableIndexes(UnloadContext*, const char*, const char*, const char*, const char*) {}
void WriteTableForeignKeys(UnloadContext*, const char*, const char*, const char*, const char*) {}
void FinishIndexStatement(UnloadContext*, int, const char*, const char*, const char*, const char*, const char*) {}
void WriteHashClause(UnloadContext*, int, const char*) {}
