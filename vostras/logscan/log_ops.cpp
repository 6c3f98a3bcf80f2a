// The op decoder: the op header with its carried table and connection, then
// each op code's payload as the format version lays it out - definitions of
// tables, procedures and classes (kept for the ops that follow), row images
// and article values, call arguments, and the small ops. Each decoded op is
// one dump line: "<offset> <name> t=<table> c=<connection>" and its fields.
#include <cstring>

#include "utils/ut_alloc.h"
#include "vostras/logscan/log_reader.h"

namespace {

// Where the fields the scanner acts on go; the text buffers are the
// decoder's and outlive the cursor.
struct Capture {
    LogOpInfo* op;
    // The three text buffers are reused from op to op and only their pointers go into the op, so a
    // text stays valid only until a later op writes the same slot.
    uint8_t** texts;       // three
    uint32_t* capacities;  // three
    // A pointer to the decoder's own list pointer: when the list is moved to grow, the decoder
    // sees the new block and its destructor frees the right one.
    int32_t** users;
    uint32_t* user_capacity;
};

// ---- Definitions ----

bool read_article_text(LogCursor* c, char** out) {
    // A flag byte of 0 means there is no text, and *out is left as it was. Otherwise a length byte
    // follows, where 255 is an escape: 200 means 200 bytes, while 255 is followed by a 32-bit
    // length, which is how longer texts are stored.
    uint8_t flag = 0;
    if (!c->u8(&flag)) return false;
    if (!flag) return true;
    uint8_t l = 0;
    if (!c->u8(&l)) return false;
    uint32_t length = l;
    if (l == 255 && !c->u32(&length)) return false;
    return c->text(length, out);
}

// Builds the definition on the heap, prints it, and only then hands it to defs, so a definition
// that fails halfway is never seen by the row ops. Each early return leaves the freeing to the
// guard.
bool read_table(LogCursor* c, int32_t table_id, LogDefinitions* defs) {
    LogTableDef* t = static_cast<LogTableDef*>(ut_try_alloc(sizeof(LogTableDef)));
    if (!t) return c->noMemory();
    new (t) LogTableDef();
    t->id = table_id;
    struct Guard {
        LogTableDef* t;
        ~Guard() { LogFreeTable(t); }
    } guard{t};
    const uint16_t version = c->format().version;
    uint32_t columns = 0;
    if (!c->name(&t->owner) || !c->name(&t->name) || !c->count(&columns)) return false;
    // A column entry takes a name of one byte at least, its type and its flag.
    if (!c->bounded(columns, LOG_MAX_COLUMNS, 4)) return false;
    // The columns take room as they are read: damaged bytes read as a
    // definition claim many and end after a few.
    uint32_t column_capacity = 0;
    for (uint32_t i = 0; i < columns; ++i) {
        if (i == column_capacity) {
            // Starts at 16 entries, doubles, and stops at the claimed count: 40 columns take room
            // for 16, then 32, then 40. The block is moved bytewise by the reallocation, so
            // LogColumnDef must stay a type that can be copied that way.
            const uint32_t wanted = column_capacity ? (column_capacity * 2 < columns ? column_capacity * 2 : columns)
                                                    : (columns < 16 ? columns : 16);
            void* more = ut_realloc(t->columns, sizeof(LogColumnDef) * wanted);
            if (!more) return c->noMemory();
            t->columns = static_cast<LogColumnDef*>(more);
            column_capacity = wanted;
        }
        LogColumnDef* col = new (&t->columns[i]) LogColumnDef();
        // Counted as soon as it is constructed and before its fields are read, so that on a failed
        // read the table given to LogFreeTable counts exactly the entries that were set up.
        t->column_count = i + 1;
        uint8_t nullable = 0;
        if (!c->name(&col->name) || !c->u16(&col->type)) return false;
        // Refused at definition time because the row readers later pass the stored type straight
        // to LogReadTypedValue without testing it again.
        if (col->type >= LOG_TYPE_LIMIT)
            return c->corrupt(LOG_MSG_BAD_COLUMN_TYPE, static_cast<unsigned>(col->type), t->name.text);
        col->max_length = LOG_MAX_LENGTH_ANY;
        if (LogHasMaxLengths(version)) {
            uint32_t m = 0;
            if (!c->u32(&m)) return false;
            // A larger declared length is not kept: the column stays at LOG_MAX_LENGTH_ANY, as it
            // does for format versions without lengths, and the dump then prints no length for it.
            if (m <= LOG_MAX_LENGTH_KEPT) col->max_length = m;
        }
        if (!c->u8(&nullable)) return false;
        col->nullable = nullable != 0;
        // This count sets the size of the presence bitmap in read_full_image, which uses one bit
        // per nullable column. If the two disagreed, every value after the bitmap would be read
        // from the wrong place.
        if (col->nullable) ++t->nullable_count;
    }
    uint32_t keys = 0;
    // The last argument is the least room one key entry takes, 4 bytes with wide counts and 2
    // without, so a count that the remaining bytes cannot hold is refused before the array is
    // allocated.
    if (!c->count(&keys) || !c->bounded(keys, LOG_MAX_COLUMNS, c->format().wide_counts ? 4 : 2)) return false;
    if (keys) {
        t->keys = static_cast<uint32_t*>(ut_try_alloc(sizeof(uint32_t) * keys));
        if (!t->keys) return c->noMemory();
    }
    for (uint32_t i = 0; i < keys; ++i) {
        uint32_t k = 0;
        if (!c->count(&k)) return false;
        // read_key_image uses the stored indexes on t.columns without a check of its own, so each
        // must be proved below the column count here.
        if (k >= columns) return c->corrupt(LOG_MSG_BAD_COLUMN_INDEX, k, t->name.text);
        t->keys[i] = k;
        t->key_count = i + 1;
    }
    if (LogHasArticles(version)) {
        uint32_t capacity = 0;
        // Articles carry no count. Each starts with its publication number, and -1 in that place
        // ends the list; the column list inside an article ends the same way.
        for (;;) {
            int32_t publication = 0;
            if (!c->objectId(&publication)) return false;
            if (publication == -1) break;
            if (t->article_count >= LOG_MAX_ARTICLES) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
            if (t->article_count == capacity) {
                const uint32_t wanted = capacity ? capacity * 2 : 4;
                void* more = ut_realloc(t->articles, sizeof(LogArticleDef) * wanted);
                if (!more) return c->noMemory();
                t->articles = static_cast<LogArticleDef*>(more);
                capacity = wanted;
            }
            // The article joins the count before its texts and columns are read, so whatever it
            // holds when a read fails is already part of the table the guard frees.
            LogArticleDef* a = new (&t->articles[t->article_count++]) LogArticleDef();
            a->publication = publication;
            if (!read_article_text(c, &a->where) || !read_article_text(c, &a->subscribe_by)) return false;
            // Hides the outer variable of the same name and starts at 0 for every article, since
            // each article has a column array of its own.
            uint32_t column_capacity = 0;
            for (;;) {
                int32_t column = 0;
                if (!c->objectId(&column)) return false;
                if (column == -1) break;
                if (column < 0 || static_cast<uint32_t>(column) >= columns)
                    return c->corrupt(LOG_MSG_BAD_COLUMN_INDEX, static_cast<unsigned>(column), t->name.text);
                if (a->column_count == column_capacity) {
                    const uint32_t wanted = column_capacity ? column_capacity * 2 : 8;
                    void* more = ut_realloc(a->columns, sizeof(uint32_t) * wanted);
                    if (!more) return c->noMemory();
                    a->columns = static_cast<uint32_t*>(more);
                    column_capacity = wanted;
                }
                // Repeats are corrupt: a list longer than the table is.
                if (a->column_count >= columns) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
                a->columns[a->column_count++] = static_cast<uint32_t>(column);
            }
        }
    }
    // The dump.
    c->put(" owner=");
    c->putName(t->owner);
    c->put(" name=");
    c->putName(t->name);
    c->put(" cols=[");
    for (uint32_t i = 0; i < t->column_count; ++i) {
        // A column prints as name:type, then /length if one was kept and ? if it is nullable. A
        // nullable column of type 7 with length 10 ends in ":7/10?".
        const LogColumnDef& col = t->columns[i];
        if (i) c->put(", ");
        c->putName(col.name);
        c->putf(":%u", col.type);
        if (col.max_length != LOG_MAX_LENGTH_ANY) c->putf("/%u", col.max_length);
        if (col.nullable) c->put("?");
    }
    c->put("] keys=[");
    for (uint32_t i = 0; i < t->key_count; ++i) c->putf(i ? ",%u" : "%u", t->keys[i]);
    c->put("]");
    for (uint32_t i = 0; i < t->article_count; ++i) {
        const LogArticleDef& a = t->articles[i];
        c->putf(" art(%d", a.publication);
        if (a.where) {
            c->put(" where=");
            c->putQuoted(reinterpret_cast<const uint8_t*>(a.where), strlen(a.where), strlen(a.where));
        }
        if (a.subscribe_by) {
            c->put(" by=");
            c->putQuoted(reinterpret_cast<const uint8_t*>(a.subscribe_by), strlen(a.subscribe_by),
                         strlen(a.subscribe_by));
        }
        c->put(" cols=[");
        for (uint32_t k = 0; k < a.column_count; ++k) c->putf(k ? ",%u" : "%u", a.columns[k]);
        c->put("])");
    }
    // Bytes a corruption check tries cannot replace what the log defined.
    if (defs->heldTable(t->id)) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
    // The guard lets go before putTable is called, so from here on the definition belongs to defs
    // and this function must not touch or free it.
    guard.t = nullptr;
    return defs->putTable(t) || c->noMemory();
}

// Works like read_table: the guard owns the definition until it is complete, printed and found not
// to replace a held one. The parameter order kept here is the order in which read_call later finds
// the arguments.
bool read_proc(LogCursor* c, LogDefinitions* defs, Capture* k) {
    LogProcDef* p = static_cast<LogProcDef*>(ut_try_alloc(sizeof(LogProcDef)));
    if (!p) return c->noMemory();
    new (p) LogProcDef();
    struct Guard {
        LogProcDef* p;
        ~Guard() { LogFreeProc(p); }
    } guard{p};
    uint16_t count = 0;
    if (!c->procId(&p->id) || !c->name(&p->owner) || !c->name(&p->name) || !c->u16(&count)) return false;
    // Set before the parameters are read, so the op carries the procedure number even if the rest
    // of the definition fails.
    k->op->number = p->id;
    // Three bytes is the smallest parameter: one for the name, as for columns, and two for the
    // type. Unlike columns, parameters have no length and no nullable flag.
    if (!c->bounded(count, LOG_MAX_PARAMETERS, 3)) return false;
    uint32_t capacity = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (i == capacity) {
            const uint32_t wanted = capacity ? (capacity * 2u < count ? capacity * 2u : count) : (count < 16u ? count : 16u);
            void* more = ut_realloc(p->parameters, sizeof(LogColumnDef) * wanted);
            if (!more) return c->noMemory();
            p->parameters = static_cast<LogColumnDef*>(more);
            capacity = wanted;
        }
        LogColumnDef* par = new (&p->parameters[i]) LogColumnDef();
        p->parameter_count = i + 1;
        if (!c->name(&par->name) || !c->u16(&par->type)) return false;
        if (par->type >= LOG_TYPE_LIMIT)
            return c->corrupt(LOG_MSG_BAD_PARAMETER_TYPE, static_cast<unsigned>(par->type), p->name.text);
    }
    c->putf(" proc=%d owner=", p->id);
    c->putName(p->owner);
    c->put(" name=");
    c->putName(p->name);
    c->put(" params=[");
    for (uint32_t i = 0; i < p->parameter_count; ++i) {
        if (i) c->put(", ");
        c->putName(p->parameters[i].name);
        c->putf(":%u", p->parameters[i].type);
    }
    c->put("]");
    if (defs->heldProc(p->id)) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
    guard.p = nullptr;
    return defs->putProc(p) || c->noMemory();
}

bool read_class(LogCursor* c, LogDefinitions* defs, Capture* k) {
    uint32_t id = 0;
    LogValueBytes v;
    if (!c->u32(&id) || !c->value(&v)) return false;
    k->op->number = static_cast<int32_t>(id);
    // A value may be kept only in part. A class definition is of use only when whole, so a kept
    // length below the full one is refused, as is an id that is already held.
    if (v.length > LOG_MAX_DEFINITION_TEXT || v.length != v.kept_length || defs->heldClass(id))
        return c->corrupt(TOOL_MSG_LOG_CORRUPT);
    // At least one byte is asked for, so that an empty definition still gets a block and a null
    // result can only mean that memory ran out.
    uint8_t* bytes = static_cast<uint8_t*>(ut_try_alloc(v.kept_length ? v.kept_length : 1));
    if (!bytes) return c->noMemory();
    // Skipped for an empty value because memcpy needs valid pointers even when the length is 0.
    if (v.kept_length) memcpy(bytes, v.kept, v.kept_length);
    c->putf(" class=%u def=", id);
    c->putHex(bytes, v.kept_length, v.length);
    return defs->putClass(id, bytes, v.kept_length) || c->noMemory();
}

// ---- Row images ----

const LogTableDef* row_table(LogCursor* c, const LogDefinitions& defs, int32_t table_id) {
    // A row op names its table by number only, so the definition must have come earlier in the
    // log. Without it the layout of the row is unknown and reading cannot go on.
    const LogTableDef* t = defs.table(table_id);
    if (!t) c->corrupt(TOOL_MSG_LOG_CORRUPT);
    return t;
}

// Reads the presence bitmap, then the values in column order. The image number tells the sink
// which version of the row a value belongs to: in this file 1 is the new row, 2 the old row or its
// key, and 3 the "was" list.
bool read_full_image(LogCursor* c, const LogTableDef& t, const LogDefinitions& defs, const char* label,
                     uint8_t image) {
    uint8_t bitmap[(LOG_MAX_COLUMNS + 7) / 8];
    // Only nullable columns have a bit, so 9 of them take 2 bytes and a table with none has no
    // bitmap at all.
    const uint32_t bitmap_bytes = (t.nullable_count + 7) / 8;
    if (!c->raw(bitmap, bitmap_bytes)) return false;
    LogValueSink* sink = c->sink();
    c->putf(" %s=(", label);
    uint32_t bit = 0;
    for (uint32_t i = 0; i < t.column_count; ++i) {
        const LogColumnDef& col = t.columns[i];
        if (i) c->put(", ");
        bool present = true;
        if (col.nullable) {
            // Bits run from the high end of each byte, and a set bit means the value is there.
            // With columns a, b? and c?, b is tested with 0x80 and c with 0x40, while a has no
            // bit. The bit number therefore advances only for nullable columns and cannot be
            // replaced by i.
            present = (bitmap[bit / 8] & (0x80 >> (bit % 8))) != 0;
            ++bit;
        }
        if (sink) {
            // With a sink, the sink is handed the cursor in place of LogReadTypedValue. It is
            // called for nulls too, so it sees every column of the image in order.
            if (!sink->value(c, image, i, col, !present)) return false;
        } else if (!present) {
            c->put("NULL");
        } else if (!LogReadTypedValue(c, col.type, defs)) {
            return false;
        }
    }
    c->put(")");
    return true;
}

// Decides whether a key image holds the whole row: when the table has no key to name the row by,
// or when the version stores article kinds and the table has articles. The answer must match how
// the log was written, since nothing in the bytes tells the two layouts apart.
bool full_key_image(const LogTableDef& t, uint16_t version, uint8_t code) {
    return t.key_count == 0 || (LogHasArticleKinds(version) && t.article_count > 0) ||
           code == LOG_OP_UPDATE_ALL_COLS;
}

bool read_key_image(LogCursor* c, const LogTableDef& t, const LogDefinitions& defs, uint8_t code) {
    // Both layouts report image 2, so a sink need not know which one was used.
    if (full_key_image(t, c->format().version, code)) return read_full_image(c, t, defs, "key", 2);
    c->put(" key=(");
    for (uint32_t i = 0; i < t.key_count; ++i) {
        if (i) c->put(", ");
        const uint32_t k = t.keys[i];
        if (LogValueSink* sink = c->sink()) {
            // A short key has no bitmap: every key column is present, hence the fixed false for
            // null. The sink gets k, the column's place in the table, not its place i in the key.
            if (!sink->value(c, 2, k, t.columns[k], false)) return false;
        } else if (!LogReadTypedValue(c, t.columns[k].type, defs)) {
            return false;
        }
    }
    c->put(")");
    return true;
}

// Reads entries that each start with a 16-bit word holding the column number, a null flag and a
// last flag. As the end mark sits on an entry, a list has at least one; an empty one cannot be
// expressed.
bool read_column_list(LogCursor* c, const LogTableDef& t, const LogDefinitions& defs, const char* label,
                      uint8_t image) {
    c->putf(" %s={", label);
    for (bool first = true;; first = false) {
        uint16_t w = 0;
        if (!c->u16(&w)) return false;
        const uint32_t column = w & LOG_ENTRY_COLUMN_MASK;
        // The number comes straight from the log, so it must be tested before it indexes the
        // columns below.
        if (column >= t.column_count) return c->corrupt(LOG_MSG_BAD_COLUMN_INDEX, column, t.name.text);
        c->putf(first ? "%u:" : ", %u:", column);
        const bool is_null = (w & LOG_ENTRY_NULL) != 0;
        if (LogValueSink* sink = c->sink()) {
            if (!sink->value(c, image, column, t.columns[column], is_null)) return false;
        } else if (is_null) {
            c->put("NULL");
        } else if (!LogReadTypedValue(c, t.columns[column].type, defs)) {
            return false;
        }
        // Tested after the value is read, because the last entry carries a value like the others.
        // Leaving earlier would leave those bytes to be read as the next field.
        if (w & LOG_ENTRY_LAST) break;
    }
    c->put("}");
    return true;
}

bool put_article_value(LogCursor* c, const char* label) {
    LogValueBytes v;
    if (!c->value(&v)) return false;
    c->put(label);
    c->putQuoted(v.kept, v.kept_length, v.length);
    return true;
}

bool read_article_values(LogCursor* c, const LogTableDef& t) {
    // A table without articles has no bytes here, and the dump line gets no " arts=" field.
    if (t.article_count == 0) return true;
    LogValueSink* sink = c->sink();
    c->put(" arts=[");
    // The log stores neither a count nor publication numbers with a row: the entries follow the
    // order of the table's definition, which alone gives them their meaning.
    for (uint32_t i = 0; i < t.article_count; ++i) {
        const LogArticleDef& a = t.articles[i];
        if (i) c->put(", ");
        uint8_t kind = 0;
        bool has_old = false, has_new = false;
        if (LogHasArticleKinds(c->format().version)) {
            if (!c->u8(&kind)) return false;
            if (kind > 4) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
            c->putf("k%u", kind);
            if (a.subscribe_by) {
                // Values are stored only for an article with a subscribe-by expression. Kind 4 has
                // the old value and then the new one, kind 3 only the old, kinds 1 and 2 only the
                // new, and kind 0 none.
                has_old = kind == 3 || kind == 4;
                has_new = kind == 1 || kind == 2 || kind == 4;
            }
        } else {
            // Older logs say only whether the row satisfies the where clause:
            // kind 1 when it does, and the subscribe-by value is the new one.
            uint8_t in = 1;
            // The byte is stored only for an article with a where clause. Without one the row
            // counts as in, which is why the variable starts at 1.
            if (a.where && !c->u8(&in)) return false;
            c->put(in ? "in" : "out");
            kind = in ? 1 : 0;
            has_new = a.subscribe_by != nullptr;
        }
        if (sink) {
            // The sink is told which values follow and gets the cursor, and the continue skips the
            // reads below. It has to consume exactly those values, or the next article is read
            // from the wrong place.
            if (!sink->article(c, i, kind, has_old, has_new)) return false;
            continue;
        }
        if (has_old && !put_article_value(c, " old=")) return false;
        if (has_new && !put_article_value(c, " new=")) return false;
    }
    c->put("]");
    return true;
}

bool read_row_op(LogCursor* c, const LogDefinitions& defs, int32_t table_id, uint8_t code) {
    const LogTableDef* t = row_table(c, defs, table_id);
    if (!t) return false;
    if (LogValueSink* sink = c->sink(); sink && !sink->rowBegin(c, *t)) return false;
    // Article values come before the row images, for every row op except a conflict. The sink must
    // have had rowBegin by then, as it is already called for the articles.
    if (code != LOG_OP_CONFLICT && !read_article_values(c, *t)) return false;
    switch (code) {
        case LOG_OP_INSERT:
            return read_full_image(c, *t, defs, "new", 1);
        case LOG_OP_UPDATE:
        case LOG_OP_UNFILTERED_UPDATE:
            // The && also fixes the reading order: the key that finds the row is stored before the
            // list of new values.
            return read_key_image(c, *t, defs, code) && read_column_list(c, *t, defs, "set", 1);
        case LOG_OP_DELETE:
        case LOG_OP_MOVE:
            return read_key_image(c, *t, defs, code);
        case LOG_OP_UPDATE_ALL_COLS:
            return read_full_image(c, *t, defs, "old", 2) && read_column_list(c, *t, defs, "set", 1);
        case LOG_OP_CONFLICT:
            // The only op with a third part: the key, the values to set, and the values the row
            // was expected to hold, given to the sink as images 2, 1 and 3.
            return read_key_image(c, *t, defs, code) && read_column_list(c, *t, defs, "set", 1) &&
                   read_column_list(c, *t, defs, "was", 3);
        default:
            // No message is given here; LogDecoder::payload turns a failure without a status into
            // LOG_STATUS_CORRUPT.
            return false;
    }
}

// ---- Small ops ----

// A value without a column, whole, into text slot 0, 1 or 2 of the op.
bool keep_text(LogCursor* c, Capture* k, int slot) {
    uint32_t length = 0;
    if (!c->wholeValue(&k->texts[slot], &k->capacities[slot], &length)) return false;
    // Fetched after wholeValue, which is given the address of the buffer pointer and may put
    // another block there.
    const uint8_t* bytes = k->texts[slot];
    switch (slot) {
        case 0:
            k->op->text = bytes;
            k->op->text_length = length;
            k->op->text_full_length = length;
            break;
        case 1:
            k->op->text2 = bytes;
            k->op->text2_length = length;
            break;
        default:
            k->op->text3 = bytes;
            k->op->text3_length = length;
            break;
    }
    return true;
}

bool keep_bytes(LogCursor* c, Capture* k, int slot, const void* bytes, uint32_t length) {
    // The extra byte is for the closing zero: 5 bytes of text need a capacity of 6. The buffer
    // only grows, so a shorter text later reuses it without allocating.
    if (length + 1 > k->capacities[slot] || !k->texts[slot]) {
        void* more = ut_realloc(k->texts[slot], length + 1);
        if (!more) return c->noMemory();
        k->texts[slot] = static_cast<uint8_t*>(more);
        k->capacities[slot] = length + 1;
    }
    if (length) memcpy(k->texts[slot], bytes, length);
    k->texts[slot][length] = 0;
    const uint8_t* kept = k->texts[slot];
    if (slot == 0) {
        k->op->text = kept;
        k->op->text_length = length;
        k->op->text_full_length = length;
    } else if (slot == 1) {
        k->op->text2 = kept;
        k->op->text2_length = length;
    } else {
        k->op->text3 = kept;
        k->op->text3_length = length;
    }
    return true;
}

void keep_user(Capture* k, const LogNameText& n) {
    // The size comes from the destination, so the whole fixed array is copied, not only the name's
    // length. LogNameText::text must therefore be at least as large as the op's user field.
    memcpy(k->op->user, n.text, sizeof k->op->user);
    k->op->user_length = n.length;
    k->op->user_quoted = n.quoted;
}

bool put_time(LogCursor* c, const char* label, Capture* k = nullptr) {
    uint32_t m = 0;
    if (!c->time(&m)) return false;
    if (k) k->op->time = m;
    c->put(label);
    c->putMinutes(m);
    return true;
}

bool put_name(LogCursor* c, const char* label, Capture* k = nullptr) {
    LogNameText n;
    if (!c->name(&n)) return false;
    if (k) keep_user(k, n);
    c->put(label);
    c->putName(n);
    return true;
}

// A value without a column, kept whole in text slot `slot`.
bool put_value(LogCursor* c, const char* label, Capture* k, int slot, bool binary = false) {
    if (!keep_text(c, k, slot)) return false;
    const uint8_t* bytes = k->texts[slot];
    // keep_text has just stored the length in the op field of this slot, so it is read back from
    // there.
    const uint32_t n = slot == 0 ? k->op->text_length : slot == 1 ? k->op->text2_length : k->op->text3_length;
    c->put(label);
    if (binary) c->putHex(bytes, n, n);
    else c->putQuoted(bytes, n, n);
    return true;
}

bool put_short_text(LogCursor* c, const char* label, Capture* k, int slot) {
    uint8_t n = 0;
    // The length is a single byte, so 255 is the longest text that can follow and raw cannot run
    // past this array.
    uint8_t text[255];
    if (!c->u8(&n) || !c->raw(text, n)) return false;
    c->put(label);
    c->putQuoted(text, n, n);
    return keep_bytes(c, k, slot, text, n);
}

bool read_text_op(LogCursor* c, uint8_t code, Capture* k) {
    if (!put_name(c, " user=", k) || !put_value(c, " text=", k, 0)) return false;
    // This op has no flag bytes in any version and leaves the op's flags untouched.
    if (code == LOG_OP_SQL_TEXT) return true;
    // The values used when the version stores no flags. A version with the first three but not the
    // fourth overwrites 1,1,0 and leaves the last at 0.
    uint8_t f[4] = {1, 1, 0, 0};
    const uint16_t version = c->format().version;
    if (LogHasTextFlags(version) && !c->raw(f, 3)) return false;
    if (LogHasFourthTextFlag(version) && !c->u8(&f[3])) return false;
    c->putf(" flags=%u,%u,%u,%u", f[0], f[1], f[2], f[3]);
    memcpy(k->op->flags, f, 4);
    return true;
}

bool read_call(LogCursor* c, const LogDefinitions& defs, Capture* k) {
    int32_t id = 0;
    if (!c->procId(&id)) return false;
    k->op->number = id;
    const LogProcDef* p = defs.proc(id);
    // The arguments carry no types of their own; without the earlier definition there is no
    // telling where one ends.
    if (!p) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
    LogValueSink* sink = c->sink();
    if (sink && !sink->callBegin(c, *p)) return false;
    uint8_t bitmap[(LOG_MAX_PARAMETERS + 7) / 8];
    // Every parameter has a bit here, unlike in row images, where only nullable columns do. Ten
    // parameters take 2 bytes, and parameter 9 is tested with 0x40 in the second.
    if (!c->raw(bitmap, (p->parameter_count + 7) / 8)) return false;
    c->putf(" proc=%d args=(", id);
    for (uint32_t i = 0; i < p->parameter_count; ++i) {
        if (i) c->put(", ");
        const bool present = (bitmap[i / 8] & (0x80 >> (i % 8))) != 0;
        if (sink) {
            if (!sink->value(c, 0, i, p->parameters[i], !present)) return false;
        } else if (!present) {
            c->put("NULL");
        } else if (!LogReadTypedValue(c, p->parameters[i].type, defs)) {
            return false;
        }
    }
    c->put(")");
    return true;
}

bool read_subscription(LogCursor* c, Capture* k) {
    int32_t publication = 0;
    uint8_t del = 0, send = 0;
    if (!c->objectId(&publication)) return false;
    k->op->number = publication;
    c->putf(" pub=%d", publication);
    // The delete byte is stored before the send byte, and flags[0] and flags[1] keep that order.
    if (!put_value(c, " value=", k, 0) || !c->u8(&del) || !c->u8(&send)) return false;
    k->op->flags[0] = del;
    k->op->flags[1] = send;
    c->putf(" delete=%u send=%u users=[", del, send);
    uint32_t count = 0;
    for (bool first = true;; first = false) {
        int32_t user = 0;
        if (!c->objectId(&user)) return false;
        if (user == -1) break;
        // User numbers are never negative; a list that runs on past them,
        // or past the cap, is damage being read as a list.
        if (user < -1 || count >= LOG_MAX_SUBSCRIPTION_USERS) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
        // Every user kept was read: the list is as long as the bytes allow.
        if (count == *k->user_capacity) {
            // The list and its capacity outlive the op, so the growth to 8, 16, 32 happens only
            // when an op has more users than any before it.
            const uint32_t wanted = count ? count * 2 : 8;
            void* more = ut_realloc(*k->users, sizeof(int32_t) * wanted);
            if (!more) return c->noMemory();
            *k->users = static_cast<int32_t*>(more);
            *k->user_capacity = wanted;
        }
        (*k->users)[count++] = user;
        c->putf(first ? "%d" : ",%d", user);
    }
    // Set after the loop, because growing the list may have moved it.
    k->op->users = *k->users;
    k->op->user_count = count;
    c->put("]");
    return true;
}

bool read_remote(LogCursor* c, Capture* k) {
    int32_t user = 0;
    uint8_t kind = 0;
    if (!c->objectId(&user) || !c->u8(&kind)) return false;
    k->op->number = user;
    k->op->kind = kind;
    c->putf(" user=%d kind=%u", user, kind);
    uint64_t v = 0;
    // Two separate two-bit fields of the kind say which offsets follow, each stored only when its
    // field equals 1. Kind 5 has both, a first; kind 6 has only a; kind 9 has only b.
    if ((kind & 0x0C) == 4) {
        if (!c->u64(&v)) return false;
        k->op->a = v;
        c->putf(" a=%llu", static_cast<unsigned long long>(v));
    }
    if ((kind & 0x03) == 1) {
        if (!c->u64(&v)) return false;
        k->op->b = v;
        c->putf(" b=%llu", static_cast<unsigned long long>(v));
    }
    return true;
}

bool read_generic(LogCursor* c, Capture* k) {
    uint8_t kind = 0;
    if (!c->u8(&kind)) return false;
    k->op->kind = kind;
    c->putf(" kind=%u", kind);
    uint32_t v = 0;
    // Kind 0 stores its number after the three texts and kind 1 before them, so the branches
    // cannot share one read. For another kind nothing more is read and the number stays 0.
    if (kind == 0) {
        if (!put_short_text(c, " app=", k, 0) || !put_short_text(c, " info=", k, 1) ||
            !put_short_text(c, " label=", k, 2) || !c->u32(&v))
            return false;
        c->putf(" status=%u", v);
    } else if (kind == 1) {
        if (!c->u32(&v)) return false;
        c->putf(" number=%u", v);
        if (!put_short_text(c, " t1=", k, 0) || !put_short_text(c, " t2=", k, 1) || !put_short_text(c, " t3=", k, 2))
            return false;
    }
    k->op->number = static_cast<int32_t>(v);
    return true;
}

bool read_payload(LogCursor* c, LogDefinitions* defs, int32_t table_id, uint8_t code, Capture* k) {
    const uint16_t version = c->format().version;
    int32_t id = 0;
    uint8_t b = 0;
    uint16_t w = 0;
    uint32_t v = 0;
    uint64_t o = 0;
    switch (code) {
        case LOG_OP_DEFINE_TABLE:
            return read_table(c, table_id, defs);
        case LOG_OP_INSERT:
        case LOG_OP_UPDATE:
        case LOG_OP_DELETE:
        case LOG_OP_UPDATE_ALL_COLS:
        case LOG_OP_CONFLICT:
        case LOG_OP_UNFILTERED_UPDATE:
        case LOG_OP_MOVE:
            return read_row_op(c, *defs, table_id, code);
        case LOG_OP_TEXT:
        case LOG_OP_SQL_TEXT:
        case LOG_OP_EXT_TEXT_DDL:
            return read_text_op(c, code, k);
        case LOG_OP_UNDO:
        case LOG_OP_ADJUST_UNDO:
            if (!c->u32(&v)) return false;
            k->op->count = v;
            // Printed as signed but stored as read: 0xFFFFFFFF shows as -1 in the dump.
            c->putf(" count=%d", static_cast<int32_t>(v));
            return true;
        case LOG_OP_CONNECT:
            return put_name(c, " user=", k) && put_time(c, " time=", k);
        case LOG_OP_RELEASE:
        case LOG_OP_STARTUP:
        case LOG_OP_SHUTDOWN:
        case LOG_OP_STARTUP_AFTER_RN:
            return put_time(c, " time=", k);
        case LOG_OP_CHECKPOINT:
            if (!put_time(c, " time=", k)) return false;
            if (LogHasCheckpointOffsets(version)) {
                uint64_t previous = 0, oldest = 0;
                if (!c->u64(&previous) || !c->u64(&oldest)) return false;
                k->op->a = previous;
                k->op->b = oldest;
                c->putf(" previous=%llu oldest=%llu", static_cast<unsigned long long>(previous),
                        static_cast<unsigned long long>(oldest));
            }
            return true;
        case LOG_OP_FILTER_USER:
        case LOG_OP_MARKER:
            if (!c->objectId(&id)) return false;
            k->op->number = id;
            c->putf(" number=%d", id);
            return true;
        case LOG_OP_CALL_BEGIN:
            return read_call(c, *defs, k);
        case LOG_OP_DEFINE_PROC:
            return read_proc(c, defs, k);
        case LOG_OP_SUBSCRIPTION:
            return read_subscription(c, k);
        case LOG_OP_PASS_SUB:
            if (!c->objectId(&id)) return false;
            k->op->number = id;
            c->putf(" number=%d", id);
            return put_value(c, " text=", k, 0);
        case LOG_OP_REMOTE:
            return read_remote(c, k);
        case LOG_OP_COMMIT_WITH_ZENDA:
            // What these bytes mean is not used.
            if (!c->u8(&b) || !c->skip(b)) return false;
            c->putf(" skipped=%u", b);
            return true;
        case LOG_OP_DEFINE_CLASS:
            return read_class(c, defs, k);
        case LOG_OP_INSTALL_CLASS:
            // The class name goes to text slot 0 and the code to slot 1, printed as hex because it
            // is binary.
            if (!put_name(c, " user=", k) || !put_value(c, " class=", k, 0) || !put_value(c, " code=", k, 1, true))
                return false;
            if (!c->u8(&b)) return false;
            k->op->kind = b;
            c->putf(" kind=%u", b);
            return true;
        case LOG_OP_REPLAY:
            if (!c->u16(&w) || !c->u64(&o)) return false;
            k->op->count = w;
            k->op->a = o;
            c->putf(" count=%u offset=%llu", w, static_cast<unsigned long long>(o));
            if (LogHasReplayFields(version)) {
                if (!c->u8(&b) || !c->u32(&v)) return false;
                // Tells the consumer that kind and number were really stored. In versions without
                // these fields both keep their reset values, which could otherwise pass for data.
                k->op->replay_fields = true;
                k->op->kind = b;
                k->op->number = static_cast<int32_t>(v);
                c->putf(" op=0x%02x object=%u", b, v);
            }
            return true;
        case LOG_OP_AUDIT: {
            LogAuditText text;
            // The audit text is in a local variable, so it is copied to slot 0 before the op
            // points to it.
            return LogReadAudit(c, &text) && keep_bytes(c, k, 0, text.text, text.length);
        }
        case LOG_OP_SYNCHRONIZATION:
            if (!c->objectId(&id) || !c->u8(&b)) return false;
            k->op->number = id;
            k->op->kind = b;
            c->putf(" number=%d %s", id, b ? "start" : "stop");
            return true;
        case LOG_OP_MTS_PREPARE:
            if (!c->u16(&w) || !c->u32(&v)) return false;
            // The length is a 32-bit value from the log, so it is compared with the bytes left
            // before anything is skipped. The 16-bit value ahead of it is read only to get past
            // it.
            if (v > c->left()) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
            if (!c->skip(v)) return false;
            c->putf(" skipped=%u", v);
            return true;
        case LOG_OP_GENERIC:
            return read_generic(c, k);
        case LOG_OP_USER:
            return put_name(c, " user=", k);
        case LOG_OP_CONT_TRANS: {
            uint8_t t[8];
            if (!put_name(c, " user=", k) || !c->raw(t, 8)) return false;
            // Kept as the eight bytes stand in the log, with no change of byte order.
            memcpy(k->op->transaction, t, 8);
            c->put(" trans=");
            c->putHex(t, 8, 8);
            return true;
        }
        default:
            // Commit, Rollback, the begin and end markers, NOP and the
            // other ops without a payload.
            return true;
    }
}

}  // namespace

// ---- The decoder ----

void* LogDecoder::operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
void LogDecoder::operator delete(void* block) noexcept { ut_free(block); }
// The language calls this form only when a constructor throws after the nothrow new; it must
// release with ut_free because the block came from ut_try_alloc.
void LogDecoder::operator delete(void* block, const std::nothrow_t&) noexcept { ut_free(block); }

LogDecoder::LogDecoder(const LogFormat& format, ToolMessageCallback error_callback, GrowBuffer* dump)
    : format_(format), error_callback_(error_callback), dump_(dump) {}

LogDecoder::~LogDecoder() {
    if (defs_) {
        // The definitions were built by placement new in a ut_try_alloc block, so freeing the
        // block runs no destructor. release has to come first, while the object can still be used.
        defs_->release();
        ut_free(defs_);
    }
    for (uint8_t* t : texts_) ut_free(t);
    ut_free(users_);
}

LogStatus LogDecoder::header(LogByteSource* source, LogOpInfo* info) {
    // Created on the first header rather than in the constructor, so that running out of memory
    // can be returned as a status. payload uses defs_ without a test and therefore needs a header
    // call before it.
    if (!defs_) {
        defs_ = static_cast<LogDefinitions*>(ut_try_alloc(sizeof(LogDefinitions)));
        if (!defs_) return LOG_STATUS_NO_MEMORY;
        new (defs_) LogDefinitions();
    }
    // The dump length before this op. payload cuts back to it when the op fails, which removes the
    // header part of the line as well.
    dump_mark_ = dump_ ? static_cast<size_t>(dump_->length) : 0;
    LogCursor c(source, format_, error_callback_, dump_);
    info->reset();
    LogOpInfo& op = *info;
    // Running out of bytes exactly between two ops is the normal end of the log. The same
    // condition at any later read stays LOG_STATUS_CUT, as the op is then incomplete.
    if (!c.u8(&op.op_byte)) return c.status() == LOG_STATUS_CUT ? LOG_STATUS_END : c.status();
    // Taken after the byte is read: an op that begins a page is counted on
    // that page, not at the end of the one before.
    op.offset = source->offset() - 1;
    // The low six bits are the code and the two above are left for flags: 0x45 gives code 5. Six
    // bits reach 63, so the code still has to be checked against the number of known ones.
    op.code = op.op_byte & 0x3F;
    if (op.code >= LOG_OP_CODE_COUNT) {
        c.corrupt(LOG_MSG_BAD_OP_CODE, static_cast<unsigned>(op.code));
        return c.status();
    }
    // An op may leave out its table or connection when it is the same as the one before. The new
    // values are read into locals and stored only after both reads succeed, so a header cut in the
    // middle leaves the carried pair as it was.
    int32_t table = table_;
    uint16_t connection = connection_;
    if (!(op.op_byte & LOG_OP_SAME_TABLE) && !c.objectId(&table)) return c.status();
    if (!(op.op_byte & LOG_OP_SAME_CONNECTION) && !c.u16(&connection)) return c.status();
    table_ = table;
    connection_ = connection;
    op.table_id = table;
    op.connection = connection;
    // Written after the last read that can fail, and without a newline: payload adds the op's
    // fields and ends the line.
    c.putf("%llu %s t=%d c=%u", static_cast<unsigned long long>(op.offset), LogOpName(op.code), table, connection);
    return LOG_STATUS_OK;
}

LogStatus LogDecoder::payload(LogByteSource* source, LogOpInfo* info) {
    // Unlike the header's cursor, this one carries the sink. It continues on the same source, so
    // payload must directly follow the header call that filled info.
    LogCursor c(source, format_, error_callback_, dump_, sink_);
    Capture capture{info, texts_, text_capacity_, &users_, &user_capacity_};
    if (!read_payload(&c, defs_, info->table_id, info->code, &capture)) {
        // The line of an op that did not decode is not left half written.
        if (dump_) dump_->length = static_cast<int32_t>(dump_mark_);
        // A reader or sink can return false without setting a status. Passing LOG_STATUS_OK on
        // would make run count a failed op and go on reading from an unknown place.
        return c.status() == LOG_STATUS_OK ? LOG_STATUS_CORRUPT : c.status();
    }
    c.put("\n");
    // The offset just past the op, taken once the whole payload has been read.
    info->end = source->offset();
    return LOG_STATUS_OK;
}

LogStatus LogDecoder::next(LogByteSource* source, LogOpInfo* info) {
    LogOpInfo op;
    LogStatus status = header(source, &op);
    if (status == LOG_STATUS_OK) status = payload(source, &op);
    // info is written only when both halves succeed, so after a failure the caller still has its
    // earlier op. The copied text and user pointers refer to the decoder's buffers and hold only
    // until a later op reuses them.
    if (status == LOG_STATUS_OK && info) *info = op;
    return status;
}

LogStatus LogDecoder::run(LogByteSource* source, uint32_t* ops) {
    uint32_t n = 0;
    LogStatus status;
    while ((status = next(source, nullptr)) == LOG_STATUS_OK) ++n;
    // Written whatever ended the loop, so after damage it gives the number of ops decoded before
    // it. The status returned is never LOG_STATUS_OK; a log read to its end gives LOG_STATUS_END.
    if (ops) *ops = n;
    return status;
}
