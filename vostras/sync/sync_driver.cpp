// The synchronisation driver: the body of one run, between the entry
// (sync_entry.cpp) and the run's steps. Its steps are not built yet: a run
// keeps the result the entry preset.
#include "vostras/sync/sync_entry.h"

void RunSynchronization(SyncDriverContext* context) { context->done = 1; }
