// The reload script's replication and synchronisation definitions (section
// 15): remote message types, the publisher, remote users with their
// counters, publications with their articles (ids kept by placeholder
// publications), subscriptions, remote options, and synchronisation
// definitions, templates, sites, users and subscriptions with their
// progress. In an extraction the writers give the extracted database's
// side instead: the consolidated database's publisher becomes its
// consolidated user and only the extracted share appears.
//
// Every name goes out as a quoted identifier and every catalogue text as a
// literal of the script (AppendQuotedName, AppendQuotedText), numbers as
// they are only when they are numbers, so no catalogue row can end a
// statement early or add one. Expressions of articles (WHERE, SUBSCRIBE BY)
// are SQL by nature and go out as they are, each read back first through
// the writers' guard (unload_script_guard.h) and the publication written
// under the backslash rule they read back under; one that cannot be told is
// left out with what hangs on it (its subscriptions, sites and progress),
// its id kept by a placeholder. A site's option text is the
// texts of its levels (template or definition, user, subscription) joined
// by ";" with a missing level as the empty text: joined by +, one level
// without options made the whole NULL and the site lost all its options
// (the conversion skips the empty pairs a missing level leaves).
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_text.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_script_guard.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"
#include "vostras/unload/unload_text.h"
#include "vostras/unload/unload_writers.h"

namespace {

constexpr int kSection = UNLOAD_SECTION_REPLICATION;
constexpr int kRemote = UNLOAD_CURSOR_REMOTE;
constexpr int kArticles = UNLOAD_CURSOR_PUBLICATION;
constexpr int kArticleColumns = UNLOAD_CURSOR_ARTICLE;
constexpr int kRemoteOptions = UNLOAD_CURSOR_REMOTE_OPTIONS;

// A statement assembled in a buffer freed when it goes.
struct Text {
    GrowBuffer b{};
    Text() = default;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text() { b.release(); }
    Text& operator<<(const char* words) {
        b.appendText(words);
        return *this;
    }
    const char* c_str() {
        b.terminate();
        return b.data != nullptr ? b.data : "";
    }
};

bool extraction(const UnloadContext* c) { return c->parms != nullptr && (c->parms->options & DB_UNLOAD_EXTRACT) != 0; }

const char* remote_user(const UnloadContext* c) {
    return c->parms->remote_user_name != nullptr ? c->parms->remote_user_name : "";
}
const char* site_name(const UnloadContext* c) {
    return c->syncSite != 0 && c->parms->sync_site_name != nullptr ? c->parms->sync_site_name : "";
}

// Article conditions and subscribe-by values go out unless an extraction
// was told to drop them.
bool conditions(const UnloadContext* c) {
    return !extraction(c) || (c->parms->extract_options & DB_EXTRACT_KEEP_ARTICLE_CONDITIONS) != 0;
}

void name(Text& t, const char* text) { AppendQuotedName(&t.b, text != nullptr ? text : "", 1); }
void literal(UnloadContext* c, Text& t, const char* text) { AppendQuotedText(c, &t.b, text, '\'', '\\'); }
// A catalogue number; NULL for a null column.
void number(Text& t, const char* text) {
    if (text == nullptr) t << "NULL";
    else AppendCatalogueNumber(&t.b, text);
}
void put(UnloadContext* c, Text& t) { WriteSection(c, kSection, "%s", t.c_str()); }

const char* col(UnloadContext* c, int kind, int column) { return c->source->columnTextOrNull(kind, column); }
bool empty(const char* text) { return text == nullptr || text[0] == '\0'; }

void report(UnloadContext* c, int32_t id, const char* text) {
    const char* texts[] = {text != nullptr ? text : ""};
    (void)ReportUnloadMessage(c, c->parms->error_callback, id, text != nullptr ? 1 : 0, texts);
    c->status = TOOL_FAILED;
}

// "CALL dbo.qv_sync( <id> , 'SET NEXTSYNCID', '' )", so the definition the
// next statement makes keeps its sync id.
void set_next_sync_id(UnloadContext* c, const char* sync_id) {
    Text t;
    t << "CALL dbo.qv_sync( ";
    number(t, sync_id);
    t << " , 'SET NEXTSYNCID', '' )\ngo\n";
    put(c, t);
}
void reset_next_sync_id(UnloadContext* c) {
    WriteSection(c, kSection, "CALL dbo.qv_sync( 0 , 'RESET NEXTSYNCID', '' )\ngo\n");
}

// " OPTION <list> " clause parts of a synchronisation row; nothing when the
// text holds no pair.
void append_options(Text& t, const char* before, const char* options, const char* after) {
    char* list = ConvertSyncOptions(options);
    if (list == nullptr) return;
    t << before << list << after;
    ut_free(list);
}

// ---- Remote definitions ----

void write_remote_types(UnloadContext* c) {
    UnloadConnection* s = c->source;
    Text q;
    if (extraction(c)) {
        q << "SELECT type_name,r.address,t.remarks FROM SYS.SYSREMOTETYPE t ,SYS.SYSREMOTEUSER r ,SYS.SYSUSERPERM p "
             "WHERE t.type_id = r.type_id AND r.user_id = p.user_id AND p.user_name = ";
        literal(c, q, remote_user(c));
        q << " ";
    } else {
        q << "SELECT type_name,publisher_address,remarks FROM SYS.SYSREMOTETYPE ORDER BY type_id";
    }
    s->openCursor(kRemote, q.c_str());
    while (s->fetch(kRemote) == 1) {
        const char* type = s->columnText(kRemote, 0);
        Text t;
        t << "CREATE REMOTE TYPE ";
        name(t, type);
        t << " ADDRESS ";
        literal(c, t, s->columnText(kRemote, 1));
        t << "\ngo\n";
        put(c, t);
        WriteCommentOn(c, kSection, kRemote, 2, "REMOTE TYPE", type, nullptr, nullptr);
    }
    s->closeCursor(kRemote);
}

void write_publisher(UnloadContext* c) {
    UnloadConnection* s = c->source;
    Text q;
    if (extraction(c)) {
        q << "SELECT user_name FROM SYS.SYSUSERPERM WHERE user_name = ";
        literal(c, q, remote_user(c));
        q << " ";
    } else {
        q << "SELECT user_name FROM SYS.SYSUSERPERM WHERE publishauth = 'Y' ORDER BY user_id";
    }
    s->openCursor(kRemote, q.c_str());
    if (s->fetch(kRemote) == 1) {
        Text t;
        t << "GRANT PUBLISH TO ";
        name(t, s->columnText(kRemote, 0));
        t << "\ngo\n";
        put(c, t);
    }
    s->closeCursor(kRemote);
}

// GRANT REMOTE or CONSOLIDATE of the current row (user, consolidate, type,
// address, frequency, send time in columns 0 to 5).
void write_remote_user(UnloadContext* c) {
    UnloadConnection* s = c->source;
    const char* consolidate = s->columnText(kRemote, 1);
    const char* frequency = s->columnText(kRemote, 4);
    Text t;
    t << "GRANT " << (std::strcmp(consolidate, "Y") == 0 ? "CONSOLIDATE" : "REMOTE") << " TO ";
    name(t, s->columnText(kRemote, 0));
    t << " TYPE ";
    name(t, s->columnText(kRemote, 2));
    t << " ADDRESS ";
    literal(c, t, s->columnText(kRemote, 3));
    if (std::strcmp(frequency, "P") == 0 || std::strcmp(frequency, "D") == 0) {
        t << (frequency[0] == 'P' ? " SEND EVERY " : " SEND AT ");
        literal(c, t, s->columnText(kRemote, 5));
    }
    t << "\ngo\n";
    put(c, t);
}

// The counters a remote user had, so messages in flight still match.
void write_remote_user_state(UnloadContext* c) {
    Text t;
    t << "CALL SYS.qv_setremoteuser( ";
    const int columns[] = {14, 6, 7, 8, 9, 10, 11, 12, 13};
    for (size_t i = 0; i < sizeof columns / sizeof columns[0]; ++i) {
        if (i != 0) t << ", ";
        number(t, col(c, kRemote, columns[i]));
    }
    t << " )\ngo\n";
    put(c, t);
}

// The remote users; in an extraction the publisher as the one consolidated
// user, its name into `consolidated` (empty when there is none). False when
// the unload must stop.
bool write_remote_users(UnloadContext* c, Text& consolidated) {
    UnloadConnection* s = c->source;
    const bool extract = extraction(c);
    Text q;
    if (extract) {
        (void)s->execute("CREATE TABLE #freq_mode ( real_mode char(1) not null, new_mode char(1) not null ) ");
        (void)s->execute("INSERT INTO #freq_mode values( 'P', 'P' ) ");
        (void)s->execute("INSERT INTO #freq_mode values( 'A', 'A' ) ");
        (void)s->execute("INSERT INTO #freq_mode values( 'D', 'A' ) ");
        q << "SELECT p.user_name,'Y',type_name,publisher_address,new_mode, send_time FROM SYS.SYSUSERPERM p,"
             "SYS.SYSREMOTETYPE t, SYS.SYSREMOTEUSER u, SYS.SYSUSERPERM subscriber, #freq_mode fm WHERE t.type_id "
             "= u.type_id AND u.user_id = subscriber.user_id AND p.publishauth = 'Y' AND subscriber.user_name = ";
        literal(c, q, remote_user(c));
        q << " AND fm.real_mode = frequency ";
    } else {
        q << "SELECT user_name,consolidate,type_name,address,frequency,send_time, log_sent, confirm_sent, "
             "send_count, resend_count, log_received, confirm_received, receive_count, rereceive_count, r.user_id "
             "FROM SYS.SYSREMOTETYPE t, SYS.SYSREMOTEUSER r, SYS.SYSUSERPERM p WHERE t.type_id = r.type_id AND "
             "r.user_id = p.user_id ORDER BY r.user_id";
    }
    bool go_on = true;
    s->openCursor(kRemote, q.c_str());
    while (s->fetch(kRemote) == 1) {
        if (extract && empty(col(c, kRemote, 3))) {
            report(c, UNLOAD_MSG_NO_PUBLISHER_ADDRESS, s->columnText(kRemote, 2));
            go_on = false;
            break;
        }
        write_remote_user(c);
        if (!extract && c->replicationState != 0) write_remote_user_state(c);
        if (extract) {
            consolidated.b.length = 0;
            consolidated << s->columnText(kRemote, 0);
        }
    }
    s->closeCursor(kRemote);
    if (extract) (void)s->execute("DROP TABLE #freq_mode ");
    return go_on;
}

// Whether the publication of the id was left out of the script.
bool left_out(const UnloadContext* c, const char* publication_id) {
    const GrowBuffer& out = c->leftOutPublications;
    if (out.length == 0 || publication_id == nullptr) return false;
    Text id;
    id << "," << publication_id << ",";
    return std::strstr(out.data, id.c_str()) != nullptr;
}

void write_subscriptions(UnloadContext* c, const char* consolidated) {
    UnloadConnection* s = c->source;
    const bool extract = extraction(c);
    const bool keep = conditions(c);
    Text q;
    q << "SELECT p.user_name,publication_name,s.user_name,subscribe_by, a.publication_id, a.user_id, created, "
         "started  FROM SYS.SYSUSERPERM s, SYS.SYSSUBSCRIPTION a, SYS.SYSPUBLICATION, SYS.SYSUSERPERM p WHERE "
         "s.user_id = a.user_id AND a.publication_id = SYS.SYSPUBLICATION.publication_id AND "
         "SYS.SYSPUBLICATION.creator = p.user_id ";
    if (extract) {
        q << "AND s.user_name = ";
        literal(c, q, remote_user(c));
        q << " ";
    }
    q << "ORDER BY a.publication_id,a.user_id,a.subscribe_by";
    s->openCursor(kRemote, q.c_str());
    Text last_publication;
    bool first = true;
    while (s->fetch(kRemote) == 1) {
        const char* publication_id = s->columnText(kRemote, 4);
        if (left_out(c, publication_id)) continue;
        if (extract && !keep) {
            // Without the conditions every subscription of a publication
            // is the same one: written once.
            if (!first && std::strcmp(last_publication.c_str(), publication_id) == 0) continue;
            last_publication.b.length = 0;
            last_publication << publication_id;
        }
        first = false;
        const char* subscribe_by = col(c, kRemote, 3);
        Text target;
        name(target, s->columnText(kRemote, 0));
        target << ".";
        name(target, s->columnText(kRemote, 1));
        if (keep && !empty(subscribe_by)) {
            target << "(";
            literal(c, target, subscribe_by);
            target << ") ";
        }
        target << " FOR ";
        name(target, extract ? consolidated : s->columnText(kRemote, 2));
        target << "\ngo\n";
        Text t;
        t << "CREATE SUBSCRIPTION TO " << target.c_str();
        if (!extract) {
            t << "CALL SYS.qv_setsubscription ( ";
            number(t, publication_id);
            t << ", ";
            number(t, col(c, kRemote, 5));
            t << ", ";
            literal(c, t, subscribe_by != nullptr ? subscribe_by : "");
            t << ", ";
            number(t, col(c, kRemote, 6));
            t << ", ";
            number(t, col(c, kRemote, 7));
            t << " )\ngo\n";
        } else {
            t << "START SUBSCRIPTION TO " << target.c_str();
        }
        put(c, t);
    }
    s->closeCursor(kRemote);
}

// ---- Publications ----

// The query of WritePublications by the kind of unload. Columns: 0 owner,
// 1 publication_id, 2 name, 3 remarks, 4 sync_id, 5 site, 6 connection
// type, 7 address, 8 option, 9 type.
void publications_query(UnloadContext* c, Text& q) {
    if (!extraction(c)) {
        if (c->hasSyncTable == 0) {
            q << "SELECT user_name,publication_id,publication_name,p.remarks,'','','','','','R' FROM "
                 "SYS.SYSPUBLICATION p, SYS.SYSUSERPERM u WHERE p.creator = u.user_id ORDER BY p.publication_id ";
            return;
        }
        q << "BEGIN DECLARE @cnt INTEGER; SELECT COUNT(*) INTO @cnt FROM SYS.SYSSYNC ;IF @cnt <> 0 THEN SELECT "
             "distinct user_name, p.publication_id, publication_name, p.remarks, if p.type= 'R' then '' else "
             "s.sync_id endif, if p.type= 'R' then '' else s.site_name endif, if p.type= 'R' then '' else "
             "s.server_conn_type endif, if p.type= 'R' then '' else s.server_connect endif, if p.type= 'R' then '' "
             "else s.\"option\" endif, p.type FROM SYS.SYSPUBLICATION p, SYS.SYSUSERPERM u, SYS.SYSSYNC s WHERE "
             "p.creator = u.user_id AND ( (p.type = 'R') OR (p.type = 'S' AND p.publication_id = s.publication_id) "
             "OR (p.type = 'T' AND p.publication_id = s.publication_id) )  AND s.type <> 'S' ORDER BY "
             "p.publication_id ELSE SELECT user_name, p.publication_id, publication_name, p.remarks, '', '', '', "
             "'', '', 'R' FROM SYS.SYSPUBLICATION p, SYS.SYSUSERPERM u WHERE p.creator = u.user_id AND p.type = 'R' "
             "ORDER BY p.publication_id END IF;END";
        return;
    }
    if (c->syncSite == 0) {
        q << "SELECT user_name,publication_id,publication_name,p.remarks, '','','','','','R' FROM "
             "SYS.SYSPUBLICATION p, SYS.SYSUSERPERM u WHERE p.creator = u.user_id AND publication_id IN (SELECT "
             "publication_id FROM #extract_pubs) ORDER BY p.publication_id ";
        return;
    }
    if (c->syncDefinitions == 0) {
        q << "SELECT DISTINCT user_name, p.publication_id, publication_name, p.remarks, '','','','','','R' FROM "
             "SYS.SYSPUBLICATION p, SYS.SYSUSERPERM u, SYS.SYSSYNC s WHERE p.creator = u.user_id AND s.type in "
             "('S', 'D') AND s.site_name = ";
    } else {
        q << "SELECT user_name, p.publication_id, publication_name, p.remarks, s.sync_id, s.site_name, (if s.type "
             "= 'S' then isnull( s.server_conn_type, (SELECT server_conn_type FROM SYS.SYSSYNC s1 WHERE "
             "s1.publication_id = p.publication_id AND s1.type = 'T'), s.server_conn_type ) else isnull( "
             "s.server_conn_type, (SELECT server_conn_type FROM SYS.SYSSYNC s1 WHERE s1.publication_id = "
             "p.publication_id AND s1.type = 'D' AND s1.site_name IS NULL), s.server_conn_type ) endif), (if "
             "s.type = 'S' then isnull( s.server_connect, (SELECT server_connect FROM SYS.SYSSYNC s1 WHERE "
             "s1.publication_id = p.publication_id AND s1.type = 'T'), s.server_connect ) else isnull( "
             "s.server_connect, (SELECT server_connect FROM SYS.SYSSYNC s1 WHERE s1.publication_id = "
             "p.publication_id AND s1.type = 'D' AND s1.site_name IS NULL), s.server_connect ) endif), (if s.type "
             "= 'S' then isnull((SELECT \"option\" FROM SYS.SYSSYNC s1 WHERE s1.publication_id = p.publication_id AND "
             "s1.type = 'T'), '') || ';' || isnull(s.\"option\", '') else isnull((SELECT \"option\" FROM SYS.SYSSYNC s1 "
             "WHERE s1.publication_id = p.publication_id AND s1.type = 'D' AND s1.site_name IS NULL), '') || ';' || "
             "isnull(s.\"option\", '') endif), 'S' FROM "
             "SYS.SYSPUBLICATION p, SYS.SYSUSERPERM u, SYS.SYSSYNC s WHERE p.creator = u.user_id AND s.type in "
             "('S', 'D') AND s.site_name = ";
    }
    literal(c, q, site_name(c));
    q << " AND s.publication_id = p.publication_id AND p.publication_id IN  (SELECT publication_id  FROM "
         "#extract_pubs)  ORDER BY p.publication_id;  ";
}

// Publications dropped again at once, so the ones after them keep their
// ids.
void write_placeholders(UnloadContext* c, long from, long to) {
    for (long id = from + 1; id < to; ++id)
        WriteSection(c, kSection,
                     "CREATE PUBLICATION dbo.dummy_pub_%ld\n(\n\tTABLE dbo.RowGenerator\n)\ngo\n"
                     "DROP PUBLICATION dbo.dummy_pub_%ld\ngo\n",
                     id, id);
}

// The id of a catalogue row; -1 when the text is no id.
long publication_number(const char* text) {
    if (empty(text)) return -1;
    char* end = nullptr;
    const long id = std::strtol(text, &end, 10);
    return *end == '\0' && id >= 0 && id <= 65535 ? id : -1;
}

// An option's name as it is when it is a plain word, else as a quoted
// identifier, so no name can hold a quote, comma or "=" that ends the list
// or its value early.
void append_option_name(GrowBuffer* out, const char* name, size_t length) {
    bool plain = true;
    for (size_t i = 0; i < length; ++i) {
        const char b = name[i];
        if (!((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_')) plain = false;
    }
    if (plain) return out->appendBytes(length, name);
    GrowBuffer copy{};
    copy.appendBytes(length, name);
    copy.terminate();
    AppendSqlIdentifier(out, copy.data);
    copy.release();
}

}  // namespace

char* ConvertSyncOptions(const char* options) {
    if (options == nullptr || options[0] == '\0') return nullptr;
    GrowBuffer out{};
    for (const char* pair = options; *pair != '\0';) {
        const char* end = std::strchr(pair, ';');
        const size_t length = end != nullptr ? (size_t)(end - pair) : std::strlen(pair);
        const char* next = end != nullptr ? end + 1 : pair + length;
        // Only the first "=" opens the value: "a=b=c" sets a to "b=c". A pair
        // without one sets its name to the empty text.
        const char* equals = static_cast<const char*>(std::memchr(pair, '=', length));
        const char* name = pair;
        const char* name_end = equals != nullptr ? equals : pair + length;
        while (name < name_end && (*name == ' ' || *name == '\t')) ++name;
        while (name_end > name && (name_end[-1] == ' ' || name_end[-1] == '\t')) --name_end;
        if (name != name_end) {
            if (out.length != 0) out.appendChar(',');
            append_option_name(&out, name, (size_t)(name_end - name));
            const char* value = equals != nullptr ? equals + 1 : pair + length;
            out.appendChar('=');
            WriteScriptLiteral(value, (size_t)(pair + length - value), '\'', '\\', 1, nullptr, AppendToGrowBuffer,
                               &out);
        }
        pair = next;
    }
    if (out.length == 0) {
        out.release();
        return nullptr;
    }
    out.terminate();
    return out.data;
}

bool WriteArticles(UnloadContext* context, const char* publicationId, const char* publicationName,
                   HeldStatement* statement) {
    (void)publicationName;
    UnloadContext* c = context;
    UnloadConnection* s = c->source;
    const bool keep = conditions(c);
    bool read_back = true;
    Text q;
    q << "SELECT user_name,a.table_id,table_name,where_expr,subscribe_by_expr FROM SYS.SYSARTICLE a , SYS.SYSTABLE "
         ", SYS.SYSUSERPERM WHERE a.table_id = SYS.SYSTABLE.table_id AND SYS.SYSTABLE.creator = "
         "SYS.SYSUSERPERM.user_id AND publication_id=";
    number(q, publicationId);
    s->openCursor(kArticles, q.c_str());
    bool first = true;
    while (s->fetch(kArticles) == 1) {
        Text t;
        if (!first) t << ",\n";
        first = false;
        t << "\tTABLE ";
        name(t, s->columnText(kArticles, 0));
        t << ".";
        name(t, s->columnText(kArticles, 2));
        Text cq;
        cq << "SELECT column_name FROM SYS.SYSARTICLECOL a , SYS.SYSCOLUMN WHERE a.table_id = "
              "SYS.SYSCOLUMN.table_id AND a.column_id = SYS.SYSCOLUMN.column_id AND publication_id=";
        number(cq, publicationId);
        cq << " AND a.table_id=";
        number(cq, col(c, kArticles, 1));
        s->openCursor(kArticleColumns, cq.c_str());
        bool first_column = true;
        while (s->fetch(kArticleColumns) == 1) {
            t << (first_column ? "( " : ", ");
            first_column = false;
            name(t, s->columnText(kArticleColumns, 0));
        }
        s->closeCursor(kArticleColumns);
        if (!first_column) t << " )";
        if (keep) {
            const char* where = col(c, kArticles, 3);
            const char* by = col(c, kArticles, 4);
            // A condition is never left out of its article: without it the
            // article would publish rows the source keeps back. Without a
            // statement to hold the rule the script's own, On.
            const auto reads = [&](const char* text) {
                if (statement != nullptr) return statement->fragment(text);
                return text == nullptr ||
                       BothReadBack(FragmentReadBack(text, strlen(text), c->scriptCharset), ReadBackRule::on) ==
                           ReadBackRule::on;
            };
            if (!reads(where) || !reads(by)) {
                read_back = false;
                break;
            }
            if (where != nullptr) t << " WHERE " << where;
            if (by != nullptr) t << " SUBSCRIBE BY " << by;
        }
        put(c, t);
    }
    s->closeCursor(kArticles);
    WriteSection(c, kSection, "\n");
    return read_back;
}

void WritePublications(UnloadContext* context) {
    UnloadContext* c = context;
    UnloadConnection* s = c->source;
    const bool extract = extraction(c);
    Text q;
    publications_query(c, q);
    s->openCursor(kRemote, q.c_str());
    long previous = 0;
    bool next_sync_id_set = false;
    while (s->fetch(kRemote) == 1) {
        const long id = publication_number(col(c, kRemote, 1));
        const char* type = s->columnText(kRemote, 9);
        const bool known = std::strcmp(type, "R") == 0 || std::strcmp(type, "S") == 0 || std::strcmp(type, "T") == 0;
        // A row of another type is written as a gap, so the ids after it
        // are kept all the same.
        if (id < 0 || !known) continue;
        write_placeholders(c, previous, id);
        previous = id;
        const char* owner = s->columnText(kRemote, 0);
        const char* publication = s->columnText(kRemote, 2);
        // The articles' conditions decide the rule the statement goes under.
        HeldStatement statement(c, kSection);
        statement.name("PUBLICATION", owner, publication);
        Text t;
        if (type[0] == 'R') {
            t << "CREATE PUBLICATION ";
            name(t, owner);
            t << ".";
            name(t, publication);
            t << "\n(\n";
        } else {
            if (!extract) {
                set_next_sync_id(c, col(c, kRemote, 4));
                next_sync_id_set = true;
            }
            t << (type[0] == 'S' ? "CREATE SYNCHRONIZATION DEFINITION " : "CREATE SYNCHRONIZATION TEMPLATE ");
            name(t, owner);
            t << ".";
            name(t, publication);
            if (type[0] == 'S') {
                t << "\n        SITE ";
                literal(c, t, s->columnText(kRemote, 5));
                t << " ";
            }
            t << "\n        TYPE ";
            literal(c, t, s->columnText(kRemote, 6));
            t << " \n";
            const char* address = col(c, kRemote, 7);
            if (address != nullptr) {
                t << "        ADDRESS ";
                literal(c, t, address);
                t << " \n";
            }
            for (const char* text : {s->columnText(kRemote, 5), s->columnText(kRemote, 6), address, col(c, kRemote, 8)})
                (void)statement.literal(text);
            append_options(t, "        OPTION ", col(c, kRemote, 8), " \n");
            t << "(\n";
        }
        put(c, t);
        const bool written = WriteArticles(c, col(c, kRemote, 1), publication, &statement);
        WriteSection(c, kSection, ")\ngo\n");
        statement.finish();
        if (!written) {
            LeaveOutDefinition(c, "PUBLICATION", owner, publication, nullptr);
            // Its id stays taken, so the publications after it keep theirs.
            write_placeholders(c, id - 1, id + 1);
            GrowBuffer& out = c->leftOutPublications;
            if (out.length == 0) out.appendChar(',');
            out.appendText(col(c, kRemote, 1));
            out.appendChar(',');
            out.terminate();
            continue;
        }
        WriteCommentOn(c, kSection, kRemote, 3, "PUBLICATION", owner, publication, nullptr);
    }
    s->closeCursor(kRemote);
    if (next_sync_id_set) reset_next_sync_id(c);
}

void WriteRemoteOptions(UnloadContext* context) {
    UnloadContext* c = context;
    UnloadConnection* s = c->source;
    Text q;
    q << "SELECT type_name, user_name, \"option\", \"setting\" FROM SYS.SYSREMOTETYPE srt, SYS.SYSREMOTEOPTIONTYPE "
         "srot, SYS.SYSREMOTEOPTION sro, SYS.SYSUSERPERM sup WHERE srt.type_id = srot.type_id AND srot.option_id = "
         "sro.option_id AND sro.user_id = sup.user_id ";
    if (extraction(c)) {
        q << "AND (sro.user_id = user_id( ";
        literal(c, q, remote_user(c));
        q << " ) OR sro.user_id IN (select group_id FROM SYS.SYSGROUP WHERE group_member = user_id( ";
        literal(c, q, remote_user(c));
        q << " )) )";
    }
    s->openCursor(kRemoteOptions, q.c_str());
    while (s->fetch(kRemoteOptions) == 1) {
        Text t;
        t << "SET REMOTE ";
        name(t, s->columnText(kRemoteOptions, 0));
        t << " OPTION ";
        name(t, s->columnText(kRemoteOptions, 1));
        t << ".";
        name(t, s->columnText(kRemoteOptions, 2));
        t << " = ";
        literal(c, t, s->columnText(kRemoteOptions, 3));
        t << " \ngo\n";
        put(c, t);
    }
    s->closeCursor(kRemoteOptions);
}

void WriteRemoteDefinitions(UnloadContext* context) {
    UnloadWriterReached(context, "WriteRemoteDefinitions");
    UnloadContext* c = context;
    write_remote_types(c);
    write_publisher(c);
    Text consolidated;
    if (!write_remote_users(c, consolidated)) return;
    if (extraction(c) && consolidated.b.length == 0) {
        report(c, UNLOAD_MSG_NO_PUBLISHER, nullptr);
        return;
    }
    WritePublications(c);
    write_subscriptions(c, consolidated.c_str());
    if (c->hasRemoteOptionTypes != 0) WriteRemoteOptions(c);
}

namespace {

// The synchronisation rows. Columns: 0 owner, 1 publication_id, 2
// publication name, 3 type, 4 progress, 5 site, 6 option, 7 address, 8
// connection type, 9 last download time, 10 sync_id, 11 log_sent, 12
// created, 13 last upload time, 14 generation number, 15 extended state.
void sync_query(UnloadContext* c, Text& q) {
    if (extraction(c)) {
        q << "SELECT user_name, p.publication_id, publication_name, s.type, ' ', s.site_name, (if s.type = 'S' then "
             "isnull((SELECT \"option\" FROM SYS.SYSSYNC s1 WHERE s1.publication_id = p.publication_id AND s1.type = "
             "'T'), '') || ';' || isnull(s.\"option\", '') else isnull((SELECT \"option\" FROM SYS.SYSSYNC s1 WHERE "
             "s1.publication_id = p.publication_id AND s1.type = 'D' AND s1.site_name IS NULL), '') || ';' || "
             "isnull((SELECT \"option\" FROM SYS.SYSSYNC s1 WHERE s1.publication_id IS NULL AND s1.type = 'D' AND "
             "s1.site_name = s.site_name), '') || ';' || isnull(s.\"option\", '') endif), (if "
             "s.type = 'S' then isnull( s.server_connect, (SELECT server_connect FROM SYS.SYSSYNC s1 WHERE "
             "s1.publication_id = p.publication_id AND s1.type = 'T'), s.server_connect ) else isnull( "
             "s.server_connect, (SELECT server_connect FROM SYS.SYSSYNC s1 WHERE s1.publication_id IS NULL AND "
             "s1.type = 'D' AND s1.site_name = s.site_name), (SELECT server_connect FROM SYS.SYSSYNC s1 WHERE "
             "s1.publication_id = p.publication_id AND s1.type = 'D' AND s1.site_name IS NULL) ) endif), (if s.type "
             "= 'S' then isnull( s.server_conn_type, (SELECT server_conn_type FROM SYS.SYSSYNC s1 WHERE "
             "s1.publication_id = p.publication_id AND s1.type = 'T'), s.server_conn_type ) else isnull( "
             "s.server_conn_type, (SELECT server_conn_type FROM SYS.SYSSYNC s1 WHERE s1.publication_id IS NULL AND "
             "s1.type = 'D' AND s1.site_name = s.site_name), (SELECT server_conn_type FROM SYS.SYSSYNC s1 WHERE "
             "s1.publication_id = p.publication_id AND s1.type = 'D' AND s1.site_name IS NULL ) ) endif), ' ', "
             "NULL, NULL, NULL, NULL, NULL FROM SYS.SYSPUBLICATION p, SYS.SYSUSERPERM u, SYS.SYSSYNC s WHERE "
             "p.creator = u.user_id AND s.type in ('S', 'D') AND s.site_name = ";
        literal(c, q, site_name(c));
        q << " AND s.publication_id = p.publication_id AND p.publication_id IN  (SELECT publication_id  FROM "
             "#extract_pubs)  ORDER BY p.publication_id;  ";
        return;
    }
    const bool download = SystemColumnExists(c, "SYSSYNC", "last_download_time");
    const bool sent = SystemColumnExists(c, "SYSSYNC", "log_sent");
    q << "SELECT (select user_name from SYS.SYSUSERPERM u where u.user_id = p.creator) as user_name, "
         "s.publication_id, if s.publication_id is NULL then NULL else publication_name endif, if s.type = 'S' or "
         "(p.type = 'R' AND s.type = 'D') or (p.type IS NULL AND s.type = 'D') then s.type else 'X' endif, "
         "s.progress, s.site_name, s.\"option\", s.server_connect, s.server_conn_type, "
      << (download ? "s.last_download_time" : "NULL") << ", s.sync_id, "
      << (sent ? "s.log_sent, s.created, s.last_upload_time, s.generation_number, s.extended_state"
               : "NULL, NULL, NULL, NULL, NULL")
      << " FROM SYS.SYSSYNC s left outer join SYS.SYSPUBLICATION p on p.publication_id = s.publication_id WHERE ( "
         "(s.type = 'S') OR   (p.type = 'S' AND s.type = 'D') OR   (p.type = 'R' AND s.type = 'D') OR   (p.type "
         "IS NULL and s.type = 'D') ) ORDER BY s.sync_id ";
}

// The sync row's progress and what goes with it, so the reloaded site
// goes on where it was.
void write_progress(UnloadContext* c) {
    const char* publication_id = col(c, kRemote, 1);
    const char* site = col(c, kRemote, 5);
    const char* progress = col(c, kRemote, 4);
    if (progress == nullptr || site == nullptr || publication_id == nullptr) return;
    struct Setting {
        int column;
        const char* what;
        bool text;
    };
    const Setting settings[] = {{4, "progress", false},          {11, "log_sent", false},
                                {12, "created", false},          {9, "lastdownloadtime", true},
                                {13, "lastuploadtime", true},    {14, "generation_number", true},
                                {15, "extended_state", true}};
    for (const Setting& setting : settings) {
        const char* value = col(c, kRemote, setting.column);
        if (value == nullptr) continue;
        Text t;
        t << "CALL dbo.qv_sync_sub( ";
        number(t, publication_id);
        t << ", ";
        literal(c, t, site);
        t << ", 'set " << setting.what << "', ";
        if (setting.text) literal(c, t, value);
        else number(t, value);
        t << " )\ngo\n";
        put(c, t);
    }
}

}  // namespace

void WriteSyncDefinitions(UnloadContext* context) {
    UnloadWriterReached(context, "WriteSyncDefinitions");
    UnloadContext* c = context;
    UnloadConnection* s = c->source;
    const bool extract = extraction(c);
    if (extract && c->syncSite != 0) {
        WritePublications(c);
        if (c->syncDefinitions != 0) return;
    }
    Text q;
    sync_query(c, q);
    s->openCursor(kRemote, q.c_str());
    bool next_sync_id_set = false;
    bool user_written = false;
    while (s->fetch(kRemote) == 1) {
        const char* type = col(c, kRemote, 3);
        const char* owner = col(c, kRemote, 0);
        const char* publication = col(c, kRemote, 2);
        const char* site = col(c, kRemote, 5);
        if (left_out(c, col(c, kRemote, 1))) continue;
        if (type != nullptr && (std::strcmp(type, "S") == 0 || std::strcmp(type, "D") == 0)) {
            if (!extract) {
                set_next_sync_id(c, col(c, kRemote, 10));
                next_sync_id_set = true;
            }
            Text t;
            bool head = false;
            if (type[0] == 'S' && !extract) {
                t << "CREATE SYNCHRONIZATION SITE ";
                name(t, site);
                t << " USING ";
                name(t, owner);
                t << ".";
                name(t, publication);
                head = true;
            } else {
                if ((publication == nullptr || extract) && site != nullptr && !(extract && user_written)) {
                    t << "CREATE SYNCHRONIZATION USER ";
                    name(t, site);
                    // An extraction's user statement is whole at once; the
                    // clauses are its subscription's.
                    head = !extract;
                    if (extract) {
                        t << "\ngo\n";
                        user_written = true;
                    }
                }
                if (publication != nullptr) {
                    t << "CREATE SYNCHRONIZATION SUBSCRIPTION TO ";
                    name(t, owner);
                    t << ".";
                    name(t, publication);
                    if (site != nullptr) {
                        t << "\n        FOR ";
                        name(t, site);
                        t << " ";
                    }
                    head = true;
                }
            }
            // A row that starts no statement (a user row without its
            // site) would leave its clauses on their own: none written.
            if (head) {
                if (const char* kind = col(c, kRemote, 8)) {
                    t << "\n        TYPE ";
                    literal(c, t, kind);
                    t << " ";
                }
                if (const char* address = col(c, kRemote, 7)) {
                    t << "\n        ADDRESS ";
                    literal(c, t, address);
                    t << " ";
                }
                append_options(t, "\n        OPTION ", col(c, kRemote, 6), " ");
                t << "\ngo\n";
            }
            put(c, t);
        }
        if (!extract) write_progress(c);
    }
    s->closeCursor(kRemote);
    if (next_sync_id_set) reset_next_sync_id(c);
}
