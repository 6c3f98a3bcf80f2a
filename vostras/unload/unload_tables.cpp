// The table writer's decisions and text pieces: the skip rules that need no
// catalogue query and the parts of a CREATE TABLE built from one row's texts.
// Every name put between double quotes goes through AppendQuotedName, so a
// name holding a double quote cannot end the identifier early.
#include "vostras/unload/unload_tables.h"

#include <cstring>

#include "utils/ut_str.h"
#include "vostras/unload/unload_connection.h"

namespace {

// Decides which tables and constraint names get special treatment, and builds the alignment, type
// and ending text of a CREATE TABLE. The deciding functions return 1 or 0 from the context's
// settings and the names passed in, and change nothing. The Append functions only add to the
// caller's buffer, so the order of calls sets the order of the text. Names are mostly compared
// through a helper that ignores case and treats null as equal to nothing, not even another null.
bool same(const char* a, const char* b) { return a != nullptr && b != nullptr && ut_stricmp(a, b) == 0; }

// An entry names the table: "owner.table" with the owner compared up to the
// first full stop, or the table alone.
bool entry_names(const char* entry, const char* owner, const char* table) {
    // All three arguments must be non-null; IsTableSelected checks owner and table before it
    // calls. Only the first full stop splits, so "a.b.c" means owner "a" and table "b.c".
    const char* dot = strchr(entry, '.');
    if (dot == nullptr) return ut_stricmp(entry, table) == 0;
    const size_t owner_length = (size_t)(dot - entry);
    // The length test must stay: the prefix compare covers only the entry's owner part, so without
    // it "db.t" would also match owner "dba".
    return strlen(owner) == owner_length && ut_strnicmp(entry, owner, owner_length) == 0 &&
           ut_stricmp(dot + 1, table) == 0;
}

}  // namespace

int IsTableSelected(const UnloadContext* context, const char* owner, const char* table) {
    const UnloadParms* p = context->parms;
    if (p == nullptr) return 1;
    const bool include = (p->options & DB_UNLOAD_TABLES_INCLUDE) != 0;
    const bool exclude = (p->options & DB_UNLOAD_TABLES_EXCLUDE) != 0;
    if (!include && !exclude) return 1;
    bool listed = false;
    if (owner != nullptr && table != nullptr)
        for (const DBUnloadTableName* n = p->table_list; n != nullptr && !listed; n = n->next)
            listed = entry_names(n->name, owner, table);
    // Include wins when both option bits are set. With an empty list, include mode passes no table
    // and exclude mode passes all of them.
    return include ? (listed ? 1 : 0) : (listed ? 0 : 1);
}

int IsMessagingTable(const UnloadContext* context, const char* owner, const char* table) {
    if (context->hasYmRepository == 0 || !same(owner, context->rowGeneratorOwner) || table == nullptr) return 0;
    if (same(table, "cv_ym_repository") || same(table, "cv_ym_repository_props")) return 1;
    // The third table name depends on hasYmDelivery, so only one of the two is ever recognised for
    // a given context.
    return same(table, context->hasYmDelivery != 0 ? "cv_ym_delivery" : "cv_ym_global_props") ? 1 : 0;
}

int IsBuiltInDbaTable(const char* owner, const char* table) {
    static const char* const kTables[] = {"jdbc_columnprivileges", "jdbc_function_escapes", "jdbc_tableprivileges",
                                          "spt_datatype_info",     "spt_jdbc_conversion",   "spt_jtext",
                                          "spt_mda"};
    if (!same(owner, "DBA")) return 0;
    for (const char* t : kTables)
        if (same(table, t)) return 1;
    return 0;
}

int IsSystemConstraintName(const char* name) {
    // Unlike the table names, the prefix is compared with case, so "zrv12" is not a match.
    if (name == nullptr || strncmp(name, "ZRV", 3) != 0) return 0;
    const char* digits = name + 3;
    if (*digits == '\0') return 0;
    bool positive = false;
    for (const char* d = digits; *d != '\0'; ++d) {
        if (*d < '0' || *d > '9') return 0;
        // One non-zero digit is enough to prove the number positive: "ZRV012" gives 1, "ZRV000"
        // gives 0. Nothing is converted, so a long run of digits cannot overflow.
        if (*d != '0') positive = true;
    }
    return positive ? 1 : 0;
}

void AppendColumnAlignment(GrowBuffer* out, const char* name) {
    // A 4-character name gives n = 25: one blank brings it to 24, then three tabs end it. Names of
    // 29 characters or more get nothing. The length must be signed for that to work.
    long n = 29 - (long)strlen(name != nullptr ? name : "");
    while (n > 0) {
        if (n % 8 != 0) {
            out->appendText(" ");
            n -= 1;
        } else {
            out->appendText("\t");
            n -= 8;
        }
    }
}

void AppendColumnType(GrowBuffer* out, const char* domain, const char* user_type, const char* nulls,
                      const char* width, const char* scale, const char* default_text, const char* column_type,
                      const char* check) {
    // A user type takes precedence: domain, width and scale are then ignored.
    if (user_type != nullptr) {
        const bool bare = ut_stricmp(user_type, "bit") == 0 || ut_stricmp(user_type, "uniqueidentifier") == 0;
        AppendQuotedName(out, user_type, bare ? 0 : 1);
    } else {
        const char* d = domain != nullptr ? domain : "";
        out->appendText(d);
        const char* w = width != nullptr ? width : "0";
        if (same(d, "char") || same(d, "varchar") || same(d, "binary") || same(d, "varbinary")) {
            out->appendText("(");
            out->appendText(w);
            out->appendText(")");
        } else if (same(d, "decimal") || same(d, "numeric")) {
            // Domain "numeric" with width "10" and scale "2" gives "numeric(10,2)"; a missing
            // width or scale is written as 0.
            out->appendText("(");
            out->appendText(w);
            out->appendText(",");
            out->appendText(scale != nullptr ? scale : "0");
            out->appendText(")");
        }
    }
    // Any other value, null included, writes neither clause.
    if (same(nulls, "N"))
        out->appendText(" NOT NULL");
    else if (same(nulls, "Y"))
        out->appendText(" NULL");
    if (default_text != nullptr) {
        // For a computed column, default_text holds the expression, which needs the parentheses
        // added here.
        if (same(column_type, "C")) {
            out->appendText(" COMPUTE (");
            out->appendText(default_text);
            out->appendText(")");
        } else {
            out->appendText(" DEFAULT ");
            out->appendText(default_text);
        }
    }
    if (check != nullptr && check[0] != '\0') {
        out->appendText(" ");
        out->appendText(check);
    }
}

void AppendTableEnding(GrowBuffer* out, bool temporary, const char* last_page, const char* file_id,
                       const char* dbspace) {
    // Temporary tables return early, so file_id and dbspace have no effect on them.
    if (temporary) {
        if (same(last_page, "1"))
            out->appendText(") ON COMMIT DELETE ROWS");
        else if (same(last_page, "3"))
            out->appendText(") NOT TRANSACTIONAL");
        else
            out->appendText(") ON COMMIT PRESERVE ROWS");
        return;
    }
    // Every path writes the closing parenthesis, so the caller must not add its own.
    if (file_id == nullptr || strcmp(file_id, "0") == 0 || dbspace == nullptr) {
        out->appendText(")");
        return;
    }
    out->appendText(") IN ");
    AppendQuotedName(out, dbspace, 1);
}
