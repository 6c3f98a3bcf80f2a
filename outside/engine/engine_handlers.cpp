// The operation table and its handlers (see engine_handlers.h). Every
// handler follows one pattern: take the operation's reply settings and the
// request's count, decide (unless the settings' records replace the
// decision), carry the request out when the reply holds no error, then write
// the reply's items, header and numbered values and hand them to finish().
// When the settings' records do replace the decision, the request is
// answered without being carried out, except that a connect is accepted
// exactly when none of the records is an error and a get-option still
// sends the option's value.
#include "outside/engine/engine_conn_info.h"
#include "outside/engine/engine_handlers.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

#include "outside/engine/engine_answer.h"
#include "outside/engine/engine_cursor.h"
#include "outside/engine/engine_data_statements.h"
#include "outside/engine/engine_database.h"
#include "outside/engine/engine_fetch.h"
#include "outside/engine/engine_literal_rule.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_sql.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_txlog.h"
#include "outside/engine/engine_user_statements.h"
#include "utils/ut_str.h"

namespace {

c_engine_answer* new_answer(const a_engine_request& r, int op_id) { return engine_new_answer(r, op_id); }

// A NUL-terminated copy of request bytes; false when it does not fit or
// holds a NUL of its own.
bool copy_bytes(const a_engine_bytes& b, char* out, size_t size) {
    if (b.length >= size || (b.length != 0 && memchr(b.data, 0, b.length) != nullptr)) return false;
    if (b.length != 0) memcpy(out, b.data, b.length);
    out[b.length] = '\0';
    return true;
}

// The items of the request, back in the same order and form.
bool echo(const a_engine_request& request, c_engine_reply* reply) {
    size_t cursor = 0;
    a_engine_item item;
    while (request.message->next(&cursor, &item))
        if (!reply->item(item.tag, item.data, item.length, item.is_long)) return false;
    return reply->send();
}

bool malformed(const a_engine_request& r, c_engine_reply* reply) {
    c_engine_answer* a = new_answer(r, kOpIdMalformed);
    r.log->text(r.who, "malformed ", r.why);
    const bool ok = a->fail(kErrMalformed, r.why) && a->header() && a->values() &&
                    a->finish(false, reply);
    delete a;
    return ok;
}

// The connect request's text decides the user, the password, the server
// it is meant for and the database.
struct a_login : public c_utils_base {
    char user[kUserNameMax + 1] = {};
    char password[kUserNameMax + 1] = {};
    char server[kEngineNameMax + 1] = {};
    char database[kEngineNameMax + 1 + kEnginePathMax] = {};  // "name@file"
    char key[kEngineDbKeyMax] = {};  // DBKEY: an AES database's key
    bool has_server = false;
};

// False with what was wrong in `why` for a text the rules do not allow.
// DBA on utility_db with its own password, whatever users the server has.
bool utility_login(const a_login& login) {
    const size_t n = strcspn(login.database, "@");
    return n == sizeof kEngineUtilityDatabase - 1 && ut_strnicmp(login.database, kEngineUtilityDatabase, n) == 0 &&
           ut_stricmp(login.user, "DBA") == 0 && strcmp(login.password, kEngineUtilityPassword) == 0;
}

bool read_login(const a_engine_bytes& text, a_login* out, const char** why) {
    struct a_key {
        const char* name;
        const char* other;
        char* out;
        size_t size;
        bool* given;
    } keys[] = {
        {"UID", "Userid", out->user, sizeof out->user, nullptr},
        {"PWD", "Password", out->password, sizeof out->password, nullptr},
        {"ENG", "ServerName", out->server, sizeof out->server, &out->has_server},
        {"DBN", "DatabaseName", out->database, sizeof out->database, nullptr},
        {"DBKEY", "DatabaseKey", out->key, sizeof out->key, nullptr},
    };
    for (const a_key& k : keys) {
        switch (engine_conn_value(text.data, text.length, k.name, k.other, k.out, k.size)) {
        case e_conn_value::found:
            if (k.given != nullptr) *k.given = true;
            break;
        case e_conn_value::absent: break;
        case e_conn_value::too_long: *why = k.name; return false;
        case e_conn_value::malformed: *why = "connection text"; return false;
        }
    }
    return true;
}

// The database a login names: by its name, else its file, else the first
// one; null when it names none the server has. The login's text is left as
// it was.
const a_engine_database* login_database(c_engine_databases& dbs, const a_login& login) {
    const char* at = strchr(login.database, '@');
    const size_t n = at != nullptr ? static_cast<size_t>(at - login.database) : strlen(login.database);
    const char* file = at != nullptr ? at + 1 : "";
    if (n != 0) {
        char name[sizeof login.database];
        memcpy(name, login.database, n);
        name[n] = '\0';
        return dbs.by_name(name);
    }
    if (file[0] != '\0') return dbs.by_file(file);
    return dbs.count() != 0 ? &dbs.at(0) : nullptr;
}

bool connect(const a_engine_request& r, c_engine_reply* reply) {
    c_engine_answer* a = new_answer(r, kOpIdConnect);
    c_engine_state* st = r.state;
    a_engine_conn* conn = r.conn;
    a_login* login = new a_login;
    const char* why = nullptr;
    const bool readable = read_login(r.cmd.text, login, &why);
    const a_engine_database* db = nullptr;
    bool ok = true;
    if (!a->overridden()) {
        const char* current_user = r.cmd.current != 0 ? st->connection_user(r.cmd.current) : nullptr;
        if (!readable) {
            ok = a->fail(kErrMalformed, why);
        } else if (login->has_server && ut_stricmp(login->server, r.config->server_name) != 0) {
            ok = a->fail(kErrServerName, login->server);
        } else if (login->user[0] == '\0') {
            ok = a->fail(kErrLogin, nullptr);
        } else if (login->password[0] == '\0' && current_user != nullptr &&
                   ut_stricmp(current_user, login->user) == 0) {
            // A second connection of a user who is connected already needs
            // no password again.
        } else if (!st->password_ok(login->user, login->password) && !utility_login(*login) &&
                   !engine_user_password_ok(login_database(st->databases(), *login), login->user,
                                            login->password)) {
            // Neither the server's users nor the database's own.
            ok = a->fail(kErrLogin, nullptr);
        }
    }
    if (ok && !a->failed()) {
        // "name@file": the name chooses, else the file, else the first.
        char* at = strchr(login->database, '@');
        const char* file = at != nullptr ? at + 1 : "";
        if (at != nullptr) *at = '\0';
        c_engine_databases& dbs = st->databases();
        if (login->database[0] != '\0') db = dbs.by_name(login->database);
        else if (file[0] != '\0') db = dbs.by_file(file);
        else if (dbs.count() != 0) db = &dbs.at(0);
        if (db == nullptr && (login->database[0] != '\0' || file[0] != '\0') && !a->overridden())
            ok = a->fail(kErrNoDatabase, login->database[0] != '\0' ? login->database : file);
        // A connection that names an AES database's file brings its key.
        else if (db != nullptr && file[0] != '\0' && !c_engine_databases::key_matches(db, login->key) &&
                 !a->overridden())
            ok = a->fail(kErrDatabaseKey, db->name);
    }
    uint32_t number = 0;
    if (ok && !a->failed()) {
        // A connect on a connected session ends the connection it had.
        if (conn->connected) engine_txlog_release(conn);
        // Its SQLite side goes with it: the open work rolls back, and the
        // handle's parts point at the connection it had.
        if (conn->connected) engine_sql_end(conn);
        if (conn->connected) st->close_connection(conn->number);
        if (conn->connected) st->databases().release(conn->database, r.log);
        const int64_t forced = r.config->ops[kOpIdConnect].number;
        ok = st->open_connection(login->user, forced > 0 ? (uint32_t)forced : 0, &number);
        conn->connected = true;
        conn->server = st;
        conn->number = number;
        ut_str_copy(conn->user, sizeof conn->user, login->user, nullptr, nullptr);
        conn->owner[0] = '\0';
        conn->database = db;
        st->databases().attach(db);
        engine_conn_info_add(conn);
        r.log->line(r.who, "connected number=%u database=%s", number, db != nullptr ? db->name : "-");
        engine_txlog_connect(conn);
    } else if (ok) {
        r.log->line(r.who, "connect refused");
    }
    a->value(19, 0);
    ok = ok && a->u32(kItemConnNumber, number) && a->header() && a->values() &&
         a->finish(false, reply);
    delete login;
    delete a;
    return ok;
}

// A ping is answered by the ping item alone, without a reply header; with
// records set, by the header and numbered values instead.
bool ping(const a_engine_request& r, c_engine_reply* reply) {
    c_engine_answer* a = new_answer(r, kOpIdPing);
    const bool ok = (a->overridden() ? a->header() && a->values() : a->item(kOpPing, nullptr, 0)) &&
                    a->finish(false, reply);
    delete a;
    return ok;
}

// The header and the end item; the connection ends.
bool disconnect(const a_engine_request& r, c_engine_reply* reply) {
    c_engine_answer* a = new_answer(r, kOpIdDisconnect);
    const bool ok = a->header() && a->item(kItemEnd, nullptr, 0) && a->finish(true, reply);
    r.log->line(r.who, "disconnect");
    delete a;
    return ok;
}

bool set_option(const a_engine_request& r, c_engine_reply* reply) {
    c_engine_answer* a = new_answer(r, kOpIdSetOption);
    bool ok = true;
    if (!a->overridden()) {
        c_engine_options& options = r.cmd.temporary ? r.conn->temporary : r.state->permanent();
        ok = options.set(r.cmd.user, r.cmd.name, r.cmd.has_value ? &r.cmd.value : nullptr);
    }
    ok = ok && a->header() && a->values() && a->finish(false, reply);
    delete a;
    return ok;
}

const c_engine_buf* find_option(const a_engine_request& r, c_engine_buf* kept) {
    return engine_conn_option(r.conn, r.state, r.cmd.user, r.cmd.name, kept);
}

// The value item of an option's text for the receiving variable's
// description; false (with no item) when the text does not convert.
bool put_value(c_engine_answer* a, uint8_t desc_tag, const c_engine_buf& text, bool* converted) {
    *converted = true;
    const uint8_t tag = engine_value_tag(desc_tag);
    switch (desc_tag) {
    case kItemNoDescription: return a->item(kItemNoValue, nullptr, 0);
    case 'N': case 'O': case 'X': case 'Y': case '_': case 'T': case 'L': case 'S':
        return a->item(tag, text.data(), text.size());
    default: break;
    }
    char number[64];
    a_engine_bytes b{text.data(), text.size()};
    if (!copy_bytes(b, number, sizeof number)) {
        *converted = false;
        return true;
    }
    int width = 0;
    bool is_signed = true;
    switch (desc_tag) {
    case 'K': width = 8; break;
    case 'R': width = 4; break;
    case 'W': width = 2; break;
    case '[': width = 1; break;
    case 'M': width = 1; is_signed = false; break;
    case '^': width = 2; is_signed = false; break;
    case '\\': width = 4; is_signed = false; break;
    case ']': width = 8; is_signed = false; break;
    case 'V': case 'Q': {
        char* end = nullptr;
        errno = 0;
        const double d = strtod(number, &end);
        if (end == number || *end != '\0' || errno != 0 || !std::isfinite(d)) {
            *converted = false;
            return true;
        }
        uint8_t bytes[8];
        if (desc_tag == 'V') {
            const float f = (float)d;
            uint32_t u;
            memcpy(&u, &f, 4);
            engine_put_u32le(bytes, u);
            return a->item(tag, bytes, 4);
        }
        uint64_t u;
        memcpy(&u, &d, 8);
        for (int i = 0; i < 8; ++i) bytes[i] = (uint8_t)(u >> (8 * i));
        return a->item(tag, bytes, 8);
    }
    default:
        // Decimals, time stamps and '`' are not kept as option texts.
        *converted = false;
        return true;
    }
    const int bits = width * 8;
    const int64_t min = is_signed ? (bits == 64 ? INT64_MIN + 1 : -((int64_t)1 << (bits - 1))) : 0;
    const int64_t max = bits == 64 ? INT64_MAX
                        : is_signed ? ((int64_t)1 << (bits - 1)) - 1
                                    : ((int64_t)1 << bits) - 1;
    int64_t v = 0;
    if (!engine_parse_int(number, min, max, &v)) {
        *converted = false;
        return true;
    }
    uint8_t bytes[8];
    for (int i = 0; i < width; ++i) bytes[i] = (uint8_t)((uint64_t)v >> (8 * i));
    return a->item(tag, bytes, (size_t)width);
}

// Options the server knows without anyone setting them: reading one that
// nobody set is "no value" (100), any other unset option -200. The
// replication agent reads these (README.md).
constexpr const char* kKnownOptions[] = {
    "Bouncing_deletes",      "Bouncing_updates",       "Chained",               "Compression",
    "Delayed_commit_timeout", "Delayed_commits",       "DT_date_format",        "DT_time_format",
    "DT_timestamp_format",   "External_remote_options", "Qualify_owners",       "Quote_all_identifiers",
    "Quoted_identifier",     "Replication_error",      "Replication_error_piece", "Save_remote_passwords",
    "Send_5002",             "Subscribe_by_remote",    "Tsql_hex_constant",     "Verify_all_columns",
    "Wait_for_commit",
};

bool known_option(const char* name) {
    for (const char* k : kKnownOptions)
        if (ut_stricmp(k, name) == 0) return true;
    return false;
}

bool get_option(const a_engine_request& r, c_engine_reply* reply) {
    c_engine_answer* a = new_answer(r, kOpIdGetOption);
    char name[kOptionNameMax + 1] = "?";
    (void)copy_bytes(r.cmd.name, name, sizeof name);
    c_engine_buf kept;
    const c_engine_buf* value = find_option(r, &kept);
    bool ok = true, converted = false;
    if (value == nullptr) ok = a->fail(known_option(name) ? kWarnOptionNotSet : kErrNoOption, name);
    else ok = put_value(a, r.cmd.desc_tag, *value, &converted);
    if (ok && value != nullptr && !converted) ok = a->fail(kErrConvert, name);
    // A value that is not there (or does not convert) goes as NULL.
    if (ok && (value == nullptr || !converted)) ok = a->item(kItemNull, nullptr, 0);
    ok = ok && a->item(kItemEnd, nullptr, 0) && a->header() && a->values() && a->finish(false, reply);
    delete a;
    return ok;
}

// Where files may be deleted: the configured folder, else the folder of
// the first database; false when there is none.
bool file_folder(const a_engine_request& r, char* out, size_t size) {
    char dir[kEnginePathMax];
    const char* base = r.config->file_dir;
    if (base[0] == '\0') {
        if (r.state->databases().count() == 0) return false;
        ut_str_copy(dir, sizeof dir, r.state->databases().at(0).real, nullptr, nullptr);
        char* slash = strrchr(dir, '/');
        if (slash == nullptr) return false;
        *(slash == dir ? slash + 1 : slash) = '\0';
        base = dir;
    }
    char resolved[PATH_MAX];
    if (realpath(base, resolved) == nullptr) return false;
    return ut_str_copy(out, size, resolved, nullptr, nullptr) == 1;
}

// Checks a file name of a delete-file request and makes its full path in
// the folder. Names with a ".." part, and names whose folder lies outside
// the server's (a link out of it included), are refused.
bool file_in_folder(const char* name, const char* folder, char* path, size_t size) {
    for (const char* p = name; *p != '\0';) {
        const size_t n = strcspn(p, "/");
        if (n == 2 && p[0] == '.' && p[1] == '.') return false;
        p += n;
        while (*p == '/') ++p;
    }
    if (name[0] == '/') {
        if (ut_str_copy(path, size, name, nullptr, nullptr) != 1) return false;
    } else if (ut_snprintf(path, size, "%s/%s", folder, name) >= (int)size) {
        return false;
    }
    char parent[kEnginePathMax];
    ut_str_copy(parent, sizeof parent, path, nullptr, nullptr);
    char* slash = strrchr(parent, '/');
    if (slash == nullptr || slash[1] == '\0') return false;
    *(slash == parent ? slash + 1 : slash) = '\0';
    char resolved[PATH_MAX];
    if (realpath(parent, resolved) == nullptr) return true;  // not there: no file to delete
    const size_t len = strlen(folder);
    return strcmp(folder, "/") == 0 ||
           (strncmp(resolved, folder, len) == 0 && (resolved[len] == '\0' || resolved[len] == '/'));
}

// The name's path when it lies in the server's folder for files or in a
// folder of the connection's database's logs (where a backup leaves the
// old ones).
bool deletable(const a_engine_request& r, const char* name, char* folder, char* path, size_t size) {
    if (file_folder(r, folder, kEnginePathMax) && file_in_folder(name, folder, path, size)) return true;
    const a_engine_database* db = r.conn != nullptr ? r.conn->database : nullptr;
    for (bool mirror : {false, true}) {
        if (engine_txlog_folder(db, mirror, folder, kEnginePathMax) && name[0] == '/' &&
            file_in_folder(name, folder, path, size))
            return true;
    }
    return false;
}

bool delete_file(const a_engine_request& r, c_engine_reply* reply) {
    c_engine_answer* a = new_answer(r, kOpIdDeleteFile);
    char* name = static_cast<char*>(ut_alloc(kFileNameMax + 1));
    char* folder = static_cast<char*>(ut_alloc(kEnginePathMax));
    char* path = static_cast<char*>(ut_alloc(kEnginePathMax + kFileNameMax + 2));
    bool ok = true;
    if (!a->overridden()) {
        struct stat st;
        if (!copy_bytes(r.cmd.text, name, kFileNameMax + 1) || name[0] == '\0') {
            ok = a->fail(kErrFile, r.cmd.text.data, r.cmd.text.length);
        } else if (!deletable(r, name, folder, path, kEnginePathMax + kFileNameMax + 2)) {
            ok = a->fail(kErrPermission, name);
        } else if (lstat(path, &st) != 0 || S_ISDIR(st.st_mode) || unlink(path) != 0) {
            ok = a->fail(kErrFile, name);
        } else {
            r.log->text(r.who, "deleted file=", name);
        }
    }
    ok = ok && a->header() && a->values() && a->finish(false, reply);
    ut_free(path);
    ut_free(folder);
    ut_free(name);
    delete a;
    return ok;
}

// An identifier needs quotes when it is empty, begins with a digit, holds
// anything but letters, digits and _ @ # $ (bytes above 127 count as
// letters), or is a reserved word.
bool needs_quotes(const a_engine_bytes& id) {
    static const char* const reserved[] = {
        "ALL", "ALTER", "AND", "AS", "BEGIN", "BETWEEN", "BY", "CHECK", "COMMIT", "CONSTRAINT",
        "CREATE", "DEFAULT", "DELETE", "DISTINCT", "DROP", "END", "FOREIGN", "FROM", "GRANT",
        "GROUP", "HAVING", "IN", "INDEX", "INSERT", "INTO", "IS", "JOIN", "KEY", "LIKE", "NOT",
        "NULL", "ON", "OR", "ORDER", "PRIMARY", "REFERENCES", "REVOKE", "ROLLBACK", "SELECT",
        "SET", "TABLE", "UNION", "UNIQUE", "UPDATE", "USER", "VALUES", "VIEW", "WHERE"};
    if (id.length == 0 || (id.data[0] >= '0' && id.data[0] <= '9')) return true;
    for (size_t i = 0; i < id.length; ++i) {
        const uint8_t c = id.data[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '@' || c == '#' || c == '$' || c >= 0x80;
        if (!plain) return true;
    }
    for (const char* word : reserved)
        if (strlen(word) == id.length &&
            ut_strnicmp(word, reinterpret_cast<const char*>(id.data), id.length) == 0)
            return true;
    return false;
}

bool needs_quotes_request(const a_engine_request& r, c_engine_reply* reply) {
    c_engine_answer* a = new_answer(r, kOpIdNeedsQuotes);
    bool ok = true;
    if (!a->overridden() && needs_quotes(r.cmd.text))
        ok = a->fail(kWarnNeedsQuotes, r.cmd.text.data, r.cmd.text.length);
    ok = ok && a->header() && a->values() && a->finish(false, reply);
    delete a;
    return ok;
}

// The client's character set changes: logged and kept as the connection's
// CharSet; the texts this server sends are bytes as they are stored,
// whatever the set.
bool change_charset(const a_engine_request& r, c_engine_reply* reply) {
    c_engine_answer* a = new_answer(r, kOpIdChangeCharset);
    char name[64] = "";
    const size_t n = strnlen(reinterpret_cast<const char*>(r.cmd.text.data),
                             r.cmd.text.length < sizeof name - 1 ? r.cmd.text.length : sizeof name - 1);
    memcpy(name, r.cmd.text.data, n);
    if (!a->overridden()) {
        r.log->text(r.who, "charset name=", name);
        ut_str_copy(r.conn->charset, sizeof r.conn->charset, name, nullptr, nullptr);
    }
    const bool ok = a->header() && a->values() && a->finish(false, reply);
    delete a;
    return ok;
}

const a_engine_handler kHandlers[] = {
    {kOpPing, "ping", ping, false},
    {kOpConnect, "connect", connect, false},
    {kOpDisconnect, "disconnect", disconnect, false},
    {kOpSetOption, "setoption", set_option, true},
    {kOpGetOption, "getoption", get_option, true},
    {kOpDeleteFile, "deletefile", delete_file, true},
    {kOpNeedsQuotes, "needsquotes", needs_quotes_request, true},
    {kOpChangeCharset, "charset", change_charset, true},
    {kOpPrepare, "prepare", engine_sql_handle, true},
    {kOpExecute, "execute", engine_sql_handle, true},
    {kOpExecuteImmediate, "executeimmediate", engine_sql_handle, true},
    {kOpDescribeInput, "describeinput", engine_sql_handle, true},
    {kOpDescribeOutput, "describeoutput", engine_sql_handle, true},
    {kOpCommit, "commit", engine_sql_handle, true},
    {kOpRollback, "rollback", engine_sql_handle, true},
    {kOpCommit2, "commit2", engine_sql_handle, true},
    {kOpOpen, "open", engine_cursor_handle, true},
    {kOpClose, "close", engine_cursor_handle, true},
    {kOpPut, "put", engine_cursor_handle, true},
    {kOpUpdate, "update", engine_cursor_handle, true},
    {kOpDelete, "delete", engine_cursor_handle, true},
    {kOpResume, "resume", engine_cursor_handle, true},
    {kOpExplain, "explain", engine_cursor_handle, true},
    {kOpDescribeCursorInput, "describecursor", engine_cursor_handle, true},
    {kOpDescribeCursorOutput, "describecursor", engine_cursor_handle, true},
    {kOpCursorCheck, "cursorcheck", engine_cursor_handle, true},
    {kItemOutputHeader, "fetch", engine_fetch_handle, true},
    {kOpFetch, "fetch", engine_fetch_handle, true},
    {kOpPrefetch, "prefetch", engine_fetch_handle, true},
    {kOpGetData, "getdata", engine_fetch_handle, true},
};

const a_engine_handler kEcho = {0, "echo", echo, false};
const a_engine_handler kMalformed = {0, "malformed", malformed, false};

// The items queued in front of the operation take effect before it.
void take_queued(const a_engine_request& r) {
    size_t cursor = 0;
    a_engine_queued q;
    while (engine_cmd_next_queued(*r.message, &cursor, &q)) {
        switch (q.tag) {
        case kOpDropStatement:
            r.log->line(r.who, "drop statement=%u", q.handle);
            engine_sql_drop(r.conn, q.handle);
            break;
        case kOpPositionNotice:
            r.log->line(r.who, "position cursor=%u rows=%u", q.handle, q.rows);
            engine_cursor_position(r, q.handle, q.rows);
            break;
        case kOpCloseByName:
            engine_cursor_close_by_name(r, q.name);
            break;
        default:
            r.conn->minutes = q.minutes;
            r.log->line(r.who, "time minutes=%d", q.minutes);
            break;
        }
    }
}

}  // namespace

c_engine_answer* engine_new_answer(const a_engine_request& r, int op_id) {
    const bool known = op_id >= 0 && op_id < kOpIdCount;
    return new c_engine_answer(known ? &r.config->ops[op_id] : nullptr, &r.config->ops[kOpIdEnd],
                               known ? r.state->count_request(op_id) : 0);
}

const a_engine_handler& engine_choose_handler(a_engine_request* request) {
    if (const a_engine_handler* admin = engine_admin_handler(*request)) return *admin;
    if (const a_engine_handler* backup = engine_backup_handler(*request)) return *backup;
    const e_cmd_decode d =
        engine_cmd_decode(*request->message, &request->cmd, request->why, sizeof request->why);
    if (d == e_cmd_decode::unknown) return kEcho;
    for (const a_engine_handler& h : kHandlers) {
        if (h.tag != request->cmd.op) continue;
        if (h.needs_connection && !request->conn->connected) return kEcho;
        return d == e_cmd_decode::malformed ? kMalformed : h;
    }
    return kEcho;
}

bool engine_handle(const a_engine_handler& handler, const a_engine_request& request,
                   c_engine_reply* reply) {
    // The connection's option decides how the request's literals read.
    c_engine_literal_scope literal_rule(request.conn);
    if (handler.tag != 0) take_queued(request);
    return handler.handle(request, reply);
}

const c_engine_buf* engine_conn_option(a_engine_conn* conn, c_engine_state* state, const a_engine_bytes& user,
                                       const a_engine_bytes& name, c_engine_buf* kept) {
    const c_engine_buf* v = conn->temporary.find(user, name);
    if (v != nullptr) return v;
    const bool stored = conn->database != nullptr;
    const char* option = reinterpret_cast<const char*>(name.data);
    const bool named = user.length != 0;
    const char* who = named ? reinterpret_cast<const char*>(user.data) : conn->user;
    if (stored && engine_sql_stored_option(conn, who, named ? user.length : strlen(who), option, name.length, kept))
        return kept;
    if (state != nullptr && (v = state->permanent().find(user, name)) != nullptr) return v;
    static constexpr char kPublic[] = "PUBLIC";
    if (stored && engine_sql_stored_option(conn, kPublic, sizeof kPublic - 1, option, name.length, kept))
        return kept;
    return state != nullptr ? state->permanent().find(a_engine_bytes{}, name) : nullptr;
}

const c_engine_buf* engine_conn_option(a_engine_conn* conn, const char* name, c_engine_buf* kept) {
    const a_engine_bytes n{reinterpret_cast<const uint8_t*>(name), strlen(name)};
    return engine_conn_option(conn, conn->server, a_engine_bytes{}, n, kept);
}
