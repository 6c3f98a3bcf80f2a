// SQLCopyDesc. The copy is built whole before the target's records are
// freed: a descriptor copied onto itself, or a copy that runs out of memory,
// leaves the target as it was. A copy counts as a new binding, so a
// statement using the target builds its bind set again.
#include <cstring>

#include "odbc/odbc_desc.h"

namespace {

// Duplicates one descriptor's records and header into another. SQLCopyDesc enters both handles and
// passes them to odbc_copy_desc, which builds a private array through copy_record and copy_text,
// then clears the target and installs the array. Failures while copying travel back as NULL with
// the error posted on the target, and the half-built array is freed before returning.
char* copy_text(odbc_handle* handle, const char* text, bool* failed) {
    if (text == nullptr) return nullptr;
    const size_t size = strlen(text) + 1;
    auto* copy = static_cast<char*>(odbc_alloc(handle, size));
    if (copy == nullptr) {
        *failed = true;
        return nullptr;
    }
    memcpy(copy, text, size);
    return copy;
}

// The target's copy of a source record: NULL with HY001 posted on the
// target.
odbc_desc_record* copy_record(odbc_desc* target, const odbc_desc_record& s) {
    odbc_desc_record* t = odbc_desc_rec_new(target);
    if (t == nullptr) return nullptr;
    t->concise_type = s.concise_type;
    t->interval_code = s.interval_code;
    t->interval_precision = s.interval_precision;
    t->length = s.length;
    t->octet_length = s.octet_length;
    t->precision = s.precision;
    t->scale = s.scale;
    t->type = s.type;
    t->data = s.data;
    t->indicator = s.indicator;
    t->octet_length_ptr = s.octet_length_ptr;
    t->auto_unique = s.auto_unique;
    t->nullable = s.nullable;
    t->parameter_type = s.parameter_type;
    t->bound_type = s.bound_type;
    t->updatable = s.updatable;
    t->column_flags = s.column_flags;
    // Only the bound bit carries over. The driver buffer stays NULL from the zero-filled record,
    // because each record frees its own and a shared pointer would be freed twice.
    t->flags = s.flags & ODBC_REC_BOUND;
    bool failed = false;
    t->name = copy_text(target, s.name, &failed);
    t->schema_name = copy_text(target, s.schema_name, &failed);
    t->table_name = copy_text(target, s.table_name, &failed);
    // One flag serves the three texts, as a NULL result alone may just mean an empty source text.
    // Freeing the record also frees whichever texts were copied.
    if (failed) {
        odbc_desc_rec_free(t);
        return nullptr;
    }
    return t;
}

}  // namespace

SQLRETURN odbc_copy_desc(odbc_desc* source, odbc_desc* target) {
    if ((target->role & ODBC_DESC_IRD) != 0) return odbc_diag_post_state(target, ODBC_HY016);
    if ((source->role & ODBC_DESC_IRD) != 0) {
        const odbc_stmt* stmt = odbc_desc_statement(source);
        if (stmt == nullptr || stmt->state < ODBC_STMT_PREPARED) return odbc_diag_post_state(target, ODBC_HY007);
    }
    if (source == target) return target->return_code;
    // Trailing empty entries are not copied: a count of 5 with records 4 and 5 missing gives the
    // target a count of 3.
    int top = source->count;
    while (top > 0 && source->records[top - 1] == nullptr) --top;
    odbc_desc_record** records = nullptr;
    if (top > 0) {
        records = static_cast<odbc_desc_record**>(odbc_alloc(target, sizeof(odbc_desc_record*) * static_cast<size_t>(top)));
        if (records == nullptr) return SQL_ERROR;
        for (int i = 0; i < top; ++i) {
            // A gap stays NULL because odbc_alloc returns zeroed memory.
            if (source->records[i] == nullptr) continue;
            records[i] = copy_record(target, *source->records[i]);
            if (records[i] != nullptr) continue;
            for (int j = 0; j < i; ++j) odbc_desc_rec_free(records[j]);
            odbc_free(records);
            return SQL_ERROR;
        }
    }
    // Nothing below can fail, so the old records may go now.
    odbc_desc_clear(target);
    target->records = records;
    // The room must be the array's real size, since make_room writes up to it without allocating.
    target->record_room = top;
    target->count = static_cast<int16_t>(top);
    target->array_size = source->array_size;
    target->array_status = source->array_status;
    target->bind_type = source->bind_type;
    target->bind_offset = source->bind_offset;
    target->rows_processed = source->rows_processed;
    ++target->change_counter;
    return target->return_code;
}

SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
    SQLRETURN r = odbc_desc_enter(SourceDescHandle);
    if (r != SQL_SUCCESS) return r;
    r = odbc_desc_enter(TargetDescHandle);
    if (r != SQL_SUCCESS) return r;
    return odbc_copy_desc(static_cast<odbc_desc*>(SourceDescHandle), static_cast<odbc_desc*>(TargetDescHandle));
}
