// Engine location, start and stop (cs_engine.h): the operations that look
// for a server by name, start an engine when none runs, and start or stop a
// database or a server over the caller's connection or over a temporary one
// made just for the request. A temporary connection is held by a reference
// of the operation's own, so it is dropped and released exactly once
// whatever became of it during the request.
#include <cstring>
#include <new>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_appconnect.h"
#include "cmdseq/cs_connparms.h"
#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_engine.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_status.h"
#include "strm/strm_pres.h"
#include "utils/ut_alloc.h"
#include "utils/ut_charconv.h"
#include "utils/ut_charset.h"
#include "utils/ut_connstr.h"
#include "utils/ut_keywords.h"
#include "utils/ut_path.h"
#include "utils/ut_product_file.h"
#include "utils/ut_str.h"

namespace {

constexpr uint16_t kRowUnconditional = 6;
constexpr uint16_t kRowCharset = 22;
constexpr uint16_t kRowForceStart = 23;
constexpr uint8_t kSlotEngineState = 15;
constexpr size_t kPathSize = 4096;
constexpr size_t kFindNameMax = 128;

bool yes(const char* value) { return value != nullptr && ut_stricmp(value, "YES") == 0; }

// The parameters, freed on every path (a parse that ran out of memory has
// freed them already).
struct ParsedParms {
    a_cs_parms parms{};
    bool owned = false;
    ~ParsedParms() {
        if (owned) i_cs_FreeParms(&parms);
    }
    // 0, or 4 with the parse error in the status block.
    int parse(a_cmdseq_env* env, a_cmdseq_status* status, const char* text) {
        const int r = i_cs_ParseConnParms(text != nullptr ? text : "", &parms);
        owned = r != CS_PARSE_NO_MEMORY;
        if (r == CS_PARSE_OK) return CS_REQ_OK;
        i_cs_SetParmError(env, status, &parms, r);
        return CS_REQ_ERROR;
    }
};

struct AttribRef {
    a_cmdseq_conn_attrib* attrib = nullptr;
    ~AttribRef() { i_cs_ReleaseConnAttrib(attrib); }
};

// A connection the operation made for itself: dropped and released once.
struct TempConn {
    a_cmdseq_conn* conn = nullptr;
    void hold(a_cmdseq_conn* c) {
        conn = c;
        if (conn != nullptr) conn->add_ref();
    }
    // Hands the connection (with its own reference) to the caller.
    a_cmdseq_conn* hand_out() {
        a_cmdseq_conn* c = conn;
        if (c != nullptr) c->release();
        conn = nullptr;
        return c;
    }
    void drop() {
        if (conn == nullptr) return;
        (void)i_cs_DropConnection(conn, nullptr);
        conn->release();
        conn = nullptr;
    }
    ~TempConn() { drop(); }
};

// The search the connect driver makes, from the parameters the start and
// stop operations use.
void fill_search(a_cmdseq_session_req* s, a_cmdseq_env* env, const a_cs_parms* parms, a_cmdseq_conn_attrib* attrib,
                 const char* name, const char* links) {
    s->env = env;
    s->attrib = attrib;
    s->server_name = name;
    s->links = links;
    s->liveness_timeout = cs_parm_decimal16(cs_given(parms, CS_CONN_LIVENESS_TIMEOUT), 0xFFFF);
    s->comm_buffer_size = cs_parm_decimal16(cs_given(parms, CS_CONN_COMM_BUFFER_SIZE), 0);
    s->idle_timeout = cs_parm_decimal16(cs_given(parms, CS_CONN_IDLE_TIMEOUT), 0xFFFF);
    s->charset = cs_given(parms, kRowCharset);
    if (yes(cs_given(parms, CS_CONN_ENCRYPTION))) s->encryption.enc_kind = STRM_ENC_SIMPLE;
}

// Searches under the name: the connection (held), or none.
a_cmdseq_conn* search(a_cmdseq_status* status, a_cmdseq_session_req* s, const char* name) {
    const char* kept = s->server_name;
    s->server_name = name;
    a_cmdseq_conn* conn = nullptr;
    (void)i_cs_FindServer(&conn, status, s);
    s->server_name = kept;
    return conn;
}

// Searches under the name with the parameters' charset and links only: the
// connection (held), or none.
a_cmdseq_conn* search_with_links(a_cmdseq_status* status, a_cmdseq_env* env, const a_cs_parms* parms,
                                 a_cmdseq_conn_attrib* attrib, const char* name) {
    a_cmdseq_session_req s;
    s.env = env;
    s.attrib = attrib;
    s.charset = cs_given(parms, kRowCharset);
    s.links = cs_given(parms, CS_CONN_COMM_LINKS);
    return search(status, &s, name);
}

// A converter between two charsets by label; NULL when none is needed or
// memory is short.
CharsetConverter* new_converter(a_cmdseq_env* env, const char* to, const char* from) {
    if (env == nullptr || to == nullptr || from == nullptr) return nullptr;
    void* block = ut_try_alloc(sizeof(CharsetConverter));
    if (block == nullptr) return nullptr;
    return new (block) CharsetConverter(env->charset_context, ut_charset_index(ut_charset_by_label(to)),
                                        ut_charset_index(ut_charset_by_label(from)));
}

// Each word converted where a conversion applies.
void convert_words(CharsetConverter* converter, a_cs_engine_line* line) {
    if (converter == nullptr) return;
    for (int i = 0; i < line->count; ++i) {
        char* converted = i_cs_ConvertText(converter, line->words[i]);
        if (converted == nullptr) continue;
        ut_free(line->words[i]);
        line->words[i] = converted;
    }
}

// The name of a server or database for a search: the text after the last
// '\', '/', ':' or '@', up to the first '.' after it, at most 128 bytes.
void find_name(const char* name, char* out, size_t size) {
    const char* start = name;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || *p == ':' || *p == '@') start = p + 1;
    size_t n = strcspn(start, ".");
    if (n > kFindNameMax) n = kFindNameMax;
    ut_str_copy_n(out, size, start, n, nullptr, nullptr);
}

}  // namespace

int i_cs_AutoStartEngine(a_cs_parms* parms, a_cmdseq_env* env, a_cmdseq_status* status, int32_t* found,
                         char* name_out, size_t name_size, a_cmdseq_conn** conn_out, int no_ha, int force,
                         int32_t* pid) {
    if (found != nullptr) *found = 0;
    if (conn_out != nullptr) *conn_out = nullptr;
    if (name_out != nullptr && name_size != 0) name_out[0] = '\0';
    AttribRef attrib{i_cs_NewConnAttrib(parms, env, status)};
    if (attrib.attrib == nullptr) return CS_REQ_NO_MEMORY;
    if (i_cs_EnvStartStreams(env, parms) != CS_ENV_OK) return CS_REQ_LOST;

    a_cmdseq_session_req s;
    fill_search(&s, env, parms, attrib.attrib, cs_given(parms, CS_CONN_SERVER_NAME),
                cs_given(parms, CS_CONN_COMM_LINKS));
    // A server that runs already: handed out (or dropped), -96.
    auto look = [&](const char* name) -> int {
        if (force) return CS_REQ_OK;
        a_cmdseq_conn* conn = search(status, &s, name);
        if (conn != nullptr) {
            if (found != nullptr) *found = 1;
            if (conn_out != nullptr) {
                *conn_out = conn;
            } else {
                TempConn temp;
                temp.hold(conn);
            }
            i_cs_SetStatusCode(status, CS_ERR_SERVER_ALREADY_RUNNING);
            return CS_REQ_ERROR;
        }
        if (status->code < 0) return CS_REQ_ERROR;
        return CS_REQ_OK;
    };
    int r = look(s.server_name);
    if (r != CS_REQ_OK) return r;

    const char* server = cs_given(parms, CS_CONN_SERVER_NAME);
    const char* file = cs_given(parms, CS_CONN_DATABASE_FILE);
    const char* dbn = cs_given(parms, CS_CONN_DATABASE_NAME);
    const char* start_line = cs_given(parms, CS_CONN_START_LINE);
    char derived[UT_NAME_SIZE] = "";
    const char* name = server;  // the name the engine will have
    if (name == nullptr) {
        if (dbn != nullptr) name = dbn;
        else if (file != nullptr) name = ut_path_base_name(file, derived);
        if (name != nullptr && name[0] == '\0') name = nullptr;
        if (name != nullptr) {
            r = look(name);
            if (r != CS_REQ_OK) return r;
        } else if (start_line == nullptr) {
            i_cs_SetStatusCode(status, CS_ERR_DATABASE_NAME_REQUIRED);
            return CS_REQ_ERROR;
        }
    }
    // A name taken from the database stays off the line: the engine names
    // itself after its database.
    const char* name_on_line = server;
    if (start_line == nullptr && file == nullptr && name == nullptr) {
        i_cs_SetStatusCode(status, CS_ERR_NOTHING_TO_START);
        return CS_REQ_ERROR;
    }

    // Candidates: the StartLine; else the program on PATH (found by the
    // spawn as the product-file search takes PATH), then the one the
    // product-file search finds (one word, blanks in its path included).
    const char* charset = cs_given(parms, kRowCharset);
    CharsetConverter* to_client = new_converter(env, env->client_charset, charset);
    char* located = nullptr;
    const char* candidates[2] = {start_line, nullptr};
    int whole[2] = {0, 1};
    int count = 1;
    if (start_line == nullptr) {
        candidates[0] = CS_ENGINE_PROGRAM;
        whole[0] = 1;
        char path[kPathSize] = "";
        // Searched as a library is: a program planted in the working
        // directory or on PATH is never started.
        const size_t n = ut_find_product_file(CS_ENGINE_PROGRAM, path, sizeof path, UT_FIND_LIBRARY);
        if (n != 0 && n < sizeof path) {
            CharsetConverter* to_server = new_converter(env, charset, env->client_charset);
            located = i_cs_ConvertText(to_server, path);
            delete to_server;
            if (located == nullptr) located = ut_strdup(path);
            candidates[1] = located;
            count = 2;
        }
    }
    int dbn_used = 0;
    for (int i = 0; i < count; ++i) {
        i_cs_StatusReset(status, nullptr);
        a_cs_engine_line line;
        r = i_cs_BuildEngineLine(parms, candidates[i], whole[i], no_ha, name_on_line, &line, &dbn_used);
        if (r != CS_REQ_OK) {
            i_cs_SetStatusCode(status, CS_ERR_OUT_OF_MEMORY);
            break;
        }
        convert_words(to_client, &line);
        r = i_cs_SpawnEngine(&line, env, name, status, attrib.attrib, pid);
        i_cs_FreeEngineLine(&line);
        if (r == CS_REQ_OK) break;
    }
    delete to_client;
    ut_free(located);

    if (name_out != nullptr && name_size != 0) {
        const char* reported = name_on_line;
        if (reported == nullptr) reported = dbn_used ? dbn : (file != nullptr ? ut_path_base_name(file, derived) : nullptr);
        if (reported != nullptr) ut_str_copy(name_out, name_size, reported, nullptr, nullptr);
    }
    return r;
}

int i_cs_StartEngine(a_cmdseq_status* status, a_cs_start_engine_req* request) {
    request->found = 0;
    request->pid = 0;
    ParsedParms p;
    if (p.parse(request->env, status, request->connection_string) != CS_REQ_OK) return CS_REQ_ERROR;
    const int force = yes(cs_given(&p.parms, kRowForceStart)) ? 1 : 0;
    return i_cs_AutoStartEngine(&p.parms, request->env, status, &request->found, nullptr, 0, nullptr,
                                request->no_ha, force, &request->pid);
}

int i_cs_FindEngine(a_cmdseq_status* status, a_cs_find_engine_req* request) {
    request->state = 0;
    a_cmdseq_env* env = request->env;
    char name[kFindNameMax + 1] = "";
    const char* wanted = nullptr;
    if (request->name != nullptr) {
        find_name(request->name, name, sizeof name);
        wanted = name;
    }
    if (i_cs_EnvStartStreams(env, nullptr) != CS_ENV_OK) return CS_REQ_LOST;
    // Only SQLCONNECT and the data-source defaults give the links.
    ParsedParms p;
    if (p.parse(env, status, "") != CS_REQ_OK) return CS_REQ_ERROR;
    AttribRef attrib{i_cs_NewConnAttrib(&p.parms, env, status)};
    if (attrib.attrib == nullptr) return CS_REQ_NO_MEMORY;
    a_cmdseq_session_req s;
    s.env = env;
    s.attrib = attrib.attrib;
    s.links = cs_given(&p.parms, CS_CONN_COMM_LINKS);
    TempConn temp;
    temp.hold(search(status, &s, wanted));
    if (temp.conn == nullptr) {
        if (status->code == 0) i_cs_SetStatusCode(status, CS_ERR_SERVER_NOT_FOUND);
        return CS_REQ_ERROR;
    }
    int r = i_cs_StartRequest(temp.conn, status, 1);
    if (r != CS_REQ_OK) return r;
    int pres = SQLPresPutTag(temp.conn->session, CS_TAG_FIND_ENGINE, 0);
    if (pres == SQLPRES_OK) pres = SQLPresSyncPoint(temp.conn->session);
    if (pres != SQLPRES_OK) return i_cs_HandleSQLPresError(temp.conn, pres, status);
    uint32_t state = 0;
    uint32_t* table[CS_NUMBERED_SLOTS] = {};
    table[kSlotEngineState] = &state;
    r = i_cs_ReadReplyTail(temp.conn, status, table, nullptr);
    request->state = static_cast<int16_t>(state);
    return r;
}

int i_cs_StartDatabase(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cs_database_req* request) {
    a_cmdseq_env* env = request->env;
    if (conn != nullptr && !(conn->flags & CS_CONN_CONNECTED)) return CS_REQ_LOST;
    ParsedParms p;
    if (request->connection_string == nullptr) {
        i_cs_SetStatusCode(status, CS_ERR_BAD_DATABASE_FILE);
        return CS_REQ_ERROR;
    }
    if (p.parse(env, status, request->connection_string) != CS_REQ_OK) return CS_REQ_ERROR;
    if (cs_given(&p.parms, CS_CONN_DATABASE_FILE) == nullptr) {
        i_cs_SetStatusCode(status, CS_ERR_BAD_DATABASE_FILE);
        return CS_REQ_ERROR;
    }
    char* line = i_cs_BuildConnString(&p.parms);
    if (line == nullptr) {
        i_cs_SetStatusCode(status, CS_ERR_OUT_OF_MEMORY);
        return CS_REQ_NO_MEMORY;
    }
    const char* server = cs_given(&p.parms, CS_CONN_SERVER_NAME);
    int r;
    if (conn != nullptr && (server == nullptr || i_cs_SameServer(conn, server))) {
        r = i_cs_StartDatabaseRequest(conn, status, line);
    } else {
        AttribRef attrib{i_cs_NewConnAttrib(&p.parms, env, status)};
        if (attrib.attrib == nullptr) {
            i_cs_FreeConnString(line);
            return CS_REQ_NO_MEMORY;
        }
        a_cmdseq_session_req s;
        fill_search(&s, env, &p.parms, attrib.attrib, server, nullptr);
        // The search without links answers for a local server only; its
        // failure stands only when no links follow.
        const char* links = cs_given(&p.parms, CS_CONN_COMM_LINKS);
        a_cmdseq_status first;
        i_cs_StatusInit(env, &first, status->owner);
        TempConn temp;
        temp.hold(search(&first, &s, server));
        if (temp.conn == nullptr && links != nullptr) {
            s.links = links;
            temp.hold(search(status, &s, server));
        } else if (temp.conn == nullptr) {
            i_cs_StatusTake(status, &first);
        }
        i_cs_StatusFreeParms(&first);
        if (temp.conn == nullptr) {
            if (status->code == 0) i_cs_SetStatusCode(status, CS_ERR_SERVER_NOT_FOUND);
            r = CS_REQ_ERROR;
        } else {
            r = i_cs_StartDatabaseRequest(temp.conn, status, line);
        }
    }
    i_cs_FreeConnString(line);
    return r;
}

int i_cs_StopEngine(a_cmdseq_status* status, a_cs_stop_engine_req* request) {
    request->same_server = 0;
    a_cmdseq_env* env = request->env;
    ParsedParms p;
    if (p.parse(env, status, request->connection_string) != CS_REQ_OK) return CS_REQ_ERROR;
    const char* server = cs_given(&p.parms, CS_CONN_SERVER_NAME);
    a_cmdseq_conn* current = request->current;
    if (current != nullptr && (current->flags & CS_CONN_CONNECTED) && i_cs_SameServer(current, server))
        request->same_server = 1;
    const int unconditional = yes(cs_given(&p.parms, kRowUnconditional)) ? 1 : 0;
    if (request->same_server) return i_cs_StopEngineRequest(current, status, unconditional);

    AttribRef attrib{i_cs_NewConnAttrib(&p.parms, env, status)};
    if (attrib.attrib == nullptr) return CS_REQ_NO_MEMORY;
    if (i_cs_EnvStartStreams(env, &p.parms) != CS_ENV_OK) return CS_REQ_FAILED;
    // The links are looked at too: a server reached only over them is the
    // one the caller means, and "nothing to stop" must not be reported
    // while it runs.
    TempConn temp;
    temp.hold(search_with_links(status, env, &p.parms, attrib.attrib, server));
    if (temp.conn == nullptr) return CS_REQ_OK;
    return i_cs_StopEngineRequest(temp.conn, status, unconditional);
}

int i_cs_StopDatabase(a_cmdseq_conn** current, a_cmdseq_status* status, a_cs_database_req* request) {
    a_cmdseq_env* env = request->env;
    a_cmdseq_conn* given = current != nullptr ? *current : nullptr;
    if (given != nullptr && !(given->flags & CS_CONN_CONNECTED)) return CS_REQ_LOST;
    ParsedParms p;
    if (p.parse(env, status, request->connection_string) != CS_REQ_OK) return CS_REQ_ERROR;
    AttribRef attrib{i_cs_NewConnAttrib(&p.parms, env, status)};
    if (attrib.attrib == nullptr) return CS_REQ_NO_MEMORY;
    const char* server = cs_given(&p.parms, CS_CONN_SERVER_NAME);

    TempConn temp;
    a_cmdseq_conn* conn = nullptr;
    if (given != nullptr && (server == nullptr || i_cs_SameServer(given, server))) {
        conn = given;
    } else {
        if (i_cs_EnvStartStreams(env, &p.parms) != CS_ENV_OK) return CS_REQ_LOST;
        temp.hold(search_with_links(status, env, &p.parms, attrib.attrib, server));
        if (temp.conn == nullptr) {
            if (status->code == 0) i_cs_SetStatusCode(status, CS_ERR_SERVER_NOT_FOUND);
            return CS_REQ_ERROR;
        }
        conn = temp.conn;
    }
    const bool own = conn == given;

    char derived[UT_NAME_SIZE] = "";
    const char* name = cs_given(&p.parms, CS_CONN_DATABASE_NAME);
    const char* file = cs_given(&p.parms, CS_CONN_DATABASE_FILE);
    if (name == nullptr && file != nullptr) name = ut_path_base_name(file, derived);
    if (name == nullptr || name[0] == '\0') {
        i_cs_SetStatusCode(status, CS_ERR_BAD_DATABASE_FILE);
        return CS_REQ_ERROR;
    }

    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    uint8_t* data = nullptr;
    int pres = SQLPresPutItem(conn->session, CS_TAG_STOP_DATABASE, &data, 1, 0);
    if (pres == SQLPRES_OK) {
        data[0] = yes(cs_given(&p.parms, kRowUnconditional)) ? 1 : 0;
        pres = SQLPresPutString(conn->session, name, 0);
    }
    if (pres == SQLPRES_OK) pres = SQLPresSyncPoint(conn->session);
    if (pres != SQLPRES_OK) {
        if (own && pres != SQLPRES_CANCELLED) *current = nullptr;
        return i_cs_HandleSQLPresError(conn, pres, status);
    }
    r = i_cs_ReadReplyHeader(conn, status);
    if (r == CS_REQ_LOST && own) {
        // The database took the caller's connection with it.
        i_cs_StatusReset(status, nullptr);
        *current = nullptr;
        return CS_REQ_OK;
    }
    if (!cs_reply_received(r)) return i_cs_FinishFailed(conn, status, r);
    uint32_t flags = 0;
    uint32_t* slots[CS_NUMBERED_SLOTS] = {};
    slots[CS_SLOT_REPLY_FLAGS] = &flags;
    const int values = i_cs_ReadNumberedValues(conn, status, slots);
    if (values != CS_REQ_OK) r = values;
    if (flags != 0) i_cs_ApplyReplyFlags(conn, flags, &status->cursors_changed, nullptr);
    return i_cs_EndReply(conn, status, r);
}
