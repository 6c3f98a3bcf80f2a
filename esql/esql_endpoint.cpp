// The search of the logon endpoint resolution (esql_endpoint.h). One
// resolution owns its parsed parameters, its debug-log attribute, the
// sorted CommLinks elements and the link text rebuilt from them, and every
// connection it opens to look at a server; each is given back on every path
// when the resolution ends. The texts it writes are esql_endpoint_text.cpp's.
#include "esql/esql_endpoint.h"

#include <cstdio>
#include <cstring>

#include "cmdseq/cs_appconnect.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_connparms.h"
#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_engine.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_status.h"
#include "esql/esql_streams.h"
#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_linklist.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"

namespace {

// The charset the resolution's searches ask for: it only looks, so the
// server's own is as good as any.
constexpr const char* kCharset = "unspecified";
constexpr const char* kLocalHost = "127.0.0.1";
constexpr size_t kNameSize = 256;

// Changes only the ASCII letters A to Z, whatever the locale; the caller owns the copy and gives
// it to ut_free.
char* lower_copy(const char* text) {
    if (text == nullptr) return nullptr;
    char* copy = ut_strdup(text);
    for (char* p = copy; *p != '\0'; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return copy;
}

}  // namespace

void db_jni_log(a_cmdseq_conn_attrib* attrib, a_cmdseq_env* env, int32_t id, const char* argument) {
    if (!i_cs_DebugOn(attrib) || env == nullptr || env->messages == nullptr) return;
    char line[UT_MSG_TEXT_SIZE] = "";
    ut_msg_format_id(env->messages, id, line, sizeof line, argument);
    i_cs_LogMessageNl(attrib, line, sizeof line);
}

int db_jni_find_server(a_cmdseq_status* status, a_cmdseq_env* env, a_cmdseq_conn_attrib* attrib, const char* name,
                       const char* links, a_db_found* found) {
    // An earlier hit is given back first, so one a_db_found can serve several searches and holds
    // one connection at a time.
    found->close();
    a_cmdseq_session_req search;
    search.env = env;
    search.attrib = attrib;
    search.server_name = name;
    search.links = links;
    search.charset = kCharset;
    a_cmdseq_conn* conn = nullptr;
    if (i_cs_FindServer(&conn, status, &search) != CS_REQ_OK || conn == nullptr) return 0;
    found->hold(conn, status);
    return 1;
}

void a_db_found::hold(a_cmdseq_conn* c, a_cmdseq_status* s) {
    close();
    conn = c;
    // Kept for the disconnect in close(), so the status must outlive the held connection.
    status = s;
    // A reference of our own, so the object outlives a link lost under us.
    conn->add_ref();
}

void a_db_found::close() {
    if (conn == nullptr) return;
    // Only a connection still marked as connected is disconnected, but our reference is released
    // in either case, and last, because the disconnect still uses the object.
    if (conn->flags & CS_CONN_CONNECTED) (void)i_cs_Disconnect(conn, status);
    conn->release();
    conn = nullptr;
}

int db_jni_take_peer(a_db_found* found, char* host, size_t host_size, int32_t* port) {
    // Host and port have to be read before close() lets go of the connection. If the host cannot
    // be had, the connection stays held.
    if (!db_peer_host(found->conn, host, host_size)) return 0;
    *port = db_peer_port(found->conn);
    found->close();
    return 1;
}

namespace {

// The state of one search, used for a single run(). The helpers share the parsed parameters, the
// sorted links and the server name and change them as they go, so their order matters. It is not
// copyable because two copies would free the same texts.
class Resolution {
public:
    Resolution(a_cmdseq_status* status, a_cmdseq_env* env, a_db_endpoint* endpoint)
        : status_(status), env_(env), e_(endpoint) {}
    ~Resolution() {
        // The parsed CommLinks value goes back before the parameters are freed, so that
        // i_cs_FreeParms meets its own string and not the rebuilt text, which is freed separately.
        if (links_text_ != nullptr) parms_.values[CS_CONN_COMM_LINKS] = given_links_;
        ut_free(links_text_);
        if (parms_owned_) i_cs_FreeParms(&parms_);
        i_cs_ReleaseConnAttrib(attrib_);
        ut_free(server_);
    }
    Resolution(const Resolution&) = delete;
    Resolution& operator=(const Resolution&) = delete;

    int run();

private:
    void log(int32_t id, const char* argument = nullptr) { db_jni_log(attrib_, env_, id, argument); }
    void row(int32_t code) { (void)i_cs_SetStatusCode(status_, code); }
    // A parse error naming the text that was refused.
    void refuse(int code, const char* text) {
        // The refused text goes into the slot just past the last parameter, values[count], before
        // i_cs_SetParmError is called with the same parameters.
        if (parms_.values != nullptr && text != nullptr)
            ut_str_copy(parms_.values[parms_.count], CS_PARMS_MESSAGE_SIZE, text, nullptr, nullptr);
        i_cs_SetParmError(env_, status_, &parms_, code);
    }
    // Reads the slot each time, so after use_links_text() it gives the rebuilt text.
    const char* links() const { return cs_given(&parms_, CS_CONN_COMM_LINKS); }
    [[nodiscard]] bool arguments_fit();
    [[nodiscard]] bool use_links_text();
    void write_logon(int with_server) {
        if (!db_jni_logon_string(&parms_, e_->connection, sizeof e_->connection, with_server))
            e_->connection[0] = '\0';
    }
    void set_server(const char* name) {
        // The old name is freed before the new one is copied, so name must not point into server_
        // itself. An empty name is stored as NULL, the same as none.
        ut_free(server_);
        server_ = name != nullptr && name[0] != '\0' ? lower_copy(name) : nullptr;
    }
    int shared_memory_first(bool* answered);
    int start_local_engine();
    int over_tcpip();

    a_cmdseq_status* status_;
    a_cmdseq_env* env_;
    a_db_endpoint* e_;
    a_cs_parms parms_{};
    bool parms_owned_ = false;
    a_cmdseq_conn_attrib* attrib_ = nullptr;
    a_db_links links_;
    char* given_links_ = nullptr;  // the CommLinks value parsed, put back at the end
    char* links_text_ = nullptr;   // the rebuilt one that stands in for it
    char* server_ = nullptr;       // lower case; NULL for none
};

bool Resolution::arguments_fit() {
    if (e_->host != nullptr && e_->host[0] == '\0') e_->host = nullptr;
    if (e_->host != nullptr && strlen(e_->host) >= DB_JNI_HOST_SIZE) {
        refuse(CS_PARSE_BAD_VALUE, e_->host);
        return false;
    }
    // No port is 0 either: no server listens there.
    if (e_->port <= 0) e_->port = DB_JNI_NO_PORT;
    // Ports end at 65535, and the probe casts this value to uint16_t, where 65536 would turn into
    // 0.
    if (e_->port > 0xFFFF) {
        char text[16];
        snprintf(text, sizeof text, "%d", static_cast<int>(e_->port));
        refuse(CS_PARSE_BAD_VALUE, text);
        return false;
    }
    return true;
}

// The rebuilt link text takes the CommLinks slot for the rest of the
// resolution; the value parsed goes back in the destructor.
bool Resolution::use_links_text() {
    char* text = db_jni_links_text(&links_);
    if (text == nullptr) {
        row(CS_ERR_OUT_OF_MEMORY);
        return false;
    }
    // Only the first call saves the slot: by a second one, made when run() adds a TCPIP link after
    // starting an engine, the slot can hold our own text, and saving that would lose the parsed
    // value.
    if (links_text_ == nullptr) given_links_ = parms_.values[CS_CONN_COMM_LINKS];
    ut_free(links_text_);
    links_text_ = text;
    parms_.values[CS_CONN_COMM_LINKS] = links_text_;
    return true;
}

int Resolution::run() {
    const int parsed = i_cs_ParseConnParms(e_->parameters != nullptr ? e_->parameters : "", &parms_);
    // After running out of memory the destructor must not free the parameters; after any other
    // parse error it still has to.
    parms_owned_ = parsed != CS_PARSE_NO_MEMORY;
    if (parsed != CS_PARSE_OK) {
        i_cs_SetParmError(env_, status_, &parms_, parsed);
        return 0;
    }
    if (!arguments_fit()) return 0;

    // An encrypted password is used only when no plain one is given. If it does not decode, the
    // slot stays as it was and the check below reports the missing password.
    if (cs_given(&parms_, CS_CONN_PASSWORD) == nullptr) {
        const char* encrypted = cs_given(&parms_, CS_CONN_ENCRYPTED_PASSWORD);
        char* decoded = encrypted != nullptr ? i_cs_DecodePassword(encrypted) : nullptr;
        if (decoded != nullptr) {
            // The slot can hold a string even when cs_given() reports none, so that is freed
            // before the decoded one, which the parameters then own, takes its place.
            if (parms_.values[CS_CONN_PASSWORD] != nullptr) i_cs_FreeConnString(parms_.values[CS_CONN_PASSWORD]);
            parms_.values[CS_CONN_PASSWORD] = decoded;
        }
    }
    if (cs_given(&parms_, CS_CONN_USERID) == nullptr || cs_given(&parms_, CS_CONN_PASSWORD) == nullptr) {
        row(CS_ERR_NO_USER_OR_PASSWORD);
        return 0;
    }

    // Logging goes through this attribute, so the first log() call comes only after it exists.
    attrib_ = i_cs_NewConnAttrib(&parms_, env_, status_);
    if (attrib_ == nullptr || i_cs_EnvStartStreams(env_, &parms_) != CS_ENV_OK) {
        row(CS_ERR_OUT_OF_MEMORY);
        return 0;
    }
    log(CS_MSG_SEARCHING);

    const int sorted = db_jni_classify_links(links(), &links_);
    if (sorted == CS_PARSE_NO_MEMORY) {
        row(CS_ERR_OUT_OF_MEMORY);
        return 0;
    }
    if (sorted != DB_LINKS_OK) {
        refuse(sorted, links());
        return 0;
    }
    if (links_.added && !use_links_text()) return 0;

    set_server(cs_given(&parms_, CS_CONN_SERVER_NAME));
    write_logon(1);

    if (links_.shmem != nullptr) {
        bool answered = false;
        const int found = shared_memory_first(&answered);
        // Once a server has answered over shared memory the result is final, even a 0 because
        // TCP/IP did not find it; no engine is started beside it.
        if (answered) return found;
    }
    if (links_.tcpip == nullptr) {
        const int started = start_local_engine();
        // The search goes on only if an engine was started and the default port did not answer,
        // which start_local_engine() marks with port 0. A failure, or an engine found by the
        // probe, is the answer already.
        if (!(started && e_->started && e_->port_out == 0)) return started;
        // Started, but not where the probe looked: found over its links.
        links_.tcpip = db_jni_add_link(&links_, "TCPIP", "LocalOnly=YES");
        if (links_.tcpip == nullptr || !use_links_text()) return 0;
    }
    return over_tcpip();
}

int Resolution::shared_memory_first(bool* answered) {
    a_db_found found;
    *answered = db_jni_find_server(status_, env_, attrib_, server_, "SharedMemory", &found) != 0;
    if (!*answered) return 0;
    // With no name asked for, whichever server answered lends its own, so the TCP/IP search below
    // looks for that same server. It must be read while the connection is held.
    if (server_ == nullptr) set_server(db_peer_server_name(found.conn));
    found.close();
    if (!db_jni_find_server(status_, env_, attrib_, server_, "TCPIP(LocalOnly=YES)", &found)) return 0;
    return db_jni_take_peer(&found, e_->host_out, sizeof e_->host_out, &e_->port_out);
}

int Resolution::start_local_engine() {
    const char* auto_start = cs_given(&parms_, CS_CONN_AUTO_START);
    if (auto_start != nullptr && strcmp(auto_start, "NO") == 0) {
        row(CS_ERR_SERVER_NOT_FOUND);
        return 0;
    }
    // A start line or a database file is enough by itself; a database name is enough only together
    // with a server name.
    if (cs_given(&parms_, CS_CONN_START_LINE) == nullptr && cs_given(&parms_, CS_CONN_DATABASE_FILE) == nullptr &&
        (cs_given(&parms_, CS_CONN_DATABASE_NAME) == nullptr || cs_given(&parms_, CS_CONN_SERVER_NAME) == nullptr)) {
        row(CS_ERR_DATABASE_NAME_REQUIRED);
        return 0;
    }
    log(DB_MSG_JNI_STARTING);
    char name[kNameSize] = "";
    int32_t found = 0;
    int32_t pid = 0;
    if (i_cs_AutoStartEngine(&parms_, env_, status_, &found, name, sizeof name, nullptr, 0, 1, &pid) != CS_REQ_OK)
        return 0;
    // Set as soon as the engine runs, so the caller learns of it even if the steps after this
    // fail.
    e_->started = 1;
    log(DB_MSG_JNI_STARTED);
    if (!db_start_links(env_, "TCPIP", attrib_)) {
        row(CS_ERR_COMMUNICATION_ERROR);
        return 0;
    }
    if (name[0] != '\0') set_server(name);
    if (db_probe_tcp(env_, server_, kLocalHost, DB_JNI_DEFAULT_PORT)) {
        ut_str_copy(e_->host_out, sizeof e_->host_out, kLocalHost, nullptr, nullptr);
        e_->port_out = DB_JNI_DEFAULT_PORT;
    } else {
        e_->port_out = 0;
    }
    return 1;
}

int Resolution::over_tcpip() {
    if (links_.tcpip == nullptr || server_ == nullptr) return 0;
    log(DB_MSG_JNI_TCPIP_SEARCH);
    if (!db_start_links(env_, links(), attrib_)) {
        row(CS_ERR_COMMUNICATION_ERROR);
        return 0;
    }
    a_db_tcp_address scanned;
    db_jni_scan_tcp_options(links_.tcpip->options, &scanned);
    const char* host = e_->host;
    // The endpoint's own host and port win over those in the TCPIP options, and an overlong host
    // in the options is an error only if it would be used.
    if (host == nullptr && scanned.host_given) {
        if (scanned.host_too_long) {
            refuse(CS_PARSE_BAD_VALUE, links_.tcpip->options);
            return 0;
        }
        host = scanned.host;
    }
    int32_t port = e_->port != DB_JNI_NO_PORT ? e_->port : scanned.port;
    // When the name is not to be verified, the probe and the search below ask for no particular
    // server, and the logon string is written anew without one.
    if (!i_cs_VerifyServerName(&parms_)) {
        set_server(nullptr);
        write_logon(0);
    }

    if (host != nullptr) {
        if (port == DB_JNI_NO_PORT) port = DB_JNI_DEFAULT_PORT;
        char at[DB_JNI_HOST_SIZE + 16];
        snprintf(at, sizeof at, "%s:%d", host, static_cast<int>(port));
        log(DB_MSG_JNI_PROBING, at);
        // A miss is not final: the full search over the links below still gets its turn.
        if (db_probe_tcp(env_, server_, host, static_cast<uint16_t>(port))) {
            ut_str_copy(e_->host_out, sizeof e_->host_out, host, nullptr, nullptr);
            e_->port_out = port;
            log(DB_MSG_JNI_TCPIP_FOUND);
            return 1;
        }
    }

    i_cs_ApplySessionParms(env_, &parms_);
    const char* encryption = cs_given(&parms_, CS_CONN_ENCRYPTION);
    if (encryption != nullptr && ut_stricmp(encryption, "none") != 0 &&
        i_cs_YesNoWord(encryption, strlen(encryption)) != 0) {
        row(CS_ERR_ENCRYPTION_NOT_AVAILABLE);
        return 0;
    }
    log(DB_MSG_JNI_CONNECTING, server_);
    // The text is built only when debug logging is on, and its passwords are masked before it
    // reaches the log.
    if (i_cs_DebugOn(attrib_)) {
        char* text = i_cs_BuildConnString(&parms_);
        char* masked = i_cs_MaskPasswords(text);
        i_cs_FreeConnString(text);
        log(CS_MSG_CONNECT_TEXT, masked);
        ut_free(masked);
    }
    a_db_found found;
    if (!db_jni_find_server(status_, env_, attrib_, server_, links(), &found)) return 0;
    return db_jni_take_peer(&found, e_->host_out, sizeof e_->host_out, &e_->port_out);
}

}  // namespace

int db_jni_resolve_endpoint(a_cmdseq_status* status, a_cmdseq_env* env, a_db_endpoint* endpoint) {
    // Defaults come first, so the results are defined on every early return. A failure can leave
    // this localhost endpoint in place, so callers have to go by the return value.
    ut_str_copy(endpoint->host_out, sizeof endpoint->host_out, "localhost", nullptr, nullptr);
    endpoint->port_out = DB_JNI_DEFAULT_PORT;
    endpoint->started = 0;
    endpoint->connection[0] = '\0';
    Resolution resolution(status, env, endpoint);
    return resolution.run();
}
