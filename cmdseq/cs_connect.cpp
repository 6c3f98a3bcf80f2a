// The connect driver and its retry loop (cs_connect.h): one attempt parses
// the connection string, builds the session request, finds the server,
// sends the connect request, and on -83 or -76 asks the server to start the
// database and connects again. Every path ends with the driver's own
// reference and everything it made released; a connection that is not
// handed out is dropped.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdseq/cs_appconnect.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_connparms.h"
#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_engine.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_error_table.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_status.h"
#include "strm/strm_dump.h"
#include "strm/strm_env.h"
#include "strm/strm_session.h"
#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_linklist.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"

namespace {

// Rows of the connection table used only here.
enum : uint16_t {
    // These numbers go to cs_given as rows of the parsed parameters, so they must keep step with
    // the table. A row inserted before one of them would make the driver read another parameter's
    // text.
    kRowDisableMultiRowFetch = 19,
    kRowCharset = 22,
    kRowCompress = 29,
    kRowCompressionThreshold = 30,
    kRowLazyClose = 33,
    kRowDedicatedTask = 34,
    kRowIgnoreCache = 36,
};

constexpr int kDatabaseStartPasses = 10;
constexpr int kTryAgainAttempts = 100;
constexpr int kRetryAttempts = 3;
// The limit fits in uint16_t, so the narrowing cast into compression_threshold loses nothing.
constexpr unsigned long kThresholdMax = 16000;
constexpr size_t kStartedNameSize = 4096;

bool yes(const char* value) { return value != nullptr && ut_stricmp(value, "YES") == 0; }

// Compares only the start of the text, and a missing or empty value counts too. "ShMem,TCPIP"
// passes here, while the whole-text comparison behind other_links in i_cs_Connect treats that same
// list as other links.
bool shared_memory_only(const char* links) {
    return links == nullptr || links[0] == '\0' || ut_strnicmp(links, "SharedMemory", 12) == 0 ||
           ut_strnicmp(links, "ShMem", 5) == 0;
}

// Debug-log lines of the driver: the message of the id, one text argument.
struct DriverLog {
    a_cmdseq_conn_attrib* attrib = nullptr;
    a_cmdseq_env* env = nullptr;
    bool on() const { return i_cs_DebugOn(attrib) && env != nullptr && env->messages != nullptr; }
    void id(int32_t message, const char* argument = nullptr) const {
        if (!on()) return;
        char line[UT_MSG_TEXT_SIZE] = "";
        ut_msg_format_id(env->messages, message, line, sizeof line, argument);
        i_cs_LogMessageNl(attrib, line, sizeof line);
    }
    // The line is passed as an argument and not as the format, so a percent sign in a connection
    // string or message prints as it stands.
    void text(const char* line) const {
        if (!on() || line == nullptr) return;
        i_cs_LogPrintf(attrib, "%s\n", line);
    }
    // The id, then the status block's message text when there is one.
    void with_text(int32_t message, const a_cmdseq_status* status) const {
        id(message);
        if (status != nullptr && status->message_text != nullptr) text(status->message_text);
    }
};

// The encryption a connection asks for: its kind and, for the TLS kinds,
// the option text of the first element. 0, or 6 when memory is short.
int parse_encryption(const char* value, c_encrypt_level* out) {
    out->enc_kind = STRM_ENC_NONE;
    if (value == nullptr) return 0;
    c_utils_link head;
    const int parsed = i_cs_ParseLinkList(value, &head);
    if (parsed == CS_PARSE_NO_MEMORY) {
        i_cs_FreeLinkList(&head);
        return CS_REQ_NO_MEMORY;
    }
    int result = 0;
    a_cs_list_element* first = i_cs_LinkListFirst(&head);
    if (first != nullptr && first->name != nullptr) {
        const char* name = first->name;
        int32_t kind = STRM_ENC_NONE;
        if (ut_stricmp(name, "simple") == 0 || ut_stricmp(name, "YES") == 0) kind = STRM_ENC_SIMPLE;
        else if (ut_stricmp(name, "ecc_tls") == 0 || ut_stricmp(name, "ecc") == 0) kind = STRM_ENC_ECC_TLS;
        else if (ut_stricmp(name, "rsa_tls") == 0) kind = STRM_ENC_RSA_TLS;
        else if (ut_stricmp(name, "rsa_tls_fips") == 0) kind = STRM_ENC_RSA_TLS_FIPS;
        out->enc_kind = kind;
        // The options text is copied because the list it belongs to is freed before the return.
        // The comparison needs the TLS kinds to be numbered from STRM_ENC_ECC_TLS upwards, with
        // the other kinds below.
        if (kind >= STRM_ENC_ECC_TLS && first->options != nullptr) {
            const size_t n = strlen(first->options);
            out->enc_text = static_cast<char*>(ut_try_alloc(n + 1));
            if (out->enc_text == nullptr) result = CS_REQ_NO_MEMORY;
            else memcpy(out->enc_text, first->options, n + 1);
        }
    }
    i_cs_FreeLinkList(&head);
    return result;
}

}  // namespace

// Until the finish lambda exists, each failing return releases by hand what was made so far; after
// it, each return goes through finish, and a new exit must do the same. The parameters, the
// attribute and the driver's reference belong to this call. *retry is only a hint for
// i_cs_ConnectRetry: this function makes one attempt, apart from the repeated connect requests
// after a database start.
int i_cs_Connect(a_cmdseq_conn** out, a_cmdseq_status* status, a_cmdseq_connect_req* request, int* retry,
                 int find_only) {
    *out = nullptr;
    *retry = 0;
    request->engine_started = 0;
    a_cmdseq_env* env = request->env;

    a_cs_parms parms{};
    int parsed = i_cs_ParseConnParms(request->connection_string != nullptr ? request->connection_string : "", &parms);
    if (parsed != CS_PARSE_OK) {
        i_cs_SetParmError(env, status, &parms, parsed);
        if (parsed != CS_PARSE_NO_MEMORY) i_cs_FreeParms(&parms);
        return CS_REQ_ERROR;
    }

    // A shared-memory server name is at most 31 characters.
    char* server = parms.values[CS_CONN_SERVER_NAME];
    // The name is cut in place, so the search, the same-server test and the connection text all
    // see the short form. A name of 40 characters keeps its first 31; one of exactly 31 also
    // enters, but the write lands on its own terminator.
    if (shared_memory_only(cs_given(&parms, CS_CONN_COMM_LINKS)) && server != nullptr &&
        strlen(server) > CS_SHMEM_NAME_MAX - 1)
        server[CS_SHMEM_NAME_MAX] = '\0';

    a_cmdseq_conn_attrib* attrib = i_cs_NewConnAttrib(&parms, env, status);
    if (attrib == nullptr) {
        i_cs_FreeParms(&parms);
        return CS_REQ_NO_MEMORY;
    }
    if (i_cs_EnvStartStreams(env, &parms) != CS_ENV_OK) {
        i_cs_ReleaseConnAttrib(attrib);
        i_cs_FreeParms(&parms);
        i_cs_SetStatusCode(status, CS_ERR_OUT_OF_MEMORY);
        return CS_REQ_NO_MEMORY;
    }
    i_cs_ApplySessionParms(env, &parms);

    DriverLog log{attrib, env};
    // The request holds pointers into the parameter texts rather than copies made here, so parms
    // must stay allocated until the last search is over; finish frees it.
    a_cmdseq_session_req sreq;
    sreq.env = env;
    sreq.attrib = attrib;
    sreq.server_name = cs_given(&parms, CS_CONN_SERVER_NAME);
    sreq.liveness_timeout = cs_parm_decimal16(cs_given(&parms, CS_CONN_LIVENESS_TIMEOUT), 0xFFFF);
    sreq.charset = cs_given(&parms, kRowCharset);
    const char* links = cs_given(&parms, CS_CONN_COMM_LINKS);
    sreq.links = links;
    sreq.connection_name = cs_given(&parms, CS_CONN_CONNECTION_NAME);
    sreq.comm_buffer_size = cs_parm_decimal16(cs_given(&parms, CS_CONN_COMM_BUFFER_SIZE), 0);
    const char* compress = cs_given(&parms, kRowCompress);
    // Three outcomes: no value leaves the default, "YES" asks for compression, and another value
    // such as "NO" refuses it.
    sreq.compression = compress == nullptr ? CS_COMPRESS_DEFAULT : yes(compress) ? CS_COMPRESS_ASKED : CS_COMPRESS_REFUSED;
    sreq.idle_timeout = cs_parm_decimal16(cs_given(&parms, CS_CONN_IDLE_TIMEOUT), 0xFFFF);
    sreq.language = cs_given(&parms, CS_CONN_LANGUAGE);
    sreq.dedicated_task = yes(cs_given(&parms, kRowDedicatedTask)) ? 1 : 0;
    sreq.use_cache = yes(cs_given(&parms, kRowIgnoreCache)) ? 0 : 1;
    sreq.pkt_dump = cs_given(&parms, CS_CONN_PKT_DUMP);
    const bool other_links = links != nullptr && ut_stricmp(links, "SharedMemory") != 0 && ut_stricmp(links, "ShMem") != 0;

    char* masked = nullptr;
    a_cmdseq_conn* conn = nullptr;
    bool driver_ref = false;
    int result = CS_REQ_OK;
    bool early_failure = false;

    // Everything the attempt made goes; a connection not handed out is
    // dropped (once: a lost one is not connected any more).
    auto finish = [&](int r) {
        // Failures while finding or starting a server set this flag, so they end as
        // CS_REQ_CLIENT_ERROR whatever result was passed in.
        if (early_failure) {
            log.id(CS_MSG_FAILED_EARLY);
            r = CS_REQ_CLIENT_ERROR;
        }
        const bool handed_out = conn != nullptr && (r == CS_REQ_OK || r == CS_REQ_WARNING || find_only);
        if (conn != nullptr) {
            // An engine this attempt started is not left behind by a
            // connect that failed.
            if (!handed_out && driver_ref && request->engine_started && (conn->flags & CS_CONN_CONNECTED) &&
                r != CS_REQ_LOST && r != CS_REQ_NO_MEMORY && r != CS_REQ_ENDED) {
                // The stop request gets a status block of its own, so the code and text that
                // explain the failed connect are not overwritten. It must come before the drop,
                // which closes the session the request needs.
                a_cmdseq_status local;
                i_cs_StatusInit(env, &local, nullptr);
                (void)i_cs_StopEngineRequest(conn, &local, 0);
                i_cs_StatusFreeParms(&local);
            }
            if (handed_out) *out = conn;
            else (void)i_cs_DropConnection(conn, status);
            // Released after the drop, which may already have given up the connection's own
            // reference; this one keeps conn valid until here. After a success the connection's
            // own reference remains for the caller.
            if (driver_ref) conn->release();
        }
        if (masked != nullptr) {
            memset(masked, 0, strlen(masked));
            ut_free(masked);
        }
        i_cs_FreeParms(&parms);
        i_cs_ReleaseConnAttrib(attrib);
        return r;
    };

    const char* threshold = cs_given(&parms, kRowCompressionThreshold);
    if (threshold != nullptr) {
        const unsigned long t = strtoul(threshold, nullptr, 10);
        // Text without leading digits converts to 0 and is refused along with "0" and "16001";
        // "16000" is the highest value accepted.
        if (t < 1 || t > kThresholdMax) {
            ut_str_copy(parms.values[parms.count], CS_PARMS_MESSAGE_SIZE, threshold, nullptr, nullptr);
            i_cs_SetParmError(env, status, &parms, CS_PARSE_BAD_VALUE);
            return finish(CS_REQ_ERROR);
        }
        sreq.compression_threshold = static_cast<uint16_t>(t);
    }
    if (parse_encryption(cs_given(&parms, CS_CONN_ENCRYPTION), &sreq.encryption) != 0) {
        i_cs_SetStatusCode(status, CS_ERR_OUT_OF_MEMORY);
        return finish(CS_REQ_NO_MEMORY);
    }

    const bool any_database = cs_given(&parms, CS_CONN_DATABASE_FILE) != nullptr ||
                              cs_given(&parms, CS_CONN_DATABASE_NAME) != nullptr ||
                              cs_given(&parms, CS_CONN_START_LINE) != nullptr;
    const char* auto_start_value = cs_given(&parms, CS_CONN_AUTO_START);
    // A local engine can serve only local links and needs something to start. With no AutoStart
    // value, request->auto_start set, links "ShMem" and a database file, this is true; with links
    // "TCPIP", or with no file, name or start line, it is false.
    const bool auto_start = !(auto_start_value != nullptr && ut_stricmp(auto_start_value, "NO") == 0) &&
                            request->auto_start && !other_links && any_database;

    // The masked text is made only while the log is on. Later uses, such as the session dump,
    // therefore have to allow for NULL.
    if (log.on()) {
        log.id(CS_MSG_CONNECT_START);
        char* app = i_cs_BuildAppInfo(env, cs_given(&parms, CS_CONN_APP_INFO));
        log.text(app);
        ut_free(app);
        char* text = i_cs_BuildConnString(&parms);
        if (text != nullptr) {
            masked = i_cs_MaskPasswords(text);
            i_cs_FreeConnString(text);
        }
        log.id(CS_MSG_CONNECT_TEXT, masked);
        log.id(CS_MSG_SEARCHING);
    }

    (void)i_cs_FindServer(&conn, status, &sreq);
    if (status->code < 0) {
        if (auto_start && status->code == CS_ERR_CONNECTION_ERROR) *retry = 1;
        early_failure = true;
        return finish(CS_REQ_CLIENT_ERROR);
    }
    if (conn != nullptr && sreq.server_name == nullptr) log.id(CS_MSG_FOUND_UNNAMED);
    // Leaves before the driver takes its reference, so the caller receives a connection that has
    // only its own. No engine is started on this path.
    if (find_only) return finish(conn != nullptr ? CS_REQ_OK : CS_REQ_LOST);
    char started_name[kStartedNameSize] = "";
    if (conn == nullptr && auto_start) {
        log.id(cs_given(&parms, CS_CONN_START_LINE) != nullptr ? CS_MSG_STARTING_LINE : CS_MSG_STARTING);
        int32_t running = 0;
        a_cmdseq_status aside;
        i_cs_StatusInit(env, &aside, nullptr);
        bool moved = false;
        if (i_cs_AutoStartEngine(&parms, env, status, &running, started_name, sizeof started_name, &conn, 0, 1,
                                 nullptr) != CS_REQ_OK) {
            log.id(CS_MSG_START_FAILED);
            // The start error is put aside so that the second search begins with a clean status.
            // It comes back only when that search finds nothing either; if a server is found after
            // all, for example one started meanwhile by another program, the error is discarded
            // with the local block.
            i_cs_StatusMove(status, &aside);
            i_cs_StatusReset(status, nullptr);
            moved = true;
        } else {
            request->engine_started = 1;
            log.id(CS_MSG_STARTED, masked);
        }
        // The name reported by the start replaces the one from the connection string, so the
        // second search looks for the engine that was actually started.
        if (started_name[0] != '\0') sreq.server_name = started_name;
        if (conn == nullptr) {
            (void)i_cs_FindServer(&conn, status, &sreq);
            if (conn == nullptr && moved) i_cs_StatusTake(status, &aside);
            // An engine was started but is not found yet and no error was recorded, so another
            // attempt may reach it. This one still ends below as server not found.
            if (conn == nullptr && status->code == 0 && request->engine_started) *retry = 1;
        }
        i_cs_StatusFreeParms(&aside);
        if (status->code < 0) {
            const int32_t code = status->code;
            if (code == CS_ERR_CONNECTION_ERROR || code == CS_ERR_COMMUNICATION_ERROR ||
                code == CS_ERR_DATABASE_START_FAILED)
                *retry = 1;
            early_failure = true;
            return finish(CS_REQ_CLIENT_ERROR);
        }
    } else if (conn == nullptr) {
        log.id(CS_MSG_NO_SERVER);
    }
    if (conn == nullptr) {
        if (status->code == 0) {
            i_cs_SetStatusCode(status, CS_ERR_SERVER_NOT_FOUND);
        } else if (status->code == CS_ERR_DATABASE_NAME_REQUIRED) {
            i_cs_StatusReset(status, nullptr);
            i_cs_SetStatusCode(status, CS_ERR_SERVER_NOT_FOUND_NOTHING_TO_START);
        }
        early_failure = true;
        return finish(CS_REQ_CLIENT_ERROR);
    }

    // A request that loses the connection also releases the connection's own reference. Without
    // this second one, the code below and finish could read a destroyed object.
    conn->add_ref();  // the driver's, until the end
    driver_ref = true;
    if (masked != nullptr) StrmDumpMessage(conn->session, CS_MSG_CONNECT_TEXT, masked, nullptr);
    if (yes(cs_given(&parms, kRowDisableMultiRowFetch))) conn->flags &= static_cast<uint8_t>(~CS_CONN_MULTI_ROW_FETCH);
    const char* rows = cs_given(&parms, CS_CONN_PREFETCH_ROWS);
    if (rows != nullptr) {
        unsigned long n = strtoul(rows, nullptr, 10);
        // Both "0" and text without digits give the default of 10. Other values are brought into 3
        // to 1000: "2" becomes 3 and "5000" becomes 1000, which also fits the 16-bit field.
        if (n == 0) n = CS_PREFETCH_ROWS_DEFAULT;
        else if (n < 3) n = 3;
        else if (n > 1000) n = 1000;
        conn->prefetch_rows = static_cast<uint16_t>(n);
    }
    if (yes(cs_given(&parms, kRowLazyClose)) && conn->server_protocol_minor > 3) conn->flags |= CS_CONN_LAZY_CLOSE;
    log.id(CS_MSG_CONNECTING);

    // The positional form's database file is not sent to the server.
    char* withheld = nullptr;
    if (parms.flags & CS_PARMS_POSITIONAL) {
        withheld = parms.values[CS_CONN_DATABASE_FILE];
        parms.values[CS_CONN_DATABASE_FILE] = nullptr;
    }
    if (request->current != nullptr) {
        result = i_cs_BeginRequest(request->current, status, 1);
    }
    if (result == CS_REQ_OK) result = i_cs_ConnectRequest(conn, status, &parms, request->current, &request->server_flag);
    // Put back at once, whatever the result: i_cs_FreeParms must find the pointer again, and the
    // text built for a database start is made from the same parameters.
    if (withheld != nullptr) parms.values[CS_CONN_DATABASE_FILE] = withheld;

    if (result == CS_REQ_OK || result == CS_REQ_WARNING) {
        // The status code decides between the two successes here, not the request's result: code 0
        // is reported as CS_REQ_OK, anything else as CS_REQ_WARNING.
        if (status->code == 0) {
            log.id(CS_MSG_CONNECTED);
            return finish(CS_REQ_OK);
        }
        log.with_text(CS_MSG_CONNECTED_WARNING, status);
        return finish(CS_REQ_WARNING);
    }

    if (result == CS_REQ_ERROR &&
        (status->code == CS_ERR_DATABASE_NOT_FOUND || status->code == CS_ERR_DATABASE_NOT_RUNNING)) {
        log.id(CS_MSG_NO_DATABASE);
        i_cs_StatusReset(status, conn);
        // Without permission to start the database both server answers are reported as
        // CS_ERR_DATABASE_NOT_FOUND, since the status was reset just above.
        if (!request->database_start) {
            log.id(CS_MSG_NO_DATABASE_START);
            i_cs_SetStatusCode(status, CS_ERR_DATABASE_NOT_FOUND);
            return finish(CS_REQ_CLIENT_ERROR);
        }
        // Only the continue below leads to another pass: the start went through, but the connect
        // still answers that the database is not found. Each other path returns, and on pass 10
        // that answer is returned as well, so the loop never runs out and falls into the code
        // after it.
        for (int pass = 1; pass <= kDatabaseStartPasses; ++pass) {
            log.id(CS_MSG_STARTING_DATABASE);
            char* line = i_cs_BuildConnString(&parms);
            if (line == nullptr) {
                i_cs_SetStatusCode(status, CS_ERR_OUT_OF_MEMORY);
                return finish(CS_REQ_NO_MEMORY);
            }
            // The caller's current connection carries the start request when it is on the same
            // server; otherwise the new connection does, although its own connect request has just
            // failed.
            a_cmdseq_conn* through = request->current != nullptr &&
                                             i_cs_SameServer(request->current, cs_given(&parms, CS_CONN_SERVER_NAME))
                                         ? request->current
                                         : conn;
            int started = i_cs_StartDatabaseRequest(through, status, line);
            i_cs_FreeConnString(line);
            // An answer that the database already runs counts as a successful start, because the
            // connect may work now.
            const bool try_again = started == CS_REQ_ERROR && status->code == CS_ERR_DATABASE_ALREADY_RUNNING;
            if (started == CS_REQ_OK || started == CS_REQ_WARNING || try_again) {
                i_cs_StatusReset(status, conn);
                log.id(CS_MSG_CONNECTING_AGAIN);
                result = i_cs_ConnectRequest(conn, status, &parms, request->current, &request->server_flag);
                if (result == CS_REQ_OK || result == CS_REQ_WARNING) {
                    log.id(CS_MSG_CONNECTED);
                    return finish(result);
                }
                if (result == CS_REQ_ERROR && status->code == CS_ERR_DATABASE_NOT_FOUND &&
                    pass < kDatabaseStartPasses) {
                    i_cs_StatusReset(status, conn);
                    continue;
                }
                log.with_text(CS_MSG_CONNECT_FAILED, status);
                // Restores the already-running code over the connect error, because
                // i_cs_ConnectRetry looks for that code to decide on a further attempt.
                if (try_again) {
                    i_cs_StatusReset(status, conn);
                    i_cs_SetStatusCode(status, CS_ERR_DATABASE_ALREADY_RUNNING);
                }
                return finish(result == CS_REQ_LOST ? CS_REQ_CLIENT_ERROR : result);
            }
            log.id(CS_MSG_DATABASE_START_FAILED);
            // With CS_REQ_ERROR the code from the start request stays in the status; other
            // failures are given the general start error. This return does not set *retry.
            if (started != CS_REQ_ERROR) i_cs_SetStatusCode(status, CS_ERR_DATABASE_START_FAILED);
            return finish(started == CS_REQ_LOST ? CS_REQ_CLIENT_ERROR : started);
        }
    }

    log.with_text(CS_MSG_CONNECT_FAILED, status);
    if (result == CS_REQ_LOST) {
        if (status->code == 0 && i_cs_SetStatusCode(status, CS_ERR_CONNECTION_ERROR)) {
            char text[UT_MSG_TEXT_SIZE] = "";
            if (env->messages != nullptr) ut_msg_format_id(env->messages, CS_MSG_CONNECTION_FAILED, text, sizeof text);
            i_cs_StatusAddParm(status, text);
        }
        result = CS_REQ_CLIENT_ERROR;
    }
    // A failed connect must not leave with code 0 or a warning code, so it gets a general error
    // here. This has to precede the retry choice, which reads the final code.
    if (status->code >= 0) {
        i_cs_SetStatusCode(status, CS_ERR_UNABLE_TO_CONNECT);
        result = CS_REQ_CLIENT_ERROR;
    }
    const int32_t code = status->code;
    // Tied to auto_start, so a connect over other links or without a database is not repeated for
    // these codes.
    if (auto_start && (code == CS_ERR_CONNECTION_ERROR || code == CS_ERR_CONNECTION_TERMINATED ||
                       code == CS_ERR_COMMUNICATION_ERROR || code == CS_ERR_DATABASE_START_FAILED ||
                       code == CS_ERR_SERVER_NOT_FOUND))
        *retry = 1;
    return finish(result);
}

// Repeats i_cs_Connect with a cleared status, so the caller sees the last attempt's outcome. A
// request for a retry is remembered: if attempt 1 asks, attempt 3 still follows a failed attempt 2
// that did not ask. The limits share one counter, so after five already-running answers a retry
// request on attempt 6 ends the loop at once, as 6 is past 3.
int i_cs_ConnectRetry(a_cmdseq_conn** out, a_cmdseq_status* status, a_cmdseq_connect_req* request) {
    *out = nullptr;
    int result = CS_REQ_FAILED;
    int retry = 0;
    for (int attempt = 1;; ++attempt) {
        i_cs_StatusReset(status, nullptr);
        int asked = 0;
        result = i_cs_Connect(out, status, request, &asked, 0);
        if (asked) retry = 1;
        // A database that runs already (started meanwhile) is worth another attempt.
        if (status->code != CS_ERR_DATABASE_ALREADY_RUNNING && !retry) break;
        if (retry && attempt >= kRetryAttempts) break;
        if (!retry && attempt >= kTryAgainAttempts) break;
        // Needed because retry stays set: without it, a connection made on attempt 2 would be
        // overwritten by attempt 3, which starts by clearing *out.
        if (*out != nullptr) break;
    }
    if (result != CS_REQ_OK && result != CS_REQ_WARNING) *out = nullptr;
    // The environment's flag outranks the result: even a connect that succeeded is then not handed
    // out, and the caller gets CS_REQ_NO_MEMORY.
    if (request->env != nullptr && (request->env->flags & CS_ENV_OUT_OF_MEMORY)) {
        if (*out != nullptr) (void)i_cs_FailOutOfMemory(*out, status);
        else i_cs_SetStatusCode(status, CS_ERR_OUT_OF_MEMORY);
        *out = nullptr;
        return CS_REQ_NO_MEMORY;
    }
    return result;
}
