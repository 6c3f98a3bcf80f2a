// The table walk of an unload: per table of the catalogue, in table-id
// order, its CREATE TABLE with columns, primary key and table constraints,
// its column comments and type-default resets into section 6, its keys and
// indexes through the index writers (unload_indexes.h), its data and
// statistics (unload_data.h), then its comment and REPLICATE ON. The skip
// rules and the table cursor live here too, since the rebuild's copy uses
// them. Names go between double quotes through AppendQuotedName only, so a
// name holding a double quote stays one identifier; checks, defaults and
// computed columns go in as the catalogue keeps them once they read back
// from the script as they are written (unload_script_guard.h).
#include <cstring>
#include <memory>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_text.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_data.h"
#include "vostras/unload/unload_indexes.h"
#include "vostras/unload/unload_script_guard.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"
#include "vostras/unload/unload_tables.h"
#include "vostras/unload/unload_text.h"
#include "vostras/unload/unload_users.h"

namespace {

// Queries nest in this walk: the columns' cursor runs inside the table cursor's row, and the
// constraints' cursor inside the columns' row. Separate kinds keep an inner query from closing or
// replacing the outer row, so a new nested query needs a kind that is not open at that point.
constexpr int kTableKind = UNLOAD_CURSOR_TABLES;
constexpr int kColumnKind = UNLOAD_CURSOR_COLUMNS;
constexpr int kConstraintKind = UNLOAD_CURSOR_CONSTRAINTS;
constexpr int kJavaKind = UNLOAD_CURSOR_JAVACOLS;
constexpr int kResetKind = UNLOAD_CURSOR_TYPES;

// Gives back blocks from ut_strdup and the data of a GrowBuffer whose ownership was handed over to
// an OwnedText.
struct FreeBlock {
    void operator()(void* p) const { ut_free(p); }
};
using OwnedText = std::unique_ptr<char, FreeBlock>;

// Made only after openCursor succeeded, so that a failed open is not followed by a close. It is
// declared after the query text, so the cursor closes before that text is freed.
struct CursorGuard {
    UnloadConnection* connection;
    int kind;
    ~CursorGuard() { connection->closeCursor(kind); }
};

// Released on every path, the trap's unwinding included.
struct BufferGuard {
    GrowBuffer buffer{};
    ~BufferGuard() { buffer.release(); }
    // The content as a text: empty before anything was appended.
    const char* text() {
        buffer.terminate();
        return buffer.data;
    }
    // Sets the length back but keeps the storage, so a buffer reused row by row does not have to
    // grow again from nothing.
    void clear() {
        buffer.length = 0;
        buffer.terminate();
    }
};

// A null on either side gives false, even when both are null: a database without a
// rowGeneratorOwner therefore matches no table's owner.
bool same(const char* a, const char* b) { return a != nullptr && b != nullptr && ut_stricmp(a, b) == 0; }

// A nonzero syncSite is enough even without the extract option. When this is true, the catalogue
// queries below are narrowed through #extract_tables and #extract_columns, so those tables must
// exist on the connection by then.
bool is_extraction(const UnloadContext* c) {
    return (c->parms->options & DB_UNLOAD_EXTRACT) != 0 || c->syncSite != 0;
}

// Any one of the three settings makes the run a rebuild. The walk still writes definitions then,
// but leaves the rows of ordinary tables out of the script.
bool rebuilding(const UnloadContext* c) {
    return c->reloadConnectionString != nullptr || c->newDatabaseFile != nullptr || c->replaceDatabase != 0;
}

bool data_only(const UnloadContext* c) { return c->parms->unload_type == DB_UNLOAD_DATA_ONLY; }

// A null name becomes an empty quoted name, which keeps the shape of the statement around it.
void quoted(GrowBuffer* out, const char* name) { AppendQuotedName(out, name != nullptr ? name : "", 1); }

// "owner"."table"
void qualified(GrowBuffer* out, const char* owner, const char* table) {
    quoted(out, owner);
    out->appendChar('.');
    quoted(out, table);
}

// The text is passed as an argument to "%s" and not as the format, so a percent sign in a name, a
// check or a default is written as it stands. An empty buffer writes nothing.
void write_buffer(UnloadContext* c, int section, GrowBuffer* text) {
    text->terminate();
    if (text->length > 0) (void)WriteSection(c, section, "%s", text->data);
}

// Null stays null, so a caller can still tell a missing column value from an empty one.
OwnedText copy(const char* text) { return OwnedText(text != nullptr ? ut_strdup(text) : nullptr); }

// A user type's name goes in bare as the catalogue spells it when it is a
// plain word (the built-in types among them), quoted otherwise.
bool plain_word(const char* name) {
    // For example "numeric" and "my_type2" go in bare, while "2nd", "my type" and the empty name
    // are quoted. The ranges are spelled out in ASCII, so the locale has no say and a letter
    // outside ASCII leads to quotes.
    if (name == nullptr || name[0] == '\0' || (name[0] >= '0' && name[0] <= '9')) return false;
    for (const char* p = name; *p != '\0'; ++p) {
        const char ch = *p;
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'))
            return false;
    }
    return true;
}

// The checks of the column as the catalogue keeps them, for the user-type
// match and the type-default resets.
const char* kNoColumnConstraint =
    "NOT EXISTS( SELECT 1 FROM SYS.SYSCONSTRAINT cns              WHERE cns.column_id = c.column_id        "
    "          AND cns.table_id = c.table_id )";
// Starts with AND and refers to the alias c, so it fits only behind an existing condition in a
// query that names SYS.SYSCOLUMN as c.
const char* kExtractColumns =
    "AND column_id IN (SELECT ec.column_id FROM #extract_columns ec WHERE ec.table_id = c.table_id) ";

}  // namespace

// Opens the table cursor and leaves it open on success, for the caller to close; 0 means it did
// not open. Both forms answer sixteen columns in the same places, since readers fetch by position:
// 0 to 2 are id, name and owner, 4 the view_def text, 7 the type, 9 the remarks, 10 replicate, 11
// and 12 server and remote location, 13 the hash limit, 14 and 15 the clustered and percent-free
// attributes. A new column belongs at the end, in both branches.
int OpenTableCursor(UnloadContext* context, int full) {
    GrowBuffer q{};
    q.appendText("SELECT table_id, table_name, user_name, user_id, view_def, SYS.SYSTABLE.file_id, dbspace_name, "
                 "table_type, last_page, SYS.SYSTABLE.remarks, ");
    // A table without the attribute answers an empty text and not null, which is why the readers
    // test for an empty value as well. The name goes between the quotes unescaped, so it has to be
    // a constant without a quote.
    const auto attribute = [&](const char* name) {
        q.appendText("ISNULL((SELECT attribute_value FROM SYS.SYSATTRIBUTE a, SYS.SYSATTRIBUTENAME n WHERE "
                     "a.object_type = 'T' AND a.object_id = SYS.SYSTABLE.table_id AND a.attribute_id = "
                     "n.attribute_id AND n.attribute_name = '");
        q.appendText(name);
        q.appendText("'), '')");
    };
    // What an older catalogue lacks is replaced by a constant of its own, so that the query does
    // not name a missing column and the later positions do not shift.
    if (full != 0) {
        q.appendText(context->hasRemoteTypes != 0 ? "replicate" : "'N'");
        q.appendText(", ");
        q.appendText(context->hasCapabilities != 0
                         ? "(select srvname from SYS.SYSSERVERS where srvid = SYSTABLE.srvid), remote_location"
                         : "NULL, NULL");
        q.appendText(", ");
        q.appendText(context->hasHashLimit != 0 ? "primary_hash_limit" : "NULL");
        q.appendText(", ");
        if (context->hasAttributes != 0) {
            attribute("Clustered index");
            q.appendText(", ");
            attribute("Table Page Percent Free");
        } else {
            q.appendText("'', ''");
        }
    } else {
        // The short form fills positions 10 to 15 with constants: not replicated, no server, no
        // location, no hash limit and two empty attributes.
        q.appendText("'N', NULL, NULL, NULL, '', ''");
    }
    // The join brings in the owner's name and the dbspace's name. Tables whose owner has user id 0
    // are left out here, before any skip rule sees them.
    q.appendText(" FROM SYS.SYSUSERPERM, SYS.SYSTABLE, SYS.SYSFILE WHERE SYS.SYSUSERPERM.user_id = "
                 "SYS.SYSTABLE.creator AND SYS.SYSTABLE.file_id = SYS.SYSFILE.file_id AND user_id <> 0 ");
    // The short form takes base tables alone and, further down, those without a remote location:
    // temporary and remote tables have no local rows to copy.
    q.appendText(full != 0 ? "AND table_type IN ('BASE','GBL TEMP','LCL TEMP') " : "AND table_type = 'BASE' ");
    if (is_extraction(context)) q.appendText("AND table_id IN (SELECT table_id FROM #extract_tables) ");
    if (full == 0 && context->hasCapabilities != 0) q.appendText("AND remote_location IS NULL ");
    q.appendText("ORDER BY table_id");
    // The OwnedText takes over the buffer's block, so q must not be released as well. The other
    // queries in these functions are handed over the same way.
    OwnedText query(q.data);
    return context->source->openCursor(kTableKind, query.get());
}

// One table of the rowGeneratorOwner counts as a Java table by its name, without a query. The
// others are looked up by domain, on a cursor kind of their own, so this can run while the table
// cursor stands on a row.
int TableHasJavaColumns(UnloadContext* context, const char* table_id, const char* owner, const char* table) {
    if (same(owner, context->rowGeneratorOwner) && same(table, "JAVAUSERSECURITY")) return 1;
    GrowBuffer q{};
    q.appendText("SELECT 1 from SYS.SYSCOLUMN c, SYS.SYSDOMAIN d WHERE c.table_id = ");
    q.appendText(table_id != nullptr ? table_id : "NULL");
    q.appendText(" AND c.domain_id = d.domain_id AND d.domain_name = 'java.lang.Object'");
    OwnedText query(q.data);
    return QueryHasRowOn(context, kJavaKind, query.get()) ? 1 : 0;
}

// Returns 1 when the table must be left out. A database without Java classes answers 0 before the
// column query is run.
int SkipJavaTable(UnloadContext* context, const char* table_id, const char* owner, const char* table) {
    if (context->hasJavaClasses == 0 || TableHasJavaColumns(context, table_id, owner, table) == 0) return 0;
    const UnloadParms* p = context->parms;
    // The option silences the report but does not bring the table back. It counts from version
    // 8000 up: a caller with version 7000 gets the message even with the bit set.
    const bool no_java = p->version >= 8000 && (p->more_options & DB_UNLOAD_NO_JAVA) != 0;
    if (!no_java) {
        const char* texts[2] = {owner != nullptr ? owner : "", table != nullptr ? table : ""};
        (void)ReportUnloadMessage(context, p->message_callback, UNLOAD_MSG_JAVA_TABLE_SKIPPED, 2, texts);
    }
    return 1;
}

// Returns 1 to skip and 0 to keep. The order matters: the table list is asked before the Java
// test, which may report, so a table the caller did not choose causes no Java message. data_copy
// is nonzero for a caller that copies rows and does not write definitions.
int SkipTable(UnloadContext* context, const char* table_id, const char* owner, const char* table, int data_copy) {
    if (IsMessagingTable(context, owner, table) != 0) return 1;
    if (IsTableSelected(context, owner, table) == 0) return 1;
    if (same(owner, context->rowGeneratorOwner)) {
        // These two are kept before the exclusion list is looked at, and the later tests do not
        // apply to them either.
        if (same(table, "mw_lastcommit") || same(table, "mw_threads")) return 0;
        if (IsNameInList(table, context->exclusions[UNLOAD_EXCLUDE_TABLES]) != 0) {
            // A listed table survives only for a row copy, and only when it is in the second list
            // too and has rows. The emptiness test comes last because it is the one that needs the
            // database.
            const bool kept = data_copy != 0 && IsNameInList(table, context->exclusions[UNLOAD_EXCLUDE_E]) != 0 &&
                              IsTableEmpty(context->source, owner, table) == 0;
            if (!kept) return 1;
        }
    }
    if (IsBuiltInDbaTable(owner, table) != 0) return 1;
    // For this owner an empty table is skipped even when no list names it.
    if (same(owner, "mw_systabgroup") && (IsNameInList(table, context->exclusions[UNLOAD_EXCLUDE_TABLES]) != 0 ||
                                          IsTableEmpty(context->source, owner, table) != 0))
        return 1;
    // Last, since it can send a message: a table that an earlier rule dropped is not reported as a
    // Java table.
    return SkipJavaTable(context, table_id, owner, table);
}

// Appends to the buffer what the catalogue holds for one column, key or table. For the two check
// kinds that is the name and the check text; for the others it is the " CONSTRAINT name " prefix
// alone, and the caller writes the clause behind it. A filter may refuse single checks and is
// asked for check kinds only.
void BuildConstraintText(UnloadContext* context, const char* table_id, const char* id, GrowBuffer* buffer,
                         int kind, const ConstraintFilter* filter) {
    const bool check = kind == UNLOAD_CONSTRAINT_COLUMN_CHECK || kind == UNLOAD_CONSTRAINT_TABLE_CHECK;
    GrowBuffer q{};
    q.appendText("SELECT constraint_name,  ");
    q.appendText(check ? " check_defn " : "NULL");
    q.appendText("  from ");
    q.appendText(check ? "SYS.SYSCHECK chk, " : "");
    q.appendText(" SYS.SYSCONSTRAINT cns  WHERE ");
    q.appendText(check ? " chk.check_id = cns.constraint_id AND " : "");
    q.appendText("  cns.table_id = ");
    q.appendText(table_id != nullptr ? table_id : "NULL");
    q.appendText("  AND ");
    // A constraint is found by one of three ids while the other two must be null. A foreign key is
    // matched on fkey_id, a unique constraint on index_id, and the remaining kinds on column_id.
    if (kind == UNLOAD_CONSTRAINT_FOREIGN_KEY)
        q.appendText("cns.index_id IS NULL  AND cns.column_id IS NULL  AND cns.fkey_id");
    else if (kind == UNLOAD_CONSTRAINT_UNIQUE)
        q.appendText("cns.fkey_id IS NULL   AND cns.column_id IS NULL   AND cns.index_id");
    else
        q.appendText("cns.index_id IS NULL  AND cns.fkey_id IS NULL  AND cns.column_id");
    // A table check passes no id and a primary key ignores the one given, so both ask for
    // "column_id IS NULL".
    if (id != nullptr && kind != UNLOAD_CONSTRAINT_PRIMARY_KEY) {
        q.appendText(" = ");
        q.appendText(id);
    } else {
        q.appendText(" IS NULL ");
    }
    q.appendText("  ");
    // With all three ids null, the table's checks and its primary key meet the same conditions;
    // the type letter is what separates them.
    if (kind == UNLOAD_CONSTRAINT_TABLE_CHECK) q.appendText("AND constraint_type = 'T'");
    if (kind == UNLOAD_CONSTRAINT_PRIMARY_KEY) q.appendText("AND constraint_type = 'P'");
    q.appendText(" ");
    OwnedText query(q.data);
    UnloadConnection* s = context->source;
    // The buffer stays as it was, without a new terminator. The callers here terminate it, or
    // append to it, themselves.
    if (s->openCursor(kConstraintKind, query.get()) == 0) return;
    CursorGuard guard{s, kConstraintKind};
    bool first = true;
    while (s->fetch(kConstraintKind) == 1) {
        const char* name = s->columnTextOrNull(kConstraintKind, 0);
        // Asked before anything is appended, so a refused check leaves no separator and no name
        // behind. Of three table checks A, B and C with A refused, "first" is still set at B and
        // the result is B, separator, C.
        if (check && filter != nullptr && !filter->keep(filter->cookie, name, s->columnTextOrNull(kConstraintKind, 1)))
            continue;
        // Several checks of the table are joined by a separator between
        // them: one after the last would leave a comma before the closing
        // parenthesis.
        if (check && id == nullptr && !first) buffer->appendText(", \n\t");
        first = false;
        // A name the system gave is dropped and the constraint goes in unnamed. For a key this can
        // leave the buffer unchanged, which the caller's text allows for.
        if (name != nullptr && IsSystemConstraintName(name) == 0) {
            buffer->appendText(" CONSTRAINT ");
            quoted(buffer, name);
            buffer->appendText(" ");
        }
        if (check) {
            const char* text = s->columnTextOrNull(kConstraintKind, 1);
            buffer->appendText(text != nullptr ? text : "");
        }
    }
    buffer->terminate();
}

void WriteColumnType(UnloadContext* context, int section, const char* domain, const char* user_type,
                     const char* nulls, const char* width, const char* scale, const char* default_text,
                     const char* column_type, const char* check) {
    BufferGuard text;
    AppendColumnType(&text.buffer, domain, user_type, nulls, width, scale, default_text, column_type, check);
    write_buffer(context, section, &text.buffer);
}

// Writes the column lines and the primary key clause straight into the tables section, inside the
// parenthesis the caller opened. The quoted names are sorted into primary_key and other_columns,
// and the COMMENT statements are gathered for the caller, because the CREATE TABLE is still open.
// uses_user_type is set to 1 but not cleared, so the caller starts it at 0. With no statement
// given, a text is accepted only if it reads back under the rule "on".
void WriteTableColumns(UnloadContext* context, GrowBuffer* comments, const char* owner, const char* table,
                       const char* table_id, const char* clustered, GrowBuffer* other_columns,
                       GrowBuffer* primary_key, int /*proxy*/, int* uses_user_type, HeldStatement* statement) {
    UnloadConnection* s = context->source;
    const bool named = context->namedConstraints != 0;
    GrowBuffer q{};
    // The thirteen columns are read by position below, so a feature the catalogue lacks is filled
    // with NULL. Positions: 0 name, 1 domain, 2 width, 3 scale, 4 nulls, 5 pkey, 6 column id, 7
    // default, 8 remarks, 9 check, 10 user type, 11 column type, 12 the match with the user type.
    q.appendText("SELECT column_name, domain_name, width, ");
    q.appendText(context->hasColumnScale != 0 ? "scale" : "\"precision\"");
    q.appendText(", nulls, pkey, column_id, \"default\", ");
    q.appendText(context->hasGroups != 0 ? "remarks " : "NULL");
    q.appendText(", ");
    // With named constraints this stays NULL, and the column's checks are read one by one through
    // BuildConstraintText instead.
    q.appendText(context->hasColumnCheck != 0 && !named ? "\"check\" " : "NULL");
    q.appendText(", ");
    // A column without a user type looks for type -1, which is meant to find no row and so gives a
    // null type name.
    q.appendText(context->hasUserTypes != 0
                     ? "(SELECT type_name FROM SYS.SYSUSERTYPE    WHERE type_id=isnull(c.user_type,-1))"
                     : "NULL");
    q.appendText(", ");
    q.appendText(context->hasColumnType != 0 ? "column_type" : "NULL");
    q.appendText(", ");
    if (context->hasUserTypes != 0) {
        // 'Y' means the column differs from its user type in nothing, so the type's name alone can
        // stand for it. The isnull calls make a missing default equal to a missing default;
        // comparing two nulls directly would not count as a match.
        q.appendText("(SELECT 'Y' FROM SYS.SYSUSERTYPE    WHERE type_id=isnull(c.user_type,-1)    AND   "
                     "domain_id=c.domain_id    AND   width=c.width    AND   scale=c.scale    AND   nulls=c.nulls    "
                     "AND   isnull(\"default\",'')=isnull(c.\"default\",'')    AND   isnull(\"check\",'')= ");
        q.appendText(named ? "        (SELECT isnull(chk.\"check_defn\",'') FROM SYS.SYSCHECK chk, SYS.SYSCONSTRAINT "
                             "cns WHERE cns.table_id = c.table_id   AND cns.column_id = c.column_id   AND "
                             "cns.constraint_id = chk.check_id) "
                           : "isnull(c.\"check\",'') ");
        q.appendText("  )");
    } else {
        q.appendText("NULL");
    }
    q.appendText(" FROM SYS.SYSCOLUMN c, SYS.SYSDOMAIN WHERE  c.domain_id = SYS.SYSDOMAIN.domain_id AND table_id = ");
    q.appendText(table_id);
    q.appendText(" ");
    if (is_extraction(context)) q.appendText(kExtractColumns);
    // This order fixes both the order of the columns in the CREATE TABLE and that of the names
    // inside the primary key.
    q.appendText("ORDER BY column_id");
    OwnedText query(q.data);
    if (s->openCursor(kColumnKind, query.get()) == 0) return;
    CursorGuard guard{s, kColumnKind};
    const int section = UNLOAD_SECTION_TABLES;
    BufferGuard line, check;
    bool first = true;
    while (s->fetch(kColumnKind) == 1) {
        const char* name = s->columnTextOrNull(kColumnKind, 0);
        if (name == nullptr) name = "";
        // For a key column id followed by a plain column note, primary_key becomes "id" and
        // other_columns becomes "note", both with their quotes. The key list serves the PRIMARY
        // KEY clause here and the row order of the data later.
        GrowBuffer* list = same(s->columnTextOrNull(kColumnKind, 5), "Y") ? primary_key : other_columns;
        if (list->length > 0) list->appendText(", ");
        quoted(list, name);
        list->terminate();

        // The catalogue's expressions go in as they stand: each must leave
        // the CREATE TABLE as it found it, under the statement's one rule.
        // One that cannot is left out of the column, not the table: its
        // rows and everything that hangs on it still reload.
        const char* user_type = s->columnTextOrNull(kColumnKind, 10);
        // Both are needed: a column that has a user type but changes, say, its width is written
        // out in full.
        const bool as_type = user_type != nullptr && same(s->columnTextOrNull(kColumnKind, 12), "Y");
        const char* column_type = s->columnTextOrNull(kColumnKind, 11);
        const char* expression = as_type ? nullptr : s->columnTextOrNull(kColumnKind, 7);
        // A missing text is admitted, since there is nothing to write. With a statement, the text
        // is judged together with what that statement has already taken in, so the answer may
        // depend on earlier columns.
        const auto admit = [&](const char* text) {
            if (text == nullptr) return true;
            const ReadBackRule rule = FragmentReadBack(text, strlen(text), context->scriptCharset);
            if (statement != nullptr) return statement->admit(rule);
            return BothReadBack(rule, ReadBackRule::on) == ReadBackRule::on;
        };
        if (!admit(expression)) {
            // Position 7 holds the expression of a computed column as well as an ordinary default;
            // the column type 'C' picks the word for the report.
            LeaveOutDefinition(context, same(column_type, "C") ? "COMPUTE OF COLUMN" : "DEFAULT OF COLUMN", owner,
                               table, name);
            expression = nullptr;
        }
        check.clear();
        if (as_type) {
            // The type's own default and check: none written here.
        } else if (named) {
            // The filter is a plain function pointer with a cookie, so its lambda can capture
            // nothing. This struct carries what it needs, and it lives until BuildConstraintText
            // has returned.
            struct Keep {
                UnloadContext* context;
                const char *owner, *table, *column;
                decltype(admit)& admit_text;
            } keep{context, owner, table, name, admit};
            const ConstraintFilter filter{[](void* cookie, const char*, const char* text) {
                                              auto* k = static_cast<Keep*>(cookie);
                                              if (k->admit_text(text)) return true;
                                              LeaveOutDefinition(k->context, "CHECK OF COLUMN", k->owner, k->table,
                                                                 k->column);
                                              return false;
                                          },
                                          &keep};
            // Runs on the constraints' cursor while the column's row stays current; the values
            // taken from that row are still used further down.
            BuildConstraintText(context, table_id, s->columnTextOrNull(kColumnKind, 6), &check.buffer,
                                UNLOAD_CONSTRAINT_COLUMN_CHECK, &filter);
        } else if (context->hasColumnCheck != 0) {
            const char* text = s->columnTextOrNull(kColumnKind, 9);
            if (admit(text)) {
                if (text != nullptr) check.buffer.appendText(text);
            } else {
                LeaveOutDefinition(context, "CHECK OF COLUMN", owner, table, name);
            }
        }
        check.buffer.terminate();

        line.clear();
        // The comma goes before a column and not after it, so the last one ends bare. What may
        // follow, the key, the percentage or the checks, brings its own comma.
        if (!first) line.buffer.appendText(",\n");
        first = false;
        line.buffer.appendText("\t");
        quoted(&line.buffer, name);
        line.buffer.appendText(" ");
        AppendColumnAlignment(&line.buffer, name);
        // Also set when the column is written out in full: a column that departs from its type is
        // the very case that may need WriteTypeDefaultResets.
        if (user_type != nullptr) *uses_user_type = 1;
        if (as_type) {
            AppendQuotedName(&line.buffer, user_type, plain_word(user_type) ? 0 : 1);
            write_buffer(context, section, &line.buffer);
        } else {
            // The name must be in the section before WriteColumnType runs, because that call
            // writes to the same section itself.
            write_buffer(context, section, &line.buffer);
            WriteColumnType(context, section, s->columnTextOrNull(kColumnKind, 1), user_type,
                            s->columnTextOrNull(kColumnKind, 4), s->columnTextOrNull(kColumnKind, 2),
                            s->columnTextOrNull(kColumnKind, 3), expression, column_type, check.text());
        }
        const char* remarks = context->hasGroups != 0 ? s->columnTextOrNull(kColumnKind, 8) : nullptr;
        if (remarks != nullptr) {
            comments->appendText("COMMENT ON COLUMN ");
            qualified(comments, owner, table);
            comments->appendChar('.');
            quoted(comments, name);
            comments->appendText(" IS\n\t");
            AppendQuotedText(context, comments, remarks, '\'', '\\');
            comments->appendText("\ngo\n");
            comments->terminate();
        }
    }
    // A table without key columns gets no clause. For the columns a and b, unnamed and with the
    // clustered attribute "0", the line reads: , PRIMARY KEY CLUSTERED ("a", "b").
    if (primary_key->length > 0) {
        line.clear();
        line.buffer.appendText(", \n\t");
        if (named) BuildConstraintText(context, table_id, nullptr, &line.buffer, UNLOAD_CONSTRAINT_PRIMARY_KEY);
        line.buffer.appendText(" PRIMARY KEY ");
        // Compared as text: an empty attribute, which stands for a table that has none, does not
        // match "0".
        if (clustered != nullptr && strcmp(clustered, "0") == 0) line.buffer.appendText("CLUSTERED ");
        line.buffer.appendText("(");
        line.buffer.appendBytes((size_t)primary_key->length, primary_key->data);
        line.buffer.appendText(")");
        write_buffer(context, section, &line.buffer);
    }
}

// A column declared with a user type takes over the type's default and check when the script
// creates it. Where the source column has none of its own, this sets it back to NULL, so it must
// run after the CREATE TABLE has ended. The table id goes into the query as it is and must not be
// null.
void WriteTypeDefaultResets(UnloadContext* context, const char* owner, const char* table, const char* table_id) {
    const char* condition = context->namedConstraints != 0 ? kNoColumnConstraint : "c.\"check\" IS NULL ";
    // The server answers which resets a column needs and its name; the
    // clauses are built here so the name is quoted as every other name is.
    GrowBuffer q{};
    q.appendText("SELECT IF c.\"default\" IS NULL AND u.\"default\" IS NOT NULL THEN 'Y' ELSE NULL ENDIF, IF ");
    q.appendText(condition);
    q.appendText("  AND u.\"check\" IS NOT NULL THEN 'Y' ELSE NULL ENDIF, column_name FROM SYS.SYSCOLUMN c, "
                 "SYS.SYSUSERTYPE u WHERE table_id = ");
    q.appendText(table_id);
    q.appendText(" ");
    if (is_extraction(context)) q.appendText(kExtractColumns);
    // Repeats the two tests of the select list, so only columns with something to reset come back.
    // If one of the pairs changes, the other has to change with it.
    q.appendText(" AND c.user_type = u.type_id AND ( ( ");
    q.appendText(condition);
    q.appendText(" AND u.\"check\" IS NOT NULL ) OR ( c.\"default\" IS NULL AND u.\"default\" IS NOT NULL ) ) "
                 "ORDER BY column_id");
    OwnedText query(q.data);
    UnloadConnection* s = context->source;
    if (s->openCursor(kResetKind, query.get()) == 0) return;
    CursorGuard guard{s, kResetKind};
    BufferGuard text;
    while (s->fetch(kResetKind) == 1) {
        const bool reset_default = s->columnTextOrNull(kResetKind, 0) != nullptr;
        const bool reset_check = s->columnTextOrNull(kResetKind, 1) != nullptr;
        if (!reset_default && !reset_check) continue;
        const char* column = s->columnTextOrNull(kResetKind, 2);
        text.clear();
        text.buffer.appendText("\nALTER TABLE ");
        qualified(&text.buffer, owner, table);
        text.buffer.appendText("\n");
        if (reset_default) {
            text.buffer.appendText("\tMODIFY ");
            quoted(&text.buffer, column);
            text.buffer.appendText(" DEFAULT NULL");
        }
        if (reset_check) {
            // Both resets share one ALTER TABLE. With both due for column c, the body is MODIFY
            // "c" DEFAULT NULL, then a comma, then MODIFY "c" CHECK NULL; with the check alone
            // there is no comma.
            text.buffer.appendText(reset_default ? ",\n\tMODIFY " : "\tMODIFY ");
            quoted(&text.buffer, column);
            text.buffer.appendText(" CHECK NULL");
        }
        text.buffer.appendText("\ngo\n");
        write_buffer(context, UNLOAD_SECTION_TABLES, &text.buffer);
    }
}

// Takes owner and table to suit its callers but needs the id alone. The call inside goes to the
// overload with three parameters, so this does not call itself.
void WriteTablePermissions(UnloadContext* context, const char*, const char*, const char* table_id) {
    WriteTablePermissions(context, table_id, UNLOAD_SECTION_TABLES);
}

namespace {

// The texts of the table cursor's row the walk keeps while other kinds run.
struct TableRow {
    OwnedText id, name, owner;
};

void write_data_and_statistics(UnloadContext* c, const char* data_directory, const char* server_directory,
                               const TableRow& t, const char* order, const CollationTable* collation,
                               bool statistics) {
    UnloadTableData(c, data_directory, server_directory, t.owner.get(), t.name.get(), t.id.get(), order, collation);
    if (statistics) WriteTableStatistics(c, t.owner.get(), t.name.get(), t.id.get());
}

// The primary key's quoted names, for a data-only unload that writes no
// column lines: its rows still come in key order.
void append_key_columns(UnloadContext* c, const char* table_id, GrowBuffer* out) {
    // Uses the columns' cursor kind, which is free here because a data-only unload does not run
    // WriteTableColumns. The list is left without a terminator for the caller to add, and stays
    // empty for a table without a key.
    UnloadConnection* s = c->source;
    GrowBuffer q{};
    q.appendText("SELECT column_name FROM SYS.SYSCOLUMN WHERE table_id = ");
    q.appendText(table_id);
    q.appendText(" AND pkey = 'Y' ORDER BY column_id");
    OwnedText query(q.data);
    if (s->openCursor(kColumnKind, query.get()) == 0) return;
    CursorGuard guard{s, kColumnKind};
    while (s->fetch(kColumnKind) == 1) {
        if (out->length > 0) out->appendText(", ");
        quoted(out, s->columnTextOrNull(kColumnKind, 0));
    }
}

// A system table of the data-only list (outside a rebuild) gets no
// definition: its rows alone go into the script, when it has any and the
// table list keeps it. True when the table was such a table.
bool data_only_system_table(UnloadContext* c, const char* data_directory, const char* server_directory,
                            const TableRow& t, const CollationTable* collation, bool statistics) {
    // Must be asked before SkipTable, whose exclusion list could otherwise drop such a table
    // together with its rows.
    const char* owner = t.owner.get();
    const char* table = t.name.get();
    if (IsNameInList(table, c->exclusions[UNLOAD_EXCLUDE_E]) == 0 || rebuilding(c)) return false;
    // A false answer hands the table back to the usual rules: SkipTable then drops a messaging
    // table, while the two tables tested on the next line can be kept as ordinary ones.
    if (IsMessagingTable(c, owner, table) != 0) return false;
    if (same(owner, c->rowGeneratorOwner) && (same(table, "mw_lastcommit") || same(table, "mw_threads"))) return false;
    // A Java table is passed over without a message here, unlike in SkipJavaTable. The function
    // still answers true, so the caller does not go on to define it.
    if (IsTableSelected(c, owner, table) != 0 && IsTableEmpty(c->source, owner, table) == 0 &&
        !(c->hasJavaClasses != 0 && TableHasJavaColumns(c, t.id.get(), owner, table) != 0))
        write_data_and_statistics(c, data_directory, server_directory, t, nullptr, collation, statistics);
    return true;
}

// One table the rules kept: its definition and what hangs on it (unless
// data only), its data and statistics (unless temporary or a proxy), its
// comment, REPLICATE ON and permissions.
void write_table(UnloadContext* c, const char* data_directory, const char* server_directory, const TableRow& t,
                 const CollationTable* collation, bool statistics) {
    // The texts taken from the table cursor's row are pointers into that row. They hold until the
    // next fetch of that kind, so nothing called from here may fetch or close the table cursor.
    UnloadConnection* s = c->source;
    const char* owner = t.owner.get();
    const char* table = t.name.get();
    const char* id = t.id.get();
    const char* type = s->columnTextOrNull(kTableKind, 7);
    const char* server = s->columnTextOrNull(kTableKind, 11);
    const char* location = s->columnTextOrNull(kTableKind, 12);
    const bool global = same(type, "GBL TEMP");
    const bool temporary = global || same(type, "LCL TEMP");
    const bool proxy = server != nullptr;
    // Temporary wins over remote: a table with a location becomes "CREATE EXISTING TABLE" only
    // when it is neither of the two temporary types.
    const char* kind = global ? "GLOBAL TEMPORARY " : temporary ? "LOCAL TEMPORARY " : location != nullptr ? "EXISTING " : "";
    if (c->parms->verbosity == 2) {
        const char* texts[2] = {owner, table};
        (void)ReportUnloadMessage(c, c->parms->message_callback, UNLOAD_MSG_WRITING_OBJECT, 2, texts);
    }
    BufferGuard primary_key, other_columns, comments, text;
    const int section = UNLOAD_SECTION_TABLES;
    // The clustered attribute is read once: the writers below run queries
    // but leave the table cursor's row alone.
    OwnedText clustered = copy(s->columnTextOrNull(kTableKind, 14));
    if (!data_only(c)) {
        // The columns' and the table's texts decide the rule the whole
        // statement is written under.
        HeldStatement statement(c, section);
        statement.name("TABLE", owner, table);
        // The remote location goes as an escaped literal, for the rule On:
        // the texts after it go with that rule or are left out.
        (void)statement.literal(location);
        text.buffer.appendText("CREATE ");
        text.buffer.appendText(kind);
        text.buffer.appendText("TABLE ");
        qualified(&text.buffer, owner, table);
        text.buffer.appendText("\n(\n");
        // Everything from here to the "go" is one statement written in several pieces, so the
        // calls must keep this order and nothing else may go into the section in between.
        write_buffer(c, section, &text.buffer);
        int uses_user_type = 0;
        WriteTableColumns(c, &comments.buffer, owner, table, id, clustered.get(), &other_columns.buffer,
                          &primary_key.buffer, proxy ? 1 : 0, &uses_user_type, &statement);
        // A refused statement ends the work on this table. Its column comments, indexes, rows,
        // statistics and permissions would refer to a table the script does not create.
        if (statement.refused()) return;
        // WriteTableColumns ended with the key's closing parenthesis, so the clause lands directly
        // behind the key it belongs to.
        if (primary_key.buffer.length > 0 && c->hasHashLimit != 0)
            WriteHashClause(c, section, s->columnTextOrNull(kTableKind, 13));
        text.clear();
        // A table check that cannot go with the statement's rule is left
        // out, named by its constraint's name when it has one of its own.
        struct Keep {
            UnloadContext* c;
            HeldStatement* statement;
            const char *owner, *table;
            bool admit(const char* name, const char* check) {
                if (statement->admitFragment(check)) return true;
                const bool named = name != nullptr && IsSystemConstraintName(name) == 0;
                LeaveOutDefinition(c, "CHECK OF TABLE", owner, table, named ? name : nullptr);
                return false;
            }
        } keep{c, &statement, owner, table};
        // With named constraints the checks are rows of their own and are admitted one at a time.
        // Otherwise the table row's view_def column holds the whole check text, which is taken or
        // left out as one.
        if (c->namedConstraints != 0) {
            const ConstraintFilter filter{
                [](void* k, const char* name, const char* check) { return static_cast<Keep*>(k)->admit(name, check); },
                &keep};
            BuildConstraintText(c, id, nullptr, &text.buffer, UNLOAD_CONSTRAINT_TABLE_CHECK, &filter);
        } else {
            const char* check = s->columnTextOrNull(kTableKind, 4);
            if (check != nullptr && keep.admit(nullptr, check)) text.buffer.appendText(check);
        }
        text.buffer.terminate();
        // Collects the rest of the statement. The percentage and the checks each start with a
        // comma because the columns before them ended without one; a table with neither goes
        // straight to its ending.
        BufferGuard tail;
        const char* free_percent = s->columnTextOrNull(kTableKind, 15);
        if (free_percent != nullptr && free_percent[0] != '\0') {
            tail.buffer.appendText(",\n\t PCTFREE ");
            tail.buffer.appendText(free_percent);
        }
        if (text.buffer.length > 0) {
            tail.buffer.appendText(",\n\t");
            tail.buffer.appendBytes((size_t)text.buffer.length, text.buffer.data);
        }
        tail.buffer.appendText("\n");
        AppendTableEnding(&tail.buffer, temporary, s->columnTextOrNull(kTableKind, 8),
                          s->columnTextOrNull(kTableKind, 5), s->columnTextOrNull(kTableKind, 6));
        if (location != nullptr) {
            tail.buffer.appendText(" AT ");
            AppendSqlLiteral(&tail.buffer, location);
        }
        tail.buffer.appendText("\ngo\n");
        write_buffer(c, section, &tail.buffer);
        // Closes the statement before the gathered column comments go in, as those are statements
        // of their own and need the table to exist.
        statement.finish();
        write_buffer(c, section, &comments.buffer);
        if (uses_user_type != 0) WriteTypeDefaultResets(c, owner, table, id);
        // The option drops the foreign keys of an extraction; the other indexes are written either
        // way.
        if (!(is_extraction(c) && (c->parms->extract_options & DB_EXTRACT_NO_FOREIGN_KEYS) != 0))
            WriteTableForeignKeys(c, owner, table, id, clustered.get());
        WriteTableIndexes(c, owner, table, id, clustered.get());
    }
    // A temporary table's rows belong to a session and a proxy's rows to another server, so
    // neither has data or statistics to write.
    if (!temporary && !proxy) {
        // In the other unload types WriteTableColumns has filled the list already; filling it here
        // as well would name the key columns twice.
        if (data_only(c)) append_key_columns(c, id, &primary_key.buffer);
        // Gives a table without a key an empty text for its row order, where the system tables'
        // path passes null.
        primary_key.buffer.terminate();
        // In a rebuild the rows stay out of the script, but the statistics are still written.
        if (!rebuilding(c))
            UnloadTableData(c, data_directory, server_directory, owner, table, id, primary_key.buffer.data,
                            collation);
        if (statistics && !data_only(c)) WriteTableStatistics(c, owner, table, id);
    }
    if (!data_only(c)) {
        WriteCommentOn(c, section, kTableKind, 9, "TABLE", owner, table, nullptr);
        // Position 10 is the constant 'N' when the catalogue has no remote types, so no REPLICATE
        // ON is written for such a database.
        if (same(s->columnTextOrNull(kTableKind, 10), "Y")) {
            text.clear();
            text.buffer.appendText("ALTER TABLE ");
            qualified(&text.buffer, owner, table);
            text.buffer.appendText(" REPLICATE ON\ngo\n");
            write_buffer(c, section, &text.buffer);
        }
        WriteTablePermissions(c, owner, table, id);
    }
}

}  // namespace

// Walks the full table cursor and writes what belongs to a table before it moves to the next. The
// cursor stays open for the whole walk, and the guard closes it on an early stop as well.
void WriteTableDefinitions(UnloadContext* context, const char* data_directory, const char* server_directory,
                           const CollationTable* collation) {
    UnloadConnection* s = context->source;
    if (OpenTableCursor(context, 1) == 0) return;
    CursorGuard guard{s, kTableKind};
    // Asked once for the whole walk, since the answer is the same for each table.
    const bool statistics = TableExists(context, "SYS", "SYSCOLSTATS");
    while (s->fetch(kTableKind) == 1) {
        // Tested between tables, so a stop does not cut a table's statements in half. The status
        // is not set here.
        if (context->stopRequest != nullptr && *context->stopRequest != 0) break;
        TableRow t{copy(s->columnTextOrNull(kTableKind, 0)), copy(s->columnTextOrNull(kTableKind, 1)),
                   copy(s->columnTextOrNull(kTableKind, 2))};
        // A row without id, name or owner names no table a statement could reach.
        if (t.id == nullptr || t.name == nullptr || t.owner == nullptr) continue;
        // A system table handled here is finished, whether or not rows were written, and does not
        // reach the rules below.
        if (data_only_system_table(context, data_directory, server_directory, t, collation, statistics)) continue;
        if (SkipTable(context, t.id.get(), t.owner.get(), t.name.get(), 0) != 0) continue;
        write_table(context, data_directory, server_directory, t, collation, statistics);
        // Outside an extraction the work ends its transaction after each written table. The loop
        // goes on fetching afterwards, so the table cursor has to outlive the commit.
        if (!is_extraction(context)) (void)s->commit();
    }
}
