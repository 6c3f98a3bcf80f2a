// The common ground of the synchronisation rate benchmarks: a fenro9 that
// serves its online log, the tools library started for the run, syncserv
// over a consolidated SQLite file the benchmark has made, and the row count
// (ZRV_SYNC_ROWS, 1 M by default).
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "tamso9.h"
#include "tests/support/sync_server_process.h"
#include "vostra9.h"

namespace benchrig {

inline int64_t sync_row_count() {
    const char* v = getenv("ZRV_SYNC_ROWS");
    const long long n = v != nullptr ? atoll(v) : 0;
    return n > 0 ? n : 1000000;
}

// A benchmark's rig derives from this, makes its remote rows and its
// consolidated file, then starts syncserv and sets `ready`.
struct SyncRateRig {
    ToolInitParms init{quiet};
    bool tools = false;
    std::unique_ptr<Server> remote;
    testing_util::TempDir files;
    std::unique_ptr<syncserv::SyncServer> sync_server;
    bool ready = false;

    // fenro9 named `name` on the database file `database`; false (and said)
    // when it or the tools library does not start.
    bool start(const std::string& name, const std::string& database) {
        setenv("LD_LIBRARY_PATH", syncserv::library_dir().c_str(), 1);
        remote = std::make_unique<Server>(name + std::to_string(getpid()), std::vector<std::string>{},
                                          with_database(database, {"-zr-log-online"}));
        if (remote->port() == 0) return fail("fenro9 did not start");
        if (VostrasInit(&init) != TOOL_OK) return fail("no tools library");
        tools = true;
        return true;
    }
    ~SyncRateRig() {
        if (tools) VostrasFini(&init);
    }
    bool fail(const std::string& why) {
        fprintf(stderr, "set-up: %s\n", why.c_str());
        return false;
    }
    // syncserv over the consolidated file at `path`.
    bool start_syncserv(const std::string& path) {
        syncserv::Options o;
        o.capture = false;
        o.consolidated = path;
        sync_server = std::make_unique<syncserv::SyncServer>(o);
        return sync_server->started() || fail("syncserv did not start");
    }
    // A block for one synchronisation of publication p1 over the stream,
    // with `mode` (upload-only or download-only); `node`, `connect` and
    // `options` outlive the block.
    static SyncParms parms(SyncPublicationNode* node, const std::string& connect, const std::string& options,
                           uint32_t mode) {
        node->publication = "p1";
        SyncParms b{};
        b.version = 9022;
        b.connect_string = connect.c_str();
        b.publication_list = node;
        b.extended_options = options.c_str();
        b.error_callback = b.stream_error_callback = loud;
        b.message_callback = b.warning_callback = quiet;
        b.sleep_callback = go_on;
        b.connection_flags = SYNC_CONN_USE_STREAM;
        b.mode_flags = mode;
        b.wait_flags = SYNC_WAIT_DISABLE_POLLING;
        return b;
    }
    // A connection to fenro9 for the set-up, closed by `done`.
    bool connect(SQLCA* ca) {
        if (db_init(ca) == 1 && db_string_connect(ca, remote->tcp_string().c_str()) == 1) return true;
        (void)db_fini(ca);
        return fail("no connection to fenro9");
    }
    static void done(SQLCA* ca) {
        dbpp_disconnect(ca, nullptr);
        (void)db_fini(ca);
    }
};

}  // namespace benchrig
