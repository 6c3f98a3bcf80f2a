// Reading the subscriptions from the catalogue (sync_database.h): the rows
// of SYS.SYSSYNC into the three lists, and for each subscription its
// publication's article tables with their columns and foreign keys. The
// article tables outlive a read: a table no publication names any more goes
// at the end of the next one, and the others are read again in place.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_minutes.h"
#include "utils/ut_str.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_database_internal.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"
#include "vostras/tool_text.h"

namespace {

// Largest size of one text variable, terminator included; it has to fit the int16_t lengths that
// size_fields hands out.
constexpr int16_t kMaxFieldLength = 32000;

// Grows an array of T to hold one more; false when memory is short.
template <class T>
bool grow(T** items, uint32_t count, uint32_t* capacity, uint32_t first) {
    // A null array starts afresh whatever *capacity says. With `first` 4 the capacities run 4, 8,
    // 16. Elements are moved as raw bytes and may change address, so pointers into the array do
    // not survive a call that grows it.
    if (*items != nullptr && count < *capacity) return true;
    const uint32_t wanted = *items == nullptr ? (first > count ? first : count + 1) : *capacity * 2;
    void* block = ut_realloc(*items, sizeof(T) * wanted);
    // Array and capacity stay as they were, so the owner can still free what it has.
    if (block == nullptr) return false;
    *items = static_cast<T*>(block);
    *capacity = wanted;
    return true;
}

// Gives an owned, terminated copy; a length of 0 yields an empty string rather than null, so null
// means that memory ran out.
char* copy_text(const char* text, size_t length) {
    char* out = static_cast<char*>(ut_try_alloc(length + 1));
    if (out == nullptr) return nullptr;
    if (length > 0) memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

void free_subscription(SyncSubscription& s) {
    for (char* t : {s.site_name, s.option, s.server_connect, s.server_conn_type, s.extended_state}) ut_free(t);
    // Frees only the array of pointers: the article tables belong to the database object and are
    // shared between subscriptions.
    ut_free(s.tables);
}

void free_list(SyncSubscriptionList*& list) {
    if (list == nullptr) return;
    for (uint32_t i = 0; i < list->count; ++i) free_subscription(list->records[i]);
    ut_free(list->records);
    ut_free(list);
    // The caller's pointer is cleared through the reference, so freeing the same list again does
    // nothing.
    list = nullptr;
}

// Takes the table with all it owns: columns, each key's column pairs, keys and publication ids.
// Its slot in db->tables is left to the caller.
void free_table(SyncDbTable* t) {
    if (t == nullptr) return;
    ut_free(t->table.columns);
    for (uint32_t i = 0; i < t->key_count; ++i) ut_free(t->keys[i].pairs);
    ut_free(t->keys);
    ut_free(t->publications);
    ut_free(t);
}

SyncSubscriptionList* new_list() {
    auto* list = static_cast<SyncSubscriptionList*>(ut_try_alloc(sizeof(SyncSubscriptionList)));
    if (list != nullptr) *list = SyncSubscriptionList{};
    return list;
}

// Runs a prepared cursor: the statement prepared, the cursor opened; false
// (the code noted) when either fails.
struct Cursor {
    SyncDatabase* db;
    const char* name;
    int16_t number = 0;
    bool open = false;
    Cursor(SyncDatabase* d, const char* n) : db(d), name(n) {}
    bool start(const char* statement, SQLDA* input) {
        // The cursor is opened only if the statement was prepared. `number` and `open` are kept
        // apart so that the destructor can drop a statement whose cursor failed to open.
        open = ToolSqlPrepare(&db->ca, statement, &number) && ToolSqlDeclareOpen(&db->ca, name, &number, input);
        SyncDbNoteCode(db);
        return open;
    }
    // 1 a row, 0 the end, -1 a failure.
    int next(SQLDA* output) {
        const int ok = ToolSqlFetchNext(&db->ca, name, output);
        SyncDbNoteCode(db);
        if (!ok) return -1;
        // SQL code 100 means that no row was left, which is an end and not a failure.
        return db->ca.code == 100 ? 0 : 1;
    }
    ~Cursor() {
        // The cursor is closed before its statement is dropped. As this runs on every way out of a
        // scope, the early returns in the readers below need no cleanup of their own for cursors.
        if (open) (void)ToolSqlClose(&db->ca, name);
        if (number != 0) (void)ToolSqlDropStatement(&db->ca, &number);
        SyncDbNoteCode(db);
    }
};

// ---- Columns ----

bool read_columns(SyncDatabase* db, uint32_t publication_id, uint32_t table_id, bool all, uint32_t count,
                  SyncArticleTable* table) {
    static const char kAll[] =
        "SELECT column_id, column_name, domain_id, width, scale,\n"
        " IF nulls='Y' THEN 1 ELSE 0 ENDIF,\n"
        " IF pkey='Y' THEN 1 ELSE 0 ENDIF\n"
        " FROM SYS.SYSCOLUMN\n"
        " WHERE table_id = :oallcTid\n"
        " ORDER BY column_id";
    static const char kArticle[] =
        "SELECT SYS.SYSCOLUMN.column_id, column_name, domain_id, width, scale,\n"
        " IF nulls='Y' THEN 1 ELSE 0 ENDIF,\n"
        " IF pkey='Y' THEN 1 ELSE 0 ENDIF\n"
        " FROM SYS.SYSARTICLECOL JOIN SYS.SYSCOLUMN\n"
        " WHERE publication_id = :oacPid AND SYS.SYSCOLUMN.table_id = :oacTid\n"
        " ORDER BY SYS.SYSCOLUMN.column_id";
    static const ToolSqlVarDesc kIn[] = {{SQLDA_INT, 4}, {SQLDA_INT, 4}};
    ToolStaticSqlda<2> in(kIn);
    int32_t pid = static_cast<int32_t>(publication_id), tid = static_cast<int32_t>(table_id);
    Cursor cursor(db, all ? "SI_ALL_COLUMNS" : "SI_ART_COLUMNS");
    bool opened;
    if (all) {
        static const ToolSqlVarDesc kInOne[] = {{SQLDA_INT, 4}};
        ToolStaticSqlda<1> in_all(kInOne);
        in_all.bind(0, &tid);
        opened = cursor.start(kAll, in_all.get());
    } else {
        in.bind(0, &pid);
        in.bind(1, &tid);
        opened = cursor.start(kArticle, in.get());
    }
    const uint16_t state = all ? SYNC_DB_TABLE_COLUMNS_NOT_READ : SYNC_DB_ARTICLE_COLUMNS_NOT_READ;
    if (!opened) {
        db->state = state;
        return false;
    }
    static const ToolSqlVarDesc kOut[] = {
        {SQLDA_INT | SQLDA_NULLABLE, 4},      {SQLDA_TEXT | SQLDA_NULLABLE, SYNC_NAME_CAPACITY},
        {SQLDA_SMALLINT | SQLDA_NULLABLE, 2}, {SQLDA_SMALLINT | SQLDA_NULLABLE, 2},
        {SQLDA_SMALLINT | SQLDA_NULLABLE, 2}, {SQLDA_SMALLINT | SQLDA_NULLABLE, 2},
        {SQLDA_SMALLINT | SQLDA_NULLABLE, 2}};
    ToolStaticSqlda<7> out(kOut);
    int32_t column_id = 0;
    char name[SYNC_NAME_CAPACITY];
    int16_t domain = 0, width = 0, scale = 0, nulls = 0, pkey = 0;
    int16_t ind[7] = {};
    out.bind(0, &column_id, &ind[0]);
    out.bind(1, name, &ind[1]);
    out.bind(2, &domain, &ind[2]);
    out.bind(3, &width, &ind[3]);
    out.bind(4, &scale, &ind[4]);
    out.bind(5, &nulls, &ind[5]);
    out.bind(6, &pkey, &ind[6]);
    table->column_count = 0;
    uint32_t bits = 0, key_bits = 0, keys = 0;
    // The counted article columns size the array at once: 7 columns get 7 places. With `all` the
    // caller's count is 0, so the array starts at 4 and doubles.
    const uint32_t first = count < 4 ? 4 : count;
    for (;;) {
        // The variables are reused for each row, so a name from the row before must not show
        // through when this one is NULL.
        name[0] = '\0';
        const int r = cursor.next(out.get());
        if (r < 0) {
            db->state = state;
            return false;
        }
        if (r == 0) break;
        if (!grow(&table->columns, table->column_count, &table->column_capacity, first)) {
            db->state = SYNC_DB_NO_MEMORY;
            return false;
        }
        SyncColumn& c = table->columns[table->column_count++];
        // Cleared first because the flags are only added to below and grown memory holds arbitrary
        // bytes.
        c = SyncColumn{};
        // A negative indicator means NULL. Such a field becomes 0 or an empty string instead of
        // the previous row's value.
        c.column_id = ind[0] < 0 ? 0 : static_cast<uint32_t>(column_id);
        name[sizeof name - 1] = '\0';
        ut_str_copy(c.name, sizeof c.name, ind[1] < 0 ? "" : name, nullptr, nullptr);
        c.domain = ind[2] < 0 ? 0 : static_cast<uint16_t>(domain);
        c.width = ind[3] < 0 ? 0 : static_cast<uint16_t>(width);
        c.scale = ind[4] < 0 ? 0 : static_cast<uint16_t>(scale);
        if (ind[5] >= 0 && nulls != 0) c.flags |= SYNC_COLUMN_NULLABLE;
        if (ind[6] >= 0 && pkey != 0) c.flags |= SYNC_COLUMN_KEY;
        // A column's share of the bit area depends on its domain and on whether it is nullable, so
        // the flags must be set before this call. Key columns count towards both sums.
        const unsigned b = RowColumnBits(static_cast<uint8_t>(c.domain), c.nullable());
        bits += b;
        if (c.key()) {
            key_bits += b;
            ++keys;
        }
    }
    table->row_bytes = RowBitAreaBytes(bits);
    table->key_bits = static_cast<uint16_t>(key_bits);
    table->key_count = keys;
    return true;
}

// Compares the column choice of two articles on the same table. Two articles without a column list
// match without a look at the columns. One with a list and one without differ, even if the list
// names every column. Two lists are compared by position, which relies on both having been read in
// column id order.
bool same_columns(const SyncArticleTable& a, const SyncArticleTable& b) {
    const bool all_a = (a.flags & SYNC_TABLE_ALL_COLUMNS) != 0, all_b = (b.flags & SYNC_TABLE_ALL_COLUMNS) != 0;
    if (all_a && all_b) return true;
    if (all_a != all_b || a.column_count != b.column_count) return false;
    for (uint32_t i = 0; i < a.column_count; ++i)
        if (a.columns[i].column_id != b.columns[i].column_id) return false;
    return true;
}

// ---- Foreign keys ----

bool read_foreign_keys(SyncDatabase* db, SyncDbTable* t) {
    static const ToolSqlVarDesc kIn[] = {{SQLDA_INT, 4}};
    ToolStaticSqlda<1> in(kIn);
    int32_t tid = static_cast<int32_t>(t->table.table_id);
    in.bind(0, &tid);
    Cursor keys(db, "SI_FOREIGN_KEYS");
    if (!keys.start("SELECT foreign_key_id, primary_table_id, role\n"
                    " FROM SYS.SYSFOREIGNKEY\n"
                    " WHERE SYS.SYSFOREIGNKEY.foreign_table_id = :ofkFTid\n"
                    " ORDER BY foreign_key_id",
                    in.get())) {
        db->state = SYNC_DB_FOREIGN_KEYS_NOT_READ;
        return false;
    }
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4},
                                         {SQLDA_INT | SQLDA_NULLABLE, 4},
                                         {SQLDA_TEXT | SQLDA_NULLABLE, SYNC_NAME_CAPACITY}};
    ToolStaticSqlda<3> out(kOut);
    int32_t key_id = 0, primary = 0;
    char role[SYNC_NAME_CAPACITY];
    int16_t ind[3] = {};
    out.bind(0, &key_id, &ind[0]);
    out.bind(1, &primary, &ind[1]);
    out.bind(2, role, &ind[2]);
    uint32_t capacity = 0;
    for (;;) {
        role[0] = '\0';
        const int r = keys.next(out.get());
        if (r < 0) {
            db->state = SYNC_DB_FOREIGN_KEYS_NOT_READ;
            return false;
        }
        if (r == 0) break;
        if (!grow(&t->keys, t->key_count, &capacity, 2)) {
            db->state = SYNC_DB_NO_MEMORY;
            return false;
        }
        SyncForeignKey& k = t->keys[t->key_count++];
        // Clears the pair pointer and count, which grow and free_table rely on.
        k = SyncForeignKey{};
        k.foreign_key_id = ind[0] < 0 ? 0 : static_cast<uint32_t>(key_id);
        k.primary_table_id = ind[1] < 0 ? 0 : static_cast<uint32_t>(primary);
        role[sizeof role - 1] = '\0';
        ut_str_copy(k.role, sizeof k.role, ind[2] < 0 ? "" : role, nullptr, nullptr);
    }
    static const ToolSqlVarDesc kPairIn[] = {{SQLDA_INT, 4}, {SQLDA_INT, 4}};
    static const ToolSqlVarDesc kPairOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4}, {SQLDA_INT | SQLDA_NULLABLE, 4}};
    for (uint32_t i = 0; i < t->key_count; ++i) {
        // The reference stays valid through the inner loop, as the key array no longer grows in
        // this pass; only k.pairs does.
        SyncForeignKey& k = t->keys[i];
        ToolStaticSqlda<2> pin(kPairIn);
        int32_t fk = static_cast<int32_t>(k.foreign_key_id);
        pin.bind(0, &tid);
        pin.bind(1, &fk);
        // Needs a cursor name of its own, because the keys cursor stays open until the function
        // returns.
        Cursor pairs(db, "SI_FK_COL");
        if (!pairs.start("SELECT primary_column_id, foreign_column_id\n"
                         " FROM SYS.SYSFKCOL\n"
                         " WHERE foreign_table_id = :nfkFTid AND foreign_key_id = :nfkid\n"
                         " ORDER BY foreign_column_id",
                         pin.get())) {
            db->state = SYNC_DB_FOREIGN_KEYS_NOT_READ;
            return false;
        }
        ToolStaticSqlda<2> pout(kPairOut);
        int32_t pc = 0, fc = 0;
        int16_t pind[2] = {};
        pout.bind(0, &pc, &pind[0]);
        pout.bind(1, &fc, &pind[1]);
        uint32_t pair_capacity = 0;
        for (;;) {
            const int r = pairs.next(pout.get());
            if (r < 0) {
                db->state = SYNC_DB_FOREIGN_KEYS_NOT_READ;
                return false;
            }
            if (r == 0) break;
            if (!grow(&k.pairs, k.pair_count, &pair_capacity, 2)) {
                db->state = SYNC_DB_NO_MEMORY;
                return false;
            }
            k.pairs[k.pair_count++] = SyncForeignKeyPair{pind[0] < 0 ? 0u : static_cast<uint32_t>(pc),
                                                         pind[1] < 0 ? 0u : static_cast<uint32_t>(fc)};
        }
    }
    return true;
}

// ---- Article tables ----

// Where the table id is, or would go, in the ordered list.
uint32_t table_slot(const SyncDatabase* db, uint32_t table_id) {
    uint32_t lo = 0, hi = db->table_count;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (db->tables[mid]->table.table_id < table_id) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Keeps the ids ascending and without duplicates. Adding 3 to {2, 5} stops at index 1, moves the 5
// up and gives {2, 3, 5}; adding 5 again changes nothing and still succeeds.
bool add_publication(SyncDatabase* db, SyncDbTable* t, uint32_t publication_id) {
    uint32_t at = 0;
    while (at < t->publication_count && t->publications[at] < publication_id) ++at;
    if (at < t->publication_count && t->publications[at] == publication_id) return true;
    // Room is made before the shift, since the shift writes one place past the current count.
    if (!grow(&t->publications, t->publication_count, &t->publication_capacity, 5)) {
        db->state = SYNC_DB_NO_MEMORY;
        return false;
    }
    memmove(t->publications + at + 1, t->publications + at, sizeof(uint32_t) * (t->publication_count - at));
    t->publications[at] = publication_id;
    ++t->publication_count;
    return true;
}

void publication_name(SyncDatabase* db, uint32_t publication_id, char (&name)[SYNC_NAME_CAPACITY]) {
    static const ToolSqlVarDesc kIn[] = {{SQLDA_INT, 4}};
    static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, SYNC_NAME_CAPACITY}};
    ToolStaticSqlda<1> in(kIn), out(kOut);
    int32_t pid = static_cast<int32_t>(publication_id);
    int16_t indicator = 0;
    name[0] = '\0';
    in.bind(0, &pid);
    out.bind(0, name, &indicator);
    (void)ToolSqlSelectRow(&db->ca, "SELECT publication_name FROM SYS.SYSPUBLICATION\n WHERE publication_id = :pid",
                           in.get(), out.get());
    name[sizeof name - 1] = '\0';
    // The name is only used in a message, so when it cannot be read the publication's number
    // stands in, for example "12".
    if (db->ca.code != 0 || indicator < 0) snprintf(name, sizeof name, "%u", publication_id);
}

// One article's table for the subscription: read, matched with a known
// table or added, and appended to the subscription's tables.
bool take_article(SyncDatabase* db, SyncSubscription* sub, uint32_t table_id, const char* table_name,
                  const char* owner) {
    static const ToolSqlVarDesc kIn[] = {{SQLDA_INT, 4}, {SQLDA_INT, 4}};
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<2> in(kIn);
    ToolStaticSqlda<1> out(kOut);
    int32_t pid = static_cast<int32_t>(sub->publication_id), tid = static_cast<int32_t>(table_id), count = 0;
    int16_t indicator = 0;
    in.bind(0, &pid);
    in.bind(1, &tid);
    out.bind(0, &count, &indicator);
    if (!SyncDbFetchOne(db,
                        "SELECT COUNT(*)\n FROM SYS.SYSARTICLECOL\n WHERE publication_id = :acaPid AND table_id = :acaTid",
                        "SI_COUNT_COLUMNS", in.get(), out.get())) {
        db->state = SYNC_DB_ARTICLE_COLUMNS_NOT_READ;
        return false;
    }
    // A count of 0 means that the article lists no columns and so takes the whole table; a missing
    // or NULL answer is treated the same way.
    if (db->ca.code == 100 || indicator < 0 || count < 0) count = 0;
    const bool all = count == 0;

    SyncArticleTable read{};
    read.table_id = table_id;
    read.flags = all ? SYNC_TABLE_ALL_COLUMNS : 0;
    if (!read_columns(db, sub->publication_id, table_id, all, static_cast<uint32_t>(count), &read)) {
        // A failed read may have left an array behind, and `read` is a local that frees nothing by
        // itself.
        ut_free(read.columns);
        return false;
    }
    const uint32_t slot = table_slot(db, table_id);
    // Three cases follow: a known table met for the first time in this read, one already met
    // through another publication, and a new one. A publication count of 0 marks the first case,
    // as ReadSyncSites resets the counts before it starts.
    SyncDbTable* t = slot < db->table_count && db->tables[slot]->table.table_id == table_id ? db->tables[slot] : nullptr;
    if (t != nullptr && t->publication_count == 0) {
        // Known from an earlier read and not yet met in this one: its
        // columns are read afresh.
        ut_free(t->table.columns);
        // The table takes over the array, so `read` gives it up below. Name, owner, foreign keys
        // and the recorded log offsets stay as they were.
        t->table.columns = read.columns;
        t->table.column_count = read.column_count;
        t->table.column_capacity = read.column_capacity;
        t->table.row_bytes = read.row_bytes;
        t->table.key_bits = read.key_bits;
        t->table.key_count = read.key_count;
        // Of the old flags only the note about differing columns is carried over; the marks for
        // being seen, in synchronisation and covered are dropped, and the first of them is set
        // again further down.
        t->table.flags = static_cast<uint8_t>((t->table.flags & SYNC_TABLE_COLUMNS_DIFFER) | read.flags);
        read.columns = nullptr;
    } else if (t != nullptr) {
        // The table keeps the columns of the publication that came first; the new set serves only
        // for the comparison.
        const bool same = same_columns(t->table, read);
        ut_free(read.columns);
        read.columns = nullptr;
        if (!same && !(t->table.flags & SYNC_TABLE_COLUMNS_DIFFER)) {
            // Until one read has succeeded, differing columns are reported and end the read. Later
            // reads only set the flag, and a table that has it is not reported again. No state is
            // set here, so ReadSyncSites supplies its general one.
            if (!db->read_once) {
                char name[SYNC_NAME_CAPACITY];
                publication_name(db, sub->publication_id, name);
                ToolPrintMessage(db->error_callback, SYNC_MSG_TABLE_COLUMNS_DIFFER, t->table.name, name);
                return false;
            }
            t->table.flags |= SYNC_TABLE_COLUMNS_DIFFER;
        }
    } else {
        t = static_cast<SyncDbTable*>(ut_try_alloc(sizeof(SyncDbTable)));
        if (t == nullptr) {
            ut_free(read.columns);
            db->state = SYNC_DB_NO_MEMORY;
            return false;
        }
        *t = SyncDbTable{};
        // The column array passes to the new table, so from here free_table releases it.
        t->table = read;
        t->table.first_change = SYNC_NO_OFFSET;
        t->table.first_ddl = SYNC_NO_OFFSET;
        ut_str_copy(t->table.name, sizeof t->table.name, table_name, nullptr, nullptr);
        ut_str_copy(t->table.owner, sizeof t->table.owner, owner, nullptr, nullptr);
        // Done before the table enters the list, so a failure can free it without leaving a
        // dangling entry. A known table does not come this way again, and its keys are not read
        // anew here.
        if (!read_foreign_keys(db, t)) {
            free_table(t);
            return false;
        }
        if (!grow(&db->tables, db->table_count, &db->table_capacity, 30)) {
            free_table(t);
            db->state = SYNC_DB_NO_MEMORY;
            return false;
        }
        // Inserting at the slot keeps the ids ascending, as table_slot requires. Only pointers
        // move: the tables keep their addresses, so subscriptions can go on pointing to them.
        memmove(db->tables + slot + 1, db->tables + slot, sizeof(SyncDbTable*) * (db->table_count - slot));
        db->tables[slot] = t;
        ++db->table_count;
    }
    // Saves the table from the sweep at the end of ReadSyncSites.
    t->table.flags |= SYNC_TABLE_SEEN;
    if (!add_publication(db, t, sub->publication_id)) return false;
    if (!grow(&sub->tables, sub->table_count, &sub->table_capacity, 20)) {
        db->state = SYNC_DB_NO_MEMORY;
        return false;
    }
    sub->tables[sub->table_count++] = t;
    return true;
}

bool read_articles(SyncDatabase* db, SyncSubscription* sub) {
    static const ToolSqlVarDesc kIn[] = {{SQLDA_INT, 4}};
    ToolStaticSqlda<1> in(kIn);
    int32_t pid = static_cast<int32_t>(sub->publication_id);
    in.bind(0, &pid);
    Cursor articles(db, "SI_ARTICLES");
    if (!articles.start("SELECT SYS.SYSARTICLE.table_id, table_name, user_name\n"
                        " FROM SYS.SYSARTICLE == SYS.SYSTABLE == SYS.SYSUSERPERMS\n"
                        " WHERE publication_id = :otPid\n"
                        " ORDER BY SYS.SYSARTICLE.table_id",
                        in.get())) {
        db->state = SYNC_DB_ARTICLES_NOT_READ;
        return false;
    }
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4},
                                         {SQLDA_TEXT | SQLDA_NULLABLE, SYNC_NAME_CAPACITY},
                                         {SQLDA_TEXT | SQLDA_NULLABLE, SYNC_NAME_CAPACITY}};
    ToolStaticSqlda<3> out(kOut);
    int32_t table_id = 0;
    char name[SYNC_NAME_CAPACITY], owner[SYNC_NAME_CAPACITY];
    int16_t ind[3] = {};
    out.bind(0, &table_id, &ind[0]);
    out.bind(1, name, &ind[1]);
    out.bind(2, owner, &ind[2]);
    for (;;) {
        // Cleared for each row, as the same two buffers serve the whole loop.
        name[0] = owner[0] = '\0';
        const int r = articles.next(out.get());
        if (r < 0) {
            db->state = SYNC_DB_ARTICLES_NOT_READ;
            return false;
        }
        if (r == 0) return true;
        name[sizeof name - 1] = owner[sizeof owner - 1] = '\0';
        if (ind[1] < 0) name[0] = '\0';
        if (ind[2] < 0) owner[0] = '\0';
        // No state is set for this failure: take_article has stored a closer one or left it to
        // ReadSyncSites. The articles cursor stays open during the call, so the cursors used there
        // have other names.
        if (!take_article(db, sub, ind[0] < 0 ? 0u : static_cast<uint32_t>(table_id), name, owner)) return false;
    }
}

// ---- Subscriptions ----

// The five maxima of the variable fields; false on a failure.
bool size_fields(SyncDatabase* db, int16_t (&lengths)[5]) {
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4},
                                         {SQLDA_INT | SQLDA_NULLABLE, 4},
                                         {SQLDA_INT | SQLDA_NULLABLE, 4},
                                         {SQLDA_INT | SQLDA_NULLABLE, 4},
                                         {SQLDA_INT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<5> out(kOut);
    int32_t maxima[5] = {};
    int16_t ind[5] = {};
    for (size_t i = 0; i < 5; ++i) out.bind(i, &maxima[i], &ind[i]);
    if (!SyncDbFetchOne(db,
                        "SELECT MAX( IF site_name IS NULL THEN 0 ELSE BYTE_LENGTH( site_name ) ENDIF ),\n"
                        " MAX( IF \"option\" IS NULL THEN 0 ELSE BYTE_LENGTH( \"option\" ) ENDIF ),\n"
                        " MAX( IF server_connect IS NULL THEN 0 ELSE BYTE_LENGTH( server_connect ) ENDIF ),\n"
                        " MAX( IF server_conn_type IS NULL THEN 0 ELSE BYTE_LENGTH( server_conn_type ) ENDIF ),\n"
                        " MAX( IF extended_state IS NULL THEN 0 ELSE BYTE_LENGTH( extended_state ) ENDIF )\n"
                        " FROM SYS.SYSSYNC",
                        "SI_SIZE_SYNCSITE_FETCHES", nullptr, out.get()))
        return false;
    for (size_t i = 0; i < 5; ++i) {
        // An empty catalogue answers NULL; a text variable holds at most a
        // 16-bit length with its terminator.
        int32_t m = db->ca.code == 100 || ind[i] < 0 || maxima[i] < 0 ? 0 : maxima[i];
        // A longest value of 40 bytes gives a size of 41; one of 50000 is cut to 31999 and gives
        // 32000. A field with no text still gets 1 byte for its terminator.
        if (m > kMaxFieldLength - 1) m = kMaxFieldLength - 1;
        lengths[i] = static_cast<int16_t>(m + 1);
    }
    return true;
}

bool read_sites(SyncDatabase* db) {
    int16_t lengths[5];
    if (!size_fields(db, lengths)) return false;
    size_t total = 0;
    for (int16_t l : lengths) total += static_cast<size_t>(l);
    // One block holds all five text buffers, and each read resizes it. If that fails, the old
    // block and the pointers into it stay in use.
    char* fields = static_cast<char*>(ut_realloc(db->site_fields, total));
    if (fields == nullptr) {
        db->state = SYNC_DB_NO_MEMORY;
        return false;
    }
    db->site_fields = fields;
    char* slots[5];
    size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        // Each buffer starts where the one before ends: lengths of 41, 1 and 21 put the first
        // three at offsets 0, 41 and 42. The block may have moved, so the five pointers in `db`
        // are set again below.
        slots[i] = fields + at;
        at += static_cast<size_t>(lengths[i]);
    }
    db->site_name = slots[0];
    db->option = slots[1];
    db->server_connect = slots[2];
    db->server_conn_type = slots[3];
    db->extended_state = slots[4];

    // The earlier lists go only once the buffers are ready; a failure before this point leaves
    // them in place. Their article tables are not touched.
    SyncDbFreeSites(db);
    db->subscriptions = new_list();
    db->publication_rows = new_list();
    db->site_rows = new_list();
    if (db->subscriptions == nullptr || db->publication_rows == nullptr || db->site_rows == nullptr) {
        db->state = SYNC_DB_NO_MEMORY;
        return false;
    }
    Cursor sites(db, "SI_SYNCSITES");
    if (!sites.start("SELECT publication_id, progress, site_name, \"option\",\n"
                     " server_connect, server_conn_type,\n"
                     " IFNULL( last_download_time, DATETIME( '1900-01-01' ),\n"
                     " last_download_time ),\n"
                     " last_upload_time, created, log_sent, generation_number,\n"
                     " extended_state\n"
                     " FROM SYS.SYSSYNC\n"
                     " WHERE type = 'D'\n"
                     " ORDER BY publication_id",
                     nullptr))
        return false;
    // Not static, unlike the other descriptions, because the text lengths are measured anew for
    // each read.
    const ToolSqlVarDesc kOut[] = {
        {SQLDA_INT | SQLDA_NULLABLE, 4},
        {SQLDA_UBIGINT | SQLDA_NULLABLE, 8},
        {SQLDA_TEXT | SQLDA_NULLABLE, lengths[0]},
        {SQLDA_TEXT | SQLDA_NULLABLE, lengths[1]},
        {SQLDA_TEXT | SQLDA_NULLABLE, lengths[2]},
        {SQLDA_TEXT | SQLDA_NULLABLE, lengths[3]},
        {SQLDA_TIMESTAMP_STRUCT | SQLDA_NULLABLE, 16},
        {SQLDA_TIMESTAMP_STRUCT | SQLDA_NULLABLE, 16},
        {SQLDA_UBIGINT | SQLDA_NULLABLE, 8},
        {SQLDA_UBIGINT | SQLDA_NULLABLE, 8},
        {SQLDA_INT | SQLDA_NULLABLE, 4},
        {SQLDA_TEXT | SQLDA_NULLABLE, lengths[4]},
    };
    ToolStaticSqlda<12> out(kOut);
    int32_t publication_id = 0, generation = 0;
    uint64_t progress = 0, created = 0, log_sent = 0;
    ut_dt_record downloaded{}, uploaded{};
    int16_t ind[12] = {};
    out.bind(0, &publication_id, &ind[0]);
    out.bind(1, &progress, &ind[1]);
    // Four of the texts sit together in result columns 2 to 5, while the extended state comes
    // last, in column 11. The copying loop below maps its indicators the same way.
    for (int i = 0; i < 4; ++i) out.bind(static_cast<size_t>(2 + i), slots[i], &ind[2 + i]);
    out.bind(6, &downloaded, &ind[6]);
    out.bind(7, &uploaded, &ind[7]);
    out.bind(8, &created, &ind[8]);
    out.bind(9, &log_sent, &ind[9]);
    out.bind(10, &generation, &ind[10]);
    out.bind(11, slots[4], &ind[11]);
    for (;;) {
        for (int i = 0; i < 5; ++i) slots[i][0] = '\0';
        downloaded = uploaded = ut_dt_record{};
        const int r = sites.next(out.get());
        if (r < 0) return false;
        if (r == 0) return true;
        SyncSubscription s{};
        s.publication_id = ind[0] < 0 ? 0 : static_cast<uint32_t>(publication_id);
        // A NULL offset becomes all ones, the mark for none, because 0 could be a real position in
        // the log.
        s.progress = ind[1] < 0 ? SYNC_NO_OFFSET : progress;
        char* texts[5] = {};
        for (int i = 0; i < 5; ++i) {
            const int16_t in = ind[i < 4 ? 2 + i : 11];
            // Whatever came stays within the variable's length.
            const size_t len = in < 0 ? 0 : strnlen(slots[i], static_cast<size_t>(lengths[i]) - 1);
            // An empty or NULL extended state stays null, while the other four texts become an
            // owned empty string.
            if (i == 4 && len == 0) continue;
            texts[i] = copy_text(slots[i], len);
            if (texts[i] == nullptr) {
                // The copies are not yet part of a subscription, so they are freed one by one.
                for (char* t : texts) ut_free(t);
                db->state = SYNC_DB_NO_MEMORY;
                return false;
            }
        }
        s.site_name = texts[0];
        s.option = texts[1];
        s.server_connect = texts[2];
        s.server_conn_type = texts[3];
        s.extended_state = texts[4];
        // The query already replaces a NULL time with its default, so this only catches a NULL
        // that arrives all the same.
        if (ind[6] < 0) {
            downloaded = ut_dt_record{};
            downloaded.year = 1900;
            downloaded.day = 1;
        }
        s.last_download_time = downloaded;
        s.saved_last_download_time = downloaded;
        s.last_upload_time = ind[7] < 0 ? ut_dt_record{} : uploaded;
        s.created = ind[8] < 0 ? SYNC_NO_OFFSET : created;
        // Without a sent offset, everything since the subscription's creation counts as unsent; if
        // `created` is NULL as well, both are all ones.
        s.log_sent = ind[9] < 0 ? s.created : log_sent;
        s.saved_log_sent = s.log_sent;
        s.generation_number = ind[10] < 0 ? 0 : static_cast<uint32_t>(generation);
        s.retry_offset = SYNC_NO_OFFSET;
        SyncSubscriptionList* list;
        // The row's kind follows from its NULLs: no publication id makes it a site row, an id with
        // a site name a subscription, and an id without one a publication row. An empty site name
        // is not NULL and still makes a subscription.
        if (ind[0] < 0) list = db->site_rows;
        else if (ind[2] >= 0) list = db->subscriptions;
        else list = db->publication_rows;
        if (!grow(&list->records, list->count, &list->capacity, 4)) {
            free_subscription(s);
            db->state = SYNC_DB_NO_MEMORY;
            return false;
        }
        // A plain copy that hands the texts over to the list; `s` must not be freed afterwards.
        list->records[list->count] = s;
        ++list->count;
        // The record is counted before its articles are read, so a failure leaves it in the list
        // to be freed with the rest. Its address holds during the call because only this loop
        // grows the list.
        if (list == db->subscriptions && !read_articles(db, &list->records[list->count - 1])) return false;
    }
}

}  // namespace

// Frees the three lists with their records; the article tables stay, since db->tables owns them.
void SyncDbFreeSites(SyncDatabase* db) {
    free_list(db->subscriptions);
    free_list(db->publication_rows);
    free_list(db->site_rows);
}

// Empties the list but keeps its array and capacity for reuse. Subscriptions still pointing to
// these tables must not use them afterwards.
void SyncDbFreeTables(SyncDatabase* db) {
    for (uint32_t i = 0; i < db->table_count; ++i) free_table(db->tables[i]);
    db->table_count = 0;
}

SyncDbTable* FindSyncTable(SyncDatabase* db, uint32_t table_id) {
    const uint32_t slot = table_slot(db, table_id);
    return slot < db->table_count && db->tables[slot]->table.table_id == table_id ? db->tables[slot] : nullptr;
}

// Forgets the changes and ALTER TABLE statements recorded so far, so that the next scan can note
// its own first offsets.
void ClearSyncTableOffsets(SyncDatabase* db) {
    for (uint32_t i = 0; i < db->table_count; ++i) {
        db->tables[i]->table.first_change = SYNC_NO_OFFSET;
        db->tables[i]->table.first_ddl = SYNC_NO_OFFSET;
    }
}

// The table must hold no keys at this point; SyncDbFreeForeignKeys brings it into that state.
bool SyncDbReadForeignKeys(SyncDatabase* db, SyncDbTable* table) { return read_foreign_keys(db, table); }

void SyncDbFreeForeignKeys(SyncDbTable* table) {
    for (uint32_t i = 0; i < table->key_count; ++i) ut_free(table->keys[i].pairs);
    ut_free(table->keys);
    // The reset lets the keys be read again and keeps free_table from releasing them twice.
    table->keys = nullptr;
    table->key_count = 0;
}

// Matches the name byte for byte, so case matters. The pointer it returns lasts only until the
// list grows or is freed.
SyncSubscription* SyncDbSiteRow(SyncDatabase* db, const char* site_name) {
    if (db->site_rows == nullptr || site_name == nullptr) return nullptr;
    for (uint32_t i = 0; i < db->site_rows->count; ++i) {
        SyncSubscription& s = db->site_rows->records[i];
        if (s.site_name != nullptr && strcmp(s.site_name, site_name) == 0) return &s;
    }
    return nullptr;
}

// Adds a row in memory only and does not look for an existing one, so callers check with
// SyncDbSiteRow first if a name must stay unique. Adding may move the array, which invalidates row
// pointers handed out before.
SyncSubscription* SyncDbAddSiteRow(SyncDatabase* db, const char* site_name) {
    SyncSubscriptionList* list = db->site_rows;
    if (list == nullptr || site_name == nullptr || !grow(&list->records, list->count, &list->capacity, 4))
        return nullptr;
    SyncSubscription s{};
    s.site_name = copy_text(site_name, strlen(site_name));
    if (s.site_name == nullptr) return nullptr;
    // Nothing is known of this site yet, so the offsets say none, while the publication id and the
    // times keep their zero start.
    s.progress = s.created = s.log_sent = s.saved_log_sent = s.retry_offset = SYNC_NO_OFFSET;
    list->records[list->count] = s;
    return &list->records[list->count++];
}

// Works as mark and sweep: it clears the marks, lets read_sites set them again on the tables it
// meets, then frees the tables left unmarked. Tables that stay keep their address and recorded
// offsets.
int ReadSyncSites(SyncDatabase* db) {
    for (uint32_t i = 0; i < db->table_count; ++i) {
        db->tables[i]->table.flags &= static_cast<uint8_t>(~SYNC_TABLE_SEEN);
        // Besides emptying the set, the 0 tells take_article that the table has not been met in
        // this read.
        db->tables[i]->publication_count = 0;
    }
    const bool ok = read_sites(db);
    // Tables that left every publication go.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < db->table_count; ++i) {
        SyncDbTable* t = db->tables[i];
        // After a failed read a missing mark proves nothing, so every table stays. After a
        // successful one the subscriptions have been rebuilt and none points to a table freed
        // here. Kept tables close the gaps in order: of ids 10, 20 and 30 without 20, the list
        // becomes 10, 30, still sorted.
        if (ok && !(t->table.flags & SYNC_TABLE_SEEN)) free_table(t);
        else db->tables[kept++] = t;
    }
    db->table_count = kept;
    if (!ok) {
        // A closer reason stored by one of the readers is not overwritten.
        if (db->state == SYNC_DB_OK) db->state = SYNC_DB_SUBSCRIPTIONS_NOT_READ;
        return 0;
    }
    // Set only after a complete read; from then on take_article tolerates differing columns.
    db->read_once = true;
    // On the scheduler's clock: its long-wait rule compares due times with it.
    db->read_minute = ut_dt_now_minutes();
    return 1;
}
