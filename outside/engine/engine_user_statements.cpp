// Users, their rights and the database-wide definitions
// (engine_user_statements.h): reading the statements, the SQLite text that
// runs them, carrying them out on the side store, and the stored passwords
// a connect is checked against. The texts come from clients: read within
// their lengths, and every name and value reaches SQLite bound, never as
// SQL of its own.
#include "outside/engine/engine_user_statements.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_catalog.h"
#include "outside/engine/engine_database.h"
#include "outside/engine/engine_database_file.h"
#include "outside/engine/engine_dbfile.h"
#include "outside/engine/engine_file_statements.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_side_writes.h"
#include "outside/engine/engine_sql_internal.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_words.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

// Runs the statements on users, rights, dbspaces, servers, logins and comments against the
// catalogue tables of the attached zrcat store. A client's text is first parsed by
// engine_user_statement, which passes the verdict on with the function name zr_user_statement.
// When SQLite calls that function, user_function parses the text again and c_runner carries it
// out, raising the shared commit flag through done() for engine_user_take_commit to collect.
// Attach must come first and hands out the struct the function works on, and each request then
// sets its log. The password functions at the end write and check the salted hashes that
// grant_connect stores.
struct a_engine_user_statements : public c_utils_base {
    // May be null: current_user() then answers DBA, and dbspace() takes the file name as given,
    // with default page settings.
    a_engine_conn* conn = nullptr;
    // Borrowed, and null until engine_user_statements_request sets it; c_runner::log writes
    // nothing while it is null.
    c_engine_log* log = nullptr;
    const char* who = "";
    // Raised by done() after a statement has gone through, read and cleared by
    // engine_user_take_commit.
    bool commit = false;
};

namespace {

using engine_side::a_value;
using engine_side::result_error;
using engine_side::run;

// Buffers handed to name_part are declared one byte longer than this, for the terminating zero.
constexpr size_t kNameMax = 128;
// A stored password is this much salt followed by the SHA-256 digest, so 4 + 32 = 36 bytes must
// equal kEnginePasswordHashSize; salted_sha256 fails if the two stop agreeing.
constexpr size_t kSaltSize = 4;
// Listed names of one statement: more is no script's.
constexpr size_t kListMax = 1000;

// read_statement picks the kind and carry_out switches on it without a default. A new kind needs a
// case in both, and its first word must be let through by engine_user_statement.
enum class e_kind {
    grant_connect,
    revoke_connect,
    authority,
    membership,
    table_grant,
    login,
    comment_user,
    comment_login,
    dbspace,
    server,
    capability,
    externlogin,
    exec_script,
    add_property,
    recompile_views,
    dbspace_rename,
};

// Authorities, in the order the catalogue's columns name them.
constexpr unsigned kResource = 1, kDba = 2, kSchedule = 4, kRemoteDba = 8, kGroup = 16;
// Table privileges: select, insert, update, delete, references, alter (the
// order of the side store's letter columns).
constexpr const char* kPrivilegeColumns[] = {"s", "i", "u", "d", "r", "a"};
// Six bits, one for each entry of kPrivilegeColumns: bit i belongs to column i, so UPDATE, 4 = 1
// << 2, lands on "u".
constexpr unsigned kAllPrivileges = 0x3F;
// Column privilege types as SYSCOLPERM gives them.
constexpr int kColumnSelect = 1, kColumnUpdate = 8, kColumnReference = 16;

// One privilege with the columns it is limited to. SELECT (a, b), UPDATE (c) gives two of these,
// with types 1 and 8.
struct a_column_grant {
    int type = 0;
    std::vector<std::string> columns;
};

// What the parser hands to c_runner. The fields are shared between kinds: name holds an integrated
// login, a commented user, a dbspace, a server or a script, depending on kind. Fields a kind does
// not use keep their defaults.
struct a_statement {
    e_kind kind = e_kind::grant_connect;
    // Starts true, and only REVOKE clears it; the carrying out reads it to choose between adding
    // and removing.
    bool grant = true;
    std::vector<std::string> users;   // grantees, users named, or the login
    std::vector<std::string> groups;  // MEMBERSHIP IN GROUP
    // -1 means no AT was given. A given id is read as an unsigned 32-bit number, so it is never
    // negative here.
    int64_t at = -1;                  // AT: the user id asked for
    // Matched to users by position. Empty means there was no IDENTIFIED BY, which differs from one
    // empty password.
    std::vector<std::string> passwords;  // one per user, when given
    // The word is read once, before the list, so it holds for all passwords of the statement.
    bool encrypted = false;
    unsigned authorities = 0;
    // Table grants
    std::string owner, table, grantor;
    // Whole-table privileges only; one followed by a column list goes to column_grants instead and
    // sets no bit here.
    unsigned privileges = 0;
    std::vector<a_column_grant> column_grants;
    bool grant_option = false;
    // Comments
    bool has_text = false;
    // Meaningful only with has_text set; that keeps IS NULL apart from IS '', which stores an
    // empty remark.
    std::string text;
    // Dbspaces, servers, external logins, scripts
    std::string name, file, server_class, info, capability, remote_login;
    bool read_only = false, on = false, has_remote_password = false;
    std::string remote_password;
    // cv_add_property's four values; a NULL one is absent.
    std::string values[4];
    // Keeps a NULL argument apart from an empty string, since values[i] is empty for both.
    bool has_value[4] = {};
};

using c_words = c_engine_words;

// Always returns false, so a parser can report and give up in one return statement. A text longer
// than the buffer is cut.
bool fail(char* why, size_t size, const char* text) {
    snprintf(why, size, "%s", text);
    return false;
}

// Positions are told from 1, so offset 0 reads as position 1. The false result is what lets
// callers write at_end() || syntax(...) for trailing text.
bool syntax(c_words* w, char* why, size_t size) {
    snprintf(why, size, "Syntax error near position %zu", w->where() + 1);
    return false;
}

// Leaves *out untouched when no name can be read.
bool name(c_words* w, std::string* out) {
    char part[kNameMax + 1];
    if (!w->name_part(part, sizeof part)) return false;
    out->assign(part);
    return true;
}

// name, name, ...
bool name_list(c_words* w, std::vector<std::string>* out) {
    // At least one name is needed, and a comma must be followed by another, so "a," fails.
    // Duplicates stay in the list. The limit is tested before reading, so the 1001st name makes
    // the whole list fail.
    do {
        std::string n;
        if (out->size() == kListMax || !name(w, &n)) return false;
        out->push_back(n);
    } while (w->punct(','));
    return true;
}

// A password: a literal, or a name (quoted or plain); ENCRYPTED before a
// literal gives the stored bytes themselves.
bool literal_text(c_words* w, std::string* out);

// The quote decides between the two forms. A literal keeps its full length and may hold zero
// bytes; a name is bound by kNameMax. The result is appended, so the caller compares the count
// with the users.
bool password(c_words* w, a_statement* st) {
    std::string value;
    if (w->peek_quote()) {
        if (!literal_text(w, &value)) return false;
    } else {
        char part[kNameMax + 1];
        if (!w->name_part(part, sizeof part)) return false;
        value = part;
    }
    st->passwords.push_back(std::move(value));
    return true;
}

// NULL leaves has_text false, and the carrying out then binds a null remark.
bool text_or_null(c_words* w, a_statement* st) {
    if (w->word("NULL")) return true;
    st->has_text = true;
    return literal_text(w, &st->text);
}

bool literal_text(c_words* w, std::string* out) {
    c_engine_buf bytes;
    if (!w->bytes(&bytes)) return false;
    // Assigned by length, not as a C string, so zero bytes survive. Callers that need a path must
    // look for them themselves.
    out->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
}

// RESOURCE, DBA, SCHEDULE, REMOTE DBA, GROUP: their bits; 0 when the text
// is no list of them.
unsigned authority_list(c_words* w) {
    // The words are consumed even when the result is 0, so the caller works on a copy of the
    // reader. Repeats do no harm, as bits are only added: RESOURCE, GROUP gives 1 | 16 = 17.
    unsigned bits = 0;
    do {
        if (w->word("RESOURCE")) bits |= kResource;
        else if (w->word("DBA")) bits |= kDba;
        else if (w->word("SCHEDULE")) bits |= kSchedule;
        else if (w->words("REMOTE", "DBA")) bits |= kRemoteDba;
        else if (w->word("GROUP")) bits |= kGroup;
        else return 0;
    } while (w->punct(','));
    return bits;
}

// ( column, ... ) after a column privilege.
bool column_list(c_words* w, int type, a_statement* st) {
    // The caller has already taken the opening parenthesis. The grant is added to the statement
    // only once the closing one is read.
    a_column_grant g;
    g.type = type;
    if (!name_list(w, &g.columns) || !w->punct(')')) return false;
    st->column_grants.push_back(std::move(g));
    return true;
}

// The privileges of a table grant, up to ON; false when the text is no list
// of them (then it is none of ours: GRANT EXECUTE, say).
bool privilege_list(c_words* w, a_statement* st, bool* malformed) {
    // ALL stands alone: it takes no column list and no further privileges after a comma.
    if (w->word("ALL")) {
        (void)w->word("PRIVILEGES");
        st->privileges = kAllPrivileges;
        return true;
    }
    // Each round reads one privilege. SELECT (a, b), INSERT yields a column grant of type 1 for a
    // and b, and privileges = 2 for the whole-table INSERT.
    do {
        int column_type = 0;
        unsigned bit = 0;
        if (w->word("SELECT")) bit = 1, column_type = kColumnSelect;
        else if (w->word("INSERT")) bit = 2;
        else if (w->word("UPDATE")) bit = 4, column_type = kColumnUpdate;
        else if (w->word("DELETE")) bit = 8;
        else if (w->word("REFERENCES") || w->word("REFERENCE")) bit = 16, column_type = kColumnReference;
        else if (w->word("ALTER")) bit = 32;
        else return false;
        // Only SELECT, UPDATE and REFERENCES set column_type, so a parenthesis after another
        // privilege is left unread and the caller's check for ON fails. Once a list has opened, a
        // bad one counts as malformed, which turns "not ours" into a syntax error.
        if (column_type != 0 && w->punct('(')) {
            if (!column_list(w, column_type, st)) return *malformed = true, false;
        } else {
            st->privileges |= bit;
        }
    } while (w->punct(','));
    return true;
}

// Serves both GRANT and REVOKE, which differ in TO or FROM and in the clauses allowed after the
// names. The alternatives are tried in turn, and *recognised is set as soon as the leading words
// settle which one it is; a false result after that is an error in a statement of ours.
bool read_grant(c_words* w, a_statement* st, bool* recognised, char* why, size_t size) {
    const bool grant = st->grant;
    const char* to = grant ? "TO" : "FROM";
    if (w->word("CONNECT")) {
        *recognised = true;
        st->kind = grant ? e_kind::grant_connect : e_kind::revoke_connect;
        if (!w->word(to) || !name_list(w, &st->users)) return syntax(w, why, size);
        // REVOKE CONNECT ends after the names; AT and IDENTIFIED BY belong to the grant alone.
        if (!grant) return w->at_end() || syntax(w, why, size);
        if (w->word("AT")) {
            uint32_t id = 0;
            // An id can go to one user only, so AT is refused with a longer list.
            if (st->users.size() != 1 || !w->number(&id)) return syntax(w, why, size);
            st->at = id;
        }
        if (w->words("IDENTIFIED", "BY")) {
            st->encrypted = w->word("ENCRYPTED");
            do {
                if (!password(w, st)) return syntax(w, why, size);
            } while (w->punct(','));
            // The counts must match both ways because grant_connect indexes passwords by user: two
            // users with one password are refused rather than read past the end.
            if (st->passwords.size() != st->users.size())
                return fail(why, size, "GRANT CONNECT needs one password for each user");
        }
        return w->at_end() || syntax(w, why, size);
    }
    if (w->words("INTEGRATED", "LOGIN")) {
        *recognised = true;
        st->kind = e_kind::login;
        std::string login;
        if (!w->word(to) || !name(w, &login)) return syntax(w, why, size);
        st->name = login;
        // The grant maps the login to exactly one user, which login() reads as users[0]. The
        // revoke form ends after the login's name.
        if (grant && (!w->words("AS", "USER") || !name_list(w, &st->users) || st->users.size() != 1))
            return syntax(w, why, size);
        return w->at_end() || syntax(w, why, size);
    }
    if (w->word("MEMBERSHIP")) {
        *recognised = true;
        st->kind = e_kind::membership;
        if (!w->words("IN", "GROUP") || !name_list(w, &st->groups) || !w->word(to) || !name_list(w, &st->users))
            return syntax(w, why, size);
        return w->at_end() || syntax(w, why, size);
    }
    {
        const size_t keep = w->where();
        // Tried on a copy, because authority_list consumes words even when it fails. The real
        // reader moves forward only once the list and TO or FROM have both matched; otherwise the
        // privilege list below starts from the same place.
        c_words probe = *w;
        const unsigned bits = authority_list(&probe);
        if (bits != 0 && probe.word(to)) {
            *recognised = true;
            *w = probe;
            st->kind = e_kind::authority;
            st->authorities = bits;
            if (!name_list(w, &st->users)) return syntax(w, why, size);
            return w->at_end() || syntax(w, why, size);
        }
        (void)keep;
    }
    bool malformed = false;
    // Without a readable list and ON, the text is someone else's: *recognised stays false and no
    // reason is written, unless a column list had already been opened.
    if (!privilege_list(w, st, &malformed) || !w->word("ON")) {
        if (malformed) {
            *recognised = true;
            return syntax(w, why, size);
        }
        return false;
    }
    // An owner's GRANT EXECUTE ON and the replication's GRANTs are not ours.
    *recognised = true;
    st->kind = e_kind::table_grant;
    std::string first;
    if (!name(w, &first)) return syntax(w, why, size);
    // Either table or owner.table. With no owner given, table_grant searches all owners.
    if (w->punct('.')) {
        st->owner = first;
        if (!name(w, &st->table)) return syntax(w, why, size);
    } else {
        st->table = first;
    }
    if (!w->word(to) || !name_list(w, &st->users)) return syntax(w, why, size);
    // The clauses have a fixed order: the option comes before the grantor, and both belong to a
    // grant only.
    if (grant && w->words("WITH", "GRANT")) {
        if (!w->word("OPTION")) return syntax(w, why, size);
        st->grant_option = true;
    }
    // In a grant FROM names the grantor. In a revoke that word has already introduced the users,
    // so it is not looked for again.
    if (grant && w->word("FROM") && !name(w, &st->grantor)) return syntax(w, why, size);
    return w->at_end() || syntax(w, why, size);
}

// The statement, false with the reason in `why` when it cannot be read;
// `recognised` tells one of ours from another text.
bool read_statement(const char* text, size_t length, a_statement* st, bool* recognised, char* why, size_t size) {
    // The reader is held to length, so the text needs no terminating zero. Both this and
    // *recognised matter to callers: false with *recognised false means another statement, false
    // with it true means an error in one of ours.
    c_words w(text, length);
    *recognised = false;
    if (w.word("GRANT")) return read_grant(&w, st, recognised, why, size);
    if (w.word("REVOKE")) {
        st->grant = false;
        return read_grant(&w, st, recognised, why, size);
    }
    if (w.words("COMMENT", "ON")) {
        const bool user = w.word("USER");
        // A comment on anything but a user or a login is left unrecognised.
        if (!user && !w.word("LOGIN")) return false;
        *recognised = true;
        st->kind = user ? e_kind::comment_user : e_kind::comment_login;
        if (!name(&w, &st->name) || !w.word("IS") || !text_or_null(&w, st)) return syntax(&w, why, size);
        return w.at_end() || syntax(&w, why, size);
    }
    if (w.word("CREATE")) {
        if (w.word("DBSPACE")) {
            *recognised = true;
            st->kind = e_kind::dbspace;
            // The path is later passed on as a C string, so a zero byte would cut it short and
            // make a different file than the one recorded; an empty name is refused too.
            if (!name(&w, &st->name) || !w.word("AS") || !literal_text(&w, &st->file) || st->file.empty() ||
                st->file.find('\0') != std::string::npos)
                return syntax(&w, why, size);
            return w.at_end() || syntax(&w, why, size);
        }
        if (w.word("SERVER")) {
            *recognised = true;
            st->kind = e_kind::server;
            if (!name(&w, &st->name) || !w.word("CLASS") || !literal_text(&w, &st->server_class) ||
                !w.word("USING") || !literal_text(&w, &st->info))
                return syntax(&w, why, size);
            if (w.words("READ", "ONLY")) st->read_only = true;
            return w.at_end() || syntax(&w, why, size);
        }
        if (w.word("EXTERNLOGIN")) {
            *recognised = true;
            st->kind = e_kind::externlogin;
            // The local user goes into users[0] and the server into name, which is where
            // externlogin() looks for them.
            st->users.emplace_back();
            if (!name(&w, &st->users[0]) || !w.word("TO") || !name(&w, &st->name)) return syntax(&w, why, size);
            // REMOTE LOGIN is optional, and a password can only follow it. Without the clause the
            // remote login is recorded as null.
            if (w.words("REMOTE", "LOGIN")) {
                if (!name(&w, &st->remote_login)) return syntax(&w, why, size);
                if (w.words("IDENTIFIED", "BY")) {
                    st->encrypted = w.word("ENCRYPTED");
                    if (!password(&w, st)) return syntax(&w, why, size);
                    st->has_remote_password = true;
                    // password() appends to the shared list, so its value is moved to the field of
                    // its own and the list emptied again.
                    st->remote_password = std::move(st->passwords.back());
                    st->passwords.clear();
                }
            }
            return w.at_end() || syntax(&w, why, size);
        }
        return false;
    }
    // ALTER DBSPACE d RENAME 'file': the file itself is moved by whoever
    // asks; only the record changes.
    if (w.words("ALTER", "DBSPACE")) {
        *recognised = true;
        st->kind = e_kind::dbspace_rename;
        // The same limits on the path as in CREATE DBSPACE. Only the text is checked here, not
        // whether such a file exists.
        if (!name(&w, &st->name) || !w.word("RENAME") || !literal_text(&w, &st->file) || st->file.empty() ||
            st->file.find('\0') != std::string::npos)
            return syntax(&w, why, size);
        return w.at_end() || syntax(&w, why, size);
    }
    if (w.words("ALTER", "SERVER")) {
        *recognised = true;
        // For a server only its capabilities are altered: one name and ON or OFF for each
        // statement.
        st->kind = e_kind::capability;
        if (!name(&w, &st->name) || !w.word("CAPABILITY") || !literal_text(&w, &st->capability) ||
            !w.on_off(&st->on))
            return syntax(&w, why, size);
        return w.at_end() || syntax(&w, why, size);
    }
    // [CALL] [dbo.]qv_exec_script( 'name' )
    c_words call = w;
    (void)call.word("CALL");
    // The owner prefix is tried on a second copy. If "dbo" and a dot do not both match, reading
    // goes back to the place after CALL, so a name that merely starts there is still seen whole.
    c_words owned = call;
    if (!(owned.word("dbo") && owned.punct('.'))) owned = call;
    if (owned.word("cv_add_property")) {
        *recognised = true;
        st->kind = e_kind::add_property;
        if (!owned.punct('(')) return syntax(&owned, why, size);
        // Exactly four arguments, each a literal or NULL. ('a', NULL, 'c', 'd') leaves has_value
        // as true, false, true, true.
        for (int i = 0; i < 4; ++i) {
            if (i > 0 && !owned.punct(',')) return syntax(&owned, why, size);
            if (owned.word("NULL")) continue;
            if (!literal_text(&owned, &st->values[i])) return syntax(&owned, why, size);
            st->has_value[i] = true;
        }
        if (!owned.punct(')')) return syntax(&owned, why, size);
        return owned.at_end() || syntax(&owned, why, size);
    }
    if (owned.word("qv_exec_script")) {
        *recognised = true;
        st->kind = e_kind::exec_script;
        if (!owned.punct('(') || !literal_text(&owned, &st->name) || !owned.punct(')'))
            return syntax(&owned, why, size);
        return owned.at_end() || syntax(&owned, why, size);
    }
    // [CALL] [dbo.]qv_recompile_views( n ): the stand-in keeps no compiled
    // views, so there is nothing to redo.
    if (owned.word("qv_recompile_views")) {
        *recognised = true;
        st->kind = e_kind::recompile_views;
        uint32_t ignored = 0;
        // The number must be there for the statement to read, but its value is not kept.
        if (!owned.punct('(') || !owned.number(&ignored) || !owned.punct(')')) return syntax(&owned, why, size);
        return owned.at_end() || syntax(&owned, why, size);
    }
    return false;
}

// ---- Carrying out ----

// The user's name as SYSUSERPERM spells it, and its id.
bool find_user(sqlite3* db, const std::string& asked, std::string* user, int64_t* id = nullptr) {
    // Two lookups, as each call here delivers one text or one number. Without a row the result is
    // false. Callers use the spelling found here, not the one asked for, as the key in later
    // statements, so that records of one user agree.
    int64_t ignored = 0;
    return run(db, "SELECT user_name FROM zrcat.SYSUSERPERM WHERE user_name = ?1", {asked}, user) &&
           run(db, "SELECT user_id FROM zrcat.SYSUSERPERM WHERE user_name = ?1", {asked}, nullptr,
               id != nullptr ? id : &ignored);
}

std::string no_user(const std::string& name) { return "User ID '" + name + "' does not exist"; }

// Carries out one parsed statement within one call of the SQL function. Each path ends by setting
// a result on the context: an error with its code and state, the message of the database, or 0.
class c_runner {
public:
    c_runner(sqlite3_context* context, a_engine_user_statements* d)
        : c_(context), d_(d), db_(sqlite3_context_db_handle(context)) {}

    void carry_out(const a_statement& st) {
        switch (st.kind) {
        case e_kind::grant_connect: return grant_connect(st);
        case e_kind::revoke_connect: return revoke_connect(st);
        case e_kind::authority: return authority(st);
        case e_kind::membership: return membership(st);
        case e_kind::table_grant: return table_grant(st);
        case e_kind::login: return login(st);
        case e_kind::comment_user: return comment_user(st);
        case e_kind::comment_login: return comment_login(st);
        case e_kind::dbspace: return dbspace(st);
        case e_kind::server: return server(st);
        case e_kind::capability: return capability(st);
        case e_kind::externlogin: return externlogin(st);
        case e_kind::exec_script:
            // The script is only logged and answered with 0; nothing is written, so no commit is
            // asked for.
            log("exec script name=%s", st.name.c_str());
            return sqlite3_result_int(c_, 0);
        case e_kind::recompile_views:
            log("recompile views");
            return sqlite3_result_int(c_, 0);
        case e_kind::add_property: return add_property(st);
        case e_kind::dbspace_rename: return dbspace_rename(st);
        }
    }

private:
    template <typename... Args>
    void log(const char* format, Args... args) {
        if (d_->log != nullptr) d_->log->line(d_->who, format, args...);
    }
    // To be called last, after all writes of the statement have succeeded: an earlier call would
    // ask for a commit of a statement that then fails.
    void done() {
        d_->commit = true;
        sqlite3_result_int(c_, 0);
    }
    // Takes the message from the connection's last error, so it must follow the failing call
    // directly, before anything else runs on db_.
    void failed() { sqlite3_result_error(c_, sqlite3_errmsg(db_), -1); }
    // The owner set by SETUSER if there is one, otherwise the connected user.
    const char* current_user() const { return d_->conn != nullptr ? engine_user_owner(d_->conn) : "DBA"; }

    // Creates the users that are missing and sets the password of those that exist, one after
    // another in the order named.
    void grant_connect(const a_statement& st) {
        for (size_t k = 0; k < st.users.size(); ++k) {
            const std::string& asked = st.users[k];
            std::string hash(kEnginePasswordHashSize, '\0');
            // Points either at hash or at the caller's password, both of which outlive the writes
            // below; null stands for no password given.
            const std::string* stored = nullptr;
            if (!st.passwords.empty()) {
                const std::string& given = st.passwords[k];
                // ENCRYPTED bytes are stored exactly as given, without hashing or a check of their
                // length. engine_user_password_ok later accepts only a blob of
                // kEnginePasswordHashSize bytes.
                if (st.encrypted) {
                    stored = &given;
                } else {
                    if (!engine_user_password_hash(given.data(), given.size(), reinterpret_cast<uint8_t*>(hash.data())))
                        return result_error(c_, -131, "42W04", "The password could not be hashed");
                    stored = &hash;
                }
            }
            std::string user;
            int64_t id = 0;
            if (find_user(db_, asked, &user, &id)) {
                // Repeating a grant with the id the user already has is accepted; another id is
                // refused, since other records refer to the user by it.
                if (st.at >= 0 && st.at != id)
                    return result_error(c_, -131, "42W04",
                                        "User ID '" + user + "' already exists with id " + std::to_string(id));
                if (!run(db_, "UPDATE zrcat.SYSUSERPERM SET password = ?2 WHERE user_name = ?1", {user, a_value::bytes(stored)}))
                    return failed();
            } else {
                // An id asked for must be free, and a row found here means it is taken. Without AT
                // the next one after the highest is used: with 104 as the highest the new user
                // gets 105, and in an empty table 1.
                if (st.at >= 0) {
                    std::string holder;
                    if (run(db_, "SELECT user_name FROM zrcat.SYSUSERPERM WHERE user_id = ?1", {st.at}, &holder))
                        return result_error(c_, -131, "42W04",
                                            "User id " + std::to_string(st.at) + " belongs to '" + holder + "'");
                    id = st.at;
                } else if (!run(db_, "SELECT coalesce(max(user_id), 0) + 1 FROM zrcat.SYSUSERPERM", {}, nullptr,
                                &id)) {
                    return failed();
                }
                user = asked;
                // Each user has a row in both tables, and only SYSUSERPERM holds the password.
                // authority() and comment_user() update the two together, so a missing row would
                // make them drift apart.
                if (!run(db_,
                         "INSERT INTO zrcat.SYSUSERPERM(user_id, user_name, resourceauth, dbaauth, scheduleauth,"
                         " publishauth, remotedbaauth, user_group, password) VALUES (?1, ?2, 'N', 'N', 'N', 'N', 'N',"
                         " 'N', ?3)",
                         {id, user, a_value::bytes(stored)}) ||
                    !run(db_,
                         "INSERT INTO zrcat.SYSUSERPERMS(user_id, user_name, resourceauth, dbaauth, scheduleauth,"
                         " user_group, publishauth, remotedbaauth) VALUES (?1, ?2, 'N', 'N', 'N', 'N', 'N', 'N')",
                         {id, user}))
                    return failed();
            }
            // The log tells only how the password was given, never its bytes.
            log("grant connect user=%s id=%lld password=%s", user.c_str(), static_cast<long long>(id),
                stored == nullptr ? "none" : st.encrypted ? "encrypted" : "hashed");
        }
        done();
    }

    void revoke_connect(const a_statement& st) {
        for (const std::string& asked : st.users) {
            std::string user;
            int64_t id = 0;
            // Name and id are both fetched before the first delete, since the row that links them
            // goes first while later deletes still need each of them.
            if (!find_user(db_, asked, &user, &id)) return result_error(c_, -140, "28000", no_user(asked));
            for (const char* sql : {"DELETE FROM zrcat.SYSUSERPERM WHERE user_id = ?1",
                                    "DELETE FROM zrcat.SYSUSERPERMS WHERE user_id = ?1",
                                    "DELETE FROM zrcat.SYSLOGIN WHERE login_uid = ?1",
                                    "DELETE FROM zrcat.SYSEXTERNLOGINS WHERE user_id = ?1"})
                if (!run(db_, sql, {id})) return failed();
            // These tables are keyed by name, not id. A user may be a member and also a group
            // itself, so memberships go on both sides.
            for (const char* sql : {"DELETE FROM zrcat.zr_user_groups WHERE member = ?1 OR group_name = ?1",
                                    "DELETE FROM zrcat.zr_user_grants WHERE grantee = ?1",
                                    "DELETE FROM zrcat.zr_user_colgrants WHERE grantee = ?1"})
                if (!run(db_, sql, {user})) return failed();
            log("revoke connect user=%s", user.c_str());
        }
        done();
    }

    void authority(const a_statement& st) {
        // Pairs each authority bit with its column, which has the same name in SYSUSERPERM and
        // SYSUSERPERMS.
        static const struct {
            unsigned bit;
            const char* column;
        } kColumns[] = {{kResource, "resourceauth"},
                        {kDba, "dbaauth"},
                        {kSchedule, "scheduleauth"},
                        {kRemoteDba, "remotedbaauth"},
                        {kGroup, "user_group"}};
        const char* flag = st.grant ? "Y" : "N";
        for (const std::string& asked : st.users) {
            std::string user;
            if (!find_user(db_, asked, &user)) return result_error(c_, -140, "28000", no_user(asked));
            for (const auto& c : kColumns) {
                // Authorities the statement does not name keep their value, so revoking DBA leaves
                // RESOURCE as it was.
                if ((st.authorities & c.bit) == 0) continue;
                for (const char* table : {"SYSUSERPERM", "SYSUSERPERMS"}) {
                    char sql[128];
                    // Table and column names cannot be bound in SQL, so they are formatted in, but
                    // only from the fixed lists above. The longest text, with SYSUSERPERMS and
                    // remotedbaauth, is 69 characters and fits the buffer.
                    snprintf(sql, sizeof sql, "UPDATE zrcat.%s SET %s = ?2 WHERE user_name = ?1", table, c.column);
                    if (!run(db_, sql, {user, flag})) return failed();
                }
            }
            log("%s authority user=%s bits=%u", st.grant ? "grant" : "revoke", user.c_str(), st.authorities);
        }
        done();
    }

    void membership(const a_statement& st) {
        // All groups are looked up before the first write, so an unknown group changes nothing.
        std::vector<std::string> groups;
        for (const std::string& asked : st.groups) {
            std::string group, is_group;
            if (!find_user(db_, asked, &group)) return result_error(c_, -140, "28000", no_user(asked));
            // Only a grant needs the GROUP authority. Revoking works without it, so members can
            // still be removed after the authority has been taken away.
            if (st.grant && (!run(db_, "SELECT user_group FROM zrcat.SYSUSERPERM WHERE user_name = ?1", {group},
                                  &is_group) ||
                             is_group != "Y"))
                return result_error(c_, -131, "42W04", "User ID '" + group + "' is not a user group");
            groups.push_back(group);
        }
        for (const std::string& asked : st.users) {
            std::string user;
            if (!find_user(db_, asked, &user)) return result_error(c_, -140, "28000", no_user(asked));
            for (const std::string& group : groups) {
                // The table has no unique key, so the pair is deleted before it is inserted.
                // Granting the same membership twice leaves one row, and a revoke is simply the
                // first half.
                if (!run(db_, "DELETE FROM zrcat.zr_user_groups WHERE group_name = ?1 AND member = ?2",
                         {group, user}) ||
                    (st.grant &&
                     !run(db_, "INSERT INTO zrcat.zr_user_groups VALUES (?1, ?2)", {group, user})))
                    return failed();
                log("%s membership group=%s user=%s", st.grant ? "grant" : "revoke", group.c_str(), user.c_str());
            }
        }
        done();
    }

    void table_grant(const a_statement& st) {
        std::string table;
        std::string where = st.owner.empty() ? st.table : st.owner + "." + st.table;
        // With no owner the second value is null and the condition on it falls away; when several
        // owners have a table of that name, the one with the lowest table_id is taken. The name
        // comes back in the catalogue's spelling for the records below.
        if (!run(db_,
                 "SELECT t.table_name FROM SYSTABLE t LEFT JOIN zrcat.SYSUSERPERM u ON u.user_id = t.creator WHERE"
                 " t.table_name = ?1 COLLATE NOCASE AND (?2 IS NULL OR u.user_name = ?2) ORDER BY t.table_id LIMIT 1",
                 {st.table, st.owner.empty() ? a_value() : a_value(st.owner)}, &table))
            return result_error(c_, -141, "42W33", "Table '" + where + "' not found");
        // Every column named first: a grant that fails grants nothing.
        std::vector<a_column_grant> columns = st.column_grants;
        // Both loops work by reference: each column name is replaced by the table's own spelling,
        // so later deletes and inserts use the same one.
        for (a_column_grant& g : columns)
            for (std::string& c : g.columns) {
                std::string found;
                if (!run(db_, "SELECT name FROM pragma_table_info(?1) WHERE name = ?2 COLLATE NOCASE", {table, c},
                         &found))
                    return result_error(c_, -143, "52003", "Column '" + c + "' not found");
                c = found;
            }
        std::string grantor;
        // Needed for a grant only. Without FROM the grantor is the current user, so after SETUSER
        // it is the user set there. A revoke leaves grantor empty and does not look at it.
        const std::string asked_grantor = st.grantor.empty() ? std::string(current_user()) : st.grantor;
        if (st.grant && !find_user(db_, asked_grantor, &grantor))
            return result_error(c_, -140, "28000", no_user(asked_grantor));
        for (const std::string& asked : st.users) {
            std::string grantee;
            if (!find_user(db_, asked, &grantee)) return result_error(c_, -140, "28000", no_user(asked));
            if (!(st.grant ? grant_to(table, grantee, grantor, st, columns) : revoke_from(table, grantee, st, columns)))
                return failed();
            log("%s table=%s user=%s grantor=%s privileges=%u columns=%zu%s", st.grant ? "grant" : "revoke",
                table.c_str(), grantee.c_str(), st.grant ? grantor.c_str() : "-", st.privileges, columns.size(),
                st.grant_option ? " grantable" : "");
        }
        done();
    }

    // Records hold one row for each table, grantee and grantor. The row is first made with 'N'
    // throughout if it is missing, then the granted letters are raised, so a grant of columns
    // alone also leaves such a row.
    bool grant_to(const std::string& table, const std::string& grantee, const std::string& grantor,
                  const a_statement& st, const std::vector<a_column_grant>& columns) {
        if (!run(db_,
                 "INSERT INTO zrcat.zr_user_grants SELECT ?1, ?2, ?3, 'N', 'N', 'N', 'N', 'N', 'N' WHERE NOT EXISTS"
                 " (SELECT 1 FROM zrcat.zr_user_grants WHERE table_name = ?1 AND grantee = ?2 AND grantor = ?3)",
                 {table, grantee, grantor}))
            return false;
        for (size_t i = 0; i < 6; ++i) {
            // Bit i selects kPrivilegeColumns[i]: privileges = 5 touches "s" and "u" and leaves
            // the other four letters alone.
            if ((st.privileges & (1u << i)) == 0) continue;
            char sql[192];
            // A grant with the option keeps it; one without leaves an
            // earlier one's option as it was.
            snprintf(sql, sizeof sql,
                     "UPDATE zrcat.zr_user_grants SET %s = CASE WHEN ?4 = 'G' OR %s = 'G' THEN 'G' ELSE 'Y' END"
                     " WHERE table_name = ?1 AND grantee = ?2 AND grantor = ?3",
                     kPrivilegeColumns[i], kPrivilegeColumns[i]);
            // 'Y' is granted, 'G' granted with the option. A 'G' followed by a plain grant stays
            // 'G', through the CASE above.
            if (!run(db_, sql, {table, grantee, grantor, st.grant_option ? "G" : "Y"})) return false;
        }
        // Column grants are replaced rather than added to: the old row of the same column, users
        // and type goes first, so its grantable letter is that of the latest grant.
        for (const a_column_grant& g : columns)
            for (const std::string& c : g.columns)
                if (!run(db_,
                         "DELETE FROM zrcat.zr_user_colgrants WHERE table_name = ?1 AND column_name = ?2 AND"
                         " grantee = ?3 AND grantor = ?4 AND privilege_type = ?5",
                         {table, c, grantee, grantor, static_cast<int64_t>(g.type)}) ||
                    !run(db_, "INSERT INTO zrcat.zr_user_colgrants VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         {table, c, grantee, grantor, static_cast<int64_t>(g.type), st.grant_option ? "Y" : "N"}))
                    return false;
        return true;
    }

    // No grantor is asked for: the privilege goes from the grantee's rows whoever gave it. The
    // last delete comes after the column rows are gone, because it keeps a row while the grantee
    // still has column grants on the table.
    bool revoke_from(const std::string& table, const std::string& grantee, const a_statement& st,
                     const std::vector<a_column_grant>& columns) {
        for (size_t i = 0; i < 6; ++i) {
            if ((st.privileges & (1u << i)) == 0) continue;
            char sql[160];
            snprintf(sql, sizeof sql, "UPDATE zrcat.zr_user_grants SET %s = 'N' WHERE table_name = ?1 AND grantee = ?2",
                     kPrivilegeColumns[i]);
            if (!run(db_, sql, {table, grantee})) return false;
        }
        for (const a_column_grant& g : columns)
            for (const std::string& c : g.columns)
                if (!run(db_,
                         "DELETE FROM zrcat.zr_user_colgrants WHERE table_name = ?1 AND column_name = ?2 AND"
                         " grantee = ?3 AND privilege_type = ?4",
                         {table, c, grantee, static_cast<int64_t>(g.type)}))
                    return false;
        // A row that grants nothing any more goes.
        return run(db_,
                   "DELETE FROM zrcat.zr_user_grants WHERE table_name = ?1 AND grantee = ?2 AND s = 'N' AND"
                   " i = 'N' AND u = 'N' AND d = 'N' AND r = 'N' AND a = 'N' AND NOT EXISTS (SELECT 1 FROM"
                   " zrcat.zr_user_colgrants c WHERE c.table_name = ?1 AND c.grantee = ?2)",
                   {table, grantee});
    }

    void login(const a_statement& st) {
        if (!st.grant) {
            if (!run(db_, "DELETE FROM zrcat.SYSLOGIN WHERE integrated_login_id = ?1", {st.name})) return failed();
            // Read directly after the delete, before another statement changes the count; 0 means
            // there was no such login.
            if (sqlite3_changes(db_) == 0)
                return result_error(c_, -140, "28000", "Integrated login '" + st.name + "' does not exist");
            log("revoke integrated login=%s", st.name.c_str());
            return done();
        }
        std::string user;
        int64_t id = 0;
        // SYSLOGIN refers to the user by id, which is also how revoke_connect finds the logins to
        // delete.
        if (!find_user(db_, st.users[0], &user, &id)) return result_error(c_, -140, "28000", no_user(st.users[0]));
        // A login belongs to one user, so granting it again moves it to the new one; the fresh row
        // starts with no remark.
        if (!run(db_, "DELETE FROM zrcat.SYSLOGIN WHERE integrated_login_id = ?1", {st.name}) ||
            !run(db_, "INSERT INTO zrcat.SYSLOGIN VALUES (?1, ?2, NULL)", {st.name, id}))
            return failed();
        log("grant integrated login=%s user=%s", st.name.c_str(), user.c_str());
        done();
    }

    void comment_user(const a_statement& st) {
        std::string user;
        if (!find_user(db_, st.name, &user)) return result_error(c_, -140, "28000", no_user(st.name));
        // IS NULL binds a null and so clears the remark, while an empty literal stores an empty
        // one.
        const a_value remarks = st.has_text ? a_value(st.text) : a_value();
        if (!run(db_, "UPDATE zrcat.SYSUSERPERM SET remarks = ?2 WHERE user_name = ?1", {user, remarks}) ||
            !run(db_, "UPDATE zrcat.SYSUSERPERMS SET remarks = ?2 WHERE user_name = ?1", {user, remarks}))
            return failed();
        log("comment user=%s", user.c_str());
        done();
    }

    void comment_login(const a_statement& st) {
        const a_value remarks = st.has_text ? a_value(st.text) : a_value();
        if (!run(db_, "UPDATE zrcat.SYSLOGIN SET remarks = ?2 WHERE integrated_login_id = ?1", {st.name, remarks}))
            return failed();
        // There is no lookup beforehand: an update that touched no row is how an unknown login
        // shows.
        if (sqlite3_changes(db_) == 0)
            return result_error(c_, -140, "28000", "Integrated login '" + st.name + "' does not exist");
        log("comment login=%s", st.name.c_str());
        done();
    }

    void dbspace(const a_statement& st) {
        std::string seen;
        // Checked before anything is written to disk, so a name already taken leaves no new file
        // behind.
        if (run(db_, "SELECT dbspace_name FROM zrcat.SYSFILE WHERE dbspace_name = ?1", {st.name}, &seen))
            return result_error(c_, -110, "52W07", "Item '" + st.name + "' already exists");
        const a_engine_database* d = d_->conn != nullptr ? d_->conn->database : nullptr;
        // A name without a folder lies in the database's.
        std::string path = st.file;
        // With the database at /data/main.db, 'more.db' becomes /data/more.db; the + 1 keeps the
        // slash. An absolute path, or a database without a known path, leaves the name as given.
        if (path[0] != '/' && d != nullptr && d->real[0] != '\0') {
            const char* slash = strrchr(d->real, '/');
            if (slash != nullptr) path = std::string(d->real, static_cast<size_t>(slash - d->real + 1)) + path;
        }
        struct stat info;
        // A successful stat means something is there already, be it a file or a folder, and it
        // must not be overwritten.
        if (stat(path.c_str(), &info) == 0)
            return result_error(c_, -602, "58030", "Cannot access file '" + path + "' -- it exists already");
        // The file is made before its record, so a failure to write it leaves no row naming a file
        // that is not there.
        if (!dbspace_file(path, d)) return result_error(c_, -602, "58030", "Cannot access file '" + path + "'");
        // The name is recorded as the statement gave it, not with the folder put in front; only
        // the log shows the full path.
        if (!run(db_,
                 "INSERT INTO zrcat.SYSFILE(file_id, file_name, dbspace_name) SELECT coalesce(max(file_id), 0) + 1,"
                 " ?1, ?2 FROM zrcat.SYSFILE",
                 {st.file, st.name}))
            return failed();
        log("create dbspace name=%s file=%s", st.name.c_str(), path.c_str());
        done();
    }

    // The SYSTEM dbspace is the database file itself: not renamed here.
    void dbspace_rename(const a_statement& st) {
        // The row with file_id 0 is kept out, so naming that dbspace changes no row and is
        // answered as not found below.
        if (!run(db_, "UPDATE zrcat.SYSFILE SET file_name = ?1 WHERE dbspace_name = ?2 AND file_id > 0",
                 {st.file, st.name}))
            return failed();
        if (sqlite3_changes(db_) == 0)
            return result_error(c_, -141, "42W33", "Dbspace '" + st.name + "' not found");
        log("alter dbspace name=%s file=%s", st.name.c_str(), st.file.c_str());
        done();
    }

    // The page format's header page alone, in the database's page size and
    // with its stamp, so the file is known to belong to it.
    static bool dbspace_file(const std::string& path, const a_engine_database* d) {
        // Without a database the page size is 4096, with no checksums and a stamp of 0.
        a_dbfile_layout layout;
        layout.page_size = d != nullptr ? d->props.page_size : 4096;
        layout.checksums = d != nullptr && d->props.checksums;
        a_dbfile_header header;
        dbfile_header_defaults(&header, layout, 0);
        header.h1 = d != nullptr ? d->props.stamp : 0;
        c_engine_buf image;
        // The file is written only when the image could be built.
        return dbfile_plain_image(header, layout, nullptr, 0, &image) && dbfile_write(path.c_str(), image);
    }

    void server(const a_statement& st) {
        std::string seen;
        if (run(db_, "SELECT srvname FROM zrcat.SYSSERVERS WHERE srvname = ?1", {st.name}, &seen))
            return result_error(c_, -110, "52W07", "Item '" + st.name + "' already exists");
        if (!run(db_,
                 "INSERT INTO zrcat.SYSSERVERS(srvid, srvname, srvclass, srvinfo, srvreadonly) SELECT"
                 " coalesce(max(srvid), 0) + 1, ?1, ?2, ?3, ?4 FROM zrcat.SYSSERVERS",
                 {st.name, st.server_class, st.info, st.read_only ? "Y" : "N"}))
            return failed();
        log("create server name=%s class=%s", st.name.c_str(), st.server_class.c_str());
        done();
    }

    // False when there is no such server, in which case *id is not to be used.
    bool find_server(const std::string& asked, int64_t* id) {
        return run(db_, "SELECT srvid FROM zrcat.SYSSERVERS WHERE srvname = ?1", {asked}, nullptr, id);
    }

    void capability(const a_statement& st) {
        int64_t server = 0, capid = 0;
        if (!find_server(st.name, &server)) return result_error(c_, -141, "42W33", "Server '" + st.name + "' not found");
        // A capability name not seen before is added with the next free id, so any name a client
        // gives is accepted; letter case does not make a new one.
        if (!run(db_, "SELECT capid FROM zrcat.SYSCAPABILITYNAME WHERE capname = ?1 COLLATE NOCASE", {st.capability},
                 nullptr, &capid)) {
            if (!run(db_, "SELECT coalesce(max(capid), 0) + 1 FROM zrcat.SYSCAPABILITYNAME", {}, nullptr, &capid) ||
                !run(db_, "INSERT INTO zrcat.SYSCAPABILITYNAME VALUES (?1, ?2)", {capid, st.capability}))
                return failed();
        }
        // One row for each capability and server: the old setting is deleted first, so switching
        // it ON and then OFF leaves a single 'F'.
        if (!run(db_, "DELETE FROM zrcat.SYSCAPABILITY WHERE capid = ?1 AND srvid = ?2", {capid, server}) ||
            !run(db_, "INSERT INTO zrcat.SYSCAPABILITY VALUES (?1, ?2, ?3)", {capid, server, st.on ? "T" : "F"}))
            return failed();
        log("alter server name=%s capability=%s %s", st.name.c_str(), st.capability.c_str(), st.on ? "on" : "off");
        done();
    }

    void externlogin(const a_statement& st) {
        std::string user;
        int64_t uid = 0, server = 0;
        if (!find_user(db_, st.users[0], &user, &uid)) return result_error(c_, -140, "28000", no_user(st.users[0]));
        if (!find_server(st.name, &server)) return result_error(c_, -141, "42W33", "Server '" + st.name + "' not found");
        // A user has one external login for each server, and a new statement replaces it whole.
        // Leaving out REMOTE LOGIN therefore also drops an earlier remote name and password.
        if (!run(db_, "DELETE FROM zrcat.SYSEXTERNLOGINS WHERE user_id = ?1 AND srvid = ?2", {uid, server}) ||
            !run(db_, "INSERT INTO zrcat.SYSEXTERNLOGINS VALUES (?1, ?2, ?3, ?4)",
                 {uid, server, st.remote_login.empty() ? a_value() : a_value(st.remote_login),
                  a_value::bytes(st.has_remote_password ? &st.remote_password : nullptr)}))
            return failed();
        log("create externlogin user=%s server=%s", user.c_str(), st.name.c_str());
        done();
    }

    // The synchronisation server's property, replacing one of the same
    // component, set and name, in the database's own cv_property.
    void add_property(const a_statement& st) {
        a_value v[4];
        for (int i = 0; i < 4; ++i) v[i] = st.has_value[i] ? a_value(st.values[i]) : a_value();
        std::string seen;
        // The table lives in the main database, not in the side store, and is not created here;
        // without it the call ends in an error.
        if (!run(db_, "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name = 'cv_property' COLLATE NOCASE",
                 {}, &seen))
            return result_error(c_, -141, "42W33", "Table 'cv_property' not found");
        // IS is used instead of = because it treats two nulls as equal. A property whose component
        // is NULL is thus found and replaced, where = would match nothing and leave a second row.
        if (!run(db_,
                 "DELETE FROM main.cv_property WHERE component_name IS ?1 AND property_set_name IS ?2 AND"
                 " property_name IS ?3",
                 {v[0], v[1], v[2]}) ||
            !run(db_,
                 "INSERT INTO main.cv_property(component_name, property_set_name, property_name, property_value)"
                 " VALUES (?1, ?2, ?3, ?4)",
                 {v[0], v[1], v[2], v[3]}))
            return failed();
        log("add property component=%s set=%s name=%s", st.values[0].c_str(), st.values[1].c_str(),
            st.values[2].c_str());
        // Sets the result itself instead of calling done(), so the commit flag is left as it was;
        // the rows went into main, not into zrcat.
        sqlite3_result_int(c_, 0);
    }

    sqlite3_context* c_;
    a_engine_user_statements* d_;
    sqlite3* db_;
};

// The SQL function behind zr_user_statement(text). It parses the text anew, since
// engine_user_statement keeps nothing of its own reading.
void user_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* d = static_cast<a_engine_user_statements*>(sqlite3_user_data(context));
    // The pointer is fetched before the length, the order SQLite asks for. An empty value gives a
    // null pointer and ends in the plain "Syntax error" below.
    const char* text = argc == 1 ? static_cast<const char*>(sqlite3_value_blob(argv[0])) : nullptr;
    const size_t length = argc == 1 ? static_cast<size_t>(sqlite3_value_bytes(argv[0])) : 0;
    a_statement* st = new a_statement;
    bool recognised = false;
    char why[256] = "";
    // An unrecognised text leaves why empty, hence the general message in its place.
    if (text == nullptr || !read_statement(text, length, st, &recognised, why, sizeof why))
        result_error(context, -131, "42W04", why[0] != '\0' ? why : "Syntax error");
    else
        c_runner(context, d).carry_out(*st);
    delete st;
}

// locate( text, part [, start] ): where part begins in text, from 1 (a
// negative start counts from the end and searches backwards); 0 for none.
void locate_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    // One NULL argument is enough to make the result NULL.
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(context);
    const unsigned char* t = sqlite3_value_text(argv[0]);
    const unsigned char* p = sqlite3_value_text(argv[1]);
    if (t == nullptr || p == nullptr) return sqlite3_result_null(context);
    const std::string text(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    const std::string part(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(argv[1])));
    const int64_t start = argc == 3 ? sqlite3_value_int64(argv[2]) : 1;
    size_t found = std::string::npos;
    if (start >= 0) {
        // Positions are from 1 outside and from 0 inside: a start of 3 searches from index 2,
        // while 0 and 1 both search from the beginning. A start beyond the end finds nothing.
        const size_t from = start > 0 ? static_cast<size_t>(start - 1) : 0;
        if (from <= text.size()) found = text.find(part, from);
    } else {
        // For 'abcabc', 'abc' and -1, back is 6 - 1 = 5 and the last match beginning at or before
        // index 5 is at 3, so the result is 4. With -4, back is 2 and the match at 0 gives 1. A
        // start reaching before the text finds nothing.
        const int64_t back = static_cast<int64_t>(text.size()) + start;
        if (back >= 0) found = text.rfind(part, static_cast<size_t>(back));
    }
    sqlite3_result_int64(context, found == std::string::npos ? 0 : static_cast<int64_t>(found) + 1);
}

// SHA-256 of the 4 bytes of salt and the password.
bool salted_sha256(const uint8_t* salt, const char* password, size_t length, uint8_t* digest) {
    // The digest buffer must hold 32 bytes. If the context cannot be made, the chain below stops
    // at its first test, and freeing a null context does nothing.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    unsigned int n = 0;
    const bool ok = md != nullptr && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(md, salt, kSaltSize) == 1 && EVP_DigestUpdate(md, password, length) == 1 &&
                    EVP_DigestFinal_ex(md, digest, &n) == 1 && n == kEnginePasswordHashSize - kSaltSize;
    EVP_MD_CTX_free(md);
    return ok;
}

// The side store's records of these statements and the catalogue's views of
// them; SYSUSERPERM's remarks (a side store made before it had them gains
// the column).
constexpr char kTables[] =
    "CREATE TABLE IF NOT EXISTS zrcat.zr_user_groups(group_name TEXT COLLATE NOCASE, member TEXT COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS zrcat.zr_user_grants(table_name TEXT COLLATE NOCASE, grantee TEXT COLLATE NOCASE,"
    " grantor TEXT COLLATE NOCASE, s TEXT, i TEXT, u TEXT, d TEXT, r TEXT, a TEXT);"
    "CREATE TABLE IF NOT EXISTS zrcat.zr_user_colgrants(table_name TEXT COLLATE NOCASE, column_name TEXT COLLATE"
    " NOCASE, grantee TEXT COLLATE NOCASE, grantor TEXT COLLATE NOCASE, privilege_type INTEGER, grantable TEXT);"
    "CREATE TABLE IF NOT EXISTS zrcat.SYSLOGIN(integrated_login_id VARCHAR(128) COLLATE NOCASE, login_uid INTEGER,"
    " remarks LONG VARCHAR);";

// A temporary view belongs to one connection, so it is made at each attach. The join turns the
// option's user name into an id, and options of a name with no row in SYSUSERPERM do not show.
constexpr char kViews[] =
    "CREATE TEMP VIEW IF NOT EXISTS SYSOPTION AS SELECT u.user_id AS user_id, o.\"option\" AS \"option\","
    " o.setting AS setting FROM zrcat.zr_options o JOIN zrcat.SYSUSERPERM u ON u.user_name = o.user_name;";

// A failed query counts as no column, in which case the caller tries to add it.
bool has_remarks(sqlite3* db) {
    sqlite3_stmt* q = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_table_info('SYSUSERPERM', 'zrcat') WHERE name = 'remarks'", -1,
                           &q, nullptr) == SQLITE_OK)
        found = sqlite3_step(q) == SQLITE_ROW;
    sqlite3_finalize(q);
    return found;
}

}  // namespace

// Needs the side store attached as zrcat. It can be run on each connection, as existing tables are
// left alone; only a failure to make the tables is reported, not one to add the column.
bool engine_user_tables(sqlite3* db) {
    if (sqlite3_exec(db, kTables, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    // A side store in use elsewhere gains the column with a later
    // connection; until then COMMENT ON USER fails on it.
    if (!has_remarks(db))
        (void)sqlite3_exec(db, "ALTER TABLE zrcat.SYSUSERPERM ADD COLUMN remarks LONG VARCHAR", nullptr, nullptr,
                           nullptr);
    return true;
}

// Decides whether a client's text is one of these statements, without carrying anything out.
// Reading it fully here lets a syntax error be reported before SQLite is involved.
e_fixed_text engine_user_statement(const char* text, size_t length, sqlite3* db, c_engine_buf* out,
                                   a_fixed_text_error* error) {
    if (text == nullptr || db == nullptr) return e_fixed_text::none;
    c_words first(text, length);
    // A quick test of the opening words, so other statements are turned away before a full
    // reading. It may let through texts that are not ours, such as CREATE TABLE; read_statement
    // then leaves them unrecognised.
    if (!first.word("GRANT") && !first.word("REVOKE") && !first.words("COMMENT", "ON") && !first.word("CREATE") &&
        !first.words("ALTER", "SERVER") && !first.words("ALTER", "DBSPACE") && !first.word("CALL") &&
        !first.word("dbo") && !first.word("qv_exec_script") && !first.word("qv_recompile_views"))
        return e_fixed_text::none;
    a_statement* st = new a_statement;
    bool recognised = false;
    // As large as the text of the error, so a reason that fits here fits there too. The sizeof
    // does not read through the pointer.
    char why[sizeof error->text] = "";
    const bool read = read_statement(text, length, st, &recognised, why, sizeof why);
    delete st;
    return engine_fixed_call("zr_user_statement", read, recognised, why, text, length, out, error);
}

// The caller owns the result and gives it back through engine_user_statements_detach. SQLite holds
// the same pointer as the function's data and has no destructor for it, so it must stay alive as
// long as the function can be called on db.
a_engine_user_statements* engine_user_statements_attach(sqlite3* db, a_engine_conn* conn) {
    auto* d = new a_engine_user_statements;
    d->conn = conn;
    sqlite3_create_function(db, "zr_user_statement", 1, SQLITE_UTF8, d, user_function, nullptr, nullptr);
    // Registered for two and three arguments, so SQLite refuses other counts and locate_function
    // need not check. It depends only on its arguments, hence deterministic; zr_user_statement
    // writes, so it is not marked so.
    for (int n : {2, 3})
        sqlite3_create_function(db, "locate", n, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, locate_function,
                                nullptr, nullptr);
    // Without a side store the views' statements fail as on a missing table.
    (void)sqlite3_exec(db, kViews, nullptr, nullptr, nullptr);
    return d;
}

void engine_user_statements_detach(a_engine_user_statements* users) { delete users; }

// Both pointers are kept, not copied, so they must stay valid while statements of the request run,
// or until the next call replaces them.
void engine_user_statements_request(a_engine_user_statements* users, c_engine_log* log, const char* who) {
    if (users == nullptr) return;
    users->log = log;
    users->who = who;
}

// Reading the flag also clears it, so one statement leads to one commit; a second call returns
// false until done() runs again.
bool engine_user_take_commit(a_engine_user_statements* users) {
    if (users == nullptr || !users->commit) return false;
    users->commit = false;
    return true;
}

// SETUSER name makes that user the owner for later statements. Without a readable name the owner
// is emptied, and engine_user_owner goes back to the connected user. The name is not looked up
// here.
void engine_user_setuser(a_engine_conn* conn, const char* text, size_t length) {
    if (conn == nullptr) return;
    c_words w(text, length);
    char user[kNameMax + 1] = "";
    if (!w.word("SETUSER")) return;
    (void)w.words("WITH", "OPTION");
    if (!w.name_part(user, sizeof user)) user[0] = '\0';
    ut_str_copy(conn->owner, sizeof conn->owner, user, nullptr, nullptr);
}

// conn must not be null. The pointer returned points into the connection, so it changes with the
// next SETUSER.
const char* engine_user_owner(const a_engine_conn* conn) {
    return conn->owner[0] != '\0' ? conn->owner : conn->user;
}

// Fills out with 4 random bytes of salt and then the 32 of the digest. The salt is drawn anew each
// time, so the same password gives different bytes and can be checked only by hashing again with
// the stored salt, not by comparing two results.
bool engine_user_password_hash(const char* password, size_t length, uint8_t out[kEnginePasswordHashSize]) {
    if (RAND_bytes(out, static_cast<int>(kSaltSize)) != 1) return false;
    return salted_sha256(out, password, length, out + kSaltSize);
}

// Looks the user up through a connection of its own, opened read-only on the side store's file.
// Whatever goes wrong, from a missing path to a locked store, ends in false, so a connect is
// refused rather than let in.
bool engine_user_password_ok(const a_engine_database* database, const char* user, const char* password) {
    if (database == nullptr || user == nullptr || password == nullptr) return false;
    char path[kEnginePathMax + 64];
    if (!engine_catalog_side_path(database, path, sizeof path)) return false;
    sqlite3* db = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        // Waits up to 200 milliseconds for a writer before the lookup gives up, which then counts
        // as a wrong password.
        sqlite3_busy_timeout(db, 200);
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT password FROM SYSUSERPERM WHERE user_name = ?1 COLLATE NOCASE", -1, &q,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(q, 1, user, -1, SQLITE_STATIC);
            // Only a blob of exactly 36 bytes is compared. A user with no password stored is
            // therefore refused, and the reads of salt and digest below stay within the blob.
            if (sqlite3_step(q) == SQLITE_ROW && sqlite3_column_type(q, 0) == SQLITE_BLOB &&
                sqlite3_column_bytes(q, 0) == static_cast<int>(kEnginePasswordHashSize)) {
                // Belongs to the statement, so the comparison must be done before it is finalized.
                const auto* stored = static_cast<const uint8_t*>(sqlite3_column_blob(q, 0));
                uint8_t digest[kEnginePasswordHashSize - kSaltSize];
                // Hashes the password with the stored salt, the first 4 bytes, and compares with
                // the 32 after it. CRYPTO_memcmp takes the same time wherever the first difference
                // lies, so timing does not tell how much matched.
                ok = salted_sha256(stored, password, strlen(password), digest) &&
                     CRYPTO_memcmp(digest, stored + kSaltSize, sizeof digest) == 0;
            }
        }
        sqlite3_finalize(q);
    }
    // Outside the branch, because SQLite can hand back a handle even when the open fails, and that
    // one has to be closed as well.
    sqlite3_close(db);
    return ok;
}
