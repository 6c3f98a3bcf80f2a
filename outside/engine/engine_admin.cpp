// Server administration requests (engine_handlers.h): where the server is
// (find engine, answered with its state), starting a database named by a
// connection text, stopping a database, and stopping the server. They are
// answered on a bare session too, since the client sends them over a
// temporary connection without a connect request. Stopping the server
// answers first and then raises the stop signal, so the reply is written
// before the loop ends (engine_server.h).
#include <csignal>
#include <ctime>
#include <cstring>
#include <unistd.h>

#include "outside/engine/engine_answer.h"
#include "outside/engine/engine_handlers.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_state.h"
#include "utils/ut_str.h"

namespace {

enum : uint8_t {
    kOpFindEngine = 1,     // no data
    kOpStartDatabase = 7,  // a connection text naming the database
    kOpStopEngine = 8,     // 1 byte: unconditional
    kOpStopDatabase = 9,   // 1 byte: unconditional; 134 the database name
};
constexpr uint8_t kSlotState = 15;
constexpr uint32_t kStateRunning = 1;
constexpr long kStopDelayNs = 200L * 1000 * 1000;

const a_engine_error_kind kErrStartDatabase = {-84, "08W75", "Cannot start database '%s'"};
const a_engine_error_kind kErrActive = {-109, "08W25", "There are still active database connections%s"};

// No operation settings for these requests: the handler decides alone.
const a_engine_op_settings& admin_settings() {
    static const a_engine_op_settings* none = new a_engine_op_settings;
    return *none;
}

c_engine_answer* admin_answer(const a_engine_request& r) {
    return new c_engine_answer(&admin_settings(), &r.config->ops[kOpIdEnd], 0);
}

// The operation item after the queued ones; false when the message has
// none.
bool admin_operation(const a_engine_request& r, a_engine_item* op, size_t* cursor) {
    *cursor = 0;
    a_engine_queued q;
    while (engine_cmd_next_queued(*r.message, cursor, &q)) {
    }
    return r.message->next(cursor, op);
}

bool admin_malformed(const a_engine_request& r, c_engine_reply* reply, const char* why) {
    c_engine_answer* a = admin_answer(r);
    r.log->text(r.who, "malformed ", why);
    const bool ok = a->fail(kErrMalformed, why) && a->header() && a->values() && a->finish(false, reply);
    delete a;
    return ok;
}

bool find_engine(const a_engine_request& r, c_engine_reply* reply) {
    a_engine_item op;
    size_t cursor = 0;
    if (!admin_operation(r, &op, &cursor) || op.length != 0 || r.message->next(&cursor, &op))
        return admin_malformed(r, reply, "find engine");
    c_engine_answer* a = admin_answer(r);
    a->value(kSlotState, kStateRunning);
    r.log->line(r.who, "find engine");
    const bool ok = a->header() && a->values() && a->finish(false, reply);
    delete a;
    return ok;
}

struct a_admin_names : public c_utils_base {
    char file[kEnginePathMax] = {};
    char name[kEngineNameMax + 1] = {};
    char key[kEngineDbKeyMax] = {};
};

bool start_database(const a_engine_request& r, c_engine_reply* reply) {
    a_engine_item op;
    size_t cursor = 0;
    if (!admin_operation(r, &op, &cursor) || op.length > kConnTextMax || r.message->next(&cursor, &op))
        return admin_malformed(r, reply, "start database");
    (void)admin_operation(r, &op, &cursor);
    a_admin_names* names = new a_admin_names;
    char* file = names->file;
    char* name = names->name;
    const e_conn_value f = engine_conn_value(op.data, op.length, "DBF", "DatabaseFile", file, kEnginePathMax);
    const e_conn_value n = engine_conn_value(op.data, op.length, "DBN", "DatabaseName", name, kEngineNameMax + 1);
    const e_conn_value k = engine_conn_value(op.data, op.length, "DBKEY", "DatabaseKey", names->key, kEngineDbKeyMax);
    char yes_no[8] = "";
    const bool auto_stop =
        engine_conn_value(op.data, op.length, "ASTOP", "AutoStop", yes_no, sizeof yes_no) == e_conn_value::found &&
        (ut_stricmp(yes_no, "YES") == 0 || ut_stricmp(yes_no, "ON") == 0 || strcmp(yes_no, "1") == 0 ||
         ut_stricmp(yes_no, "TRUE") == 0);
    if (f == e_conn_value::too_long || f == e_conn_value::malformed || n == e_conn_value::too_long ||
        n == e_conn_value::malformed || k == e_conn_value::too_long || (file[0] == '\0' && name[0] == '\0')) {
        delete names;
        return admin_malformed(r, reply, "start database text");
    }
    c_engine_answer* a = admin_answer(r);
    c_engine_databases& dbs = r.state->databases();
    // A database that runs already counts as started.
    const a_engine_database* db = name[0] != '\0' ? dbs.by_name(name) : nullptr;
    if (db == nullptr && file[0] != '\0') db = dbs.by_file(file);
    bool ok = true;
    if (db == nullptr && file[0] == '\0') {
        // A name alone starts nothing: no database of that name runs.
        ok = a->fail(kErrNoDatabase, name);
    } else if (db == nullptr) {
        char error[512] = "";
        // A key from the request, else the server's own.
        const char* key = names->key[0] != '\0' ? names->key : r.config->txlog.key;
        const e_engine_dbfile how = dbs.add(file, name, r.config->create_databases, key, r.log, error, sizeof error, &db);
        if (how != e_engine_dbfile::ok) {
            r.log->text(r.who, "start database failed ", error);
            // A dbspace file that is not the database's is named in its place.
            const char* named = dbs.refused_file()[0] != '\0' ? dbs.refused_file() : file;
            ok = a->fail(how == e_engine_dbfile::no_key || how == e_engine_dbfile::wrong_key ? kErrDatabaseKey
                                                                                            : kErrStartDatabase,
                         named);
        } else {
            dbs.set_auto_stop(db, auto_stop);
            r.log->text(r.who, "started database name=", db->name);
        }
    }
    ok = ok && a->header() && a->values() && a->finish(false, reply);
    delete a;
    delete names;
    return ok;
}

// The stop signal a little later: the reply goes out and reaches the
// client before the server's end closes the connection.
void stop_soon() {
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGTERM;
    timer_t timer;
    itimerspec when{};
    when.it_value.tv_nsec = kStopDelayNs;
    // To the process, not the calling thread: the shared-memory waker, which
    // may be serving this request, takes no signal.
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0 || timer_settime(timer, 0, &when, nullptr) != 0)
        kill(getpid(), SIGTERM);
}

// Other connections than the requester's that are open.
size_t other_connections(const a_engine_request& r) {
    const size_t all = r.state->connection_count();
    return r.conn->connected && all > 0 ? all - 1 : all;
}

bool stop_engine(const a_engine_request& r, c_engine_reply* reply) {
    a_engine_item op;
    size_t cursor = 0;
    if (!admin_operation(r, &op, &cursor) || op.length != 1 || op.data[0] > 1 || r.message->next(&cursor, &op))
        return admin_malformed(r, reply, "stop engine");
    (void)admin_operation(r, &op, &cursor);
    const bool unconditional = op.data[0] == 1;
    c_engine_answer* a = admin_answer(r);
    bool ok = true;
    const bool stopping = unconditional || other_connections(r) == 0;
    if (!stopping) ok = a->fail(kErrActive, "");
    ok = ok && a->header() && a->values() && a->finish(false, reply);
    delete a;
    if (ok && stopping) {
        r.log->line(r.who, "stop engine unconditional=%d", unconditional ? 1 : 0);
        // Only a server loop has the stop signal caught; a session driven
        // on its own is not ended this way.
        struct sigaction current {};
        if (sigaction(SIGTERM, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
            current.sa_handler != SIG_IGN)
            g_stop_soon();
    }
    return ok;
}

bool stop_database(const a_engine_request& r, c_engine_reply* reply) {
    a_engine_item op, item;
    size_t cursor = 0;
    if (!admin_operation(r, &op, &cursor) || op.length != 1 || op.data[0] > 1 || !r.message->next(&cursor, &item) ||
        item.tag != kTagString || item.length > kEngineNameMax || r.message->next(&cursor, &item))
        return admin_malformed(r, reply, "stop database");
    (void)admin_operation(r, &op, &cursor);
    const bool unconditional = op.data[0] == 1;
    (void)r.message->next(&cursor, &item);
    char name[kEngineNameMax + 1];
    memcpy(name, item.data, item.length);
    name[item.length] = '\0';
    c_engine_databases& dbs = r.state->databases();
    const a_engine_database* db = dbs.by_name(name);
    c_engine_answer* a = admin_answer(r);
    bool ok = true;
    if (db == nullptr) {
        ok = a->fail(kErrNoDatabase, name);
    } else if (!unconditional && other_connections(r) != 0) {
        ok = a->fail(kErrActive, "");
        db = nullptr;
    }
    if (db != nullptr) {
        dbs.stop(db, r.log);
        // The requester's own database takes its connection with it.
        if (r.conn->connected && r.conn->database == db) {
            delete a;
            r.log->line(r.who, "closed with its database");
            return reply->close();
        }
    }
    ok = ok && a->header() && a->values() && a->finish(false, reply);
    delete a;
    return ok;
}

const a_engine_handler kAdmin[] = {
    {kOpFindEngine, "findengine", find_engine, false},
    {kOpStartDatabase, "startdatabase", start_database, false},
    {kOpStopEngine, "stopengine", stop_engine, false},
    {kOpStopDatabase, "stopdatabase", stop_database, false},
};

}  // namespace

void (*g_stop_soon)() = stop_soon;

const a_engine_handler* engine_admin_handler(const a_engine_request& request) {
    a_engine_item op;
    size_t cursor = 0;
    if (!admin_operation(request, &op, &cursor)) return nullptr;
    for (const a_engine_handler& h : kAdmin)
        if (h.tag == op.tag) return &h;
    return nullptr;
}
