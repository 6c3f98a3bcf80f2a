// The log-transfer writer's row commands: the gate that decides whether a
// row change goes out as a command or stays a marker (the table must be
// replicated and the connection included; inside a held procedure call an
// update becomes the call and an insert or delete drops it), the insert,
// update and delete commands with their "@" name "=" value lists and the
// flag words of long values, and the writetext commands that carry the
// long values held in the temporary store, in chunks of at most 3072
// bytes.
#include <charconv>
#include <cstring>
#include <initializer_list>

#include "utils/ut_alloc.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/logscan/log_transfer_state.h"
#include "vostras/logscan/row_images.h"

namespace ltl {

namespace {

constexpr uint32_t kChunkMax = 3072;
constexpr uint32_t kChunkBuffer = 4096;

enum Kind { kInsert = 1, kUpdate = 2, kDelete = 3 };
enum class Gate { Marker, Command, CommandAsCall };

State* of(LogHandlerState state) { return static_cast<State*>(state); }

// The table the current op's row belongs to.
const SchemaTable* op_table(const SchemaDict* dict) {
    for (uint8_t kind : {SCHEMA_IMAGE_NEW, SCHEMA_IMAGE_KEY, SCHEMA_IMAGE_OLD})
        if (const SchemaValueEntry* e = dict->image(kind).first; e != nullptr) return e->table;
    return nullptr;
}

Gate gate(State* s, const SchemaTable* table, int kind, int included) {
    const bool replicated = table != nullptr && (table->flags & SCHEMA_TABLE_REPLICATED) && included;
    if (!replicated) return Gate::Marker;
    CallLevel* level = s->conn->top;
    switch (level->state) {
        case kCallTaken:
        case kCallFunction:
            return Gate::Marker;  // the call carries the change
        case kCallHeld:
            if (level->text == nullptr) return Gate::Command;
            if (kind == kUpdate) {
                level->state = kCallTaken;
                return Gate::CommandAsCall;
            }
            HeldFree(level);
            level->state = kCallDropped;
            return Gate::Command;
        default:
            return Gate::Command;
    }
}

// Marker, or the start of a command whose record begins the row's unit (a
// begin command written for it stays out of the unit, so undoing the row
// keeps the transaction's begin).
bool start(State* s, const SchemaTable* table, int kind, int included) {
    const Gate g = gate(s, table, kind, included);
    if (g == Gate::Marker) {
        MarkerRecord(s);
        return false;
    }
    EnsureBegun(s);
    s->stream->markUnitStart();
    Header(s, LTL_RECORD_COMMAND, LTL_COMMAND_DATA, 0, 0);
    s->writer->writeText("applied ");
    if (!s->owner_names) {
        s->writer->writeValue(table->name);
    } else {
        s->writer->write("\"", 1);
        s->writer->writeEscaped(table->owner.data, table->owner.length, false);
        s->writer->writeEscaped(".", 1, false);
        s->writer->writeEscaped(table->name.data, table->name.length, false);
        s->writer->write("\"", 1);
    }
    if (g == Gate::CommandAsCall) {
        CallLevel* level = s->conn->top;
        s->writer->write(".", 1);
        s->writer->write(level->text, level->length);
        HeldFree(level);
    }
    return true;
}

const char* flag_word(int flag_kind, bool is_null, bool nullable) {
    switch (flag_kind) {
        case 0:
            return is_null ? "tpnull always_rep" : "hastext always_rep";
        case 1:
            return is_null ? "zerolen always_rep" : "hastext always_rep";
        case 2:
            return "always_rep";
        case 3:
            if (is_null) return "zerolen always_rep";
            return nullable ? "tpinit always_rep" : "hastext always_rep";
        case 4:
            return "notrep always_rep";
        default:
            return "zerolen always_rep";
    }
}

// A value: absent "NULL", one held in the temporary store as the flag word
// of its kind, any other as the writer writes values.
void value(State* s, const SchemaValueEntry* e, int flag_kind) {
    if (e == nullptr) {
        s->writer->writeText("NULL");
    } else if (e->stored) {
        const bool nullable = e->column != nullptr && (e->column->flags & SCHEMA_COLUMN_NULLABLE);
        s->writer->writeText(flag_word(flag_kind, e->value.isNull(), nullable));
    } else {
        s->writer->writeEntry(e);
    }
}

void pair(State* s, const SchemaValueEntry* named, const SchemaValueEntry* shown, int flag_kind) {
    s->writer->write("@", 1);
    if (named->column != nullptr) s->writer->writeValue(named->column->name);
    s->writer->write("=", 1);
    value(s, shown, flag_kind);
}

// ---- Writetext ----

struct Sending {
    State* s;
    const SchemaTable* table;
    const SchemaColumn* column;
    uint32_t total;
    bool binary;
    char* chunk;
};

void put(char* chunk, uint32_t* used, const void* bytes, size_t n) {
    if (n == 0) return;
    memcpy(chunk + *used, bytes, n);
    *used += static_cast<uint32_t>(n);
}
void put(char* chunk, uint32_t* used, const char* text) { put(chunk, used, text, strlen(text)); }
void put(char* chunk, uint32_t* used, const ColumnValue& v) {
    if (!v.isNull()) put(chunk, used, v.data, v.length);
}

// One replayed piece of the value, cut into chunks, each a command.
int send_piece(void* context, void*, TempRecordInfo* record) {
    auto* x = static_cast<Sending*>(context);
    State* s = x->s;
    const auto* bytes = reinterpret_cast<const char*>(record->data);
    uint32_t remaining = record->length;
    uint32_t offset = record->total;
    do {
        const uint32_t n = remaining < kChunkMax ? remaining : kChunkMax;
        const bool first = offset == 0;
        const bool last = n == remaining && !record->continued;
        Header(s, LTL_RECORD_COMMAND, LTL_COMMAND_DATA, x->column->index + 1, offset + 2);
        char* c = x->chunk;
        uint32_t used = 0;
        put(c, &used, "applied '");
        if (s->owner_names) {
            if (x->table->owner.isNull()) put(c, &used, "NULL");
            else put(c, &used, x->table->owner);
            put(c, &used, ".");
        }
        put(c, &used, x->table->name);
        put(c, &used, "'.mw_writetext append ");
        if (first) put(c, &used, "first ");
        if (last) put(c, &used, "last ");
        put(c, &used, "changed ");
        if (first) {
            put(c, &used, "with log textlen = ");
            used = static_cast<uint32_t>(std::to_chars(c + used, c + used + 10, x->total).ptr - c);
            put(c, &used, " ");
        }
        put(c, &used, "@\"");
        put(c, &used, x->column->name);
        put(c, &used, "\"");
        put(c, &used, x->binary ? "=~/" : "=~.");
        const char count[3] = {static_cast<char>(0x21 + (n >> 12)), static_cast<char>(0x21 + ((n & 0xFFF) >> 6)),
                               static_cast<char>(0x21 + (n & 0x3F))};
        put(c, &used, count, 3);
        put(c, &used, bytes, n);
        put(c, &used, "\n");
        s->writer->write(c, used);
        s->stream->resetAppendedBytes();
        bytes += n;
        remaining -= n;
        offset += n;
    } while (remaining > 0);
    return static_cast<int>(record->length);
}

// The stored value is replayed through the chunk writer; its leading
// record tells the value's length and kind.
void send(State* s, const SchemaTable* table, const SchemaValueEntry* e) {
    TempStream* values = s->dict->storedValues();
    uint32_t total = 0;
    int32_t kind = 0;
    if (e->column == nullptr || !LogStoredValueHead(values, e->stream_position, &total, &kind))
        LogScanThrow(LOG_SCAN_FAILED);
    // The names are at most 128 bytes each: a chunk's words and names fit.
    static_assert(kChunkMax + 3 * 128 + 128 < kChunkBuffer, "a chunk fits its buffer");
    if (s->chunk == nullptr) {
        s->chunk = static_cast<char*>(ut_try_alloc(kChunkBuffer));
        if (s->chunk == nullptr) NoMemory(s, kChunkBuffer);
    }
    Sending x{s, table, e->column, total, kind == LOG_SPILL_BINARY, s->chunk};
    (void)LogReplayStoredValue(values, e->stream_position, send_piece, &x, nullptr);
}

bool has_stored_value(const SchemaImage& image) { return image.stored_count > 0; }

}  // namespace

void InsertRow(LogHandlerState state, int included, uint64_t offset) {
    State* s = of(state);
    if (s->conn == nullptr || s->stream == nullptr) return;
    s->row_offset = offset;
    const SchemaTable* table = op_table(s->dict);
    if (!start(s, table, kInsert, included)) return;
    const SchemaImage& image = s->dict->image(SCHEMA_IMAGE_NEW);
    s->writer->writeText(".mw_insert yielding after ");
    for (const SchemaValueEntry* e = image.first; e != nullptr; e = e->next) {
        if (e != image.first) s->writer->write(",", 1);
        pair(s, e, e, 0);
    }
    StatementEnd(s);
    if (!has_stored_value(image)) return;
    for (const SchemaValueEntry* e = image.first; e != nullptr; e = e->next)
        if (e->stored && !e->value.isNull()) send(s, table, e);
}

void DeleteRow(LogHandlerState state, int included, uint64_t offset) {
    State* s = of(state);
    if (s->conn == nullptr || s->stream == nullptr) return;
    s->row_offset = offset;
    const SchemaTable* table = op_table(s->dict);
    if (!start(s, table, kDelete, included)) return;
    const SchemaImage& old = s->dict->image(SCHEMA_IMAGE_KEY);
    s->writer->writeText(".mw_delete yielding before ");
    for (const SchemaValueEntry* e = old.first; e != nullptr; e = e->next) {
        if (e != old.first) s->writer->write(",", 1);
        pair(s, e, e, 2);
    }
    StatementEnd(s);
}

void UpdateRow(LogHandlerState state, int move, int, int included, uint64_t offset) {
    State* s = of(state);
    if (s->conn == nullptr || s->stream == nullptr) return;
    s->row_offset = offset;
    // A move sends nothing, but it is a row the log may undo.
    if (move) {
        MarkerRecord(s);
        return;
    }
    const SchemaTable* table = op_table(s->dict);
    const bool as_call = table != nullptr && s->conn->top->state == kCallHeld && s->conn->top->text != nullptr;
    if (!start(s, table, kUpdate, included)) return;
    if (!as_call) s->writer->writeText(".mw_update");
    s->writer->writeText(" yielding after ");
    const SchemaImage& now = s->dict->image(SCHEMA_IMAGE_NEW);
    const SchemaImage& old = s->dict->image(SCHEMA_IMAGE_KEY);
    bool any = false;
    for (const SchemaValueEntry* e = now.first; e != nullptr; e = e->next) {
        if (any) s->writer->write(",", 1);
        pair(s, e, e, 1);
        any = true;
    }
    // Older languages also want the old values of the columns the update
    // left alone; every value stands apart from its neighbours by a ",".
    if (s->language < LTL_LANGUAGE_NO_OLD_VALUES) {
        for (const SchemaValueEntry* e = old.first; e != nullptr; e = e->next) {
            if (e->column != nullptr && now.has(e->column->index)) continue;
            if (any) s->writer->write(",", 1);
            pair(s, e, e, 4);
            any = true;
        }
    }
    s->writer->writeText(" before ");
    for (const SchemaValueEntry* e = old.first; e != nullptr; e = e->next) {
        if (e != old.first) s->writer->write(",", 1);
        if (!e->stored) {
            pair(s, e, e, 2);
        } else if (now.count == 0) {
            pair(s, e, e, 2);
        } else if (const SchemaValueEntry* n = e->column != nullptr ? now.at(e->column->index) : nullptr) {
            pair(s, e, n, 3);
        } else {
            pair(s, e, e, 4);
        }
    }
    StatementEnd(s);
    if (!has_stored_value(now)) return;
    for (const SchemaValueEntry* e = old.first; e != nullptr; e = e->next) {
        if (!e->stored || e->column == nullptr) continue;
        const SchemaValueEntry* n = now.at(e->column->index);
        if (n != nullptr && n->stored && !n->value.isNull()) send(s, table, n);
    }
}

}  // namespace ltl
