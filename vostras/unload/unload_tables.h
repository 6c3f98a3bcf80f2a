// The table writer's decisions and text pieces: which tables an unload
// leaves out (the table list, the messaging repository), a column line's
// alignment and type, and which constraint names the server made itself.
#pragma once
#include <cstdint>

#include "vostras/grow_buffer.h"
#include "vostras/unload/unload_context.h"

// The table-list rule alone: 1 when the table passes (no list, or include
// mode naming it, or exclude mode not naming it). An entry is "owner.table"
// (owner up to the first full stop) or a table alone; names compare without
// case. A null owner or table never matches an entry.
int IsTableSelected(const UnloadContext* context, const char* owner, const char* table);
// 1 for the messaging repository's tables of the row-generator owner.
int IsMessagingTable(const UnloadContext* context, const char* owner, const char* table);
// 1 when the table is one of the built-in DBA tables a reload makes itself.
int IsBuiltInDbaTable(const char* owner, const char* table);
// 1 for "ZRV" followed by a positive decimal number: a name the server gave.
int IsSystemConstraintName(const char* name);
// The blanks and tabs after a column's quoted name that line its type up
// (n = 29 less the name's length: a blank while n is no multiple of 8, a
// tab while it is, until n is 0 or less).
void AppendColumnAlignment(GrowBuffer* out, const char* name);
// One column's type and attributes: the user type quoted (bare for bit and
// uniqueidentifier), else the domain with width or width and scale; NULL or
// NOT NULL; COMPUTE (column type C) or DEFAULT; the check text. Null texts
// read as absent.
void AppendColumnType(GrowBuffer* out, const char* domain, const char* user_type, const char* nulls,
                      const char* width, const char* scale, const char* default_text, const char* column_type,
                      const char* check);
// The ending of a CREATE TABLE after its closing parenthesis: ON COMMIT ...
// for a temporary table by last_page, else IN the dbspace unless file 0.
// Unknown last_page values of a temporary table end as PRESERVE ROWS, the
// server's default.
void AppendTableEnding(GrowBuffer* out, bool temporary, const char* last_page, const char* file_id,
                       const char* dbspace);

// ---- The table walk (unload_table_writer.cpp) ----

class CollationTable;

// The kinds of BuildConstraintText.
enum UnloadConstraintKind : int {
    UNLOAD_CONSTRAINT_COLUMN_CHECK = 0,
    UNLOAD_CONSTRAINT_TABLE_CHECK = 1,
    UNLOAD_CONSTRAINT_PRIMARY_KEY = 2,
    UNLOAD_CONSTRAINT_FOREIGN_KEY = 3,
    UNLOAD_CONSTRAINT_UNIQUE = 4,
};

// The table cursor (kind TABLES) in table-id order: full for the reload
// script, reduced (base tables that live here) for a rebuild's copy. 1
// when open; an SQL error raises the trap (0 without one).
int OpenTableCursor(UnloadContext* context, int full);
// 1 when the table is left out: the messaging repository, the table list,
// the RowGenerator owner's excluded tables, the built-in DBA tables,
// mw_systabgroup's excluded or empty ones, Java tables (in that order).
int SkipTable(UnloadContext* context, const char* table_id, const char* owner, const char* table, int data_copy);
// 1 when a column is of domain java.lang.Object or the table is the
// RowGenerator owner's JAVAUSERSECURITY.
int TableHasJavaColumns(UnloadContext* context, const char* table_id, const char* owner, const char* table);
// The same test when the database holds Java classes, reported (13744)
// unless the block asks for no Java.
int SkipJavaTable(UnloadContext* context, const char* table_id, const char* owner, const char* table);
// Constraint names (and for checks their texts) of the table into the
// buffer: a name the server made itself gets no CONSTRAINT clause. The id
// is a column's (kinds 0 to 2), a foreign key's (3) or an index's (4), or
// null for the table's own (several checks then joined by ", \n\t"). A
// check that `keep` (when given) answers false for is left out.
struct ConstraintFilter {
    bool (*keep)(void* cookie, const char* name, const char* check);
    void* cookie;
};
void BuildConstraintText(UnloadContext* context, const char* table_id, const char* id, GrowBuffer* buffer,
                         int kind, const ConstraintFilter* filter = nullptr);
// One column's type and attributes into the section.
void WriteColumnType(UnloadContext* context, int section, const char* domain, const char* user_type,
                     const char* nulls, const char* width, const char* scale, const char* default_text,
                     const char* column_type, const char* check);
// The column lines and primary key of a CREATE TABLE into section 6; the
// column comments into `comments`, the key's and the other columns' quoted
// names into their lists; *uses_user_type set when a column has a user type.
// The columns' defaults and checks must read back under the rule of the
// held CREATE TABLE (without one: under On); one that does not is left out
// of the column and named in a warning.
class HeldStatement;
void WriteTableColumns(UnloadContext* context, GrowBuffer* comments, const char* owner, const char* table,
                       const char* table_id, const char* clustered, GrowBuffer* other_columns,
                       GrowBuffer* primary_key, int proxy, int* uses_user_type, HeldStatement* statement = nullptr);
// ALTER TABLE ... MODIFY ... DEFAULT NULL / CHECK NULL for columns that must
// not take their user type's default or check.
void WriteTypeDefaultResets(UnloadContext* context, const char* owner, const char* table, const char* table_id);
// Every table's definition, data and what hangs on it, in table-id order.
void WriteTableDefinitions(UnloadContext* context, const char* data_directory, const char* server_directory,
                           const CollationTable* collation);
// The table's permissions into section 6 (the users' writer's
// WriteTablePermissions, unload_users.h).
void WriteTablePermissions(UnloadContext* context, const char* owner, const char* table, const char* table_id);
