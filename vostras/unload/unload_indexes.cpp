// Index, unique-constraint and foreign-key statements of the reload script.
// Every name put between double quotes goes through AppendQuotedName, so a
// name holding a double quote stays one identifier. Catalogue answers are
// not trusted: a hash limit that is no number writes no hash clause, an id
// that is no number is not put into a query, a NULL text reads as empty,
// and a foreign key whose column lists come back empty is not written (it
// could not be reloaded), nor one to a table the table list leaves out.
#include "vostras/unload/unload_indexes.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "utils/ut_str.h"
#include "vostras/grow_buffer.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_tables.h"
#include "vostras/unload/unload_text.h"

namespace {

// Queries nest here, and each one that runs inside another has its own kind. The key walk stays on
// its row while the column and action cursors open and close, and FinishIndexStatement reads a
// comment while the index cursor already stands on the next index's row.
constexpr int kIndexKind = UNLOAD_CURSOR_INDEXES;
constexpr int kCommentKind = UNLOAD_CURSOR_LONGDEFN;
constexpr int kKeyKind = UNLOAD_CURSOR_FKEYS;
constexpr int kKeyColumnKind = UNLOAD_CURSOR_FKEYCOLUMNS;
constexpr int kActionKind = UNLOAD_CURSOR_TRIGGERS;

// Made only after openCursor has answered non-zero, so a cursor that never opened is not closed.
// From then on each return and continue closes it.
struct CursorGuard {
    UnloadConnection* connection;
    int kind;
    ~CursorGuard() { connection->closeCursor(kind); }
};

// Declare it after the buffer it points to: locals go in reverse order, so release() runs while
// the buffer still exists.
struct BufferGuard {
    GrowBuffer* buffer;
    ~BufferGuard() { buffer->release(); }
};

// Either the option bit or a non-zero syncSite makes it an extraction. The queries below then also
// read #splayed_indexes and #extract_tables, which must exist on the source connection by that
// time.
bool is_extraction(const UnloadContext* c) {
    return (c->parms != nullptr && (c->parms->options & DB_UNLOAD_EXTRACT) != 0) || c->syncSite != 0;
}

// An id that may go into a query as it stands: decimal digits, an optional
// minus sign.
bool is_id(const char* text) {
    if (text == nullptr) return false;
    // The sign is skipped before the test for an empty text, so "-12" passes while "-" and "" are
    // both refused.
    if (*text == '-') ++text;
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// A null equals nothing, not even another null, so a NULL catalogue column never counts as a
// match.
bool same_text(const char* a, const char* b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

bool same_nocase(const char* a, const char* b) { return a != nullptr && b != nullptr && ut_stricmp(a, b) == 0; }

// Hands back the same pointer, not a copy, so the result lives no longer than the column text it
// came from. Assigning a null pointer to a std::string is undefined, which is why the texts kept
// in PendingIndex pass through here.
const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

// A hash limit read as a decimal number; false for a text that is none.
bool read_hash_limit(const char* text, int64_t* value) {
    if (text == nullptr) return false;
    bool negative = *text == '-';
    if (negative || *text == '+') ++text;
    // Catches a lone sign as well as an empty text. The result is stored only on success, so the
    // caller's value stays as it was after a refusal.
    if (*text == '\0') return false;
    int64_t n = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        // Tested before the multiplication, because signed overflow is undefined. Up to this bound
        // n * 10 + 9 still fits. The bound is the same for each digit, so a few values just below
        // INT64_MAX are refused too, INT64_MAX itself among them.
        if (n > (INT64_MAX - 9) / 10) return false;
        n = n * 10 + (*text - '0');
    }
    *value = negative ? -n : n;
    return true;
}

void write_buffer(UnloadContext* context, int section, const GrowBuffer& b) {
    // The text goes in as an argument and not as the format, so a percent sign in a name stays a
    // plain character. The precision carries the length, so the buffer needs no terminator.
    if (b.length > 0) (void)WriteSection(context, section, "%.*s", (int)b.length, b.data);
}

void append_name(GrowBuffer* out, const char* name) { AppendQuotedName(out, or_empty(name), 1); }

// "\"owner\".\"table\""
void append_table(GrowBuffer* out, const char* owner, const char* table) {
    append_name(out, owner);
    out->appendChar('.');
    append_name(out, table);
}

// The statement being built for one index or unique constraint: its head
// waits here until its last column is known, so a statement that is
// dropped leaves nothing in the section.
struct PendingIndex {
    // True from the first row of a statement until it is finished or dropped.
    bool open = false;
    // The two ids tell whether the next row belongs to the same statement. They are copies,
    // because the comparison happens after further fetches.
    std::string owner_id;
    std::string index_id;
    // Empty for a unique constraint, which gets no IN clause.
    std::string dbspace;
    std::string hash_limit;
    // The string beside it cannot tell NULL from empty, so the difference is kept here and
    // finish_pending turns it back into a null pointer.
    bool hash_null = true;
    int section = 0;
    // Runs up to the latest column with the bracket still open. FinishIndexStatement writes the
    // closing one.
    GrowBuffer head{};
};

// Does nothing when no statement is open, so the row loop can call it before its first statement
// and again after its last row.
void finish_pending(UnloadContext* context, PendingIndex* p, const char* owner, const char* table_id) {
    if (!p->open) return;
    p->open = false;
    write_buffer(context, p->section, p->head);
    // Released before the statement's end is written, so that the caller can start the next head
    // in an empty buffer.
    p->head.release();
    FinishIndexStatement(context, p->section, p->dbspace.c_str(), p->index_id.c_str(), owner, table_id,
                         p->hash_null ? nullptr : p->hash_limit.c_str());
}

}  // namespace

// The low eight bits give the size and bit 0x1000 chooses the form. 10 writes nothing and 20
// writes HASH SIZE 20. 4116 (0x1014) writes COMPARISONS with size 20, and 12288 (0x3000) writes
// TRIES, because its 0x6000 bits are exactly 0x2000.
void WriteHashClause(UnloadContext* context, int section, const char* hash_limit) {
    if (context->hasHashLimit == 0) return;
    int64_t n = 0;
    if (!read_hash_limit(hash_limit, &n)) return;
    const int size = (int)(n & 0xff);
    if ((n & 0x1000) != 0) {
        if ((n & 0x6000) == 0x2000)
            (void)WriteSection(context, section, " WITH TRIES");
        else
            (void)WriteSection(context, section, " WITH COMPARISONS, HASH SIZE %d", size);
    } else if (size != 10) {
        (void)WriteSection(context, section, " WITH HASH SIZE %d", size);
    }
}

// The order is fixed by the statement's syntax: bracket, hash clause, dbspace, then "go". The
// comment is a statement of its own and can only follow once the index exists.
void FinishIndexStatement(UnloadContext* context, int section, const char* dbspace, const char* index_id,
                          const char* owner, const char* table_id, const char* hash_limit) {
    (void)WriteSection(context, section, "\n)");
    WriteHashClause(context, section, hash_limit);
    // SYSTEM in either case, like an empty name, gets no IN clause, so the place is left to the
    // server.
    if (dbspace != nullptr && dbspace[0] != '\0' && ut_stricmp(dbspace, "SYSTEM") != 0) {
        GrowBuffer in{};
        BufferGuard ig{&in};
        in.appendText(" IN ");
        append_name(&in, dbspace);
        write_buffer(context, section, in);
    }
    (void)WriteSection(context, section, "\ngo\n");
    // The statement is already complete here, so leaving early costs only the comment. Both ids
    // are pasted into the query below and must therefore be numbers.
    if (context->hasGroups == 0 || !is_id(table_id) || !is_id(index_id)) return;
    UnloadConnection* s = context->source;
    GrowBuffer q{};
    BufferGuard qg{&q};
    // The caller passes the table's id and not its name, so the name is fetched along with the
    // index name. The remarks have to stay column 2, the number given to WriteCommentOn.
    q.appendText("SELECT (select table_name from SYS.SYSTABLE where table_id = i.table_id), index_name, remarks "
                 "FROM SYS.SYSINDEX i WHERE table_id = ");
    q.appendText(table_id);
    q.appendText(" AND index_id = ");
    q.appendText(index_id);
    q.appendText(" ");
    q.terminate();
    if (s->openCursor(kCommentKind, q.data) == 0) return;
    CursorGuard guard{s, kCommentKind};
    // WriteCommentOn gets the cursor kind and a column number instead of the text, so the cursor
    // must still be open on this row.
    if (s->fetch(kCommentKind) == 1)
        WriteCommentOn(context, section, kCommentKind, 2, "INDEX", or_empty(owner),
                       or_empty(s->columnTextOrNull(kCommentKind, 0)), or_empty(s->columnTextOrNull(kCommentKind, 1)));
}

// The query gives one row for each index column, and the rows of one index are gathered into a
// single statement. The rows of index 5 on a and b, then 7 on c, open 5, add b to it, finish 5 and
// open 7; the call after the loop finishes 7.
void WriteTableIndexes(UnloadContext* context, const char* owner, const char* table, const char* table_id,
                       const char* clustered_id) {
    if (!is_id(table_id)) return;
    UnloadConnection* s = context->source;
    GrowBuffer q{};
    BufferGuard qg{&q};
    // Columns are read by position below: 1 owner id, 3 index id, 6 unique flag, 9 hash limit, 10
    // remote location. An older catalogue gets a constant in place of a column it lacks, so the
    // positions hold and the NULL in column 10 reads as a local table.
    q.appendText("SELECT user_name, user_id, index_name, i.index_id, column_name, \"order\", \"unique\", "
                 "dbspace_name, i.table_id, ");
    q.appendText(context->hasHashLimit != 0 ? "hash_limit" : "''");
    q.appendText(", ");
    q.appendText(context->hasCapabilities != 0 ? "st.remote_location" : "NULL");
    q.appendText(" FROM SYS.SYSUSERPERM u, SYS.SYSINDEX i, SYS.SYSIXCOL x, SYS.SYSCOLUMN c, SYS.SYSTABLE st, "
                 "SYS.SYSFILE WHERE  u.user_id = i.creator AND i.table_id = x.table_id AND i.index_id = x.index_id "
                 "AND x.table_id = c.table_id AND c.table_id = st.table_id AND x.column_id = c.column_id AND "
                 "i.table_id = ");
    q.appendText(table_id);
    q.appendText(" AND i.file_id = SYS.SYSFILE.file_id ");
    if (is_extraction(context))
        q.appendText("AND not exists (select * from #splayed_indexes si where i.index_id = si.index_id and "
                     "si.table_id=i.table_id) ");
    // Of several unique constraints over one column list only the first.
    q.appendText("AND (\"unique\" <> 'U' or i.index_id = (SELECT min(index_id) FROM SYS.SYSINDEX i2 WHERE "
                 "table_id=i.table_id AND \"unique\" = 'U' AND (SELECT list(column_id) FROM SYS.SYSIXCOL WHERE "
                 "table_id=i.table_id AND index_id=i.index_id) = (SELECT list(column_id) FROM SYS.SYSIXCOL WHERE "
                 "table_id=i.table_id AND index_id=i2.index_id) ) ) ORDER BY i.index_id, sequence");
    // The grouping in the loop relies on this ORDER BY: the rows of one index must be adjacent,
    // with its columns in key order.
    q.terminate();
    if (s->openCursor(kIndexKind, q.data) == 0) return;
    CursorGuard guard{s, kIndexKind};
    PendingIndex p;
    BufferGuard hg{&p.head};
    while (s->fetch(kIndexKind) == 1) {
        // A proxy table's indexes live on its remote server.
        if (!s->isNull(kIndexKind, 10)) {
            // The location belongs to the table, so all rows of this query agree on it and no
            // finished index is lost by dropping the held one.
            p.open = false;
            p.head.release();
            continue;
        }
        const char* owner_id = or_empty(s->columnTextOrNull(kIndexKind, 1));
        const char* index_id = or_empty(s->columnTextOrNull(kIndexKind, 3));
        const char* column = s->columnTextOrNull(kIndexKind, 4);
        const char* order = s->columnTextOrNull(kIndexKind, 5);
        const char* unique = s->columnTextOrNull(kIndexKind, 6);
        // D gives DESC, A or NULL gives ASC, and any other letter falls through to DESC.
        const char* direction = order != nullptr && ut_stricmp(order, "D") == 0 ? "DESC"
                                : order == nullptr || ut_stricmp(order, "A") == 0 ? "ASC"
                                                                                   : "DESC";
        const bool constraint = same_nocase(unique, "U");
        // A further column of the held statement. Only the list grows; dbspace, hash limit and
        // section were settled by the first row.
        if (p.open && p.owner_id == owner_id && p.index_id == index_id) {
            p.head.appendText(",\n\t");
            append_name(&p.head, column);
            // The column list of a UNIQUE constraint is written without a sort direction.
            if (!constraint) {
                p.head.appendChar(' ');
                p.head.appendText(direction);
            }
            continue;
        }
        // Must come before the ids, dbspace and hash limit are overwritten below, since it still
        // needs those of the previous index.
        finish_pending(context, &p, owner, table_id);
        p.open = true;
        p.owner_id = owner_id;
        p.index_id = index_id;
        p.dbspace = constraint ? "" : or_empty(s->columnTextOrNull(kIndexKind, 7));
        p.hash_null = s->isNull(kIndexKind, 9);
        p.hash_limit = or_empty(s->columnTextOrNull(kIndexKind, 9));
        if (constraint) {
            p.section = UNLOAD_SECTION_TABLES;
            p.head.appendText("\nALTER TABLE ");
            append_table(&p.head, owner, table);
            p.head.appendText(" ADD ");
            // The constraint's name, if there is one, has its place between ADD and UNIQUE.
            if (context->namedConstraints != 0 && is_id(index_id))
                BuildConstraintText(context, table_id, index_id, &p.head, UNLOAD_CONSTRAINT_UNIQUE);
            p.head.appendText(" UNIQUE \n(\n\t");
            append_name(&p.head, column);
        } else {
            p.section = UNLOAD_SECTION_INDEXES;
            p.head.appendText("\nCREATE ");
            if (same_nocase(unique, "Y")) p.head.appendText("UNIQUE ");
            // The ids are compared as text. A null or empty clustered_id means that no index of
            // this table is marked.
            if (clustered_id != nullptr && clustered_id[0] != '\0' && same_text(index_id, clustered_id))
                p.head.appendText("CLUSTERED ");
            p.head.appendText("INDEX ");
            append_name(&p.head, s->columnTextOrNull(kIndexKind, 2));
            p.head.appendText(" ON ");
            append_table(&p.head, owner, table);
            p.head.appendText("\n(\n\t");
            append_name(&p.head, column);
            p.head.appendChar(' ');
            p.head.appendText(direction);
        }
    }
    // No later row arrives to push the last index out, so it is finished here.
    finish_pending(context, &p, owner, table_id);
}

// For each key the column pairs are read first, then the statement is built in memory, and only
// then is anything written. A key that is skipped therefore leaves no trace in the section.
void WriteTableForeignKeys(UnloadContext* context, const char* owner, const char* table, const char* table_id,
                           const char* clustered_id) {
    if (!is_id(table_id)) return;
    UnloadConnection* s = context->source;
    GrowBuffer q{};
    BufferGuard qg{&q};
    // The positions used below are 0 role, 1 key id, 2 to 4 the primary table's name, id and
    // owner, 5 the commit check, 6 remarks and 7 hash limit. NULL stands in for the last two where
    // the catalogue lacks them.
    q.appendText("SELECT \"role\", foreign_key_id, primary_table.table_name, primary_table.table_id, user_name, "
                 "check_on_commit, ");
    q.appendText(context->hasGroups != 0 ? "fkey.remarks" : "NULL");
    q.appendText(", ");
    q.appendText(context->hasHashLimit != 0 ? "hash_limit" : "NULL");
    q.appendText(" FROM SYS.SYSUSERPERM, SYS.SYSTABLE primary_table, SYS.SYSFOREIGNKEY fkey WHERE "
                 "SYS.SYSUSERPERM.user_id = primary_table.creator AND primary_table.table_id = "
                 "fkey.primary_table_id AND foreign_table_id = ");
    q.appendText(table_id);
    q.appendText(" ");
    // An extraction holds only some of the tables, so keys to tables outside it are left out by
    // the query itself.
    if (is_extraction(context)) q.appendText("AND primary_table.table_id IN (SELECT table_id FROM #extract_tables) ");
    q.terminate();
    if (s->openCursor(kKeyKind, q.data) == 0) return;
    CursorGuard guard{s, kKeyKind};
    while (s->fetch(kKeyKind) == 1) {
        const char* role = s->columnTextOrNull(kKeyKind, 0);
        const char* key_id = s->columnTextOrNull(kKeyKind, 1);
        const char* primary_id = s->columnTextOrNull(kKeyKind, 3);
        if (!is_id(key_id) || !is_id(primary_id)) continue;
        // A key to a table the table list leaves out could not be made
        // when the script runs: the table is not there.
        if (IsTableSelected(context, s->columnTextOrNull(kKeyKind, 4), s->columnTextOrNull(kKeyKind, 2)) == 0)
            continue;

        // Both lists grow by one name for each row, so the nth foreign column always faces the nth
        // primary column.
        GrowBuffer foreign{};
        GrowBuffer primary{};
        BufferGuard fg{&foreign};
        BufferGuard pg{&primary};
        {
            GrowBuffer cq{};
            BufferGuard cg{&cq};
            cq.appendText("SELECT fkey.column_name, pkey.column_name FROM SYS.SYSFOREIGNKEY, SYS.SYSFKCOL fcol, "
                          "SYS.SYSCOLUMN fkey, SYS.SYSCOLUMN pkey WHERE SYS.SYSFOREIGNKEY.foreign_table_id = "
                          "fcol.foreign_table_id AND SYS.SYSFOREIGNKEY.foreign_key_id = fcol.foreign_key_id AND "
                          "fcol.foreign_table_id = fkey.table_id AND fcol.foreign_column_id = fkey.column_id AND "
                          "primary_column_id = pkey.column_id AND fcol.foreign_table_id = ");
            cq.appendText(table_id);
            cq.appendText(" AND fcol.foreign_key_id = ");
            cq.appendText(key_id);
            cq.appendText(" AND pkey.table_id = ");
            cq.appendText(primary_id);
            cq.appendText(" ");
            cq.terminate();
            // A cursor that does not open leaves both lists empty, and the key is then dropped by
            // the length test below.
            if (s->openCursor(kKeyColumnKind, cq.data) != 0) {
                CursorGuard columns{s, kKeyColumnKind};
                while (s->fetch(kKeyColumnKind) == 1) {
                    // Separators go between names, so an empty list stays
                    // empty and nothing is taken off before its start.
                    if (foreign.length > 0) foreign.appendChar(',');
                    if (primary.length > 0) primary.appendChar(',');
                    append_name(&foreign, s->columnTextOrNull(kKeyColumnKind, 0));
                    append_name(&primary, s->columnTextOrNull(kKeyColumnKind, 1));
                }
            }
        }
        if (foreign.length == 0 || primary.length == 0) continue;

        GrowBuffer out{};
        BufferGuard og{&out};
        out.appendText("\nALTER TABLE ");
        append_table(&out, owner, table);
        // A name the user gave the key's constraint goes along, so the
        // reload keeps it (the server's own names are made again).
        out.appendText("\n\tADD");
        if (context->namedConstraints != 0)
            BuildConstraintText(context, table_id, key_id, &out, UNLOAD_CONSTRAINT_FOREIGN_KEY);
        out.appendText(" FOREIGN KEY ");
        append_name(&out, role);
        out.appendText(" (");
        // Copied by length, since neither list has been terminated.
        out.appendBytes((size_t)foreign.length, foreign.data);
        out.appendText(") \n\tREFERENCES ");
        append_table(&out, s->columnTextOrNull(kKeyKind, 4), s->columnTextOrNull(kKeyKind, 2));
        out.appendText(" (");
        out.appendBytes((size_t)primary.length, primary.data);
        out.appendChar(')');
        if (context->hasProcedures != 0) {
            GrowBuffer aq{};
            BufferGuard ag{&aq};
            aq.appendText("SELECT event, referential_action FROM SYS.SYSTRIGGER WHERE foreign_table_id=");
            aq.appendText(table_id);
            aq.appendText(" AND foreign_key_id=");
            aq.appendText(key_id);
            aq.terminate();
            // Each row adds one clause: event D with action C appends " on delete cascade", and
            // any event other than D counts as an update.
            if (s->openCursor(kActionKind, aq.data) != 0) {
                CursorGuard actions{s, kActionKind};
                while (s->fetch(kActionKind) == 1) {
                    const char* action = s->columnTextOrNull(kActionKind, 1);
                    const char* words = same_text(action, "C")   ? "cascade"
                                        : same_text(action, "D") ? "set default"
                                        : same_text(action, "N") ? "set null"
                                                                 : nullptr;
                    // Any other action has no words the server reads back:
                    // its clause is left out, so the server's default holds.
                    if (words == nullptr) continue;
                    out.appendText(same_text(s->columnTextOrNull(kActionKind, 0), "D") ? " on delete "
                                                                                        : " on update ");
                    out.appendText(words);
                }
            }
        }
        // The buffer goes out before the options, because those are written straight to the
        // section and have to follow the REFERENCES part.
        write_buffer(context, UNLOAD_SECTION_INDEXES, out);
        if (same_nocase(s->columnTextOrNull(kKeyKind, 5), "Y"))
            (void)WriteSection(context, UNLOAD_SECTION_INDEXES, " CHECK ON COMMIT");
        WriteHashClause(context, UNLOAD_SECTION_INDEXES, s->columnTextOrNull(kKeyKind, 7));
        if (clustered_id != nullptr && clustered_id[0] != '\0' && same_text(key_id, clustered_id))
            (void)WriteSection(context, UNLOAD_SECTION_INDEXES, " CLUSTERED");
        (void)WriteSection(context, UNLOAD_SECTION_INDEXES, "\ngo\n");
        // Column 6 is read from the key cursor itself. The column and action queries ran under
        // other kinds, so that cursor is still on this key's row.
        WriteCommentOn(context, UNLOAD_SECTION_INDEXES, kKeyKind, 6, "FOREIGN KEY", or_empty(owner), or_empty(table),
                       or_empty(role));
    }
}
