// SyncUploadHandler's row operations: which publications of the run a row
// change concerns and under which codes (the three publication lists),
// whether a trigger's change is left out, and the operation record with
// its row images (row_codec.h, scrambled, the upload table's bit area) and
// the long values copied into the blob manager.
//
// The scan's values are raw (LogScanParms.raw_values): integers, floats,
// dates and times as their little-endian bytes, decimals as their record,
// texts and binaries as their bytes. Each is encoded by the domain of the
// upload column it is bound to.
#include <cstring>
#include <initializer_list>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/logscan/row_images.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_article.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_upload_handler.h"
#include "vostras/sync/sync_upload_state.h"
#include "vostras/tool_common.h"

namespace sync_upload {

namespace {

// Turns one row change from the log scan into one unit of the connection's record stream. The
// three row entry points choose between record() and writeSkipped(). record() sorts the table's
// publications into three lists, derives a code for each from the kinds found, and writes a head,
// the lists and one or two image parts. A part is measured and then written by the same walk over
// the bound columns, and the positions of its long values follow in that column order. The lists
// and the image buffer belong to the process, not to a handler, so one row must be finished before
// another starts.
constexpr int kScanFailed = 1;
// Thrown when the publication lists cannot be made or grown, or the record cannot be begun. The
// other allocation failures here throw kScanFailed after a SYNC_MSG_NO_MEMORY message.
constexpr int kNoMemory = 4;

// These values are written out in two places: as the operation code of a list with list code 1,
// and as the data code that opens a part. Renumbering them changes the record.
enum RowOp : uint8_t { ROW_INSERT = 1, ROW_DELETE = 2, ROW_UPDATE = 3 };

// ---- The publication lists (one record for the library's lifetime) ----

struct PubList {
    uint32_t* ids;
    uint32_t count;
    uint32_t capacity;
};
enum { RUN_LIST = 0, OUT_LIST = 1, OUTSIDE_LIST = 2, LIST_COUNT = 3 };
struct PubLists {
    PubList list[LIST_COUNT];
};
PubLists* g_lists = nullptr;

// Runs when the library is loaded and reports no failure. If g_lists stays null, record() tries
// again; a list left with capacity 0 gets its array from add_id at the first id.
__attribute__((constructor)) void make_lists() {
    g_lists = static_cast<PubLists*>(ut_try_alloc(sizeof(PubLists)));
    if (g_lists == nullptr) return;
    for (PubList& l : g_lists->list) {
        l.ids = static_cast<uint32_t*>(ut_try_alloc(5 * sizeof(uint32_t)));
        l.count = 0;
        l.capacity = l.ids != nullptr ? 5 : 0;
    }
}

__attribute__((destructor)) void free_lists() {
    if (g_lists == nullptr) return;
    for (PubList& l : g_lists->list) ut_free(l.ids);
    ut_free(g_lists);
    g_lists = nullptr;
}

// Appends an id, doubling a full array: 5, 10, 20 and so on. The old array is let go only after
// its ids are copied, so a failed allocation leaves the list unchanged before the throw.
void add_id(SyncHandlerState* s, PubList& l, uint32_t id) {
    if (l.count == l.capacity) {
        const uint32_t grown = l.capacity == 0 ? 5 : l.capacity * 2;
        auto* bigger = static_cast<uint32_t*>(ut_try_alloc(grown * sizeof(uint32_t)));
        if (bigger == nullptr) {
            ToolReportAllocFailure(grown * sizeof(uint32_t), s->error);
            LogScanThrow(kNoMemory);
        }
        if (l.count > 0) memcpy(bigger, l.ids, l.count * sizeof(uint32_t));
        ut_free(l.ids);
        l.ids = bigger;
        l.capacity = grown;
    }
    l.ids[l.count++] = id;
}

// Gives the byte written before a list's ids. Codes 1 and 2 keep the operation, so an update
// becomes 3 or 19. Codes 3 to 6 fix the result whatever op is, which is how an update is written
// as an insert (1, 18) or a delete (2, 20). The outside list passes 7 and takes the default, 24.
uint8_t operation_code(uint8_t list_code, RowOp op) {
    switch (list_code) {
        case 1: return op;
        case 2: return op == ROW_INSERT ? 18 : op == ROW_DELETE ? 20 : 19;
        case 3: return 1;
        case 4: return 18;
        case 5: return 2;
        case 6: return 20;
        default: return 24;
    }
}

// ---- Values ----

const SchemaTable* row_table(const SchemaDict* dict) {
    for (uint8_t kind : {SCHEMA_IMAGE_KEY, SCHEMA_IMAGE_NEW, SCHEMA_IMAGE_OLD}) {
        const SchemaValueEntry* e = dict->image(kind).first;
        if (e != nullptr && e->table != nullptr) return e->table;
    }
    return nullptr;
}

// Where one image's values come from: the first image that has the column.
struct Source {
    // Searched in index order, so the order in which record() fills the places decides whose value
    // wins. Unused places stay null and are passed over.
    const SchemaImage* images[3] = {};
    const SchemaValueEntry* at(uint32_t column) const {
        for (const SchemaImage* i : images) {
            if (i == nullptr) continue;
            if (const SchemaValueEntry* e = i->at(column)) return e;
        }
        return nullptr;
    }
};

bool is_null(const SchemaValueEntry* e) { return e == nullptr || e->value.isNull(); }

// Reads at most eight bytes, low byte first: 34 12 gives 0x1234. Nothing is sign-extended here;
// put_value gets the sign back by casting to the kind's width, so ff ff is 65535 here and -1 as
// SIGNED16.
uint64_t little_endian(const ColumnValue& v) {
    uint64_t x = 0;
    const uint32_t n = v.length < 8 ? v.length : 8;
    for (uint32_t i = 0; i < n; ++i) x |= (uint64_t)(uint8_t)v.data[i] << (8 * i);
    return x;
}

// A stored value's bytes, read back from the scan's value stream.
struct Loaded {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    uint32_t capacity = 0;
    ~Loaded() { ut_free(bytes); }
};

// Replay callback that returns -1 when a piece would run past the length announced in the value's
// head. The sum is made in 64 bits so that it cannot wrap and pass the test.
int collect_piece(void* context, void*, TempRecordInfo* r) {
    auto* l = static_cast<Loaded*>(context);
    if (l->length + (uint64_t)r->length > l->capacity) return -1;
    memcpy(l->bytes + l->length, r->data, r->length);
    l->length += r->length;
    return (int)r->length;
}

// The head's length sizes the buffer and the replay then fills it. `out` owns the buffer and frees
// it in its destructor, so the bytes must be used while `out` is in scope.
void load_stored(SyncHandlerState* s, const SchemaValueEntry* e, Loaded* out) {
    TempStream* values = s->dict->storedValues();
    uint32_t length = 0;
    int32_t kind = 0;
    if (!LogStoredValueHead(values, e->stream_position, &length, &kind)) LogScanThrow(kScanFailed);
    out->bytes = static_cast<uint8_t*>(ut_try_alloc(length > 0 ? length : 1));
    if (out->bytes == nullptr) {
        ToolReportAllocFailure(length, s->error);
        ToolPrintMessage(s->error, SYNC_MSG_NO_MEMORY);
        LogScanThrow(kScanFailed);
    }
    out->capacity = length;
    if (LogReplayStoredValue(values, e->stream_position, collect_piece, out, nullptr) != 1) LogScanThrow(kScanFailed);
}

// One value of a column that is not a long value.
void put_value(RowWriter& w, const SyncColumn& column, const ColumnValue& v, bool null) {
    const RowValueKind kind = RowKindOf((uint8_t)column.domain);
    if (kind == RowValueKind::NONE) return;
    if (column.nullable()) {
        w.putFlag(null);
        if (null) return;
    }
    // A NOT NULL column without a value (an image that lacks it) takes the
    // domain's zero.
    static const char kZeroDecimal[2] = {0, 0};
    ColumnValue zero{};
    // Non-null data of length 0 serves the branches below without special cases: numbers read as
    // 0, texts and binaries come out empty, and the decimal branch falls back to kZeroDecimal.
    zero.setBuffer(kZeroDecimal, 0);
    const ColumnValue& x = null ? zero : v;
    const uint64_t bits = little_endian(x);
    switch (kind) {
        case RowValueKind::SIGNED16: w.putInt16((int16_t)bits); break;
        case RowValueKind::SIGNED32: w.putInt32((int32_t)bits); break;
        case RowValueKind::SIGNED64: w.putInt64((int64_t)bits); break;
        case RowValueKind::UNSIGNED8: w.putUInt8((uint8_t)bits); break;
        case RowValueKind::UNSIGNED16: w.putUInt16((uint16_t)bits); break;
        case RowValueKind::UNSIGNED32: w.putUInt32((uint32_t)bits); break;
        case RowValueKind::UNSIGNED64: w.putUInt64(bits); break;
        case RowValueKind::FLOAT:
        case RowValueKind::DOUBLE: {
            double d = 0;
            // The value's length, not the column's kind, tells a double from a float, so either
            // can feed either kind. Fewer than four bytes give 0.
            if (x.length >= 8) {
                memcpy(&d, &bits, 8);
            } else if (x.length >= 4) {
                const uint32_t b32 = (uint32_t)bits;
                float f;
                memcpy(&f, &b32, 4);
                d = f;
            }
            if (kind == RowValueKind::FLOAT) w.putFloat((float)d);
            else w.putDouble(d);
            break;
        }
        case RowValueKind::DECIMAL: {
            const auto* d = reinterpret_cast<const uint8_t*>(x.data);
            // The first byte must equal the record's length less 2: a first byte of 3 needs
            // exactly 5 bytes. Otherwise the zero record is written, as its own first byte matches
            // its two bytes.
            const bool whole = d != nullptr && x.length >= 2 && (uint32_t)d[0] + 2 == x.length;
            w.putDecimal(whole ? d : reinterpret_cast<const uint8_t*>(kZeroDecimal));
            break;
        }
        case RowValueKind::DATE: w.putDate((uint32_t)bits); break;
        case RowValueKind::TIMESTAMP:
        case RowValueKind::TIME: {
            ut_dt_stamp stamp;
            // The low four bytes are the minute, the high four the microseconds: 3c 00 00 00 40 42
            // 0f 00 gives minute 60 and 1000000 microseconds.
            stamp.minute = (uint32_t)bits;
            stamp.microseconds = (uint32_t)(bits >> 32);
            if (kind == RowValueKind::TIME) w.putTime(stamp);
            else w.putTimestamp(stamp);
            break;
        }
        case RowValueKind::STRING: {
            // A text ends at its length or at its first zero byte, whichever comes first: 61 62 00
            // 63 is written as two characters.
            const size_t n = x.data != nullptr ? strnlen(x.data, x.length) : 0;
            w.putString(x.data != nullptr ? x.data : "", n);
            break;
        }
        case RowValueKind::BINARY: w.putBinary(x.data, x.data != nullptr ? x.length : 0); break;
        case RowValueKind::BIT: w.putBit(bits != 0); break;
        case RowValueKind::UUID: {
            uint8_t id[ROW_UUID_BYTES] = {};
            if (x.data != nullptr) memcpy(id, x.data, x.length < ROW_UUID_BYTES ? x.length : ROW_UUID_BYTES);
            w.putUuid(id);
            break;
        }
        case RowValueKind::LONG_REF:
        case RowValueKind::NONE: break;
    }
}

bool is_long(const SyncColumn& c) { return RowKindOf((uint8_t)c.domain) == RowValueKind::LONG_REF; }

// Writes (or, with a measuring writer, counts) the image of the table's
// bound columns; the number of non-null long values.
uint32_t write_image(SyncHandlerState* s, RowWriter& w, const SchemaTable* t, const Source& src) {
    uint32_t longs = 0;
    for (uint32_t i = 0; i < t->column_count; ++i) {
        const SyncColumn* c = SyncBoundColumn(t->columns[i]);
        if (c == nullptr) continue;
        const SchemaValueEntry* e = src.at(i);
        const bool null = is_null(e);
        if (is_long(*c)) {
            if (c->nullable()) w.putFlag(null);
            // The reference is the long value's ordinal within the part. A nullable null takes no
            // ordinal, but a NOT NULL column without a value does, and write_longs gives it an
            // empty blob. Both functions must pass over the same columns, or references and
            // positions fall out of step.
            if (!null) w.putLongRef(longs++);
            else if (!c->nullable()) w.putLongRef(longs++);
            continue;
        }
        if (!null && e->stored) {
            Loaded loaded;
            load_stored(s, e, &loaded);
            ColumnValue v{};
            v.setBuffer(reinterpret_cast<const char*>(loaded.bytes), loaded.length);
            put_value(w, *c, v, false);
            continue;
        }
        put_value(w, *c, null ? ColumnValue{} : e->value, null);
    }
    return longs;
}

// The long values of an image into the blob manager, their positions
// appended to the record. `shared` holds the positions of the before
// image's first long columns (by long ordinal) for an after image to reuse
// where the column did not change; `keep` receives this image's.
struct LongCopy {
    const TempRowPosition* shared = nullptr;
    const SchemaImage* changed = nullptr;
    TempRowPosition* keep = nullptr;
    uint64_t bytes = 0;
};

int append_blob_piece(void* context, void*, TempRecordInfo* r) {
    static_cast<SyncBlobMgr*>(context)->appendBytes(r->data, r->length);
    return (int)r->length;
}

// Copies one long value into a new blob, from the scan's value stream or from memory. The blob is
// ended even when the replay failed, so that a position already made can have its reference
// released before the throw.
TempRowPosition copy_value(SyncHandlerState* s, SyncBlobMgr* blobs, const SchemaValueEntry* e, uint64_t* bytes) {
    blobs->beginBlob();
    bool copied = true;
    if (e->stored) {
        copied = LogReplayStoredValue(s->dict->storedValues(), e->stream_position, append_blob_piece, blobs, nullptr) == 1;
    } else if (e->value.data != nullptr) {
        blobs->appendBytes(e->value.data, e->value.length);
    }
    uint32_t length = 0;
    const TempRowPosition p = blobs->endBlob(&length);
    if (p.isNull() || !copied) {
        if (!p.isNull()) (void)blobs->releaseReferences(p, 1);
        ToolPrintMessage(s->error, SYNC_MSG_NO_MEMORY);
        LogScanThrow(kScanFailed);
    }
    *bytes += length;
    return p;
}

void write_longs(SyncHandlerState* s, const SchemaTable* t, const Source& src, LongCopy* copy) {
    SyncBlobMgr* blobs = s->context->blobs;
    uint32_t ordinal = 0;
    for (uint32_t i = 0; i < t->column_count; ++i) {
        const SyncColumn* c = SyncBoundColumn(t->columns[i]);
        if (c == nullptr || !is_long(*c)) continue;
        const SchemaValueEntry* e = src.at(i);
        const bool null = is_null(e);
        if (null && c->nullable()) continue;
        TempRowPosition p;
        const bool unchanged = copy->changed != nullptr && !copy->changed->has(i);
        if (unchanged && copy->shared != nullptr && ordinal < SYNC_SHARED_LONG_COLUMNS &&
            !copy->shared[ordinal].isNull()) {
            p = copy->shared[ordinal];
            (void)blobs->addReferences(p, 1);
            uint32_t length = 0;
            if (blobs->blobLength(p, &length)) copy->bytes += length;
        } else if (null) {
            blobs->beginBlob();
            uint32_t length = 0;
            p = blobs->endBlob(&length);
        } else {
            p = copy_value(s, blobs, e, &copy->bytes);
        }
        // Noted under the unit pushed in record(), before the position is appended, so that an
        // undo of that unit can give the reference back.
        note_blob(s, p);
        if (copy->keep != nullptr && ordinal < SYNC_SHARED_LONG_COLUMNS) copy->keep[ordinal] = p;
        uint8_t bytes[SYNC_BLOB_POSITION_BYTES];
        SyncBlobPositionStore(bytes, p);
        (void)s->stream->appendBytes(bytes, sizeof bytes);
        ++ordinal;
    }
}

uint8_t g_image[SYNC_IMAGE_BUFFER];

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// One part: the header, the image and the long values' positions. The
// image's size (for the pending count) and the long values' bytes.
uint32_t write_part(SyncHandlerState* s, const SchemaTable* t, const SyncArticleTable* article, uint32_t data_code,
                    const Source& src, LongCopy* copy) {
    // This pass has no buffer and only counts. The second pass must walk the same table and
    // source, because the buffer and the sizes in the header come from this count.
    RowWriter measure;
    measure.start(nullptr, article->row_bytes, true);
    const uint32_t longs = write_image(s, measure, t, src);
    const uint32_t image = measure.length();
    const uint64_t total = (uint64_t)UPLOAD_PART_HEADER + image;
    uint8_t* buffer = g_image;
    if (total > sizeof g_image) {
        buffer = static_cast<uint8_t*>(total <= UINT32_MAX ? ut_try_alloc(total) : nullptr);
        if (buffer == nullptr) {
            ToolPrintMessage(s->error, SYNC_MSG_NO_MEMORY);
            LogScanThrow(kScanFailed);
        }
    }
    struct Release {
        uint8_t* b;
        ~Release() {
            if (b != g_image) ut_free(b);
        }
    } release{buffer};
    // Three words: the data code, the size of header and image, and that size plus the positions
    // appended by write_longs. An image of 100 bytes with two long values gives UPLOAD_PART_HEADER
    // + 100, then 2 * SYNC_BLOB_POSITION_BYTES more.
    put_u32(buffer, data_code);
    put_u32(buffer + 4, (uint32_t)total);
    put_u32(buffer + 8, (uint32_t)(total + (uint64_t)longs * SYNC_BLOB_POSITION_BYTES));
    RowWriter w;
    w.start(buffer + UPLOAD_PART_HEADER, article->row_bytes, true, nullptr, image);
    (void)write_image(s, w, t, src);
    (void)s->stream->appendBytes(buffer, (uint32_t)total);
    write_longs(s, t, src, copy);
    return image;
}

// Settles the lists and codes before it begins a record, so a row that proves unwanted leaves a
// single skipped record. Without a stream, context or dictionary nothing is written.
void record(SyncHandlerState* s, RowOp op) {
    if (s->stream == nullptr || s->context == nullptr || s->dict == nullptr) return;
    SyncContext* ctx = s->context;
    const SchemaTable* t = row_table(s->dict);
    if (t == nullptr) {
        writeSkipped(s);
        return;
    }
    if (s->current != nullptr) list_pending(&s->current->pending);
    if (g_lists == nullptr) {
        make_lists();
        if (g_lists == nullptr) {
            ToolReportAllocFailure(sizeof(PubLists), s->error);
            LogScanThrow(kNoMemory);
        }
    }
    PubList* lists = g_lists->list;
    for (int i = 0; i < LIST_COUNT; ++i) lists[i].count = 0;
    bool any_in = false, all_out = true, all_in = true;
    // A publication with a non-zero kind goes to the run or the outside list, depending on whether
    // the run has it. One of kind 0 goes to the out list, and only if the run has it. all_out
    // survives when the non-zero kinds are all 3, all_in when they are all 2; a mix clears both.
    for (const SchemaArticle* a = t->articles; a != nullptr; a = a->next) {
        const bool in_run = SyncHasPublication(ctx, (uint32_t)a->publication);
        if (a->kind != 0) {
            any_in = true;
            if (a->kind != 3) all_out = false;
            if (a->kind != 2) all_in = false;
            add_id(s, lists[in_run ? RUN_LIST : OUTSIDE_LIST], (uint32_t)a->publication);
        } else if (in_run) {
            add_id(s, lists[OUT_LIST], (uint32_t)a->publication);
        }
    }
    uint8_t run_code = 1, out_code = 2;
    // Example: in an update, publication 11 is in the run with kind 3, 12 is in the run with kind
    // 0, and 13 is outside it with kind 3. The codes become 5 and 6, the lists are written as 2
    // with 11, 20 with 12 and 24 with 13, and only a before image follows.
    if (op == ROW_UPDATE && any_in) {
        if (all_out) {
            run_code = 5;
            out_code = 6;
        } else if (all_in) {
            run_code = 3;
            out_code = 4;
        }
    }
    // The other two lists are empty in this case as well, so the row ends as a skipped record.
    if (!any_in) lists[OUT_LIST].count = 0;
    const SyncArticleTable* article = SyncBoundTable(*t);
    // Emptying the lists sends a row of an unbound table to the skip below. Past that test
    // `article` is not null, which write_part relies on.
    if (article == nullptr) {
        for (int i = 0; i < LIST_COUNT; ++i) lists[i].count = 0;
    }

    // Inside a trigger whose actions are left out only a delete may be
    // kept, and then only to cancel a change the store already holds.
    const bool in_trigger = (s->stream->mode() & TEMP_MODE_SUPPRESSED) != 0;
    const bool excluded = s->stream->store() != nullptr && s->stream->store()->suppression != 0;
    uint8_t merge_only = 0;
    if (in_trigger && excluded) {
        if (op != ROW_DELETE || SyncExcludesTriggerDeletes(ctx)) {
            writeSkipped(s);
            return;
        }
        merge_only = 1;
    }
    if (lists[RUN_LIST].count == 0 && lists[OUT_LIST].count == 0 && lists[OUTSIDE_LIST].count == 0) {
        writeSkipped(s);
        return;
    }

    // The trigger's flag off while the record is written, so that the
    // stream keeps it.
    if (in_trigger) s->stream->setSuppressed(false);
    // Turns the flag back on when the function is left, after the last part has been appended.
    struct Restore {
        TempStream* stream;
        bool on;
        ~Restore() {
            if (on) stream->setSuppressed(true);
        }
    } restore{s->stream, in_trigger};

    // The unit is opened before any part is written, so that the blobs noted on the way count for
    // this row and not for the one before it.
    s->stream->markUnitStart();
    push_unit(s);
    if (s->stream->beginRecord(SYNC_RECORD_OPERATION, t->id, 64) != 1) LogScanThrow(kNoMemory);
    uint8_t head[9];
    head[0] = merge_only;
    for (int i = 0; i < 8; ++i) head[1 + i] = (uint8_t)(s->op_offset >> (8 * i));
    (void)s->stream->appendBytes(head, sizeof head);
    const uint8_t codes[LIST_COUNT] = {run_code, out_code, 7};
    for (int i = 0; i < LIST_COUNT; ++i) {
        if (lists[i].count == 0) continue;
        uint8_t h[5];
        h[0] = operation_code(codes[i], op);
        put_u32(h + 1, lists[i].count);
        (void)s->stream->appendBytes(h, sizeof h);
        for (uint32_t k = 0; k < lists[i].count; ++k) {
            uint8_t id[4];
            put_u32(id, lists[i].ids[k]);
            (void)s->stream->appendBytes(id, sizeof id);
        }
    }
    const uint8_t list_end = SYNC_LIST_END;
    (void)s->stream->appendBytes(&list_end, 1);

    const SchemaDict* d = s->dict;
    Source inserted, before, after;
    inserted.images[0] = &d->image(SCHEMA_IMAGE_NEW);
    before.images[0] = &d->image(SCHEMA_IMAGE_KEY);
    before.images[1] = &d->image(SCHEMA_IMAGE_OLD);
    // New values win; a column the update did not touch falls back to the key image and then to
    // the old one.
    after.images[0] = &d->image(SCHEMA_IMAGE_NEW);
    after.images[1] = &d->image(SCHEMA_IMAGE_KEY);
    after.images[2] = &d->image(SCHEMA_IMAGE_OLD);

    // Each part adds its image size plus 1, and except in a delete also its long values' bytes: an
    // insert with a 40-byte image and a 1000-byte long value adds 1041. The sum reaches the
    // connection only if the run list has an id.
    uint64_t pending = 0;
    if (op == ROW_INSERT) {
        LongCopy copy;
        pending = write_part(s, t, article, ROW_INSERT, inserted, &copy) + copy.bytes + 1;
    } else if (op == ROW_DELETE || run_code == 5) {
        LongCopy copy;
        pending = write_part(s, t, article, ROW_DELETE, before, &copy) + 1;
    } else if (run_code == 3) {
        LongCopy copy;
        pending = write_part(s, t, article, ROW_INSERT, after, &copy) + copy.bytes + 1;
    } else {
        // An ordinary update takes two parts, the before image under ROW_UPDATE and then the after
        // image under ROW_INSERT.
        TempRowPosition kept[SYNC_SHARED_LONG_COLUMNS];
        LongCopy first;
        first.keep = kept;
        pending = write_part(s, t, article, ROW_UPDATE, before, &first) + first.bytes + 1;
        LongCopy second;
        second.shared = kept;
        second.changed = &d->image(SCHEMA_IMAGE_NEW);
        pending += write_part(s, t, article, ROW_INSERT, after, &second) + second.bytes + 1;
    }
    if (lists[RUN_LIST].count > 0 && s->current != nullptr) s->current->pending.count += pending;
}

bool changes_upload_column(const SchemaDict* d) {
    for (const SchemaValueEntry* e = d->image(SCHEMA_IMAGE_NEW).first; e != nullptr; e = e->next) {
        if (e->column != nullptr && SyncBoundColumn(*e->column) != nullptr) return true;
    }
    return false;
}

// Kinds 2 and 3 can turn an update into an insert or a delete for a publication, so it is recorded
// even when no uploaded column changed.
bool moves_row(const SchemaTable* t) {
    for (const SchemaArticle* a = t->articles; a != nullptr; a = a->next) {
        if (a->kind == 2 || a->kind == 3) return true;
    }
    return false;
}

}  // namespace

// A row that is left out still gets a unit of its own, so that undoing by number of units counts
// it too.
void writeSkipped(SyncHandlerState* s) {
    if (s->stream == nullptr) return;
    s->stream->markUnitStart();
    push_unit(s);
    (void)s->stream->beginRecord(SYNC_RECORD_SKIPPED, 0, 0);
}

void insertRow(LogHandlerState state, int, uint64_t) { record(state_of(state), ROW_INSERT); }

void updateRow(LogHandlerState state, int, int, int, uint64_t) {
    SyncHandlerState* s = state_of(state);
    if (s->dict == nullptr) return;
    const SchemaTable* t = row_table(s->dict);
    if (t != nullptr && (changes_upload_column(s->dict) || moves_row(t))) record(s, ROW_UPDATE);
    else writeSkipped(s);
}

void deleteRow(LogHandlerState state, int, uint64_t) {
    SyncHandlerState* s = state_of(state);
    if (s->current != nullptr && (s->current->flags & SYNC_CONNECTION_SKIP_DELETES) != 0) writeSkipped(s);
    else record(s, ROW_DELETE);
}

}  // namespace sync_upload
