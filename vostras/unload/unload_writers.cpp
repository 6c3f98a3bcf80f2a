// The writers the sequence calls: each tells the observer it was reached,
// then runs; those not in the library yet write nothing, so a script still
// has every section's title. The table writer is unload_table_writer.cpp,
// the users' writers unload_users.cpp.
#include "vostras/unload/unload_writers.h"

#include "vostras/unload/unload_tables.h"
#include "vostras/unload/unload_users.h"

namespace {

UnloadWriterObserver g_observer = nullptr;
void* g_argument = nullptr;

void reached(UnloadContext* context, const char* writer) {
    if (g_observer != nullptr) g_observer(g_argument, context, writer);
}

}  // namespace

void SetUnloadWriterObserver(UnloadWriterObserver observer, void* argument) {
    g_observer = observer;
    g_argument = argument;
}

void UnloadWriterReached(UnloadContext* context, const char* writer) { reached(context, writer); }

void WriteTables(UnloadContext* context, const char* dataDirectory, const char* serverDirectory,
                 const CollationTable* collation) {
    reached(context, "WriteTables");
    // An extraction's tables and columns come from the temporary tables its
    // set-up makes: without them the filters would fail.
    if (((context->parms->options & DB_UNLOAD_EXTRACT) != 0 || context->syncSite != 0) &&
        context->extractionTablesReady == 0)
        return;
    WriteTableDefinitions(context, dataDirectory, serverDirectory, collation);
}

