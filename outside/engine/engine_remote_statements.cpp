// The replication agent's statements (engine_remote_statements.h). The
// registrations of every connection live in one process-wide list (the
// server runs one request at a time), so a status call sees those of the
// other connections; a connection's own go when its SQLite side ends.
#include "outside/engine/engine_remote_statements.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_statement_answers.h"
#include "outside/engine/engine_words.h"
#include "utils/ut_str.h"

struct a_engine_remote : public c_utils_base {
    a_engine_conn* conn = nullptr;
    c_engine_log* log = nullptr;
    const char* who = "";
    std::string user;  // empty: none
    bool has_user = false;
};

namespace {

struct a_registration {
    const a_engine_remote* holder;
    const a_engine_database* database;
    std::string name;
    int64_t handle;
};

struct a_registry {
    std::vector<a_registration> list;
    int64_t next_handle = 1;
};

// Kept for the process's life: a static object's destructor would run at
// exit, after the server's own end.
a_registry& registry() {
    static a_registry* r = new a_registry;
    return *r;
}

const char* text_of(sqlite3_value* v) {
    const unsigned char* t = sqlite3_value_text(v);
    return t != nullptr ? reinterpret_cast<const char*>(t) : "";
}

// The escaped form of a text for a log line (one word).
std::string escaped(const char* text) {
    c_engine_buf b;
    if (!engine_append_escaped(&b, reinterpret_cast<const uint8_t*>(text), strlen(text)) || !b.put_u8(0)) return "?";
    return reinterpret_cast<const char*>(b.data());
}

// zr_remote_user(name): the connection's current remote user.
void remote_user(sqlite3_context* ctx, int, sqlite3_value** args) {
    auto* r = static_cast<a_engine_remote*>(sqlite3_user_data(ctx));
    r->user = text_of(args[0]);
    r->has_user = true;
    if (r->log != nullptr) r->log->line(r->who, "remote user=%s", escaped(r->user.c_str()).c_str());
    sqlite3_result_int(ctx, 0);
}

// zr_app_register(handle, name, text, kind): a new handle.
void app_register(sqlite3_context* ctx, int, sqlite3_value** args) {
    auto* r = static_cast<a_engine_remote*>(sqlite3_user_data(ctx));
    a_registry& reg = registry();
    const int64_t handle = reg.next_handle++;
    reg.list.push_back({r, r->conn != nullptr ? r->conn->database : nullptr, text_of(args[1]), handle});
    if (r->log != nullptr)
        r->log->line(r->who, "app register name=%s handle=%lld", escaped(text_of(args[1])).c_str(),
                     static_cast<long long>(handle));
    sqlite3_result_int64(ctx, handle);
}

// zr_app_status(name, output): 1 the connections that hold the name, 2 the
// free bit.
void app_status(sqlite3_context* ctx, int, sqlite3_value** args) {
    auto* r = static_cast<a_engine_remote*>(sqlite3_user_data(ctx));
    const char* name = text_of(args[0]);
    const a_engine_database* database = r->conn != nullptr ? r->conn->database : nullptr;
    std::vector<const a_engine_remote*> holders;
    for (const a_registration& g : registry().list) {
        if (g.database != database || ut_stricmp(g.name.c_str(), name) != 0) continue;
        bool counted = false;
        for (const a_engine_remote* h : holders) counted = counted || h == g.holder;
        if (!counted) holders.push_back(g.holder);
    }
    const int output = sqlite3_value_int(args[1]);
    if (output == 1 && r->log != nullptr)
        r->log->line(r->who, "app status name=%s holders=%zu", escaped(name).c_str(), holders.size());
    sqlite3_result_int64(ctx, output == 1 ? static_cast<int64_t>(holders.size()) : holders.empty() ? 1 : 0);
}

void app_unlock(sqlite3_context* ctx, int, sqlite3_value**) {
    auto* r = static_cast<a_engine_remote*>(sqlite3_user_data(ctx));
    if (r->log != nullptr) r->log->line(r->who, "app unlock");
    sqlite3_result_int(ctx, 0);
}

// The built-in calls, each with and without the owner and a blank before
// its parenthesis.
constexpr const char* kProcedures[] = {
    "parameters=inout,in,in,in\nrows=SELECT zr_app_register(?1, ?2, ?3, ?4)\n",
    "parameters=in,out,out\nrows=SELECT zr_app_status(?1, 1), zr_app_status(?1, 2), ?2, ?3\n",
    "parameters=\nrows=SELECT zr_app_unlock()\n",
};
constexpr const char* kProcedureNames[] = {"qv_app_register", "qv_app_get_status", "qv_app_registration_unlock"};

c_engine_statement_answers* make_procedures() {
    std::string text;
    for (size_t i = 0; i < std::size(kProcedures); ++i)
        for (const char* owner : {"dbo.", ""})
            for (const char* open : {"(", " ("})
                text += std::string("match call ") + owner + kProcedureNames[i] + open + "*\n" + kProcedures[i];
    auto* answers = new c_engine_statement_answers;
    char error[256];
    if (!answers->parse(text.data(), text.size(), error, sizeof error)) fprintf(stderr, "engine: %s\n", error);
    return answers;
}

// A name after REMOTE USER: a word, or a quoted name (a doubled quote
// inside stands for one) in double or single quotes.
bool read_name(const char* text, size_t length, size_t* at, std::string* name) {
    size_t i = *at;
    while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= length) return false;
    const char quote = text[i];
    if (quote == '"' || quote == '\'') {
        for (++i; i < length; ++i) {
            if (text[i] != quote) {
                name->push_back(text[i]);
            } else if (i + 1 < length && text[i + 1] == quote) {
                name->push_back(quote);
                ++i;
            } else {
                *at = i + 1;
                return !name->empty();
            }
        }
        return false;
    }
    const size_t from = i;
    while (i < length && (isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' || text[i] == '$' ||
                          text[i] == '#' || text[i] == '@'))
        ++i;
    if (i == from) return false;
    name->assign(text + from, i - from);
    *at = i;
    return true;
}

bool is_remote_user(sqlite3* db, const std::string& name) {
    sqlite3_stmt* q = nullptr;
    bool found = false;
    if (db != nullptr &&
        sqlite3_prepare_v2(db,
                           "SELECT 1 FROM zrcat.SYSREMOTEUSER r JOIN zrcat.SYSUSERPERM u ON u.user_id = r.user_id"
                           " WHERE u.user_name = ?1 COLLATE NOCASE",
                           -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        found = sqlite3_step(q) == SQLITE_ROW;
    }
    sqlite3_finalize(q);
    return found;
}

}  // namespace

a_engine_remote* engine_remote_attach(sqlite3* db, a_engine_conn* conn) {
    auto* r = new a_engine_remote;
    r->conn = conn;
    sqlite3_create_function(db, "zr_remote_user", 1, SQLITE_UTF8, r, remote_user, nullptr, nullptr);
    sqlite3_create_function(db, "zr_app_register", 4, SQLITE_UTF8, r, app_register, nullptr, nullptr);
    sqlite3_create_function(db, "zr_app_status", 2, SQLITE_UTF8, r, app_status, nullptr, nullptr);
    sqlite3_create_function(db, "zr_app_unlock", 0, SQLITE_UTF8, r, app_unlock, nullptr, nullptr);
    return r;
}

void engine_remote_detach(a_engine_remote* remote) {
    if (remote == nullptr) return;
    std::vector<a_registration>& list = registry().list;
    for (size_t i = list.size(); i-- > 0;)
        if (list[i].holder == remote) list.erase(list.begin() + static_cast<long>(i));
    delete remote;
}

void engine_remote_request(a_engine_remote* remote, c_engine_log* log, const char* who) {
    if (remote == nullptr) return;
    remote->log = log;
    remote->who = who;
}

const char* engine_remote_user(const a_engine_remote* remote) {
    return remote != nullptr && remote->has_user ? remote->user.c_str() : nullptr;
}

e_fixed_text engine_remote_statement(const uint8_t* text, size_t length, sqlite3* db, char* out, size_t size,
                                     a_fixed_text_error* error) {
    const char* t = reinterpret_cast<const char*>(text);
    c_engine_words w(t, length);
    if (t == nullptr || !w.words("REMOTE", "USER")) return e_fixed_text::none;
    size_t at = w.where();
    std::string name;
    bool ok = read_name(t, length, &at, &name);
    if (ok) {
        c_engine_words rest(t + at, length - at);
        ok = rest.at_end();
    }
    if (!ok) {
        error->code = -131;
        snprintf(error->state, sizeof error->state, "42W04");
        snprintf(error->text, sizeof error->text, "Syntax error in REMOTE USER");
        return e_fixed_text::error;
    }
    if (!is_remote_user(db, name)) {
        error->code = -140;
        snprintf(error->state, sizeof error->state, "28000");
        snprintf(error->text, sizeof error->text, "User '%s' is not a remote user", name.c_str());
        return e_fixed_text::error;
    }
    std::string sql = "UPDATE temp.zr_one SET v = v WHERE zr_remote_user('";
    for (char c : name) {
        if (c == '\'') sql += '\'';
        sql += c;
    }
    sql += "') IS NULL";
    if (sql.size() >= size) {
        error->code = -131;
        snprintf(error->state, sizeof error->state, "42W04");
        snprintf(error->text, sizeof error->text, "REMOTE USER name too long");
        return e_fixed_text::error;
    }
    memcpy(out, sql.c_str(), sql.size() + 1);
    return e_fixed_text::sql;
}

const c_engine_statement_answers& engine_remote_procedures() {
    static c_engine_statement_answers* answers = make_procedures();
    return *answers;
}
