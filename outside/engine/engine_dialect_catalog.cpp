// Key joins, select-list aliases and CAST types of statements on the
// catalogue (engine_dialect_catalog.h). The text is cut into the dialect
// reader's tokens once; a stack of scopes, one per parenthesis, follows the
// FROM items, so a subquery's joins chain within the subquery.
#include "outside/engine/engine_dialect_catalog.h"

#include <cctype>
#include <cstring>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_dialect_reader.h"
#include "utils/ut_str.h"

using engine_dialect::c_reader;
using engine_dialect::word_char;

namespace {

// The tables and views of the catalogue whose statements are the server's
// SQL through and through.
constexpr const char* kCatalogNames[] = {
    "SYSTABLE",     "SYSCOLUMN",  "SYSUSERPERM",   "SYSUSERPERMS", "SYSDOMAIN",   "SYSINDEX",
    "SYSIXCOL",     "SYSFOREIGNKEY", "SYSFKCOL",   "SYSTABLEPERM", "SYSCOLPERM",  "SYSGROUP",
    "SYSTRIGGER",   "SYSPROCEDURE", "SYSPROCPARM", "SYSUSERTYPE",  "SYSZENDAVINDEX",
    // The replication catalogue (engine_replication_catalog.h).
    "SYSREMOTETYPE", "SYSREMOTEOPTIONTYPE", "SYSREMOTEOPTION", "SYSREMOTEUSER", "SYSPUBLICATION", "SYSARTICLE",
    "SYSARTICLECOL", "SYSSUBSCRIPTION", "SYSSYNC",
    // Table definitions (engine_catalog_tables.h).
    "SYSCONSTRAINT", "SYSCHECK", "SYSFILE", "SYSATTRIBUTE", "SYSATTRIBUTENAME", "SYSSERVERS", "SYSCAPABILITY",
    "SYSCAPABILITYNAME", "SYSEXTERNLOGINS",
};

// Each relation joins table a's columns to table b's, pair by pair.
struct a_relation {
    // Names stand in upper case because key_condition compares them exactly with names that
    // table_ref has upper-cased.
    const char* a;
    const char* b;
    // One-column relations leave the second entry null, and key_condition stops there.
    const char* a_columns[2];
    const char* b_columns[2];
};
// Which table of a row stands as `a` does not matter, as key_condition tries both ways round. A
// pair of tables entered twice would put its condition into the ON clause twice.
constexpr a_relation kRelations[] = {
    {"SYSCOLUMN", "SYSTABLE", {"table_id"}, {"table_id"}},
    {"SYSTABLE", "SYSUSERPERMS", {"creator"}, {"user_id"}},
    {"SYSTABLE", "SYSUSERPERM", {"creator"}, {"user_id"}},
    {"SYSCOLUMN", "SYSDOMAIN", {"domain_id"}, {"domain_id"}},
    {"SYSINDEX", "SYSTABLE", {"table_id"}, {"table_id"}},
    {"SYSZENDAVINDEX", "SYSTABLE", {"table_id"}, {"table_id"}},
    {"SYSIXCOL", "SYSINDEX", {"table_id", "index_id"}, {"table_id", "index_id"}},
    {"SYSIXCOL", "SYSZENDAVINDEX", {"table_id", "index_id"}, {"table_id", "index_id"}},
    {"SYSIXCOL", "SYSCOLUMN", {"table_id", "column_id"}, {"table_id", "column_id"}},
    {"SYSFKCOL", "SYSFOREIGNKEY", {"foreign_table_id", "foreign_key_id"}, {"foreign_table_id", "foreign_key_id"}},
    {"SYSFKCOL", "SYSCOLUMN", {"foreign_table_id", "foreign_column_id"}, {"table_id", "column_id"}},
    {"SYSCOLPERM", "SYSCOLUMN", {"table_id", "column_id"}, {"table_id", "column_id"}},
    {"SYSTABLEPERM", "SYSTABLE", {"stable_id"}, {"table_id"}},
    {"SYSPROCEDURE", "SYSUSERPERMS", {"creator"}, {"user_id"}},
    {"SYSPROCEDURE", "SYSUSERPERM", {"creator"}, {"user_id"}},
    {"SYSPROCPARM", "SYSPROCEDURE", {"proc_id"}, {"proc_id"}},
    {"SYSPROCPARM", "SYSDOMAIN", {"domain_id"}, {"domain_id"}},
    {"SYSREMOTEUSER", "SYSUSERPERM", {"user_id"}, {"user_id"}},
    {"SYSREMOTEUSER", "SYSUSERPERMS", {"user_id"}, {"user_id"}},
    {"SYSREMOTEUSER", "SYSREMOTETYPE", {"type_id"}, {"type_id"}},
    {"SYSREMOTEOPTIONTYPE", "SYSREMOTETYPE", {"type_id"}, {"type_id"}},
    {"SYSREMOTEOPTION", "SYSREMOTEOPTIONTYPE", {"option_id"}, {"option_id"}},
    {"SYSREMOTEOPTION", "SYSUSERPERM", {"user_id"}, {"user_id"}},
    {"SYSREMOTEOPTION", "SYSUSERPERMS", {"user_id"}, {"user_id"}},
    {"SYSPUBLICATION", "SYSUSERPERM", {"creator"}, {"user_id"}},
    {"SYSPUBLICATION", "SYSUSERPERMS", {"creator"}, {"user_id"}},
    {"SYSARTICLE", "SYSPUBLICATION", {"publication_id"}, {"publication_id"}},
    {"SYSARTICLE", "SYSTABLE", {"table_id"}, {"table_id"}},
    {"SYSARTICLECOL", "SYSARTICLE", {"publication_id", "table_id"}, {"publication_id", "table_id"}},
    {"SYSARTICLECOL", "SYSCOLUMN", {"table_id", "column_id"}, {"table_id", "column_id"}},
    {"SYSSUBSCRIPTION", "SYSPUBLICATION", {"publication_id"}, {"publication_id"}},
    {"SYSSUBSCRIPTION", "SYSREMOTEUSER", {"user_id"}, {"user_id"}},
    {"SYSSUBSCRIPTION", "SYSUSERPERM", {"user_id"}, {"user_id"}},
    {"SYSSYNC", "SYSPUBLICATION", {"publication_id"}, {"publication_id"}},
};

// Words that end a table reference: never an alias.
constexpr const char* kNotAlias[] = {"JOIN",  "ON",    "USING",   "WHERE",     "GROUP",   "ORDER",  "HAVING",
                                     "UNION", "LIMIT", "LEFT",    "RIGHT",     "INNER",   "OUTER",  "CROSS",
                                     "NATURAL", "FULL", "KEY",    "EXCEPT",    "INTERSECT", "WINDOW", "AS",
                                     "SELECT", "FROM", "SET",     "VALUES"};
// Words after which a FROM list has ended.
constexpr const char* kFromEnds[] = {"WHERE", "GROUP", "ORDER", "HAVING", "UNION", "LIMIT", "EXCEPT", "INTERSECT",
                                     "WINDOW"};

// The length is compared first because ut_strnicmp looks at n characters only: without it "SYS"
// would match "SYSTABLE". `a` need not end in a NUL.
bool same_word(const char* a, size_t n, const char* word) { return strlen(word) == n && ut_strnicmp(a, word, n) == 0; }

// `at` is an offset into the text. Tokens follow each other without gaps, blanks and comments
// included, so copying them all in order gives the text back unchanged.
struct a_token {
    size_t at;
    size_t n;
    char kind;  // 'w' word, 'b' blanks or a comment, 'q' quoted, 'p' another character
};

// Keeps a pointer to the text, which must outlive it. An index equal to size() means "no such
// token": is, is_char and is_any answer false for it, so results of next and prev can be passed to
// them unchecked. The index operator, at, word and span need a real token.
class c_tokens {
public:
    c_tokens(const char* text, size_t length) : text_(text) {
        // The reader runs without backslash escapes, since the text is already in SQLite's form,
        // where only a doubled quote stays inside a literal.
        c_reader r(text, length);
        while (!r.end()) {
            const size_t k = r.token();
            const char c = r.peek();
            char kind = 'p';
            if (word_char(c)) kind = 'w';
            else if (c == '\'' || c == '"' || c == '`' || c == '[') kind = 'q';
            else if (isspace(static_cast<unsigned char>(c)) || r.comment()) kind = 'b';  // blanks or a comment
            list_.push_back({r.at(), k, kind});
            r.skip(k);
        }
    }
    size_t size() const { return list_.size(); }
    const a_token& operator[](size_t i) const { return list_[i]; }
    const char* at(size_t i) const { return text_ + list_[i].at; }
    bool is(size_t i, const char* word) const {
        // Only unquoted words match, so a column quoted as "FROM" is not taken for the keyword.
        return i < list_.size() && list_[i].kind == 'w' && same_word(at(i), list_[i].n, word);
    }
    bool is_char(size_t i, char c) const { return i < list_.size() && list_[i].kind == 'p' && *at(i) == c; }
    bool is_any(size_t i, const char* const* words, size_t count) const {
        for (size_t w = 0; w < count; ++w)
            if (is(i, words[w])) return true;
        return false;
    }
    // The next token after i that is no blank; size() when none.
    size_t next(size_t i) const {
        // The index is raised before the first look, so next(size()) stays size(), and an index
        // one below zero would wrap round to token 0.
        for (++i; i < list_.size(); ++i)
            if (list_[i].kind != 'b') return i;
        return list_.size();
    }
    // The last token before i that is no blank; size() when none.
    size_t prev(size_t i) const {
        // prev(size()) gives the last token that is no blank, and prev(0) gives size().
        while (i > 0) {
            --i;
            if (list_[i].kind != 'b') return i;
        }
        return list_.size();
    }
    std::string word(size_t i) const { return std::string(at(i), list_[i].n); }
    // The text from token first through token last.
    std::string span(size_t first, size_t last) const {
        // Blanks and comments between the two tokens are kept as written; `first` must not lie
        // after `last`.
        return std::string(at(first), list_[last].at + list_[last].n - list_[first].at);
    }
    // The parenthesis that closes the one at i; size() when none.
    size_t closing(size_t i) const {
        // Token i must itself be the opening parenthesis, which brings the depth to 1. In
        // "(a(b)c)" the depth runs 1, 2, 1, 0, so the result is the last token and not the one
        // after b.
        int depth = 0;
        for (; i < list_.size(); ++i) {
            if (is_char(i, '(')) ++depth;
            else if (is_char(i, ')') && --depth == 0) return i;
        }
        return list_.size();
    }

private:
    const char* text_;
    std::vector<a_token> list_;
};

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for the negative values
    // that bytes above 127 have in a signed char.
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// A table of a FROM item: its name and what the text calls it.
struct a_table_ref {
    std::string name;  // upper case
    std::string ref;   // the alias, else the name
    // A token index, not a text offset: the caller copies through it and resumes after it.
    size_t last = 0;   // its last token
};

// The table reference from token i: a name, perhaps qualified, and an
// alias, perhaps after AS. False when token i is no name.
bool table_ref(const c_tokens& t, size_t i, a_table_ref* out) {
    // A quoted name is no word token and so gives false.
    if (i >= t.size() || t[i].kind != 'w') return false;
    size_t name = i;
    size_t j = t.next(i);
    // A qualifier is dropped from both name and ref, so "SYS.SYSTABLE AS t" gives name SYSTABLE
    // and ref t, and the relations find the table with or without its owner.
    if (t.is_char(j, '.') && t.next(j) < t.size() && t[t.next(j)].kind == 'w') {
        name = t.next(j);
        j = t.next(name);
    }
    out->name = upper(t.word(name));
    out->ref = t.word(name);
    out->last = name;
    // After AS the next word is the alias whatever it is; without AS a word of kNotAlias ends the
    // reference. An AS with no word behind it reaches the second test, where its place in
    // kNotAlias leaves the name as ref.
    if (t.is(j, "AS") && t.next(j) < t.size() && t[t.next(j)].kind == 'w') j = t.next(j);
    else if (j >= t.size() || t[j].kind != 'w' || t.is_any(j, kNotAlias, std::size(kNotAlias))) return true;
    out->ref = t.word(j);
    out->last = j;
    return true;
}

// The ON condition joining `right` to the tables before it in its chain:
// every relation between them, ANDed; empty when there is none.
std::string key_condition(const std::vector<a_table_ref>& chain, const a_table_ref& right) {
    std::string on;
    auto pairs = [&](const std::string& a_ref, const char* const* a_cols, const std::string& b_ref,
                     const char* const* b_cols) {
        // For SYSIXCOL x joined to SYSINDEX i this writes "x.table_id = i.table_id AND x.index_id
        // = i.index_id". The refs are used, not the names, because SQL hides a table's name once
        // it has an alias.
        for (int k = 0; k < 2 && a_cols[k] != nullptr; ++k) {
            if (!on.empty()) on += " AND ";
            on += a_ref + "." + a_cols[k] + " = " + b_ref + "." + b_cols[k];
        }
    };
    // The whole chain is searched, not just the nearest table: SYSIXCOL after SYSINDEX and
    // SYSCOLUMN gets two equalities for each of them, four in all.
    for (const a_table_ref& left : chain) {
        for (const a_relation& r : kRelations) {
            // The statement may name either side of a relation first, so both directions are
            // tried.
            if (right.name == r.a && left.name == r.b) pairs(right.ref, r.a_columns, left.ref, r.b_columns);
            else if (left.name == r.a && right.name == r.b) pairs(left.ref, r.a_columns, right.ref, r.b_columns);
        }
    }
    return on;
}

// The stack starts with one scope for the top level and gains one for each open parenthesis. The
// chain holds the tables of the current FROM item that a later JOIN may relate to.
struct a_scope {
    bool from = false;        // in a FROM list
    bool want_table = false;  // the next word begins a table reference
    std::vector<a_table_ref> chain;
};

// The aliases of the first select's list that stand for expressions.
struct a_alias {
    std::string name;  // upper case
    std::string expression;
};

// The item [first, last] of a select list: its alias when it ends "AS
// name" and what stands before is an expression, not a column.
void take_alias(const c_tokens& t, size_t first, size_t last, std::vector<a_alias>* out) {
    // `first` and `last` may be size() or cross each other when the item is empty, as in "SELECT
    // FROM"; the next test drops those.
    if (t.is(first, "DISTINCT") || t.is(first, "ALL")) first = t.next(first);
    if (first >= t.size() || last >= t.size() || first > last || t[last].kind != 'w') return;
    const size_t as = t.prev(last);
    if (as >= t.size() || !t.is(as, "AS") || as <= first) return;
    const size_t end = t.prev(as);
    if (end >= t.size() || end < first) return;
    bool column = true;
    // Words, dots and blanks alone count as a column, so "t.a AS c" is not recorded, nor is "1 AS
    // c", a number being a word token. "a + 1 AS c" records C with "a + 1".
    for (size_t i = first; i <= end; ++i)
        if (t[i].kind != 'w' && !t.is_char(i, '.') && t[i].kind != 'b') column = false;
    if (column) return;
    out->push_back({upper(t.word(last)), t.span(first, end)});
}

}  // namespace

// Compares without regard to case and takes the length apart, so the word can be a piece of a
// longer text.
bool engine_catalog_name(const char* word, size_t length) {
    for (const char* name : kCatalogNames)
        if (same_word(word, length, name)) return true;
    return false;
}

bool engine_dialect_names_catalog(const char* text, size_t length) {
    // This reads text whose literals are still in the server's form, hence the backslash rule:
    // without it an escaped quote would end the literal early and its remaining words could be
    // taken for catalogue names.
    c_reader r(text, length, true);
    while (!r.end()) {
        const size_t k = r.token();
        if (word_char(r.peek()) && engine_catalog_name(r.here(), k)) return true;
        r.skip(k);
    }
    return false;
}

// A single pass copies the tokens to `out` and changes three things: it drops KEY before JOIN,
// adds ON conditions, and replaces aliases in the first WHERE. `text` must not be the bytes of
// `out`, which is refilled while the tokens still point into `text`. The state only moves forward,
// so a later select of a UNION cannot reopen a finished WHERE.
bool engine_dialect_catalog(const char* text, size_t length, size_t budget, c_engine_buf* out) {
    out->clear();
    const c_tokens t(text, length);
    std::vector<a_scope> scopes(1);
    // The first select at the top: its list, then its WHERE.
    enum { before, list, after_list, where, done } state = before;
    // First token after SELECT or after the last comma of the list; it is at least 1 once the
    // state is `list`, so item - 1 below is that SELECT or comma.
    size_t item = 0;
    std::vector<a_alias> aliases;
    bool ok = true;
    size_t added = 0;
    auto affordable = [&](size_t n) {
        // `added` never exceeds `budget`, so the subtraction cannot wrap, while added + n might.
        // Bytes the pass removes are not credited back.
        if (n > budget - added) return false;
        added += n;
        return true;
    };
    auto emit = [&](size_t first, size_t last) {
        // The range is copied as one piece, blanks between its tokens included. After a failed
        // append `ok` stays false and the loop ends.
        ok = ok && out->append(t.at(first), t[last].at + t[last].n - t[first].at);
    };
    for (size_t i = 0; ok && i < t.size(); ++i) {
        // Fetched anew for each token, because the vector may move its scopes when it grows.
        a_scope& top = scopes.back();
        const bool outer = scopes.size() == 1;
        if (t[i].kind == 'p') {
            const char c = *t.at(i);
            if (c == '(') {
                // Set before the push: emplace_back may reallocate and leave `top` dangling, so
                // `top` is not touched after it.
                top.want_table = false;
                scopes.emplace_back();
            } else if (c == ')') {
                // The outermost scope is never popped, so an extra ")" cannot leave the stack
                // empty.
                if (scopes.size() > 1) scopes.pop_back();
            } else if (c == ',') {
                // A comma starts a new FROM item, and joins do not reach back over it: in "FROM a,
                // b JOIN c" only b is considered for c.
                if (top.from) {
                    top.chain.clear();
                    top.want_table = true;
                }
                // Commas between the arguments of a call lie in a deeper scope and do not split
                // the list.
                if (outer && state == list) {
                    take_alias(t, t.next(item - 1), t.prev(i), &aliases);
                    item = i + 1;
                }
            }
            emit(i, i);
            continue;
        }
        if (t[i].kind != 'w') {
            emit(i, i);
            continue;
        }
        if (t.is(i, "SELECT")) {
            if (outer && state == before) {
                state = list;
                item = i + 1;
            }
            top.from = false;
        } else if (t.is(i, "FROM")) {
            // A FROM inside a subquery of the list is not `outer`, so only the select's own FROM
            // closes the last item.
            if (outer && state == list) {
                take_alias(t, t.next(item - 1), t.prev(i), &aliases);
                state = after_list;
            }
            top.from = true;
            top.want_table = true;
            top.chain.clear();
        } else if (t.is_any(i, kFromEnds, std::size(kFromEnds))) {
            top.from = false;
            // Aliases are replaced in the WHERE clause only; the next clause word, such as GROUP
            // or ORDER, ends that for good.
            if (outer && state == after_list && t.is(i, "WHERE")) state = where;
            else if (outer && (state == where || state == after_list)) state = done;
        } else if (top.from && (t.is(i, "ON") || t.is(i, "USING"))) {
            // Words of the join condition must not be read as tables.
            top.want_table = false;
        } else if (top.from && t.is(i, "KEY") && t.is(t.next(i), "JOIN")) {
            // KEY JOIN is the join on the key relation that a plain JOIN
            // without ON gets below.
            continue;
        } else if (top.from && t.is(i, "JOIN")) {
            a_table_ref ref;
            const size_t at = t.next(i);
            // "JOIN (" has no name to relate. The parenthesis then opens its own scope, where
            // joins chain among themselves.
            if (!table_ref(t, at, &ref)) {
                emit(i, i);
                continue;
            }
            // Name and alias go out before the condition, which has to follow them.
            emit(i, ref.last);
            const size_t before_join = t.prev(i);
            static const char* const kOuter[] = {"LEFT", "RIGHT", "CROSS", "NATURAL", "FULL", "OUTER"};
            // Only the word directly before JOIN counts. INNER is not in the list, and neither is
            // KEY, so "LEFT OUTER KEY JOIN" gets a condition while "LEFT JOIN" is left as written.
            const bool plain = before_join >= t.size() || !t.is_any(before_join, kOuter, std::size(kOuter));
            const size_t after = t.next(ref.last);
            if (plain && !t.is(after, "ON") && !t.is(after, "USING")) {
                // Must run before the push below, so that the chain holds only the tables to the
                // left. After SYSTABLE t, "JOIN SYSCOLUMN c" becomes "JOIN SYSCOLUMN c ON
                // c.table_id = t.table_id".
                const std::string on = key_condition(top.chain, ref);
                // The 4 is the length of " ON ".
                if (!on.empty() && affordable(on.size() + 4))
                    ok = ok && out->append_text(" ON ") && out->append_text(on.c_str());
            }
            // Added whether or not it got a condition, as a later join may relate to it.
            top.chain.push_back(ref);
            top.want_table = false;
            // The loop's own increment goes on behind the alias, so nothing is copied twice.
            i = ref.last;
            continue;
        } else if (top.from && top.want_table) {
            a_table_ref ref;
            if (table_ref(t, i, &ref)) {
                emit(i, ref.last);
                top.chain.push_back(ref);
                top.want_table = false;
                i = ref.last;
                continue;
            }
        } else if (outer && state == where) {
            const size_t p = t.prev(i), n = t.next(i);
            // A name beside a dot is a qualifier or a qualified column, and one before "(" is a
            // function, so neither is an alias. Words inside parentheses are in a deeper scope and
            // do not get here.
            if (!t.is_char(p, '.') && !t.is_char(n, '.') && !t.is_char(n, '(')) {
                const std::string w = upper(t.word(i));
                const a_alias* found = nullptr;
                // Without a break, the last of several equal aliases wins.
                for (const a_alias& a : aliases)
                    if (a.name == w) found = &a;
                if (found != nullptr && affordable(found->expression.size() + 2)) {
                    // The parentheses keep the expression whole: with "a + 1 AS c", "WHERE c * 2 =
                    // 6" becomes "WHERE (a + 1) * 2 = 6". The expression is inserted as the
                    // statement wrote it and is not searched for aliases again.
                    ok = ok && out->put_u8('(') && out->append_text(found->expression.c_str()) && out->put_u8(')');
                    continue;
                }
            }
        }
        emit(i, i);
    }
    return ok;
}

namespace {

std::string trimmed(std::string s) {
    // Blanks alone give an empty string, because b stops at e.
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The first select list's items from token i (after SELECT) up to `end`:
// [first, last] of each.
std::vector<std::pair<size_t, size_t>> select_items(const c_tokens& t, size_t i, size_t end) {
    std::vector<std::pair<size_t, size_t>> items;
    // `i` must be a token that is no blank, or size(); as `first` is always such a token, prev(i)
    // below cannot fall before it.
    if (t.is(i, "DISTINCT") || t.is(i, "ALL")) i = t.next(i);
    size_t first = i;
    int depth = 0;
    for (; i < end; ++i) {
        if (t.is_char(i, '(')) ++depth;
        else if (t.is_char(i, ')')) --depth;
        // A ")" that was not opened here belongs to the text around the list and ends it; the last
        // item is added after the loop.
        if (depth < 0) break;
        // Inside parentheses neither a comma nor FROM counts, so "a, f(b, c) FROM t" gives the two
        // items a and f(b, c).
        if (depth != 0) continue;
        if (t.is_char(i, ',') || t.is(i, "FROM") || t.is_any(i, kFromEnds, std::size(kFromEnds))) {
            // Nothing is added for an empty item, as between two commas.
            if (first < i) items.emplace_back(first, t.prev(i));
            if (!t.is_char(i, ',')) return items;
            first = t.next(i);
        }
    }
    if (first < i && first < t.size()) items.emplace_back(first, t.prev(i));
    return items;
}

// "CAST(a AS CHAR(128)) AS x" gives "CHAR(128)": the type is read between AS and the closing
// parenthesis, and the alias behind it is not looked at. An empty result means the item tells no
// type.
std::string item_type(const c_tokens& t, size_t first, size_t last) {
    if (t.is(first, "CAST") && t.is_char(t.next(first), '(')) {
        const size_t open = t.next(first);
        const size_t close = t.closing(open);
        // Also covers a parenthesis that never closes, as closing then gives size().
        if (close > last) return "";
        size_t as = t.size();
        // The depth keeps an inner CAST's AS apart: "CAST(CAST(a AS int) AS char(10))" gives
        // "char(10)".
        int depth = 0;
        for (size_t i = open + 1; i < close; ++i) {
            if (t.is_char(i, '(')) ++depth;
            else if (t.is_char(i, ')')) --depth;
            else if (depth == 0 && t.is(i, "AS")) as = i;
        }
        if (as >= close || t.next(as) >= close) return "";
        return trimmed(t.span(t.next(as), t.prev(close)));
    }
    if (t.is_char(first, '(') && t.is(t.next(first), "SELECT")) {
        const size_t close = t.closing(first);
        if (close > last) return "";
        // A scalar subquery has one column, so its first item decides. Each call works on a range
        // inside the last one, so the recursion ends.
        const auto inner = select_items(t, t.next(t.next(first)), close);
        return inner.empty() ? "" : item_type(t, inner[0].first, inner[0].second);
    }
    return "";
}

// Numbers and arithmetic alone (1+1, 2*(3-1), 1.5): INTEGER, or DOUBLE when
// a number has a fraction; empty for anything else.
std::string arithmetic_type(const c_tokens& t, size_t first, size_t end) {
    bool fraction = false, number = false;
    // `end` is included in the range.
    for (size_t i = first; i <= end && i < t.size(); i = t.next(i)) {
        if (t[i].kind == 'w') {
            // The whole token must be digits, so "1e5" or a column name ends the search with no
            // type.
            if (strspn(t.at(i), "0123456789") != t[i].n) return "";
            number = true;
        } else if (t[i].kind == 'p' && strchr("+-*/%().", *t.at(i)) != nullptr) {
            // The reader splits "1.5" into the tokens 1, "." and 5, so the dot alone marks a
            // fraction. Division does not: 7/2 stays INTEGER.
            fraction = fraction || *t.at(i) == '.';
        } else {
            return "";
        }
    }
    // Catches operators or parentheses without a number.
    if (!number) return "";
    return fraction ? "DOUBLE" : "INTEGER";
}

}  // namespace

std::vector<a_select_item> engine_dialect_select_items(const char* text, size_t length) {
    std::vector<a_select_item> items;
    const c_tokens t(text, length);
    // next looks only behind the index it is given, so token 0 is tested by itself. A text whose
    // first word is not SELECT, such as one opening with WITH, gives no items.
    const size_t select = t.size() != 0 && t[0].kind != 'b' ? 0 : t.next(0);
    if (!t.is(select, "SELECT")) return items;
    for (const auto& [first, last] : select_items(t, t.next(select), t.size())) {
        a_select_item item;
        item.type = item_type(t, first, last);
        // A number, perhaps with an alias, is an integer.
        const size_t as = t.prev(last);
        // `end` is the item's last token before "AS name"; an alias written without AS stays part
        // of the item.
        const size_t end = as < t.size() && t.is(as, "AS") && as > first ? t.prev(as) : last;
        if (end == first && t[first].kind == 'w' &&
            strspn(t.at(first), "0123456789") == t[first].n)
            item.type = "INTEGER";
        // Only a single word qualifies: "t.a" or an item with an alias leaves the name empty.
        if (first == last && t[first].kind == 'w' && !isdigit(static_cast<unsigned char>(*t.at(first))))
            item.name = t.word(first);
        const size_t open = t.next(first);
        // The call must span the whole item, so "count(*) + 1" names no function. A CAST passes
        // too and gets the function "cast" beside its type.
        if (t[first].kind == 'w' && t.is_char(open, '(') && t.closing(open) == end) {
            for (const char c : t.word(first))
                item.function.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
            // Empty parentheses leave the argument empty.
            if (t.next(open) < end) item.argument = trimmed(t.span(t.next(open), t.prev(end)));
        }
        // Comes last so that the type of a CAST is kept.
        if (item.type.empty()) item.type = arithmetic_type(t, first, end);
        items.push_back(item);
    }
    return items;
}

// "SELECT a, (SELECT b FROM u) FROM t WHERE a = 1" gives "FROM t WHERE a = 1": the depth hides the
// subquery's FROM. The result runs to the end of the text, later clauses and any UNION included.
std::string engine_dialect_select_from(const char* text, size_t length) {
    const c_tokens t(text, length);
    const size_t select = t.size() != 0 && t[0].kind != 'b' ? 0 : t.next(0);
    if (!t.is(select, "SELECT")) return "";
    int depth = 0;
    for (size_t i = t.next(select); i < t.size(); ++i) {
        if (t.is_char(i, '(')) ++depth;
        else if (t.is_char(i, ')')) --depth;
        if (depth < 0) return "";
        if (depth == 0 && t.is(i, "FROM")) return std::string(t.at(i), length - t[i].at);
    }
    return "";
}
