// Finding the server and the app-connect handshake (cs_appconnect.h): the
// session is opened over the connection's links, the client's app-connect
// record is built from the session request, and the server's record decides
// the charset and language warnings, the server's version and protocol level
// kept on the connection, liveness and encryption. The record's bytes are
// read by the stream layer (strm/strm_appconnect.h), whose texts arrive
// terminated within their 31-byte fields.
#include "cmdseq/cs_appconnect.h"

#include <cstdio>
#include <cstring>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_status.h"
#include "strm/strm_appconnect.h"
#include "strm/strm_session.h"
#include "utils/ut_alloc.h"
#include "utils/ut_charconv.h"
#include "utils/ut_charset.h"
#include "utils/ut_chartab.h"
#include "utils/ut_language.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"

namespace {

// Room for a setting of 4096 bytes and its terminator.
constexpr size_t kDumpSize = 4097;
constexpr size_t kMessageSize = 256;
// Lowest positive liveness timeout sent to the server: a request of 10 goes out as 30, while zero
// and negative values are sent unchanged.
constexpr int16_t kLivenessMin = 30;

// App-connect statuses of the server's record.
constexpr uint8_t kStatusRefused = 1;
// The one status here that need not end the connect: depending on the server's level and the
// request it gives a warning or an error.
constexpr uint8_t kStatusCharset = 2;
constexpr uint8_t kStatusFailed = 3;
constexpr uint8_t kStatusTooMany = 5;

// Sent within the client's flags. Neither bit is set when the dump setting has no comma, so the
// server is then told nothing about the start state.
constexpr uint32_t kFlagDumpOn = 0x10;
constexpr uint32_t kFlagDumpOff = 0x20;

// Gives null for a missing environment too, so callers need a single test before they format a
// message.
UTMsgCatalog* env_messages(const a_cmdseq_env* env) { return env != nullptr ? env->messages : nullptr; }

void log_id(a_cmdseq_conn_attrib* attrib, const a_cmdseq_env* env, int32_t id, const char* argument = nullptr) {
    if (!i_cs_DebugOn(attrib) || env_messages(env) == nullptr) return;
    char line[UT_MSG_TEXT_SIZE] = "";
    ut_msg_format_id(env_messages(env), id, line, sizeof line, argument);
    i_cs_LogMessageNl(attrib, line, sizeof line);
}

// A message's text as a status parameter.
void add_message_parm(a_cmdseq_status* status, const a_cmdseq_env* env, int32_t id) {
    // Starts empty so that without a catalogue an empty parameter is still added and the row keeps
    // its number of parameters.
    char text[kMessageSize] = "";
    if (env_messages(env) != nullptr) ut_msg_format_id(env_messages(env), id, text, sizeof text);
    i_cs_StatusAddParm(status, text);
}

// The row of the code; its parameters only when the row went in.
template <typename... T>
void set_row(a_cmdseq_status* status, int32_t code, const T*... parms) {
    if (!i_cs_SetStatusCode(status, code)) return;
    (i_cs_StatusAddParm(status, parms), ...);
}

// A null, empty or "local" value, in any letter case, means that the environment's own setting is
// used in the client's record.
bool is_local(const char* value) { return value == nullptr || value[0] == '\0' || ut_stricmp(value, "local") == 0; }

// The language row of a name; an unknown name matches nothing.
bool languages_match(const char* requested, const char* server) {
    const ut_language_entry* mine = ut_language_by_name(requested);
    // A client that names no particular language accepts whatever the server has.
    if (ut_language_index(mine) == UT_LANGUAGE_UNSPECIFIED) return true;
    const ut_language_entry* theirs = ut_language_by_name(server);
    const int index = ut_language_index(mine);
    // Equal indexes alone do not suffice: the index must also be that of a real language, which
    // keeps out unknown names and special entries.
    return index >= 0 && index < UT_LANGUAGE_REAL_COUNT && index == ut_language_index(theirs);
}

// Fills the whole field with zeros and copies at most STRM_APPCONNECT_NAME bytes, so the last byte
// stays a terminator and a longer name is cut.
void copy_name(char* field, const char* text) {
    memset(field, 0, STRM_APPCONNECT_NAME + 1);
    if (text != nullptr) memcpy(field, text, strnlen(text, STRM_APPCONNECT_NAME));
}

}  // namespace

// Takes the part after the last separator up to the first dot that follows any separator:
// C:\db\demo.db gives demo. Without a separator the dot is kept, so demo.db stays demo.db. The
// buffer must hold CS_PATH_NAME_SIZE bytes and is also the return value; a null name leaves it
// empty.
char* i_cs_ServerNameFromPath(const char* name, char* buffer) {
    buffer[0] = '\0';
    if (name == nullptr) return buffer;
    const char* start = name;    // after the last separator
    const char* dot = nullptr;   // the first '.' after a separator
    bool separated = false;
    for (const char* p = name; *p != '\0';) {
        const char c = *p;
        if (c == '\\' || c == '/' || c == ':' || c == '@') {
            start = p + 1;
            separated = true;
        } else if (c == '.' && separated && dot == nullptr) {
            dot = p;
        }
        // A trailing byte of a two-byte character is never taken for a
        // separator or a dot.
        const int step = ut_char_len(static_cast<unsigned char>(c));
        // Steps over both bytes of a two-byte character, but by one when the second is the
        // terminator, so the scan cannot run past the end of the text.
        p += step == 2 && p[1] != '\0' ? 2 : 1;
    }
    const char* end = dot != nullptr ? dot : start + strlen(start);
    if (end < start) return buffer;  // the dot belongs to the directory part
    size_t n = static_cast<size_t>(end - start);
    // A longer name is cut to leave room for the terminator; the cut counts bytes, not characters.
    if (n > CS_PATH_NAME_SIZE - 1) n = CS_PATH_NAME_SIZE - 1;
    memcpy(buffer, start, n);
    buffer[n] = '\0';
    return buffer;
}

// Judges the server's record against the one sent. Returns 1 to go on, perhaps with warnings in
// the status, or 0 with an error, after which the caller must drop the connection. Refusals by
// status come first, so a refused connect leaves the connection's version fields and the session's
// settings untouched.
int i_cs_AcceptAppConnect(a_cmdseq_conn* conn, const a_cmdseq_session_req* request, const a_strm_appconnect* sent,
                          const a_strm_appconnect* received, a_cmdseq_status* status, a_cmdseq_conn_attrib* attrib) {
    a_cmdseq_env* env = conn->env;
    c_strm_sconn* session = conn->session;
    const a_strm_appconnect& mine = *sent;
    const a_strm_appconnect& reply = *received;
    const bool explicit_charset = request->charset != nullptr && request->charset[0] != '\0';
    // Both names arrive terminated within their fields.
    const bool language_mismatch = !languages_match(mine.language, reply.language);
    const uint8_t answer = reply.status;
    if (answer == kStatusRefused) {
        i_cs_SetStatusCode(status, CS_ERR_PROTOCOL_MISMATCH);
        return 0;
    }
    if (answer == kStatusFailed) {
        if (i_cs_SetStatusCode(status, CS_ERR_CONNECTION_ERROR))
            add_message_parm(status, env, CS_MSG_CONNECTION_FAILED);
        return 0;
    }
    if (answer == kStatusTooMany) {
        i_cs_SetStatusCode(status, CS_ERR_CONNECTION_REFUSED);
        return 0;
    }
    if (answer == kStatusCharset) {
        // At these protocol levels the charset status never refuses the connect, not even for an
        // explicitly requested charset; it only warns, and not at all when the client's charset is
        // "unspecified".
        if (reply.minor <= 1) {
            if (ut_stricmp(mine.charset, "unspecified") != 0)
                set_row(status, CS_WARN_CHARSET_UNAVAILABLE, mine.charset, "database character set");
        } else if (explicit_charset) {
            // A charset the caller named is a demand, so its lack ends the connect. One taken from
            // the environment may be replaced, with a warning in the branches below.
            set_row(status, CS_ERR_CHARSET_NOT_SUPPORTED, mine.charset);
            return 0;
        } else if (language_mismatch) {
            set_row(status, CS_WARN_LANGUAGE_UNAVAILABLE_FOR_CHARSET, mine.charset, mine.language, reply.language);
        } else {
            set_row(status, CS_WARN_CHARSET_SUBSTITUTED, mine.charset, reply.charset);
        }
    }
    // Not tied to the charset status: a language mismatch is reported here for every reply that
    // got this far.
    if (language_mismatch) set_row(status, CS_WARN_LANGUAGE_SUBSTITUTED, mine.language, reply.language);

    conn->server_streams_major = reply.major;
    conn->server_protocol_minor = reply.minor;
    conn->server_version_major = reply.db_version;
    conn->server_version_minor = reply.db_minor;
    conn->server_version_patch = reply.patch;
    conn->server_build = reply.build;
    // Protocol 2.5 logs nothing, 2.6 or a higher major logs the four-part version, and only with
    // debug logging on.
    if (reply.major > 2 || reply.minor > 5) {
        char version[48];
        snprintf(version, sizeof version, "%u.%u.%u.%u", reply.db_version, reply.db_minor, reply.patch, reply.build);
        log_id(attrib, env, CS_MSG_SERVER_VERSION, version);
    }

    // The connection's own messages follow the server's charset.
    if (conn->catalog != nullptr && (env == nullptr || conn->catalog != env->messages)) {
        // Reached only for a catalogue of the connection's own; the environment's is left alone
        // because it is not this connection's to change.
        conn->catalog->client_charset = ut_charset_index(ut_charset_by_label(reply.charset));
        (void)ut_msg_select_conversion(conn->catalog);
    }

    // A reply of -1 leaves the session's timeout as it is. Zero is set here but does not start
    // liveness further down; 120 would be set and started.
    if (reply.liveness != -1) StrmSetLivenessTimeout(session, reply.liveness);

    // Encryption: an older server gives its kind; a newer one must agree,
    // except that plain may be answered with the simple kind. The request's
    // text is lent for the set-up, never freed here.
    struct Lent {
        c_encrypt_level level;
        // The body runs before the member's own destructor, so the level no longer refers to the
        // request's text when it is destroyed. This covers every return below.
        ~Lent() { level.enc_text = nullptr; }
    } lent;
    c_encrypt_level& encryption = lent.level;
    encryption.enc_kind = request->encryption.enc_kind;
    encryption.enc_text = request->encryption.enc_text;
    const int32_t asked = request->encryption.enc_kind;
    const int32_t given = reply.encryption;
    // A range test, which relies on the TLS kinds having consecutive values from STRM_ENC_ECC_TLS
    // to STRM_ENC_RSA_TLS_FIPS.
    const bool tls = asked >= STRM_ENC_ECC_TLS && asked <= STRM_ENC_RSA_TLS_FIPS;
    if (reply.minor <= 5) {
        // A TLS request fails with such a server instead of being replaced by the kind it reports.
        if (tls) {
            if (i_cs_SetStatusCode(status, CS_ERR_CONNECTION_ERROR))
                add_message_parm(status, env, CS_MSG_ENCRYPTION_MISMATCH);
            return 0;
        }
        encryption.enc_kind = given;
    } else if (given != asked) {
        // Works in one direction only: none asked and simple given is accepted, but simple asked
        // and none given is a mismatch.
        if (asked == STRM_ENC_NONE && given == STRM_ENC_SIMPLE) {
            encryption.enc_kind = STRM_ENC_SIMPLE;
        } else {
            if (i_cs_SetStatusCode(status, CS_ERR_CONNECTION_ERROR))
                add_message_parm(status, env, CS_MSG_ENCRYPTION_MISMATCH);
            return 0;
        }
    }
    // The kind must be set before encryption is started; a failure of either step gives the same
    // error.
    if (!StrmSetEncryption(session, &encryption) || !StrmStartEncryption(session)) {
        i_cs_SetStatusCode(status, CS_ERR_ENCRYPTION_FAILED);
        return 0;
    }

    // Started after encryption is in place, and only for a timeout the server really gave.
    if (reply.liveness != 0 && reply.liveness != -1) StrmStartLiveness(session);
    if (reply.flags & STRM_AC_COMPRESS) log_id(attrib, env, CS_MSG_COMPRESSION_ON);
    // Errors have returned by now, so a positive code here is a warning, which goes to the debug
    // log as well.
    if (status != nullptr && status->code > 0) i_cs_LogServerError(attrib, status);

    return 1;
}

// Opens a session, wraps it in a connection, exchanges the app-connect records and has
// i_cs_AcceptAppConnect judge the reply. Returns the connection or null. The missing-argument
// check and STRM_OPEN_FAILED return null without setting a status here, so a caller cannot count
// on finding one.
a_cmdseq_conn* ApplicationConnect(a_cmdseq_env* env, const a_cmdseq_session_req* request, a_cmdseq_status* status,
                                  a_cmdseq_conn_attrib* attrib) {
    if (env == nullptr || request == nullptr || env->streams == nullptr) return nullptr;

    // The packet-dump setting: a target, then after a comma whether the
    // dump starts on.
    char dump[kDumpSize] = "";
    const char* dump_target = nullptr;
    uint32_t dump_flags = 0;
    if (request->pkt_dump != nullptr && request->pkt_dump[0] != '\0') {
        // Works on a copy because the comma is overwritten to split the text, and the request must
        // stay as it was.
        ut_str_copy(dump, sizeof dump, request->pkt_dump, nullptr, nullptr);
        char* comma = strchr(dump, ',');
        if (comma != nullptr) {
            *comma = '\0';
            // "trace.txt,1" gives the target trace.txt and the on flag, "trace.txt,0" the off
            // flag. With ",1" there is no target, yet the flag is still sent.
            dump_flags = ut_text_to_u32(comma + 1, nullptr, 10) != 0 ? kFlagDumpOn : kFlagDumpOff;
        }
        if (dump[0] != '\0') dump_target = dump;
    }

    // The server's name in the charset the connection asks for.
    const char* server_name = request->server_name;
    char* converted = nullptr;
    if (request->charset != nullptr && request->charset[0] != '\0' && server_name != nullptr) {
        const int target = ut_charset_index(ut_charset_by_label(request->charset));
        const int source = ut_charset_index(ut_charset_by_label(env->client_charset));
        void* block = ut_try_alloc(sizeof(CharsetConverter));
        if (block != nullptr) {
            auto* converter = new (block) CharsetConverter(env->charset_context, target, source);
            // Null means there is nothing to replace, as with a plain ASCII name, or that
            // conversion failed; the search then uses the name as given.
            converted = i_cs_ConvertText(converter, server_name);
            delete converter;
        }
        if (converted != nullptr) server_name = converted;
    }

    a_strm_open_request open;
    open.server_name = server_name;
    open.name_length = server_name != nullptr ? strlen(server_name) : 0;
    open.links = request->links;
    open.encryption.enc_kind = request->encryption.enc_kind;
    open.use_cache = request->use_cache;
    // Stays empty unless the stream layer explains the failure, which is how the code below knows
    // to supply a text of its own.
    char message[kMessageSize] = "";
    c_strm_sconn* session = nullptr;
    const int opened = StrmOpenSession(&open, env->streams, &session, message, sizeof message, dump_target, attrib);
    // Freed on every path after the open. server_name may point into this block, so neither it nor
    // the open request's name may be read from here on.
    ut_free(converted);
    if (opened == STRM_OPEN_FAILED) return nullptr;
    if (opened != STRM_OPEN_OK || session == nullptr) {
        if (i_cs_SetStatusCode(status, CS_ERR_CONNECTION_ERROR)) {
            // The fallback text carries the stream layer's result code, so the caller still learns
            // something about the cause.
            if (message[0] == '\0' && env_messages(env) != nullptr)
                ut_msg_format_id(env_messages(env), CS_MSG_CONNECTION_FAILED_CODE, message, sizeof message, opened);
            i_cs_StatusAddParm(status, message);
        }
        return nullptr;
    }

    if (request->connection_name != nullptr && request->connection_name[0] != '\0')
        (void)StrmSetSessionName(session, request->connection_name);
    a_cmdseq_conn* conn =
        i_cs_NewConnection(session, env, reinterpret_cast<uintptr_t>(status != nullptr ? status->owner : nullptr));
    if (conn == nullptr) {
        // Nothing else would ever close the session.
        (void)StrmAbortSession(session);
        if (i_cs_SetStatusCode(status, CS_ERR_CONNECTION_ERROR))
            add_message_parm(status, env, CS_MSG_CONNECTION_FAILED);
        return nullptr;
    }
    // Once the connection exists, failures drop it through here instead of aborting the bare
    // session as above.
    auto fail = [&]() -> a_cmdseq_conn* {
        (void)i_cs_DropConnection(conn, status);
        return nullptr;
    };

    // The client's record.
    a_strm_appconnect mine;
    mine.api = env->api_kind == CS_API_ESQL ? 2 : 0;
    int16_t liveness = static_cast<int16_t>(request->liveness_timeout);
    if (liveness > 0 && liveness < kLivenessMin) liveness = kLivenessMin;
    mine.liveness = liveness;
    mine.encryption = static_cast<uint16_t>(request->encryption.enc_kind);
    uint32_t flags = dump_flags;
    // Zero stands for no wish: the default packet size is sent, with a flag telling the server
    // that the size was not chosen.
    if (request->comm_buffer_size == 0) {
        mine.max_packet = STRM_APPCONNECT_DEFAULT_PACKET;
        flags |= STRM_AC_DEFAULT_BUFFER;
    } else {
        mine.max_packet = request->comm_buffer_size;
    }
    // An explicit request sets both compression flags, the default setting only the one that
    // allows it, and any other value neither.
    if (request->compression == CS_COMPRESS_ASKED || request->compression == CS_COMPRESS_DEFAULT)
        flags |= STRM_AC_COMPRESS_ALLOWED;
    if (request->compression == CS_COMPRESS_ASKED) flags |= STRM_AC_COMPRESS;
    if (request->dedicated_task) flags |= STRM_AC_DEDICATED;
    mine.flags = flags;
    mine.threshold = request->compression_threshold;
    mine.idle = request->idle_timeout;
    copy_name(mine.charset, is_local(request->charset) ? env->client_charset : request->charset);
    copy_name(mine.language, is_local(request->language) ? env->client_language : request->language);
    const bool explicit_charset = request->charset != nullptr && request->charset[0] != '\0';
    if (explicit_charset) conn->flags |= CS_CONN_CHARSET_REQUESTED;

    a_strm_appconnect reply;
    // Both records are kept, since the check of the reply compares it with what was sent.
    const int got = StrmGetInd(session, &mine, &reply);
    if (got != STRM_IND_OK) {
        if (i_cs_DebugOn(attrib) && env_messages(env) != nullptr) {
            char line[UT_MSG_TEXT_SIZE] = "";
            ut_msg_format_id(env_messages(env), CS_MSG_COMM_ERROR, line, sizeof line, "ApplicationConnect", got);
            i_cs_LogMessageNl(attrib, line, sizeof line);
        }
        // A compression failure gets a message of its own; every other result is reported as a
        // failed connection.
        if (i_cs_SetStatusCode(status, CS_ERR_CONNECTION_ERROR))
            add_message_parm(status, env,
                             got == STRM_IND_NO_COMPRESSION ? CS_MSG_HANDSHAKE_FAILED : CS_MSG_CONNECTION_FAILED);
        return fail();
    }

    if (!i_cs_AcceptAppConnect(conn, request, &mine, &reply, status, attrib)) return fail();

    // The reference is taken only when the connect has succeeded, so the failure paths above have
    // none to release.
    if (attrib != nullptr) attrib->addRef();
    conn->attrib = attrib;
    return conn;
}

// Writes the result in every case: a connection with CS_REQ_OK, or null with CS_REQ_LOST.
int i_cs_FindServer(a_cmdseq_conn** out, a_cmdseq_status* status, a_cmdseq_session_req* request) {
    *out = nullptr;
    // Streams must be running first, because ApplicationConnect gives up without them. A null
    // request is reported with the same error as a failed start.
    if (request == nullptr || i_cs_EnvStartStreams(request->env, nullptr) != CS_ENV_OK) {
        i_cs_SetStatusCode(status, CS_ERR_OUT_OF_MEMORY);
        return CS_REQ_LOST;
    }
    // A name written as a path is looked for by its file name, for this
    // search only.
    char name[CS_PATH_NAME_SIZE];
    const char* given = request->server_name;
    if (given != nullptr && given[0] != '\0') request->server_name = i_cs_ServerNameFromPath(given, name);
    a_cmdseq_conn* conn = ApplicationConnect(request->env, request, status, request->attrib);
    // Restored whether or not the server was found: the shortened name is in a local buffer, which
    // the request must not point to after the return.
    request->server_name = given;
    *out = conn;
    return conn != nullptr ? CS_REQ_OK : CS_REQ_LOST;
}

// Returns a new block that the caller frees with ut_free, or null when the original text should be
// used: for empty or ASCII text, when no conversion is needed, and when it fails.
char* i_cs_ConvertText(CharsetConverter* converter, const char* text) {
    if (converter == nullptr || text == nullptr || text[0] == '\0') return nullptr;
    const size_t n = strlen(text);
    if (ut_is_ascii(text, n) || !converter->needsConversion()) return nullptr;
    const size_t size = converter->maxBytes(n) + 1;
    // Catches a size that wrapped round to zero when the terminator's byte was added, before a
    // block too small is allocated.
    if (size <= n) return nullptr;
    char* out = static_cast<char*>(ut_try_alloc(size));
    if (out == nullptr) return nullptr;
    size_t count = 0;
    const int r = converter->convertToString(out, size, &count, text, n);
    // Running out of room counts as failure too, so a name cut short is never handed on.
    if (r >= UT_CONV_ERROR || r == UT_CONV_NO_ROOM) {
        ut_free(out);
        return nullptr;
    }
    return out;
}
