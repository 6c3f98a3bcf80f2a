// The client library's load-time work (esql.h): a count of loads, with the
// process recorded for fork protection, the request layer's load hook and
// the fatal-signal handlers at the first load, and at the last unload the
// contexts the application left and the unload hook, unless a forked child
// unloads: the process-wide state it would tear down is the parent's.
#include "cmdseq/cs_env.h"
#include "esql/esql.h"
#include "horvats9.h"

namespace {

int g_loads = 0;

// An application may let go of the library, or end, with SQLCAs it never
// passed to db_fini: their connections and the environment end here, while
// the library's code is still there to end them.
void unload_work() {
    db_end_left_contexts();
    i_cs_LibraryUnloadHook();
}

}  // namespace

const a_db_load_actions db_library_actions = {
    UnixForkProtection_Init, i_cs_LibraryLoadHook, ut_onsig_install_signal_handlers, UnixForkProtection_IsChild,
    unload_work,
};

void db_library_load(const a_db_load_actions* actions) {
    if (++g_loads != 1) return;
    (void)actions->record_owner();
    actions->load_hook();
    (void)actions->install_signal_handlers(1);
}

void db_library_unload(const a_db_load_actions* actions) {
    if (g_loads == 0 || --g_loads > 0) return;
    if (actions->is_forked_child()) return;
    actions->unload_hook();
}

int db_library_loads() { return g_loads; }
