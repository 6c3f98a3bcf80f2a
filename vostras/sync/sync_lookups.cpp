// Text conversion into the database charset, the lookups of publications
// and subscriptions, the minimum log offsets the client may release, and
// the subscription record updates (sync_sql.h).
#include <cstdio>
#include <cstring>

#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/sync/sync_database_internal.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"

namespace {

// Declared length of the input texts, which come as bare pointers with no buffer size to go by; it
// is the largest value an int16_t holds.
constexpr int16_t kLongText = 32767;
// Printed in place of a publication's name when its lookup fails or a table lists no publication.
constexpr char kUnknownName[] = "????";

// Callers come here only for negative codes; 100 (no row) and warnings show in their results
// without this message. ConvertToDbCharset calls ToolReportSqlFailure itself and so does not note
// the code.
void report(SyncDatabase* db) {
    SyncDbNoteCode(db);
    (void)ToolReportSqlFailure(SYNC_MSG_SQL_FAILURE, &db->ca, db->error_callback);
}

// A text variable's declared length: the buffer's size, at most the
// largest a variable takes.
int16_t text_length(size_t size) { return static_cast<int16_t>(size < 32767 ? size : 32767); }

// Picks between two spellings of a lookup: with the bit set both sides are folded with LCASE, so
// 'Site1' finds 'SITE1'; without it the names are compared as they stand, under the database's own
// rules.
bool case_sensitive(const SyncDatabase* db) { return (db->update_bits & SYNC_DB_UPDATE_CASE_SENSITIVE) != 0; }

// The configured site name as the statements bind it: its copy in the
// database charset when one was made.
const char* configured_site(const SyncDatabase* db) {
    // Null means that no site is configured, which is not the same as an empty name:
    // FindSubscription then insists on a single match instead of taking the first.
    if (db->site == nullptr) return nullptr;
    return db->db_site != nullptr ? db->db_site : db->site;
}

bool seven_bit(const char* text) {
    // The bytes are read as unsigned because plain char may be signed, and then none would ever
    // compare as 0x80 or more.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        if (*p >= 0x80) return false;
    return true;
}

// One 64-bit value of a one-row select: false when the statement failed,
// *value all ones for NULL or no row.
bool select_offset(SyncDatabase* db, const char* statement, uint64_t* value) {
    static const ToolSqlVarDesc kOut[] = {{SQLDA_BIGINT | SQLDA_NULLABLE, 8}};
    ToolStaticSqlda<1> out(kOut);
    int64_t v = 0;
    int16_t indicator = 0;
    out.bind(0, &v, &indicator);
    (void)ToolSqlSelectRow(&db->ca, statement, nullptr, out.get());
    *value = SYNC_NO_OFFSET;
    if (db->ca.code < 0) {
        report(db);
        return false;
    }
    // Code 100 and warnings keep the all-ones value. As the largest uint64_t it loses to a real
    // offset in a minimum.
    if (db->ca.code == 0 && indicator >= 0) *value = static_cast<uint64_t>(v);
    return true;
}

// The record of the publication for `site` (null matches any).
SyncSubscription* record_of(SyncDatabase* db, uint32_t publication_id, const char* site) {
    if (db->subscriptions == nullptr) return nullptr;
    // The first fit is returned, so a null site under a publication with several records gives
    // whichever stands first. A record without a site name fits any site. Names must agree byte
    // for byte here, while FindSubscription compares with ut_stricmp.
    for (uint32_t i = 0; i < db->subscriptions->count; ++i) {
        SyncSubscription& s = db->subscriptions->records[i];
        if (s.publication_id != publication_id) continue;
        if (site == nullptr || s.site_name == nullptr || strcmp(s.site_name, site) == 0) return &s;
    }
    return nullptr;
}

// Searches publication_rows, a list apart from db->subscriptions, by id alone. Null covers both a
// missing list and a missing row, and the option lookups read it as a level that gives nothing.
SyncSubscription* publication_row(SyncDatabase* db, uint32_t publication_id) {
    if (db->publication_rows == nullptr) return nullptr;
    for (uint32_t i = 0; i < db->publication_rows->count; ++i)
        if (db->publication_rows->records[i].publication_id == publication_id)
            return &db->publication_rows->records[i];
    return nullptr;
}

bool present(const char* text) { return text != nullptr && text[0] != '\0'; }

// Taking the array by reference keeps its size, so sizeof name is the full capacity and not that
// of a pointer. The lookup runs a statement: it overwrites db->ca, and a failed one also sets
// db->state, even when the name is wanted only for a message.
void name_or_unknown(SyncDatabase* db, uint32_t publication_id, char (&name)[SYNC_NAME_CAPACITY]) {
    if (!GetPublicationName(db, publication_id, name, sizeof name)) ut_str_copy(name, sizeof name, kUnknownName, nullptr, nullptr);
}

}  // namespace

// ---- Text conversion ----

int ConvertToDbCharset(SyncDatabase* db, const char* text, char* out, size_t size) {
    // The result is 1 on every path, so it does not tell whether the text was converted. Without
    // room in out nothing is written.
    if (out == nullptr || size == 0) return 1;
    if (text == nullptr) text = "";
    // With no client charset named there is nothing to convert from, so the text is copied and no
    // statement runs.
    if (db->client_charset[0] == '\0') {
        ut_str_copy(out, size, text, nullptr, nullptr);
        return 1;
    }
    // The inputs have the same shape in each call and can be static. The answer's descriptor must
    // be local because its length comes from size; a static one would keep the first call's length
    // and overrun a smaller buffer later.
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, kLongText}, {SQLDA_TEXT, kLongText}};
    ToolStaticSqlda<2> in(kIn);
    in.bind(0, const_cast<char*>(text));
    in.bind(1, db->client_charset);
    // The answer's variable is the buffer it lands in, so a longer answer
    // is cut to it, never written past it.
    const ToolSqlVarDesc out_desc[] = {{SQLDA_TEXT | SQLDA_NULLABLE, text_length(size)}};
    ToolStaticSqlda<1> result(out_desc);
    int16_t indicator = 0;
    out[0] = '\0';
    result.bind(0, out, &indicator);
    (void)ToolSqlSelectRow(&db->ca, "SELECT CSCONVERT( :src, 'db_charset', :charset ) ", in.get(), result.get());
    // A failure, no row (100) and an indicator that is neither a value nor NULL (-1) all fall back
    // to the unconverted text.
    if (db->ca.code < 0 || db->ca.code == 100 || indicator < -1) {
        // Text made only of bytes below 0x80 falls back silently: "site1" gives no message, while
        // a name holding the byte 0xE9 is reported with the charset.
        if (!seven_bit(text))
            ToolPrintMessage(db->stream_error_callback, SYNC_MSG_NOT_CONVERTED, text, db->client_charset);
        ut_str_copy(out, size, text, nullptr, nullptr);
        return 1;
    }
    // An answer cut to the buffer may fill it to the last byte, so the end is forced here. NULL
    // then becomes an empty text.
    out[size - 1] = '\0';
    if (indicator == -1) out[0] = '\0';
    // A warning or a cut answer, which a positive indicator marks, is reported, but the text that
    // arrived is kept.
    if (db->ca.code > 0 || indicator > 0) (void)ToolReportSqlFailure(SYNC_MSG_SQL_FAILURE, &db->ca, db->error_callback);
    return 1;
}

// ---- Publications and subscriptions ----

int GetSyncId(SyncDatabase* db, const char* site_name, uint32_t publication_id, int32_t* sync_id) {
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, kLongText}, {SQLDA_UINT, 4}};
    static const ToolSqlVarDesc kOut[] = {{SQLDA_UINT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<2> in(kIn);
    ToolStaticSqlda<1> out(kOut);
    uint32_t pid = publication_id, id = 0;
    int16_t indicator = 0;
    // A null site name is looked up as an empty one, so the statement still runs.
    in.bind(0, const_cast<char*>(site_name != nullptr ? site_name : ""));
    in.bind(1, &pid);
    out.bind(0, &id, &indicator);
    (void)ToolSqlSelectRow(&db->ca,
                           case_sensitive(db) ? "SELECT sync_id\n FROM syssync\n WHERE LCASE( site_name ) = LCASE( "
                                                ":userName )\n AND publication_id = :pubId"
                                              : "SELECT sync_id\n FROM syssync\n WHERE site_name = :userName\n AND "
                                                "publication_id = :pubId",
                           in.get(), out.get());
    // Every code but 0 counts as not found, so 100 and warnings end here too. *sync_id is then -1,
    // so the pointer must be valid on failure as well as on success.
    if (db->ca.code != 0 || indicator < 0) {
        if (db->ca.code < 0) report(db);
        *sync_id = -1;
        db->state = SYNC_DB_STATE_14;
        return 0;
    }
    *sync_id = static_cast<int32_t>(id);
    return 1;
}

int GetPublicationName(SyncDatabase* db, uint32_t publication_id, char* name, size_t size) {
    // Without a buffer the call ends before any statement runs, and db->state stays as it was.
    if (name == nullptr || size == 0) return 0;
    static const ToolSqlVarDesc kIn[] = {{SQLDA_UINT, 4}};
    ToolStaticSqlda<1> in(kIn);
    const ToolSqlVarDesc out_desc[] = {{SQLDA_TEXT | SQLDA_NULLABLE, text_length(size)}};
    ToolStaticSqlda<1> out(out_desc);
    uint32_t pid = publication_id;
    int16_t indicator = 0;
    in.bind(0, &pid);
    name[0] = '\0';
    out.bind(0, name, &indicator);
    (void)ToolSqlSelectRow(&db->ca, "SELECT publication_name\n FROM SYS.SYSPUBLICATION\n WHERE publication_id = :pubId",
                           in.get(), out.get());
    name[size - 1] = '\0';
    // Unlike in GetPublicationId, a warning other than 100 passes, so a name cut to the buffer
    // still counts as found. A missing row or a NULL name leaves the text empty.
    if (db->ca.code < 0 || db->ca.code == 100 || indicator < 0) {
        if (db->ca.code < 0) report(db);
        name[0] = '\0';
        db->state = SYNC_DB_STATE_11;
        return 0;
    }
    return 1;
}

// *publication_id is written only on success, so a caller must test the result before using it. A
// null name is looked up as an empty one.
int GetPublicationId(SyncDatabase* db, const char* name, uint32_t* publication_id) {
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, kLongText}};
    static const ToolSqlVarDesc kOut[] = {{SQLDA_UINT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<1> in(kIn), out(kOut);
    uint32_t id = 0;
    int16_t indicator = 0;
    in.bind(0, const_cast<char*>(name != nullptr ? name : ""));
    out.bind(0, &id, &indicator);
    (void)ToolSqlSelectRow(&db->ca,
                           case_sensitive(db) ? "SELECT publication_id\n FROM SYS.SYSPUBLICATION\n WHERE LCASE( "
                                                "publication_name ) = LCASE( :gpiPubName )"
                                              : "SELECT publication_id\n FROM SYS.SYSPUBLICATION\n WHERE "
                                                "publication_name = :gpiPubName",
                           in.get(), out.get());
    if (db->ca.code != 0 || indicator < 0) {
        if (db->ca.code < 0) report(db);
        db->state = SYNC_DB_STATE_11;
        return 0;
    }
    *publication_id = id;
    return 1;
}

// Works in two statements: the first counts the rows, so that none and several get different
// messages, and only a count of exactly one lets the second fetch the id and the name. The two
// must keep the same conditions, or the row fetched may not be the one counted.
int FindSitePublication(SyncDatabase* db, uint32_t* publication_id, char* name, size_t size) {
    const char* site = configured_site(db);
    const bool lcase = case_sensitive(db);
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, kLongText}};
    ToolStaticSqlda<1> in(kIn);
    in.bind(0, const_cast<char*>(site != nullptr ? site : ""));
    // Without a site the statements hold no host variable, so no input descriptor is passed
    // although one was bound.
    SQLDA* input = site != nullptr ? in.get() : nullptr;
    static const ToolSqlVarDesc kCount[] = {{SQLDA_INT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<1> count_out(kCount);
    int32_t count = 0;
    int16_t indicator = 0;
    count_out.bind(0, &count, &indicator);
    const char* count_text =
        site == nullptr ? "SELECT count(*) FROM SYS.SYSSYNC\n WHERE type = 'D' AND publication_id IS NOT NULL\n AND "
                          "site_name IS NOT NULL"
        : lcase ? "SELECT count(*) FROM SYS.SYSSYNC\n WHERE type = 'D' AND publication_id IS NOT NULL\n AND LCASE( "
                  "site_name ) = LCASE( :site )"
                : "SELECT count(*) FROM SYS.SYSSYNC\n WHERE type = 'D' AND publication_id IS NOT NULL\n AND site_name "
                  "= :site";
    (void)ToolSqlSelectRow(&db->ca, count_text, input, count_out.get());
    if (db->ca.code < 0) {
        report(db);
        db->state = SYNC_DB_STATE_11;
        return 0;
    }
    if (db->ca.code == 100 || indicator < 0) count = 0;
    if (count != 1) {
        if (site != nullptr)
            ToolPrintMessage(db->error_callback,
                             count <= 0 ? SYNC_MSG_SITE_NO_DOWNLOAD_SUBSCRIPTION : SYNC_MSG_SITE_DOWNLOAD_SUBSCRIPTIONS,
                             site);
        else
            ToolPrintMessage(db->error_callback,
                             count <= 0 ? SYNC_MSG_NO_DOWNLOAD_SUBSCRIPTION : SYNC_MSG_DOWNLOAD_SUBSCRIPTIONS);
        db->state = SYNC_DB_STATE_11;
        return 0;
    }
    // The name column needs a place to land even when the caller wants no name, so a local buffer
    // steps in for a null or zero-sized one.
    char fallback[SYNC_NAME_CAPACITY];
    char* into = name != nullptr && size > 0 ? name : fallback;
    const size_t into_size = name != nullptr && size > 0 ? size : sizeof fallback;
    const ToolSqlVarDesc row_desc[] = {{SQLDA_UINT | SQLDA_NULLABLE, 4},
                                       {SQLDA_TEXT | SQLDA_NULLABLE, text_length(into_size)}};
    ToolStaticSqlda<2> row(row_desc);
    uint32_t id = 0;
    int16_t indicators[2] = {};
    row.bind(0, &id, &indicators[0]);
    into[0] = '\0';
    row.bind(1, into, &indicators[1]);
    const char* row_text =
        site == nullptr ? "SELECT p.publication_id, publication_name\n FROM SYS.SYSSYNC s == SYS.SYSPUBLICATION p\n "
                          "WHERE s.type = 'D' AND s.publication_id IS NOT NULL\n AND s.site_name IS NOT NULL"
        : lcase ? "SELECT p.publication_id, publication_name\n FROM SYS.SYSSYNC s == SYS.SYSPUBLICATION p\n WHERE "
                  "s.type = 'D' AND s.publication_id IS NOT NULL\n AND LCASE( s.site_name ) = LCASE( :site )"
                : "SELECT p.publication_id, publication_name\n FROM SYS.SYSSYNC s == SYS.SYSPUBLICATION p\n WHERE "
                  "s.type = 'D' AND s.publication_id IS NOT NULL\n AND s.site_name = :site";
    (void)ToolSqlSelectRow(&db->ca, row_text, input, row.get());
    into[into_size - 1] = '\0';
    if (db->ca.code != 0 || indicators[0] < 0) {
        if (db->ca.code < 0) report(db);
        db->state = SYNC_DB_STATE_11;
        return 0;
    }
    // A NULL name is accepted as an empty text, while a NULL id has already failed above.
    if (indicators[1] < 0) into[0] = '\0';
    *publication_id = id;
    return 1;
}

// Searches the loaded records, not the database. With a site configured the first fit is returned;
// without one the publication must have exactly one record. Otherwise a message is printed and
// null returned. The record still belongs to db->subscriptions.
SyncSubscription* FindSubscription(SyncDatabase* db, uint32_t publication_id) {
    SyncSubscription* found = nullptr;
    uint32_t matches = 0;
    const char* site = configured_site(db);
    if (db->subscriptions != nullptr) {
        // Two matches settle the answer, so the scan stops there: with no site and three records
        // of publication 7, matches is 2 after the second, and the message for several
        // subscriptions follows.
        for (uint32_t i = 0; i < db->subscriptions->count && matches < 2; ++i) {
            SyncSubscription& s = db->subscriptions->records[i];
            if (s.publication_id != publication_id) continue;
            if (site != nullptr) {
                // An empty name on either side fits anything, so such a record wins over an exact
                // match that stands after it.
                if (s.site_name == nullptr || s.site_name[0] == '\0' || site[0] == '\0' ||
                    ut_stricmp(s.site_name, site) == 0)
                    return &s;
                continue;
            }
            if (found == nullptr) found = &s;
            ++matches;
        }
    }
    if (site == nullptr && matches == 1) return found;
    char name[SYNC_NAME_CAPACITY];
    name_or_unknown(db, publication_id, name);
    if (site != nullptr) ToolPrintMessage(db->error_callback, SYNC_MSG_SITE_NOT_SUBSCRIBED, site, name);
    else
        ToolPrintMessage(db->error_callback,
                         matches == 0 ? SYNC_MSG_PUBLICATION_NOT_SUBSCRIBED : SYNC_MSG_PUBLICATION_SUBSCRIPTIONS, name);
    return nullptr;
}

// The result tells whether any table takes part in the sync, not whether the coverage held: a
// table that is not covered is reported and the answer is still 1.
int CheckPublicationCoverage(SyncDatabase* db) {
    // table_count is no valid index, so it stands for no table found.
    uint32_t first = db->table_count;
    for (uint32_t i = 0; i < db->table_count; ++i) {
        db->tables[i]->table.flags &= static_cast<uint8_t>(~SYNC_TABLE_COVERAGE_MARK);
        if (db->tables[i]->table.flags & SYNC_TABLE_IN_SYNC) {
            first = i;
            break;
        }
    }
    if (first == db->table_count) return 0;
    if (db->subscriptions == nullptr) return 1;
    for (uint32_t i = 0; i < db->subscriptions->count; ++i) {
        const SyncSubscription& s = db->subscriptions->records[i];
        for (uint32_t k = 0; k < s.table_count; ++k) {
            const SyncDbTable* t = s.tables[k];
            if (!(t->table.flags & SYNC_TABLE_IN_SYNC)) continue;
            // The table's own list must name the record's publication. A record of publication 3
            // holding an in-sync table listed under 1 and 2 is reported with the names of 3 and 1.
            // The check ends at the first such table.
            bool listed = false;
            for (uint32_t p = 0; p < t->publication_count && !listed; ++p) listed = t->publications[p] == s.publication_id;
            if (listed) continue;
            char own[SYNC_NAME_CAPACITY], other[SYNC_NAME_CAPACITY];
            name_or_unknown(db, s.publication_id, own);
            if (t->publication_count > 0) name_or_unknown(db, t->publications[0], other);
            else ut_str_copy(other, sizeof other, kUnknownName, nullptr, nullptr);
            ToolPrintMessage(db->error_callback, SYNC_MSG_TABLE_NOT_COVERED, own, other, t->table.name);
            ToolPrintMessage(db->error_callback, SYNC_MSG_COVERAGE_RULE);
            return 1;
        }
    }
    return 1;
}

// When no row qualifies the minimum is NULL and the answer is SYNC_NO_OFFSET, not 0, which would
// win every later minimum.
uint64_t MinProgress(SyncDatabase* db) {
    uint64_t v = SYNC_NO_OFFSET;
    (void)select_offset(db,
                        "SELECT min( progress ) FROM SYS.SYSSYNC\n WHERE publication_id IS NOT NULL\n AND site_name IS "
                        "NOT NULL\n AND progress IS NOT NULL",
                        &v);
    return v;
}

// Asks first about users with a started subscription and turns to all of SYSREMOTEUSER only when
// that gives no value. A failed first statement ends the search, since select_offset has already
// reported it.
uint64_t SyncMinConfirmSent(SyncDatabase* db) {
    uint64_t v = SYNC_NO_OFFSET;
    if (!select_offset(db,
                       "SELECT min(confirm_sent)\n FROM SYS.SYSREMOTEUSER ru, SYS.SYSSUBSCRIPTION sub\n WHERE "
                       "ru.user_id = sub.user_id\n AND sub.started IS NOT NULL",
                       &v))
        return SYNC_NO_OFFSET;
    if (v == SYNC_NO_OFFSET) (void)select_offset(db, "SELECT min(confirm_sent)\n FROM SYS.SYSREMOTEUSER", &v);
    return v;
}

// An absent side drops out because SYNC_NO_OFFSET is the largest value: progress 500 with no
// confirmed offset gives 500, and 500 against 300 gives 300.
uint64_t MinReleasableOffset(SyncDatabase* db) {
    const uint64_t progress = MinProgress(db);
    const uint64_t confirmed = SyncMinConfirmSent(db);
    return progress < confirmed ? progress : confirmed;
}

// Both buffers need room, or 0 is returned with neither touched. A failed lookup empties both
// texts; after a success one may still be empty because its column was NULL.
int GetTableName(SyncDatabase* db, uint32_t table_id, char* name, size_t name_size, char* owner, size_t owner_size) {
    if (name == nullptr || owner == nullptr || name_size == 0 || owner_size == 0) return 0;
    static const ToolSqlVarDesc kIn[] = {{SQLDA_UINT, 4}};
    ToolStaticSqlda<1> in(kIn);
    const ToolSqlVarDesc out_desc[] = {{SQLDA_TEXT | SQLDA_NULLABLE, text_length(name_size)},
                                       {SQLDA_TEXT | SQLDA_NULLABLE, text_length(owner_size)}};
    ToolStaticSqlda<2> out(out_desc);
    uint32_t tid = table_id;
    int16_t indicators[2] = {};
    in.bind(0, &tid);
    name[0] = owner[0] = '\0';
    out.bind(0, name, &indicators[0]);
    out.bind(1, owner, &indicators[1]);
    (void)ToolSqlSelectRow(&db->ca,
                           "SELECT table_name, user_name\n FROM SYS.SYSTABLE == SYS.SYSUSERPERMS\n WHERE "
                           "SYS.SYSTABLE.table_id = :tid",
                           in.get(), out.get());
    name[name_size - 1] = owner[owner_size - 1] = '\0';
    if (db->ca.code != 0) {
        if (db->ca.code < 0) report(db);
        name[0] = owner[0] = '\0';
        return 0;
    }
    if (indicators[0] < 0) name[0] = '\0';
    if (indicators[1] < 0) owner[0] = '\0';
    return 1;
}

// The configured site wins over the record's own. Without it the publication's first record gives
// the name, which can itself be null. The text is not a copy and is not the caller's to free.
const char* SiteNameForPublication(SyncDatabase* db, uint32_t publication_id) {
    if (const char* site = configured_site(db)) return site;
    const SyncSubscription* s = record_of(db, publication_id, nullptr);
    return s != nullptr ? s->site_name : nullptr;
}

// Hands out pointers into the loaded records, not copies, so they last only as long as the records
// do. A level without a record gives null, and an out pointer that is not wanted may be null.
void GetSubscriptionOptions(SyncDatabase* db, uint32_t publication_id, const char** subscription,
                            const char** publication, const char** site) {
    const char* site_name = SiteNameForPublication(db, publication_id);
    const SyncSubscription* s = record_of(db, publication_id, site_name);
    const SyncSubscription* p = publication_row(db, publication_id);
    const SyncSubscription* r = SyncDbSiteRow(db, site_name);
    if (subscription != nullptr) *subscription = s != nullptr ? s->option : nullptr;
    if (publication != nullptr) *publication = p != nullptr ? p->option : nullptr;
    if (site != nullptr) *site = r != nullptr ? r->option : nullptr;
}

// The address and the type are settled separately, each from the first level with a non-empty one.
// If the subscription gives only a type and the site an address, the result is 3 for the address
// and *type_level is 1; 0 means no level had it.
int GetServerConnect(SyncDatabase* db, uint32_t publication_id, const char** connect, const char** type,
                     int* type_level) {
    const char* site_name = SiteNameForPublication(db, publication_id);
    // The levels in the order they are asked: subscription, site, publication.
    const SyncSubscription* levels[3] = {record_of(db, publication_id, site_name), SyncDbSiteRow(db, site_name),
                                         publication_row(db, publication_id)};
    // These run beside levels[] and are the numbers put_connect compares with, so reordering one
    // array without the other would file a value under the wrong level.
    static const int kLevels[3] = {1, 3, 2};
    int level = 0;
    if (connect != nullptr) *connect = nullptr;
    if (type != nullptr) *type = nullptr;
    if (type_level != nullptr) *type_level = 0;
    for (int i = 0; i < 3; ++i) {
        const SyncSubscription* l = levels[i];
        if (l == nullptr) continue;
        if (connect != nullptr && *connect == nullptr && present(l->server_connect)) {
            *connect = l->server_connect;
            level = kLevels[i];
        }
        if (type != nullptr && *type == nullptr && present(l->server_conn_type)) {
            *type = l->server_conn_type;
            if (type_level != nullptr) *type_level = kLevels[i];
        }
    }
    return level;
}

// ---- Subscription record updates ----

SyncSubscription* SyncSubscriptionOf(SyncDatabase* db, uint32_t publication_id, const char* site) {
    return record_of(db, publication_id, site);
}

// The database is written first and the loaded record only after that succeeded, so the record
// does not run ahead of what is stored. While a download file is being created the call succeeds
// and changes neither.
int SetSubscriptionProgress(SyncDatabase* db, uint32_t publication_id, uint64_t offset) {
    const char* site = SiteNameForPublication(db, publication_id);
    SyncSubscription* s = record_of(db, publication_id, site);
    if (db->update_bits & SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE) return 1;
    if (!StoreProgress(db, publication_id, site, offset)) return 0;
    if (s != nullptr) s->progress = offset;
    return 1;
}

int SetSubscriptionLogSent(SyncDatabase* db, uint32_t publication_id, uint64_t offset) {
    const char* site = SiteNameForPublication(db, publication_id);
    SyncSubscription* s = record_of(db, publication_id, site);
    if (db->update_bits & SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE) return 1;
    if (!StoreLogSent(db, publication_id, site, offset)) return 0;
    // Both fields take the new offset, so they agree after a success; a failed store leaves them
    // as they were.
    if (s != nullptr) s->log_sent = s->saved_log_sent = offset;
    return 1;
}

// Stores to the database only; unlike the other setters here it leaves the loaded record
// untouched.
int SetSubscriptionUploadTime(SyncDatabase* db, uint32_t publication_id, const ut_dt_record* time,
                              uint32_t generation_number) {
    const char* site = SiteNameForPublication(db, publication_id);
    if (db->update_bits & SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE) return 1;
    return StoreUploadTime(db, publication_id, site, time, generation_number);
}

int SetSubscriptionDownloadTime(SyncDatabase* db, uint32_t publication_id, const ut_dt_record* time) {
    const char* site = SiteNameForPublication(db, publication_id);
    SyncSubscription* s = record_of(db, publication_id, site);
    if (db->update_bits & SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE) return 1;
    // The old time is taken before it is replaced, so that saved_last_download_time can keep the
    // value one step back.
    const ut_dt_record previous = s != nullptr ? s->last_download_time : ut_dt_record{};
    if (!StoreDownloadTime(db, publication_id, site, time)) return 0;
    if (s != nullptr) {
        s->saved_last_download_time = previous;
        s->last_download_time = *time;
    }
    // Set only after a successful store, whether or not a record is loaded.
    db->update_bits |= SYNC_DB_UPDATE_DOWNLOAD_TIME_STORED;
    return 1;
}
