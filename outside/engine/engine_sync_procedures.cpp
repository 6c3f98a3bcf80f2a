// The synchronisation client's built-in procedures (engine_sync_procedures.h).
#include "outside/engine/engine_sync_procedures.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "outside/engine/engine_fixed_texts.h"
#include "outside/engine/engine_options.h"
#include "utils/ut_str.h"

namespace {

constexpr const char* kNames[] = {"qv_sync_sub", "qv_sync"};
constexpr const char* kVerbs[] = {"SET PROGRESS",       "SET LOG_SENT",         "SET EXTENDED_STATE",
                                  "SET LASTUPLOADTIME", "SET LASTDOWNLOADTIME", "SET GENERATION_NUMBER"};

// The verb is a literal of the call text, so each verb has its entries;
// the markers are the call's other arguments, in order.
c_engine_statement_answers* make(size_t which, bool off) {
    std::string text;
    for (const char* owner : {"dbo.", ""})
        for (const char* open : {"(", " ("}) {
            const std::string call = std::string("match call ") + owner + kNames[which] + open;
            if (off) {
                text += call + "*\nerror=-265,42W20,Procedure '" + kNames[which] + "' not found\n";
                continue;
            }
            for (const char* verb : kVerbs) {
                const std::string v = std::string("'") + verb + "'";
                if (which == 0) {
                    text += call + " NULL,*" + v + "*\nparameters=in,in\nrows=SELECT zr_sync_set(NULL, ?1, " + v +
                            ", ?2, 1)\n";
                    text += call + "*" + v + "*\nparameters=in,in,in\nrows=SELECT zr_sync_set(?1, ?2, " + v +
                            ", ?3, 1)\n";
                } else {
                    text += call + "*" + v + "*\nparameters=in,in\nrows=SELECT zr_sync_set(?1, NULL, " + v +
                            ", ?2, 0)\n";
                }
            }
        }
    auto* answers = new c_engine_statement_answers;
    char error[256];
    if (!answers->parse(text.data(), text.size(), error, sizeof error)) fprintf(stderr, "engine: %s\n", error);
    return answers;
}

// The column a verb sets; null for an unknown verb.
const char* column_of(const char* verb) {
    static const struct {
        const char* verb;
        const char* column;
    } kVerbs[] = {{"SET PROGRESS", "progress"},
                  {"SET LOG_SENT", "log_sent"},
                  {"SET EXTENDED_STATE", "extended_state"},
                  {"SET LASTUPLOADTIME", "last_upload_time"},
                  {"SET LASTDOWNLOADTIME", "last_download_time"},
                  {"SET GENERATION_NUMBER", "generation_number"}};
    for (const auto& v : kVerbs)
        if (verb != nullptr && ut_stricmp(verb, v.verb) == 0) return v.column;
    return nullptr;
}

bool run(sqlite3* db, const std::string& sql, sqlite3_value** args, bool with_site, int* changes) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_value(q, 1, args[3]);
    sqlite3_bind_value(q, 2, args[0]);
    if (with_site) sqlite3_bind_value(q, 3, args[1]);
    const int rc = sqlite3_step(q);
    sqlite3_finalize(q);
    if (changes != nullptr) *changes = sqlite3_changes(db);
    return rc == SQLITE_DONE;
}

// zr_sync_set(publication, site, verb, value, by_site).
void sync_set(sqlite3_context* ctx, int, sqlite3_value** args) {
    sqlite3* db = sqlite3_context_db_handle(ctx);
    const char* column = column_of(reinterpret_cast<const char*>(sqlite3_value_text(args[2])));
    if (column == nullptr) return sqlite3_result_error(ctx, "unknown verb", -1);
    const bool by_site = sqlite3_value_int(args[4]) != 0;
    const std::string set = std::string("UPDATE zrcat.SYSSYNC SET \"") + column + "\" = ?1 WHERE type = 'D'";
    int changes = 0;
    bool ok;
    if (by_site) {
        ok = run(db, set + " AND publication_id IS ?2 AND site_name = ?3 COLLATE NOCASE", args, true, &changes);
        // A site without a site-level row gets one.
        if (ok && changes == 0 && sqlite3_value_type(args[0]) == SQLITE_NULL)
            ok = run(db,
                     std::string("INSERT INTO zrcat.SYSSYNC (sync_id, type, publication_id, site_name, \"") + column +
                         "\") VALUES ((SELECT IFNULL(MAX(sync_id), 0) + 1 FROM zrcat.SYSSYNC), 'D', ?2, ?3, ?1)",
                     args, true, nullptr);
    } else {
        ok = run(db, set + " AND publication_id = ?2 AND site_name IS NULL", args, false, &changes);
    }
    if (!ok) return sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
    sqlite3_result_int(ctx, 0);
}

}  // namespace

const a_engine_statement_answer* engine_sync_procedure(const a_engine_config& config, const char* text,
                                                       size_t length) {
    static c_engine_statement_answers* answers[2][2] = {{make(0, false), make(0, true)},
                                                        {make(1, false), make(1, true)}};
    for (size_t i = 0; i < std::size(kNames); ++i) {
        const std::string key = std::string("builtin.") + kNames[i];
        const char* off = engine_fixed_setting(config, key.c_str());
        const bool is_off = off != nullptr && ut_stricmp(off, "off") == 0;
        if (const a_engine_statement_answer* a = answers[i][is_off ? 1 : 0]->match(text, length)) return a;
    }
    return nullptr;
}

void engine_sync_procedures_attach(sqlite3* db) {
    sqlite3_create_function(db, "zr_sync_set", 5, SQLITE_UTF8, nullptr, sync_set, nullptr, nullptr);
}
