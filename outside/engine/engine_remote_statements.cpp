// The replication agent's statements (engine_remote_statements.h). The
// registrations of every connection live in one process-wide list (the
// server runs one request at a time), so a status call sees those of the
// other connections; a connection's own go when its SQLite side ends.
#include "outside/engine/engine_remote_statements.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_file_statements.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_sql_internal.h"
#include "outside/engine/engine_statement_answers.h"
#include "outside/engine/engine_sync_procedures.h"
#include "outside/engine/engine_time_functions.h"
#include "outside/engine/engine_txlog.h"
#include "outside/engine/engine_words.h"
#include "utils/ut_str.h"

// One REMOTE, subscription, LOCK TABLE or SET REMOTE OPTION statement read
// and checked, which its SQLite text carries out by its number when it runs
// (a setting's value can be longer than the SQLite text may be).
struct a_remote_action {
    // The number selects the branch in remote_apply. The REMOTE kinds 1 to 4 and 7 also index the
    // name tables, so renumbering one means moving its entry there as well.
    int kind = 0;  // a Remote op's kind (1 SENT ... 7 USER); kSubscribe, kSetOption
    int32_t id = 0;  // the user; the publication; the option
    int32_t publisher = 0;
    // For the subscription kinds this holds the text in parentheses after the publication, empty
    // when there was none; has_value tells an absent value from an empty one.
    std::string name;  // the user's name; the option's setting
    // An offset of 0 can be given outright, so these flags, not the numbers, say whether an offset
    // was present.
    bool has_a = false, has_b = false, has_value = false;
    uint64_t a = 0, b = 0;
    std::vector<int32_t> users;
    std::vector<std::string> tables;  // LOCK TABLE's
    bool exclusive = false;           // LOCK TABLE's mode
};

// How many statements read a connection keeps for prepared ones to run.
constexpr size_t kRemoteActions = 4096;

struct a_engine_remote : public c_utils_base {
    a_engine_conn* conn = nullptr;
    sqlite3* db = nullptr;
    // Null until engine_remote_request sets it, hence the test before each line written.
    c_engine_log* log = nullptr;
    const char* who = "";
    std::string user;  // empty: none
    bool has_user = false;
    // The statements read on the connection, the latest kRemoteActions of
    // them (a prepared one may run again later); the first is number
    // `first_action`.
    std::deque<a_remote_action> actions;
    size_t first_action = 0;
    bool commit = false;  // a subscription statement ran
};

namespace {

struct a_registration {
    // Compared by address only: it tells the connections apart when they are counted and finds the
    // entries to drop at detach.
    const a_engine_remote* holder;
    // Limits a name to one database, so the same name registered on another database does not
    // count as held.
    const a_engine_database* database;
    std::string name;
    int64_t handle;
};

struct a_registry {
    std::vector<a_registration> list;
    // Only ever goes up and is shared by every database, so a handle is not given out twice while
    // the process lives.
    int64_t next_handle = 1;
};

// Kept for the process's life: a static object's destructor would run at
// exit, after the server's own end.
a_registry& registry() {
    static a_registry* r = new a_registry;
    return *r;
}

// An SQL NULL reads as an empty text. The pointer belongs to SQLite, so a caller that needs the
// text after its function returns has to copy it.
const char* text_of(sqlite3_value* v) {
    const unsigned char* t = sqlite3_value_text(v);
    return t != nullptr ? reinterpret_cast<const char*>(t) : "";
}

// The escaped form of a text for a log line (one word).
std::string escaped(const char* text) {
    // The zero byte put at the end lets the buffer be read as a C string, which is copied into the
    // result before the buffer goes away. If the buffer cannot take the bytes, the log line gets a
    // question mark.
    c_engine_buf b;
    if (!engine_append_escaped(&b, reinterpret_cast<const uint8_t*>(text), strlen(text)) || !b.put_u8(0)) return "?";
    return reinterpret_cast<const char*>(b.data());
}

// These numbers are also handed unchanged to engine_txlog_remote. The kinds that are not REMOTE
// statements start at 100, so they cannot meet a REMOTE kind or an index of its name tables.
constexpr int kRemoteSent = 1, kRemoteReceived = 2, kRemoteResend = 3, kRemoteRereceive = 4, kRemoteUser = 7;
constexpr int kSubscribe = 100, kSetOption = 101, kCreateSubscription = 102, kSyncSubscription = 103,
              kLockTables = 104;

a_engine_txlog_conn* txlog_of(const a_engine_remote* r) {
    return r->conn != nullptr && r->conn->sql != nullptr ? r->conn->sql->txlog : nullptr;
}

// Runs one statement of the catalogue with the integer and text arguments
// bound in order; false with SQLite's message in the context.
bool run(sqlite3_context* ctx, sqlite3* db, const char* sql, std::initializer_list<int64_t> numbers,
         const char* text = nullptr, bool text_null = false) {
    // rc carries the first failure past the later steps, so there is one exit that finalizes the
    // statement and puts the message in the context. After false the caller must return at once,
    // or its own result would replace the error.
    sqlite3_stmt* q = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &q, nullptr);
    int i = 1;
    for (const int64_t n : numbers) {
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(q, i, n);
        ++i;
    }
    // The text takes the parameter after the last number: with two numbers it is ?3, with three it
    // is ?4. The SQL passed in has to be numbered that way. An empty text is still bound as a
    // text; only text_null gives NULL.
    if (rc == SQLITE_OK && (text != nullptr || text_null))
        rc = text_null ? sqlite3_bind_null(q, i) : sqlite3_bind_text(q, i, text, -1, SQLITE_TRANSIENT);
    // One step is enough, since an INSERT, UPDATE or DELETE without returned rows runs to its end
    // in it. A change that matches no row still counts as success.
    if (rc == SQLITE_OK) rc = sqlite3_step(q);
    sqlite3_finalize(q);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
    return false;
}

// An offset as the catalogue keeps it: a number while it fits SQLite's
// integers, else its decimal text.
void bind_offset(sqlite3_stmt* q, int i, uint64_t v) {
    // SQLite's integers are signed: 9223372036854775807 is bound as a number, while
    // 9223372036854775808 would turn negative and so goes in as text. The longest 64-bit value has
    // 20 digits, which fits the 24 bytes with its terminator.
    if (v <= static_cast<uint64_t>(INT64_MAX)) {
        sqlite3_bind_int64(q, i, static_cast<sqlite3_int64>(v));
    } else {
        char text[24];
        snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
        sqlite3_bind_text(q, i, text, -1, SQLITE_TRANSIENT);
    }
}

// A REMOTE statement's change of the user's row.
bool remote_row(sqlite3_context* ctx, sqlite3* db, const a_remote_action& a) {
    const char* sql = nullptr;
    switch (a.kind) {
    case kRemoteSent:
        // ?2 and ?4 say whether ?3 and ?5 were given, and an offset left out keeps the column as
        // it is. REMOTE SENT "u" 100 CONFIRM 80 sets log_sent to 100 and confirm_received to 80;
        // without the CONFIRM part, confirm_received stays.
        sql = "UPDATE zrcat.SYSREMOTEUSER SET send_count = send_count + 1, time_sent = zr_current_timestamp(),"
              " log_sent = CASE WHEN ?2 THEN ?3 ELSE log_sent END,"
              " confirm_received = CASE WHEN ?4 THEN ?5 ELSE confirm_received END WHERE user_id = ?1";
        break;
    case kRemoteReceived:
        // The mirror of SENT: the first offset goes to log_received and the CONFIRM offset to
        // confirm_sent.
        sql = "UPDATE zrcat.SYSREMOTEUSER SET receive_count = receive_count + 1,"
              " time_received = zr_current_timestamp(), log_received = CASE WHEN ?2 THEN ?3 ELSE log_received END,"
              " confirm_sent = CASE WHEN ?4 THEN ?5 ELSE confirm_sent END WHERE user_id = ?1";
        break;
    case kRemoteResend:
        sql = "UPDATE zrcat.SYSREMOTEUSER SET resend_count = resend_count + 1,"
              " log_sent = CASE WHEN ?2 THEN ?3 ELSE log_sent END WHERE user_id = ?1";
        break;
    case kRemoteRereceive:
        sql = "UPDATE zrcat.SYSREMOTEUSER SET rereceive_count = rereceive_count + 1, confirm_received = NULL"
              " WHERE user_id = ?1";
        break;
    // REMOTE USER changes no row; remote_apply does its work after this returns.
    default: return true;
    }
    sqlite3_stmt* q = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &q, nullptr);
    if (rc == SQLITE_OK) {
        // One block of binds serves all four texts. The RESEND text stops at ?3 and the RERECEIVE
        // text at ?1; SQLite answers a bind to a parameter that is not there with an error code,
        // which is not looked at, and the step runs regardless.
        sqlite3_bind_int64(q, 1, a.id);
        sqlite3_bind_int(q, 2, a.has_a ? 1 : 0);
        bind_offset(q, 3, a.a);
        sqlite3_bind_int(q, 4, a.has_b ? 1 : 0);
        bind_offset(q, 5, a.b);
        rc = sqlite3_step(q);
    }
    sqlite3_finalize(q);
    if (rc == SQLITE_DONE) return true;
    sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
    return false;
}

// Gives, for example, 3,7,12 for an SQL IN list or a log line. Only decimal numbers come out, so
// the result can be joined into SQL text without quoting.
std::string id_list(const std::vector<int32_t>& ids) {
    std::string list;
    for (const int32_t id : ids) {
        if (!list.empty()) list += ',';
        list += std::to_string(id);
    }
    return list;
}

// zr_remote_apply(n): carries out the connection's n-th statement read.
void remote_apply(sqlite3_context* ctx, int, sqlite3_value** args) {
    // The state given as user data when engine_remote_attach registered the function, so the
    // number is looked up among this connection's own statements.
    auto* r = static_cast<a_engine_remote*>(sqlite3_user_data(ctx));
    const int64_t n = sqlite3_value_int64(args[0]);
    // Both ends are checked because the oldest statements are dropped. With first_action 1 and
    // 4096 kept, the numbers 1 to 4096 can run and 0 gets this error. The lower bound comes first,
    // so the subtraction in the second test cannot wrap.
    if (n < static_cast<int64_t>(r->first_action) ||
        static_cast<uint64_t>(n) - r->first_action >= r->actions.size())
        return sqlite3_result_error(ctx, "the statement was prepared too long ago: prepare it again", -1);
    const a_remote_action& a = r->actions[static_cast<size_t>(n) - r->first_action];
    sqlite3* db = sqlite3_context_db_handle(ctx);
    a_engine_txlog_conn* tc = txlog_of(r);
    // Cleared before the work and set again only at the very end, so a statement that fails on the
    // way asks for no commit.
    r->commit = false;
    if (a.kind == kSubscribe) {
        const uint64_t started = engine_txlog_current_offset(tc);
        // A NULL subscribe_by and an empty one are treated as the same, and a statement without a
        // value compares as empty. Here ?1 and ?2 are the numbers and ?3 the text, in the order
        // run() binds them.
        const std::string sql = "UPDATE zrcat.SYSSUBSCRIPTION SET started = ?1 WHERE publication_id = ?2 AND user_id"
                                " IN (" + id_list(a.users) + ") AND ifnull(subscribe_by, '') = ?3";
        if (!run(ctx, db, sql.c_str(), {static_cast<int64_t>(started), a.id}, a.name.c_str())) return;
        // The log gets null for a missing value and an empty text for one written as empty, a
        // difference the catalogue comparison above does not make.
        engine_txlog_subscription(tc, a.id, a.has_value ? a.name.c_str() : nullptr, a.users.data(), a.users.size());
        if (r->log != nullptr)
            r->log->line(r->who, "start subscription pub=%d users=%s started=%llu", a.id, id_list(a.users).c_str(),
                         static_cast<unsigned long long>(started));
    } else if (a.kind == kCreateSubscription) {
        // Created at the log's offset, not started; one there already stays.
        const uint64_t created = engine_txlog_current_offset(tc);
        // One insert per user. Because each looks for an existing row first, a user named twice in
        // the list gets one subscription, and running the statement again leaves created and
        // started as they were.
        for (const int32_t user : a.users) {
            if (!run(ctx, db,
                     "INSERT INTO zrcat.SYSSUBSCRIPTION (publication_id, user_id, subscribe_by, created, started)"
                     " SELECT ?1, ?2, ?4, ?3, NULL WHERE NOT EXISTS (SELECT 1 FROM zrcat.SYSSUBSCRIPTION"
                     " WHERE publication_id = ?1 AND user_id = ?2 AND ifnull(subscribe_by, '') = ?4)",
                     {a.id, user, static_cast<int64_t>(created)}, a.name.c_str()))
                return;
        }
        if (r->log != nullptr)
            r->log->line(r->who, "create subscription pub=%d users=%s created=%llu", a.id, id_list(a.users).c_str(),
                         static_cast<unsigned long long>(created));
    } else if (a.kind == kSyncSubscription) {
        engine_txlog_subscription(tc, a.id, a.has_value ? a.name.c_str() : nullptr, a.users.data(), a.users.size(),
                                  true, true);
        if (r->log != nullptr)
            r->log->line(r->who, "synchronize subscription pub=%d users=%s", a.id, id_list(a.users).c_str());
    } else if (a.kind == kLockTables) {
        // Kept until the connection ends; another's conflicting lock refuses
        // it at once (the stand-in never waits).
        for (const std::string& table : a.tables) {
            // The tables are taken in the order written, and the first one refused ends the
            // statement with an error, so the ones after it are not tried.
            if (!engine_sync_lock_table(r->conn, table.c_str(), a.exclusive)) {
                if (r->log != nullptr)
                    r->log->line(r->who, "lock table=%s mode=%s refused", escaped(table.c_str()).c_str(),
                                 a.exclusive ? "exclusive" : "share");
                // SQLite's error result is a message text here, so the code and the state travel
                // at its front, ahead of the words.
                const std::string why = "zr-error -210 42W18 Table '" + table + "' is locked by another connection";
                return sqlite3_result_error(ctx, why.c_str(), -1);
            }
            if (r->log != nullptr)
                r->log->line(r->who, "lock table=%s mode=%s", escaped(table.c_str()).c_str(),
                             a.exclusive ? "exclusive" : "share");
        }
    } else if (a.kind == kSetOption) {
        // An empty setting removes the row instead of storing an empty text, so SET REMOTE with ''
        // takes the option back to having no setting for that user.
        const bool ok =
            a.name.empty()
                ? run(ctx, db, "DELETE FROM zrcat.SYSREMOTEOPTION WHERE option_id = ?1 AND user_id = ?2",
                      {a.id, a.publisher})
                : run(ctx, db, "INSERT OR REPLACE INTO zrcat.SYSREMOTEOPTION (option_id, user_id, \"setting\")"
                               " VALUES (?1, ?2, ?3)",
                      {a.id, a.publisher}, a.name.c_str());
        if (!ok) return;
        if (r->log != nullptr)
            r->log->line(r->who, "set remote option=%d user=%d value=%s", a.id, a.publisher,
                         escaped(a.name.c_str()).c_str());
    } else {
        // The catalogue row is changed first; if that fails, neither the connection's user nor the
        // log hears of the statement.
        if (!remote_row(ctx, db, a)) return;
        if (a.kind == kRemoteUser) {
            // Kept for engine_remote_user, which hands out a pointer into this string. The log's
            // filter gets the id that was found when the statement was read, not the name.
            r->user = a.name;
            r->has_user = true;
            engine_txlog_filter_user(tc, a.id);
        }
        // An offset that was not given goes as null, so that it is not taken for offset 0.
        engine_txlog_remote(tc, a.id, a.kind, a.has_a ? &a.a : nullptr, a.has_b ? &a.b : nullptr);
        // The empty entries at 5 and 6 keep "user" at index 7, its kind.
        static const char* const kKinds[] = {"", "sent", "received", "resend", "rereceive", "", "", "user"};
        if (r->log != nullptr) {
            if (a.kind == kRemoteUser)
                r->log->line(r->who, "remote user=%s", escaped(a.name.c_str()).c_str());
            else
                r->log->line(r->who, "remote %s user=%s a=%s b=%s", kKinds[a.kind], escaped(a.name.c_str()).c_str(),
                             a.has_a ? std::to_string(a.a).c_str() : "-", a.has_b ? std::to_string(a.b).c_str() : "-");
        }
    }
    r->commit = a.kind == kSubscribe || a.kind == kCreateSubscription || a.kind == kSyncSubscription;
    // The SQL text tests this result with IS NULL. A plain 0 makes the test false, so the UPDATE
    // around the call changes no row, and the work done here is its whole effect.
    sqlite3_result_int(ctx, 0);
}

// zr_move_clock(seconds): the server's clock moved.
void move_clock(sqlite3_context* ctx, int, sqlite3_value** args) {
    auto* r = static_cast<a_engine_remote*>(sqlite3_user_data(ctx));
    const int64_t by = sqlite3_value_int64(args[0]);
    engine_clock_move(by);
    if (r->log != nullptr)
        r->log->line(r->who, "clock moved=%lld now=%lld", static_cast<long long>(by),
                     static_cast<long long>(engine_clock_now()));
    sqlite3_result_int(ctx, 0);
}

// zr_app_register(handle, name, text, kind): a new handle.
void app_register(sqlite3_context* ctx, int, sqlite3_value** args) {
    auto* r = static_cast<a_engine_remote*>(sqlite3_user_data(ctx));
    a_registry& reg = registry();
    // Taken and advanced in one step: the first registration in the process gets 1 and the next 2,
    // whichever connection or database it comes from.
    const int64_t handle = reg.next_handle++;
    // The name is copied into the entry, since the argument's text does not outlast the call. The
    // same connection may register a name again; each registration adds an entry of its own.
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
    // Collects distinct connections, not registrations. If one connection registered a name twice
    // and another once, there are three entries but two holders.
    std::vector<const a_engine_remote*> holders;
    for (const a_registration& g : registry().list) {
        // Names are compared without regard to case, and only within the asking connection's
        // database.
        if (g.database != database || ut_stricmp(g.name.c_str(), name) != 0) continue;
        bool counted = false;
        for (const a_engine_remote* h : holders) counted = counted || h == g.holder;
        if (!counted) holders.push_back(g.holder);
    }
    const int output = sqlite3_value_int(args[1]);
    if (output == 1 && r->log != nullptr)
        r->log->line(r->who, "app status name=%s holders=%zu", escaped(name).c_str(), holders.size());
    // Output 1 gives the count and any other output the free bit, the two being opposites at zero:
    // no holders gives 0 and 1, two holders give 2 and 0. The asking connection counts too if it
    // holds the name.
    sqlite3_result_int64(ctx, output == 1 ? static_cast<int64_t>(holders.size()) : holders.empty() ? 1 : 0);
}

// Answers 0 and leaves the registry as it is; registrations go only when their connection is
// detached.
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
// In the same order as kProcedures: make_procedures pairs the two by index, so an entry added to
// one needs its partner in the other.
constexpr const char* kProcedureNames[] = {"qv_app_register", "qv_app_get_status", "qv_app_registration_unlock"};

// Writes four match lines with the same answer for each procedure, 12 in all: "match call
// dbo.qv_app_register(*", the same with a blank before the parenthesis, and both without "dbo.". A
// parse error is printed to stderr, and the object is returned all the same.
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
    // Quoted characters are appended to *name, so callers pass an empty string or clear it before
    // using it again. After false, *name may hold part of a name and the caller should give up on
    // the statement.
    size_t i = *at;
    while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= length) return false;
    const char quote = text[i];
    if (quote == '"' || quote == '\'') {
        for (++i; i < length; ++i) {
            if (text[i] != quote) {
                name->push_back(text[i]);
            } else if (i + 1 < length && text[i + 1] == quote) {
                // "a""b" yields a"b: the first of the two quotes is stored and the second skipped.
                // Only the quote that opened the name is doubled; the other kind stands for
                // itself.
                name->push_back(quote);
                ++i;
            } else {
                *at = i + 1;
                // An empty quoted name is refused, as a word without characters is below.
                return !name->empty();
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    const size_t from = i;
    // A dot is not part of a word, so reading owner.name stops at the dot, where callers look for
    // it. The cast is needed because isalnum is undefined for negative char values, which bytes
    // above 127 can be.
    while (i < length && (isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' || text[i] == '$' ||
                          text[i] == '#' || text[i] == '@'))
        ++i;
    if (i == from) return false;
    name->assign(text + from, i - from);
    *at = i;
    return true;
}

// The first column of the query's first row, with the texts bound in
// order; -1 when there is no row or it is NULL.
int64_t lookup(sqlite3* db, const char* sql, std::initializer_list<const std::string*> texts) {
    // -1 stands for every way of finding nothing, a query that cannot be prepared included, so
    // this serves only columns whose values are not negative. q stays null if the prepare fails,
    // and finalizing null does nothing.
    sqlite3_stmt* q = nullptr;
    int64_t found = -1;
    if (db != nullptr && sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) {
        int i = 1;
        for (const std::string* t : texts)
            sqlite3_bind_text(q, i++, t->c_str(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
        if (sqlite3_step(q) == SQLITE_ROW && sqlite3_column_type(q, 0) != SQLITE_NULL)
            found = sqlite3_column_int64(q, 0);
    }
    sqlite3_finalize(q);
    return found;
}

// Goes through the join because names are kept in SYSUSERPERM only. A user who exists but has no
// SYSREMOTEUSER row therefore gives -1 too, which callers report as not being a remote user.
int64_t remote_user_id(sqlite3* db, const std::string& name) {
    return lookup(db,
                  "SELECT r.user_id FROM zrcat.SYSREMOTEUSER r JOIN zrcat.SYSUSERPERM u ON u.user_id = r.user_id"
                  " WHERE u.user_name = ?1 COLLATE NOCASE",
                  {&name});
}

// Returns the error value so that a reader can fill in the refusal and leave in one statement.
// Texts longer than the fields are cut to fit.
e_fixed_text refuse(a_fixed_text_error* error, int32_t code, const char* state, const std::string& text) {
    error->code = code;
    snprintf(error->state, sizeof error->state, "%s", state);
    snprintf(error->text, sizeof error->text, "%s", text.c_str());
    return e_fixed_text::error;
}

// An offset: decimal digits, at most 64 bits.
bool read_offset(const char* text, size_t length, size_t* at, uint64_t* out) {
    size_t i = *at;
    while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    const size_t from = i;
    uint64_t v = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned d = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, as the product could wrap. The largest value is
        // 18446744073709551615: with 1844674407370955161 read so far, a last digit 5 passes, since
        // (max - 5) / 10 is that same number, while a 6 gives a limit one lower and is refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    // At least one digit is needed, and the number must not run into a word: 12ab is no offset. On
    // any failure *at and *out stay as they were, so a caller can treat the offset as optional and
    // read on from the same place.
    if (i == from || (i < length && (isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))) return false;
    *out = v;
    *at = i;
    return true;
}

// The SQLite text that carries out the connection's new action.
e_fixed_text action_text(a_engine_remote* r, a_remote_action action, char* out, size_t size,
                         a_fixed_text_error* error) {
    // Added at the back before the oldest goes from the front, and first_action rises with each
    // one dropped, so the numbers already written into prepared texts keep pointing at the same
    // statements.
    r->actions.push_back(std::move(action));
    if (r->actions.size() > kRemoteActions) {
        r->actions.pop_front();
        ++r->first_action;
    }
    // The number just given: the 4097th statement drops number 0, leaves first_action at 1 with
    // 4096 kept, and so is number 1 + 4096 - 1 = 4096. Nothing is carried out until SQLite runs
    // this text and calls remote_apply.
    const int n = snprintf(out, size, "UPDATE temp.zr_one SET v = v WHERE zr_remote_apply(%zu) IS NULL",
                           r->first_action + r->actions.size() - 1);
    if (n < 0 || static_cast<size_t>(n) >= size) return refuse(error, -131, "42W04", "Statement too long");
    return e_fixed_text::sql;
}

// REMOTE SENT | RECEIVED | RESEND | RERECEIVE | USER "<name>" [offsets].
e_fixed_text remote_statement(a_engine_remote* r, const char* t, size_t length, size_t at, int kind, char* out,
                              size_t size, a_fixed_text_error* error) {
    static const char* const kNames[] = {"", "SENT", "RECEIVED", "RESEND", "RERECEIVE", "", "", "USER"};
    const std::string what = std::string("Syntax error in REMOTE ") + kNames[kind];
    a_remote_action a;
    a.kind = kind;
    if (!read_name(t, length, &at, &a.name)) return refuse(error, -131, "42W04", what);
    // USER and RERECEIVE take no offsets; anything after their name is caught by the end test
    // below.
    if (kind == kRemoteSent || kind == kRemoteReceived || kind == kRemoteResend) {
        // The offset is optional. If the digits are too many for 64 bits, has_a stays false and
        // the position does not move, so the leftover digits fail the end test instead of being
        // passed over.
        a.has_a = read_offset(t, length, &at, &a.a);
        if (kind != kRemoteResend) {
            c_engine_words w(t + at, length - at);
            if (w.word("CONFIRM")) {
                // where() counts from the text the reader was given, which began at `at`, so it is
                // added and not assigned.
                at += w.where();
                if (!read_offset(t, length, &at, &a.b)) return refuse(error, -131, "42W04", what);
                a.has_b = true;
            }
        }
    }
    c_engine_words rest(t + at, length - at);
    if (!rest.at_end()) return refuse(error, -131, "42W04", what);
    // The user is looked up while the statement is read, and the action keeps the id. An unknown
    // name is thus refused at prepare time, and a later run does not look at the name again.
    const int64_t id = remote_user_id(r->db, a.name);
    if (id < 0) return refuse(error, -140, "28000", "User '" + a.name + "' is not a remote user");
    a.id = static_cast<int32_t>(id);
    return action_text(r, std::move(a), out, size, error);
}

// START | CREATE | SYNCHRONIZE SUBSCRIPTION TO owner.pub [( 'value' )] FOR "u" [, "u" ...]
e_fixed_text subscription_statement(a_engine_remote* r, const char* t, size_t length, size_t at, int kind,
                                    const char* what, char* out, size_t size, a_fixed_text_error* error) {
    std::string owner, pub;
    // The owner is required here, with the dot directly after it; read_name itself skips blanks in
    // front of the publication's name.
    if (!read_name(t, length, &at, &owner) || at >= length || t[at] != '.') return refuse(error, -131, "42W04", what);
    ++at;
    if (!read_name(t, length, &at, &pub)) return refuse(error, -131, "42W04", what);
    a_remote_action a;
    a.kind = kind;
    c_engine_words w(t + at, length - at);
    w.blanks();
    // Only looks ahead: without an opening parenthesis `at` stays put, and FOR is read from the
    // same place.
    if (at + w.where() < length && t[at + w.where()] == '(') {
        size_t p = at + w.where() + 1;
        while (p < length && (t[p] == ' ' || t[p] == '\t' || t[p] == '\r' || t[p] == '\n')) ++p;
        c_engine_buf value;
        if (!engine_read_literal(t, length, &p, &value)) return refuse(error, -131, "42W04", what);
        while (p < length && (t[p] == ' ' || t[p] == '\t' || t[p] == '\r' || t[p] == '\n')) ++p;
        if (p >= length || t[p] != ')') return refuse(error, -131, "42W04", what);
        a.name.assign(reinterpret_cast<const char*>(value.data()), value.size());
        a.has_value = true;
        at = p + 1;
    }
    c_engine_words f(t + at, length - at);
    if (!f.word("FOR")) return refuse(error, -131, "42W04", what);
    at += f.where();
    for (;;) {
        std::string user;
        if (!read_name(t, length, &at, &user)) return refuse(error, -131, "42W04", what);
        // One unknown user refuses the whole list, and since the action is stored only at the end,
        // nothing is kept for the others.
        const int64_t id = remote_user_id(r->db, user);
        if (id < 0) return refuse(error, -140, "28000", "User '" + user + "' is not a remote user");
        a.users.push_back(static_cast<int32_t>(id));
        while (at < length && (t[at] == ' ' || t[at] == '\t' || t[at] == '\r' || t[at] == '\n')) ++at;
        if (at < length && t[at] == ',') {
            ++at;
            continue;
        }
        break;
    }
    c_engine_words rest(t + at, length - at);
    if (!rest.at_end()) return refuse(error, -131, "42W04", what);
    // The creator is part of the search, so publications of the same name under two owners are
    // told apart. This comes after the users, so a statement wrong in both gets the user's error.
    const int64_t pub_id = lookup(r->db,
                                  "SELECT p.publication_id FROM zrcat.SYSPUBLICATION p JOIN zrcat.SYSUSERPERM u"
                                  " ON u.user_id = p.creator WHERE u.user_name = ?1 COLLATE NOCASE"
                                  " AND p.publication_name = ?2 COLLATE NOCASE",
                                  {&owner, &pub});
    if (pub_id < 0) return refuse(error, -141, "42W33", "Publication '" + owner + "." + pub + "' not found");
    a.id = static_cast<int32_t>(pub_id);
    return action_text(r, std::move(a), out, size, error);
}

// LOCK TABLE [owner.]t [, ...] IN SHARE MODE [; LOCK TABLE ...]: the tables
// must be there.
e_fixed_text lock_tables(a_engine_remote* r, const char* t, size_t length, char* out, size_t size,
                         a_fixed_text_error* error) {
    const char* what = "Syntax error in LOCK TABLE";
    a_remote_action a;
    a.kind = kLockTables;
    size_t at = 0;
    // One round for each LOCK TABLE in the text, all gathered into a single action. The text may
    // end after MODE or after a semicolon, since the end is tested at the top of each round.
    for (;;) {
        c_engine_words w(t + at, length - at);
        if (w.at_end()) break;
        if (!w.words("LOCK", "TABLE")) return refuse(error, -131, "42W04", what);
        at += w.where();
        for (;;) {
            std::string name;
            if (!read_name(t, length, &at, &name)) return refuse(error, -131, "42W04", what);
            if (at < length && t[at] == '.') {
                ++at;
                // What was read was the owner. It is dropped, and the name emptied because
                // read_name appends; the table is then found by its own name alone.
                name.clear();
                if (!read_name(t, length, &at, &name)) return refuse(error, -131, "42W04", what);
            }
            // Only real tables of the main database count, so a view's name is refused here. The
            // query gives 1 for a table that is there, and lookup gives -1 otherwise.
            if (lookup(r->db, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE",
                       {&name}) < 0)
                return refuse(error, -141, "42W33", "Table '" + name + "' not found");
            a.tables.push_back(name);
            while (at < length && (t[at] == ' ' || t[at] == '\t' || t[at] == '\r' || t[at] == '\n')) ++at;
            if (at < length && t[at] == ',') {
                ++at;
                continue;
            }
            break;
        }
        c_engine_words m(t + at, length - at);
        // WITH HOLD: the stand-in keeps every lock until the connection ends.
        if (m.word("WITH") && !m.word("HOLD")) return refuse(error, -131, "42W04", what);
        if (!m.word("IN")) return refuse(error, -131, "42W04", what);
        if (m.word("EXCLUSIVE")) a.exclusive = true;
        else if (!m.word("SHARE")) return refuse(error, -131, "42W04", what);
        if (!m.word("MODE")) return refuse(error, -131, "42W04", what);
        at += m.where();
        while (at < length && (t[at] == ' ' || t[at] == '\t' || t[at] == '\r' || t[at] == '\n')) ++at;
        if (at < length && t[at] == ';') ++at;
    }
    return action_text(r, std::move(a), out, size, error);
}

// SET REMOTE <type> OPTION [<owner>.]<option> = '<value>'
e_fixed_text set_remote_option(a_engine_remote* r, const char* t, size_t length, size_t at, char* out, size_t size,
                               a_fixed_text_error* error) {
    const char* what = "Syntax error in SET REMOTE OPTION";
    std::string type, option;
    if (!read_name(t, length, &at, &type)) return refuse(error, -131, "42W04", what);
    c_engine_words o(t + at, length - at);
    if (!o.word("OPTION")) return refuse(error, -131, "42W04", what);
    at += o.where();
    // This may turn out to be the user's name: only a dot after it tells.
    if (!read_name(t, length, &at, &option)) return refuse(error, -131, "42W04", what);
    // "<user>.<option>": the setting is that user's (a reload script
    // writes each user's settings so); PUBLIC or none, the publisher's.
    std::string owner;
    if (at < length && t[at] == '.') {
        ++at;
        if (ut_stricmp(option.c_str(), "PUBLIC") != 0) owner = std::move(option);
        // A moved-from string has no definite content, and read_name appends to what it finds, so
        // it is emptied first. After "u.opt", owner is u and option is opt; after "PUBLIC.opt",
        // owner stays empty.
        option.clear();
        if (!read_name(t, length, &at, &option)) return refuse(error, -131, "42W04", what);
    }
    while (at < length && (t[at] == ' ' || t[at] == '\t' || t[at] == '\r' || t[at] == '\n')) ++at;
    if (at >= length || t[at] != '=') return refuse(error, -131, "42W04", what);
    ++at;
    while (at < length && (t[at] == ' ' || t[at] == '\t' || t[at] == '\r' || t[at] == '\n')) ++at;
    c_engine_buf value;
    if (!engine_read_literal(t, length, &at, &value)) return refuse(error, -131, "42W04", what);
    c_engine_words rest(t + at, length - at);
    if (!rest.at_end()) return refuse(error, -131, "42W04", what);
    a_remote_action a;
    a.kind = kSetOption;
    a.name.assign(reinterpret_cast<const char*>(value.data()), value.size());
    // The setting is later bound as a C string, which would end at the first zero byte, so a value
    // holding one is refused instead of being stored short.
    if (a.name.find('\0') != std::string::npos) return refuse(error, -131, "42W04", what);
    // Found by type and option together, as an option id belongs to one remote type.
    const int64_t option_id = lookup(r->db,
                                     "SELECT o.option_id FROM zrcat.SYSREMOTEOPTIONTYPE o JOIN zrcat.SYSREMOTETYPE t"
                                     " ON t.type_id = o.type_id WHERE t.type_name = ?1 COLLATE NOCASE"
                                     " AND o.\"option\" = ?2 COLLATE NOCASE",
                                     {&type, &option});
    if (option_id < 0)
        return refuse(error, -141, "42W33", "Remote option '" + option + "' of type '" + type + "' not found");
    // min() returns a row even when nobody has publish rights, but its value is then NULL, which
    // lookup turns into -1 like a missing row. The two refusals below rely on that.
    const int64_t publisher =
        owner.empty() ? lookup(r->db, "SELECT min(user_id) FROM zrcat.SYSUSERPERM WHERE publishauth = 'Y'", {})
                      : lookup(r->db, "SELECT user_id FROM zrcat.SYSUSERPERM WHERE user_name = ?1 COLLATE NOCASE",
                               {&owner});
    if (publisher < 0 && !owner.empty()) return refuse(error, -140, "28000", "User '" + owner + "' not found");
    if (publisher < 0) return refuse(error, -141, "42W33", "The database has no publisher");
    a.id = static_cast<int32_t>(option_id);
    a.publisher = static_cast<int32_t>(publisher);
    return action_text(r, std::move(a), out, size, error);
}

// CALL [dbo.]zr_move_clock( [-]<seconds> )
e_fixed_text move_clock_statement(const char* t, size_t length, char* out, size_t size, a_fixed_text_error* error) {
    // Answers none until the procedure's name has been recognised, which leaves other CALL
    // statements to other readers. From there on a mistake is this statement's own and gives a
    // syntax error.
    c_engine_words w(t, length);
    if (!w.word("CALL")) return e_fixed_text::none;
    size_t at = w.where();
    while (at < length && (t[at] == ' ' || t[at] == '\t' || t[at] == '\r' || t[at] == '\n')) ++at;
    if (length - at >= 4 && ut_strnicmp(t + at, "dbo.", 4) == 0) at += 4;
    c_engine_words name(t + at, length - at);
    if (!name.word("zr_move_clock")) return e_fixed_text::none;
    at += name.where();
    while (at < length && (t[at] == ' ' || t[at] == '\t')) ++at;
    if (at >= length || t[at] != '(') return refuse(error, -131, "42W04", "Syntax error in zr_move_clock");
    ++at;
    while (at < length && t[at] == ' ') ++at;
    bool minus = false;
    // The sign is taken here because read_offset accepts digits only. A plus is allowed and
    // changes nothing.
    if (at < length && (t[at] == '-' || t[at] == '+')) minus = t[at++] == '-';
    uint64_t by = 0;
    // The same limit holds in both directions: at most 2147483647 seconds forward or back for one
    // call.
    if (!read_offset(t, length, &at, &by) || by > static_cast<uint64_t>(INT32_MAX))
        return refuse(error, -131, "42W04", "Syntax error in zr_move_clock");
    while (at < length && t[at] == ' ') ++at;
    if (at >= length || t[at] != ')') return refuse(error, -131, "42W04", "Syntax error in zr_move_clock");
    c_engine_words rest(t + at + 1, length - at - 1);
    if (!rest.at_end()) return refuse(error, -131, "42W04", "Syntax error in zr_move_clock");
    // CALL dbo.zr_move_clock(-3600) becomes a text with zr_move_clock(-3600) in its condition. The
    // number fits in the text, so no stored action is needed, and the clock moves when the text
    // runs, not when it is prepared.
    const int n = snprintf(out, size, "UPDATE temp.zr_one SET v = v WHERE zr_move_clock(%s%llu) IS NULL",
                           minus ? "-" : "", static_cast<unsigned long long>(by));
    if (n < 0 || static_cast<size_t>(n) >= size) return refuse(error, -131, "42W04", "Statement too long");
    return e_fixed_text::sql;
}

}  // namespace

a_engine_remote* engine_remote_attach(sqlite3* db, a_engine_conn* conn) {
    auto* r = new a_engine_remote;
    r->conn = conn;
    r->db = db;
    // The functions share r as their user data and are given no destructor, so SQLite does not
    // free it. r has to outlive any statement that calls them, and engine_remote_detach is what
    // deletes it.
    sqlite3_create_function(db, "zr_remote_apply", 1, SQLITE_UTF8, r, remote_apply, nullptr, nullptr);
    sqlite3_create_function(db, "zr_move_clock", 1, SQLITE_UTF8, r, move_clock, nullptr, nullptr);
    engine_time_functions_attach(db);
    sqlite3_create_function(db, "zr_app_register", 4, SQLITE_UTF8, r, app_register, nullptr, nullptr);
    sqlite3_create_function(db, "zr_app_status", 2, SQLITE_UTF8, r, app_status, nullptr, nullptr);
    sqlite3_create_function(db, "zr_app_unlock", 0, SQLITE_UTF8, r, app_unlock, nullptr, nullptr);
    return r;
}

void engine_remote_detach(a_engine_remote* remote) {
    if (remote == nullptr) return;
    std::vector<a_registration>& list = registry().list;
    // Goes from the back so that erasing an entry moves only those already looked at. The loop
    // tests i before lowering it, so an unsigned index stops correctly at 0 and an empty list is
    // left alone.
    for (size_t i = list.size(); i-- > 0;)
        if (list[i].holder == remote) list.erase(list.begin() + static_cast<long>(i));
    delete remote;
}

void engine_remote_request(a_engine_remote* remote, c_engine_log* log, const char* who) {
    if (remote == nullptr) return;
    // Both pointers are kept, not copied, so the log and the text behind who must stay valid until
    // the next call replaces them.
    remote->log = log;
    remote->who = who;
}

// Gives true once for each statement that asked, as reading the flag clears it.
bool engine_remote_take_commit(a_engine_remote* remote) {
    if (remote == nullptr || !remote->commit) return false;
    remote->commit = false;
    return true;
}

// Null until a REMOTE USER statement has run. The pointer leads into the connection's own string,
// so another REMOTE USER or the detach ends its use.
const char* engine_remote_user(const a_engine_remote* remote) {
    return remote != nullptr && remote->has_user ? remote->user.c_str() : nullptr;
}

// Each attempt starts a fresh word reader at the beginning of the text, so words matched by one
// that came to nothing do not shift the next. none means that the text belongs to some other
// reader; error means it was recognised here but refused.
e_fixed_text engine_remote_statement(const uint8_t* text, size_t length, a_engine_remote* remote, char* out,
                                     size_t size, a_fixed_text_error* error) {
    const char* t = reinterpret_cast<const char*>(text);
    if (t == nullptr || remote == nullptr) return e_fixed_text::none;
    {
        c_engine_words w(t, length);
        if (w.word("REMOTE")) {
            static const struct {
                const char* word;
                int kind;
            } kKinds[] = {{"SENT", kRemoteSent},       {"RECEIVED", kRemoteReceived}, {"RESEND", kRemoteResend},
                          {"RERECEIVE", kRemoteRereceive}, {"USER", kRemoteUser}};
            for (const auto& k : kKinds)
                if (w.word(k.word)) return remote_statement(remote, t, length, w.where(), k.kind, out, size, error);
            // Other REMOTE statements, such as REMOTE RESET, are not refused but left to their own
            // reader.
            return e_fixed_text::none;
        }
    }
    {
        c_engine_words w(t, length);
        static const struct {
            const char* word;
            int kind;
            const char* what;
        } kSubscriptions[] = {{"START", kSubscribe, "Syntax error in START SUBSCRIPTION"},
                              {"CREATE", kCreateSubscription, "Syntax error in CREATE SUBSCRIPTION"},
                              {"SYNCHRONIZE", kSyncSubscription, "Syntax error in SYNCHRONIZE SUBSCRIPTION"}};
        for (const auto& k : kSubscriptions) {
            // Both words must match before an error is possible, so CREATE PUBLICATION and the
            // CREATE SYNCHRONIZATION statements pass by untouched.
            if (!w.words(k.word, "SUBSCRIPTION")) continue;
            if (!w.word("TO")) return refuse(error, -131, "42W04", k.what);
            return subscription_statement(remote, t, length, w.where(), k.kind, k.what, out, size, error);
        }
    }
    {
        c_engine_words w(t, length);
        if (w.words("LOCK", "TABLE")) return lock_tables(remote, t, length, out, size, error);
    }
    {
        c_engine_words w(t, length);
        if (w.words("SET", "REMOTE")) return set_remote_option(remote, t, length, w.where(), out, size, error);
    }
    return move_clock_statement(t, length, out, size, error);
}

const c_engine_statement_answers& engine_remote_procedures() {
    // Built at the first call and kept from then on, so the match text is parsed once and the
    // reference returned stays valid.
    static c_engine_statement_answers* answers = make_procedures();
    return *answers;
}
