// The synchronisation client's SQL functions (engine_sync_functions.h).
#include "outside/engine/engine_sync_functions.h"

#include <sqlite3.h>

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "outside/engine/engine_conn_info.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_property.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_sync_procedures.h"
#include "utils/ut_str.h"

namespace {

// The option as the connection sees it: its temporary setting, else the
// permanent one of its user, else PUBLIC's; null when none is set.
const c_engine_buf* option(const a_engine_conn* conn, const char* name) {
    // These are views of the names, not copies, and carry no closing zero; hence sizeof minus 1
    // below, 6 bytes for PUBLIC.
    const a_engine_bytes n{reinterpret_cast<const uint8_t*>(name), strlen(name)};
    const a_engine_bytes user{reinterpret_cast<const uint8_t*>(conn->user), strlen(conn->user)};
    static constexpr char kPublic[] = "PUBLIC";
    const a_engine_bytes everyone{reinterpret_cast<const uint8_t*>(kPublic), sizeof kPublic - 1};
    const c_engine_buf* v = conn->temporary.find(user, n);
    // A setting may also be stored under an empty user name; in either store it is asked for last,
    // so one stored under a name wins.
    if (v == nullptr) v = conn->temporary.find(a_engine_bytes{}, n);
    // Without a server there are no permanent options, and the temporary ones alone decide.
    if (conn->server == nullptr) return v;
    c_engine_options& permanent = conn->server->permanent();
    if (v == nullptr) v = permanent.find(user, n);
    if (v == nullptr) v = permanent.find(everyone, n);
    if (v == nullptr) v = permanent.find(a_engine_bytes{}, n);
    return v;
}

// Names are compared without regard to case. Fixed properties are answered from the connection
// itself; the two timestamp options go through option(); any other name, or NULL, gives NULL.
void connection_property(sqlite3_context* ctx, int, sqlite3_value** args) {
    const auto* conn = static_cast<const a_engine_conn*>(sqlite3_user_data(ctx));
    const char* name = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    if (name == nullptr || conn == nullptr) return sqlite3_result_null(ctx);
    if (ut_stricmp(name, "number") == 0) return sqlite3_result_int64(ctx, conn->number);
    if (ut_stricmp(name, "CharSet") == 0)
        return sqlite3_result_text(ctx, conn->charset[0] != '\0' ? conn->charset : "windows-1252", -1,
                                   SQLITE_TRANSIENT);
    if (ut_stricmp(name, "CommLink") == 0)
        return sqlite3_result_text(ctx, conn->shared_memory ? "local" : "TCPIP", -1, SQLITE_STATIC);
    if (ut_stricmp(name, "EventName") == 0)
        return sqlite3_result_text(ctx, engine_conn_event_name(conn->user), -1, SQLITE_TRANSIENT);
    // The fallback also marks which options may be read here: a name without one ends as NULL,
    // even if an option of that name is set.
    const char* fallback = nullptr;
    if (ut_stricmp(name, "truncate_timestamp_values") == 0) fallback = "Off";
    else if (ut_stricmp(name, "default_timestamp_increment") == 0) fallback = "1";
    if (fallback == nullptr) return sqlite3_result_null(ctx);
    // The buffer is passed with its length, as no closing zero is promised. An option set to an
    // empty value gives the empty text, not the fallback.
    if (const c_engine_buf* v = option(conn, name))
        return sqlite3_result_text(ctx, reinterpret_cast<const char*>(v->data()), static_cast<int>(v->size()),
                                   SQLITE_TRANSIENT);
    sqlite3_result_text(ctx, fallback, -1, SQLITE_STATIC);
}

// connection_property(name, number): the calling connection's own answer
// for its number; of another open connection only Number and EventName.
void connection_property_of(sqlite3_context* ctx, int, sqlite3_value** args) {
    const auto* conn = static_cast<const a_engine_conn*>(sqlite3_user_data(ctx));
    const char* name = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    if (name == nullptr || conn == nullptr || sqlite3_value_type(args[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const sqlite3_int64 number = sqlite3_value_int64(args[1]);
    // The one-argument form reads args[0] alone, so the same array can be handed on.
    if (number == conn->number) return connection_property(ctx, 1, args);
    // The range is checked before the cast: 4294967297 would otherwise become 1 and answer for
    // connection 1.
    if (number <= 0 || number > 0xFFFFFFFFLL || conn->server == nullptr ||
        conn->server->connection_user(static_cast<uint32_t>(number)) == nullptr)
        return sqlite3_result_null(ctx);
    if (ut_stricmp(name, "Number") == 0) return sqlite3_result_int64(ctx, number);
    if (ut_stricmp(name, "EventName") == 0)
        return sqlite3_result_text(ctx, engine_conn_event_name(conn->server->connection_user(static_cast<uint32_t>(number))),
                                   -1, SQLITE_TRANSIENT);
    sqlite3_result_null(ctx);
}

// property(name): the server's Name, else its property setting (NULL when
// none is set).
void server_property(sqlite3_context* ctx, int, sqlite3_value** args) {
    // The setting is asked first, so if engine_property() has an answer for Name, it wins over
    // config->server_name.
    const char* name = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    const a_engine_config* config = engine_used_config();
    if (name == nullptr || config == nullptr) return sqlite3_result_null(ctx);
    if (const char* set = engine_property(*config, name))
        return sqlite3_result_text(ctx, set, -1, SQLITE_TRANSIENT);
    if (ut_stricmp(name, "Name") == 0) return sqlite3_result_text(ctx, config->server_name, -1, SQLITE_TRANSIENT);
    sqlite3_result_null(ctx);
}

// Counts bytes, not characters: 'é' gives 2 in UTF-8 and the number 123 gives 3, the length of its
// text. A blob counts as it is, NULL stays NULL.
void byte_length(sqlite3_context* ctx, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    // The value is turned into UTF-8 text before its bytes are counted; the order matters, as the
    // conversion can change the length.
    if (sqlite3_value_type(args[0]) != SQLITE_BLOB) (void)sqlite3_value_text(args[0]);
    sqlite3_result_int(ctx, sqlite3_value_bytes(args[0]));
}

// ifnull(NULL, 1, 2) gives 1 and ifnull(0, 1, 2) gives 2. Registered with three arguments, it
// stands beside SQLite's own ifnull of two.
void ifnull3(sqlite3_context* ctx, int, sqlite3_value** args) {
    sqlite3_result_value(ctx, sqlite3_value_type(args[0]) == SQLITE_NULL ? args[1] : args[2]);
}

// Reads the date, then a time and a fraction if there are any, and walks the picture run by run: a
// run of one picture letter becomes a number, other characters are copied. '2024-05-06
// 07:08:09.25' with 'DD.MM.YY HH:NN' gives '06.05.24 07:08'.
void dateformat(sqlite3_context* ctx, int, sqlite3_value** args) {
    const char* t = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    const char* picture = reinterpret_cast<const char*>(sqlite3_value_text(args[1]));
    if (t == nullptr || picture == nullptr) return sqlite3_result_null(ctx);
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, n = 0;
    char fraction[16] = "";
    // %n stores how many characters were read and does not count as a conversion, so 3 means a
    // full date. Text that does not start with one gives NULL.
    if (sscanf(t, "%4d-%2d-%2d%n", &year, &month, &day, &n) != 3) return sqlite3_result_null(ctx);
    const char* rest = t + n;
    while (*rest == ' ' || *rest == 'T') ++rest;
    // sscanf stores what it has read before it stops: '10:30' still sets hour and minute, leaves
    // second at 0 and just skips the fraction.
    if (sscanf(rest, "%2d:%2d:%2d%n", &hour, &minute, &second, &n) == 3) {
        rest += n;
        if (*rest == '.') {
            size_t i = 0;
            // Keeps at most 15 digits, which leaves one byte for the closing zero.
            for (++rest; *rest >= '0' && *rest <= '9' && i + 1 < sizeof fraction; ++rest) fraction[i++] = *rest;
            fraction[i] = '\0';
        }
    }
    std::string out;
    char buf[16];
    for (const char* p = picture; *p != '\0';) {
        // Counts how often the letter repeats from p on, in either case; c must be the upper-case
        // one, as c + 32 is its lower case.
        auto run = [&](char c) {
            size_t k = 0;
            while (p[k] == c || p[k] == static_cast<char>(c + 32)) ++k;
            return k;
        };
        const char c = *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 32) : *p;
        // The letters are Y, M, D, H, N for minutes and S. For these k is at least 1, so k == 0
        // means a character to copy and the loop moves on either way.
        const size_t k = (c == 'Y' || c == 'M' || c == 'D' || c == 'H' || c == 'N' || c == 'S') ? run(c) : 0;
        if (k == 0) {
            out += *p++;
            continue;
        }
        // The test looks at the output made so far, so S means fraction when a dot was written
        // just before it. With 9.25 seconds 'SS.SSS' gives '09' and then '250'; fewer letters cut
        // the digits without rounding.
        if (c == 'S' && !out.empty() && out.back() == '.') {
            // Fraction digits, padded with zeros.
            for (size_t i = 0; i < k; ++i) out += i < strlen(fraction) ? fraction[i] : '0';
        } else {
            const int v = c == 'Y' ? year : c == 'M' ? month : c == 'D' ? day : c == 'H' ? hour : c == 'N' ? minute
                                                                                                    : second;
            // The run's length is the least width: 'M' gives 5, 'MM' gives 05, and 'D' for the
            // 15th still gives 15. YY alone takes the last two digits, 2024 becoming 24.
            snprintf(buf, sizeof buf, "%0*d", static_cast<int>(k), c == 'Y' && k == 2 ? v % 100 : v);
            out += buf;
        }
        p += k;
    }
    sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// A charset name of CSCONVERT as iconv knows it: db_charset is the
// database's, os_charset the server's own (UTF-8).
std::string charset_name(const a_engine_conn* conn, const char* name) {
    // The label starts as windows-1252, which is the answer when there is no connection to ask.
    // Names other than the two special ones go to iconv as they are.
    if (ut_stricmp(name, "db_charset") == 0) {
        char label[64] = "windows-1252";
        if (conn != nullptr) (void)engine_database_property(conn->database, "CharSet", label, sizeof label);
        return label;
    }
    if (ut_stricmp(name, "os_charset") == 0) return "UTF-8";
    return name;
}

// Tries the name as a target from UTF-8 and closes the converter again. csconvert uses it after a
// failed open, to tell which of its two names to report.
bool known(const std::string& name) {
    iconv_t cd = iconv_open(name.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

// csconvert(value, to [, from]): the value's bytes from one charset into
// another through iconv (from defaults to the database's). The same name
// twice, or NONE, is the value unchanged; binary in gives binary out; an
// unknown name or bytes the source charset does not have are an error.
void csconvert(sqlite3_context* ctx, int argc, sqlite3_value** args) {
    const auto* conn = static_cast<const a_engine_conn*>(sqlite3_user_data(ctx));
    const char* to_name = reinterpret_cast<const char*>(sqlite3_value_text(args[1]));
    // With two arguments the source is db_charset, which charset_name() then turns into the
    // database's own label.
    const char* from_name = argc > 2 ? reinterpret_cast<const char*>(sqlite3_value_text(args[2])) : "db_charset";
    if (sqlite3_value_type(args[0]) == SQLITE_NULL || to_name == nullptr || from_name == nullptr)
        return sqlite3_result_null(ctx);
    const std::string to = charset_name(conn, to_name);
    const std::string from = charset_name(conn, from_name);
    const bool blob = sqlite3_value_type(args[0]) == SQLITE_BLOB;
    const char* in = blob ? static_cast<const char*>(sqlite3_value_blob(args[0]))
                          : reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    // Taken after the pointer above: sqlite3_value_text may convert the value, a number for
    // instance, and the length has to be that of the converted text.
    size_t left = static_cast<size_t>(sqlite3_value_bytes(args[0]));
    // NONE on either side converts nothing; binary stays binary.
    auto same = [&] {
        // left is captured by reference, so this must run before iconv() counts it down; both uses
        // below do.
        return blob ? sqlite3_result_blob(ctx, in, static_cast<int>(left), SQLITE_TRANSIENT)
                    : sqlite3_result_text(ctx, in, static_cast<int>(left), SQLITE_TRANSIENT);
    };
    // Comes before iconv_open, which is given real charset names only.
    if (ut_stricmp(to.c_str(), "NONE") == 0 || ut_stricmp(from.c_str(), "NONE") == 0) return same();
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // When the target opens on its own, the source must be the unknown one; otherwise the
        // target is reported.
        const std::string why = "Unknown character set '" + (known(to) ? from : to) + "'";
        return sqlite3_result_error(ctx, why.c_str(), -1);
    }
    // Compared after the open, so an unknown name given twice is still an error. Both names are
    // resolved by now: db_charset to its own label counts as the same.
    if (ut_stricmp(to.c_str(), from.c_str()) == 0) {
        iconv_close(cd);
        return same();
    }
    // Four bytes for each source byte, plus 16 for a byte order mark or a closing shift sequence:
    // 10 bytes get 56, an empty value gets 16.
    std::string out(left * 4 + 16, '\0');
    // SQLite gives a null pointer for an empty blob, and a null source would mean a reset to
    // iconv; the empty text stands in.
    char* src = const_cast<char*>(in != nullptr ? in : "");
    char* dst = out.data();
    size_t room = out.size();
    const size_t rc = iconv(cd, &src, &left, &dst, &room);
    // The second call, without a source, writes the closing shift sequence that stateful charsets
    // need. It is skipped when the conversion itself failed.
    const bool done = rc != static_cast<size_t>(-1) && iconv(cd, nullptr, nullptr, &dst, &room) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!done) return sqlite3_result_error(ctx, "Invalid character for the conversion", -1);
    // iconv counts room down as it writes, so the rest is unused: 56 bytes with 44 left make a
    // result of 12.
    out.resize(out.size() - room);
    if (blob) return sqlite3_result_blob(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
    sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// The fallback counts just for an option that is not set. A set one is on for on, yes or 1 in any
// case and off for anything else, also when the fallback is true.
bool option_on(const a_engine_conn* conn, const char* name, bool fallback) {
    const c_engine_buf* v = option(conn, name);
    if (v == nullptr) return fallback;
    const std::string text(reinterpret_cast<const char*>(v->data()), v->size());
    return ut_stricmp(text.c_str(), "on") == 0 || ut_stricmp(text.c_str(), "yes") == 0 ||
           ut_stricmp(text.c_str(), "1") == 0;
}

}  // namespace

void engine_sync_options_apply(a_engine_conn* conn, sqlite3* db) {
    if (conn == nullptr || db == nullptr) return;
    // Checked at the commit (SQLite forgets the setting at each transaction's
    // end, so it is given again before every statement).
    const bool defer = option_on(conn, "Wait_for_commit", false);
    const a_engine_config* config = engine_used_config();
    // OFF is given explicitly too, so a Wait_for_commit switched off within a transaction takes
    // effect at the next statement.
    if (config != nullptr && config->foreign_keys)
        (void)sqlite3_exec(db, defer ? "PRAGMA defer_foreign_keys = ON" : "PRAGMA defer_foreign_keys = OFF", nullptr,
                       nullptr, nullptr);
    int was = 0;
    (void)sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, option_on(conn, "Fire_triggers", true) ? 1 : 0,
                            &was);
}

// conn becomes the functions' user data and is read at each of their calls, so it has to outlive
// their use on this handle. Functions of one name with different argument counts are separate
// registrations in SQLite, which is why some names come twice.
void engine_sync_functions_attach(sqlite3* db, a_engine_conn* conn) {
    sqlite3_create_function(db, "property", 1, SQLITE_UTF8, nullptr, server_property, nullptr, nullptr);
    sqlite3_create_function(db, "connection_property", 2, SQLITE_UTF8, conn, connection_property_of, nullptr,
                            nullptr);
    sqlite3_create_function(db, "connection_property", 1, SQLITE_UTF8, conn, connection_property, nullptr, nullptr);
    sqlite3_create_function(db, "csconvert", 2, SQLITE_UTF8, conn, csconvert, nullptr, nullptr);
    sqlite3_create_function(db, "csconvert", 3, SQLITE_UTF8, conn, csconvert, nullptr, nullptr);
    // SQLite may reuse the result of a deterministic function for equal arguments. That holds for
    // these three, while the ones above depend on the configuration, the connection or its
    // database.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function(db, "byte_length", 1, flags, nullptr, byte_length, nullptr, nullptr);
    sqlite3_create_function(db, "ifnull", 3, flags, nullptr, ifnull3, nullptr, nullptr);
    sqlite3_create_function(db, "dateformat", 2, flags, nullptr, dateformat, nullptr, nullptr);
    engine_sync_procedures_attach(db, conn);
    engine_conn_info_attach(db, conn);
    if (const a_engine_config* config = engine_used_config(); config != nullptr && config->foreign_keys)
        (void)sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
}
