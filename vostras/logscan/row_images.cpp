// Reading and formatting the values of row images, article values and call
// arguments, and where long values go.
#include "vostras/logscan/row_images.h"

#include <charconv>
#include <cstring>

#include "odbc/odbc_decimal.h"
#include "utils/ut_alloc.h"
#include "utils/ut_dtoa.h"
#include "utils/ut_dtpicture.h"
#include "utils/ut_minutes.h"
#include "utils/ut_reader.h"
#include "utils/ut_str.h"
#include "vostras/logscan/connection_tracker.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/logscan/store_out_stream.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_text.h"

namespace {

// Decodes the values of one log operation into ColumnValue objects and hands them to the schema
// dictionary. rowBegin or callBegin picks the table or procedure, value and article then read from
// the cursor into it, and endOp clears what the op gathered. Short values become text or raw bytes
// in the values_ pool; long ones are kept there, read past, or written to the tracker's stream
// with only their position passed on. Bad log data ends in the cursor's corrupt result, while
// failed allocations leave through LogScanThrow.
constexpr int kStatusFailed = 1;
constexpr int kStatusNoMemory = 4;
constexpr uint32_t kPiece = 4096;             // bytes of a long value read at a time
constexpr int kNumberWidth = 29;              // decimal and double texts
constexpr size_t kNumberRoom = 64;            // a number's text and its terminator
constexpr uint32_t kMicrosPerMinute = 60000000u;
constexpr const char* kInvalid = "?invalid?";
constexpr const char* kDiscarded = "Warning: Blob data discarded";

bool is_binary_type(uint16_t type) {
    switch (type) {
        case LOG_TYPE_BINARY:
        case LOG_TYPE_VARBINARY:
        case LOG_TYPE_OBJECT:
        case LOG_TYPE_OBJECT2:
        case LOG_TYPE_LONG_BINARY:
            return true;
        default:
            return false;
    }
}

bool is_object(uint16_t type) { return type == LOG_TYPE_OBJECT || type == LOG_TYPE_OBJECT2; }

// The decimal digits of an integer, with a minus sign when negative: their
// count.
template <typename T>
size_t decimal(T value, char* out) {
    // The longest 64-bit text, -9223372036854775808, takes 20 of the 24 characters. to_chars
    // writes no terminator, so the caller has to add it.
    return static_cast<size_t>(std::to_chars(out, out + 24, value).ptr - out);
}

// Shifting makes the result independent of the host's byte order: 0x0102 with n = 2 gives the
// bytes 02 01.
void put_le(uint8_t* out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// micro holds the seconds too: 12345678 becomes second 12 and 345678 microseconds. size must be at
// least 1, as size - 1 would wrap at zero.
size_t LogFormatMinutes(uint32_t minutes, uint32_t micro, const char* picture, char* out, size_t size) {
    ut_dt_record r;
    ut_dt_from_minutes(minutes, &r);
    r.second = static_cast<uint8_t>(micro / 1000000u);
    r.microseconds = micro % 1000000u;
    const size_t n = ut_dt_format(&r, out, size - 1, picture, nullptr);
    // The formatter's count is capped at the room given, so the terminator lands inside the
    // buffer.
    const size_t kept = n < size - 1 ? n : size - 1;
    out[kept] = '\0';
    return kept;
}

// ---- Stored values ----
//
// A stored value is a leading record (u32le length, i32le kind) and the
// value's record right after it, on the same page. A value that does not
// fit the rest of the page starts a fresh one, so its pieces are cut just
// where the pages of a stream of its own (leading record, then the value)
// would cut them; those pieces are what handlers see.

namespace {

constexpr uint8_t kLeadRecord = 1;
constexpr uint8_t kValueRecord = 2;
constexpr uint32_t kLeadBytes = 8;

// Packs the page above the low 16 bits and the slot into them: page 3, slot 5 is 3 * 65536 + 5 =
// 196613. place undoes it.
int64_t place_number(TempRecordPosition p) { return static_cast<int64_t>(p.page_index) << 16 | p.slot; }

TempRecordPosition place(int64_t at) {
    // Negative places, such as the -1 of a value that was not stored, and pages beyond 32 bits
    // give a default position instead of a truncated one.
    if (at < 0 || (at >> 16) > INT32_MAX) return TempRecordPosition{};
    return TempRecordPosition{static_cast<int32_t>(at >> 16), static_cast<uint16_t>(at & 0xFFFF)};
}

}  // namespace

// On success the value's record is left open, so the caller must append its bytes before any other
// record is begun in this stream.
int64_t LogBeginStoredValue(TempStream* values, uint32_t length, int8_t kind, bool fresh_page) {
    if (values == nullptr) return -1;
    uint8_t lead[kLeadBytes];
    ut_writer w(lead, sizeof lead);
    (void)(w.u32le(length) && w.i32le(kind));
    // The leading record's bytes, the value's slot and the value.
    const uint64_t whole = uint64_t{kLeadBytes} + TEMP_SLOT_SIZE + length;
    // Announcing lead, slot and value together keeps both records on one page. What exceeds a
    // page, or must start on a fresh one, asks for a full page instead. The sum is 64 bits wide,
    // so a length near the 32-bit limit does not wrap to a small one.
    const uint32_t expected = fresh_page || whole > TEMP_PAGE_SIZE ? TEMP_PAGE_SIZE : static_cast<uint32_t>(whole);
    if (values->beginRecord(kLeadRecord, 0, expected) != 1) return -1;
    // Taken before the value's record begins, so the place names the leading record;
    // LogReplayStoredValue counts on that.
    const TempRecordPosition at = values->appendPosition();
    if (at.page_index < 0 || values->appendBytes(lead, sizeof lead) != 1 ||
        values->beginRecord(kValueRecord, 0, 0) != 1)
        return -1;
    return place_number(at);
}

bool LogStoredValueHead(TempStream* values, int64_t at, uint32_t* length, int32_t* kind) {
    TempRecordInfo lead{};
    // The type and length tests refuse a place that names some other record, before its bytes are
    // read as a head.
    if (values == nullptr || values->readRecordAt(place(at), nullptr, &lead) != 1 || lead.type != kLeadRecord ||
        lead.length != kLeadBytes)
        return false;
    ut_reader r(lead.data, lead.length);
    return r.u32le(length) && r.i32le(kind);
}

int LogReplayStoredValue(TempStream* values, int64_t at, TempReplayCallback callback, void* context, void* extra) {
    if (values == nullptr) return 0;
    TempRecordPosition p = place(at);
    // The value's record is the next slot of the same page, so only the slot moves.
    ++p.slot;
    return values->replayRecord(p, callback, context, extra);
}

void* LogRowImages::operator new(size_t size) noexcept { return ut_try_alloc(size); }
void LogRowImages::operator delete(void* block) { ut_free(block); }

// The option alone is not enough: until the tracker has a store, long values take the other paths
// of longValue.
bool LogRowImages::spillActive() const {
    return options_.spill && spill_switch_ && tracker_ != nullptr && tracker_->store() != nullptr;
}

// Callers use the result without a null test, since a failed allocation leaves through
// LogScanThrow.
char* LogRowImages::room(size_t size) {
    char* p = static_cast<char*>(values_.allocate(size));
    if (p == nullptr) {
        ToolReportAllocFailure(size, dict_->errorCallback());
        LogScanThrow(kStatusFailed);
    }
    return p;
}

// Copies the bytes into the op's pool, so the source may be a local buffer. The terminator is not
// counted in the value's length. The result is true in every case, which lets callers chain add
// after it.
bool LogRowImages::text(ColumnValue* v, const char* bytes, size_t length, uint8_t flags) {
    char* p = room(length + 1);
    memcpy(p, bytes, length);
    p[length] = '\0';
    v->setBuffer(p, static_cast<uint32_t>(length));
    v->flags = static_cast<uint8_t>(v->flags | flags);
    return true;
}

bool LogRowImages::add(LogCursor*, uint8_t image, uint32_t index, const ColumnValue* value, bool is_null,
                       bool stored, int64_t position) {
    // Image 0 marks a call argument, which goes to the procedure's parameter list instead of a
    // table image. addArgument gets no null flag, so a NULL is passed as a null ColumnValue.
    // stored and position are not handed on, because longValue keeps arguments in memory.
    if (image == 0) {
        ColumnValue null_arg{};
        null_arg.setNull();
        if (!dict_->addArgument(&proc_->params[index], index, is_null ? &null_arg : value)) LogScanThrow(kStatusFailed);
        return true;
    }
    if (dict_->addValue(table_, index, value, image, position, is_null, stored) == nullptr) LogScanThrow(kStatusFailed);
    return true;
}

bool LogRowImages::rowBegin(LogCursor* c, const LogTableDef& table) {
    // article and value work on this table, so an id the dictionary does not know ends the row
    // here.
    table_ = dict_->findTable(static_cast<uint32_t>(table.id));
    if (table_ == nullptr) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
    return true;
}

bool LogRowImages::article(LogCursor* c, uint32_t index, uint8_t kind, bool has_old, bool has_new) {
    ColumnValue values[2] = {};
    const bool present[2] = {has_old, has_new};
    // The old value comes before the new one in the log. An absent one takes no bytes there and
    // stays NULL.
    for (int i = 0; i < 2; ++i) {
        values[i].setNull();
        if (!present[i]) continue;
        uint8_t* bytes = nullptr;
        uint32_t capacity = 0, length = 0;
        // Sits inside the loop so that each value's buffer is freed at the end of its turn, also
        // on the early return; text has copied the bytes by then.
        struct Free {
            uint8_t** p;
            ~Free() { ut_free(*p); }
        } free_bytes{&bytes};
        if (!c->wholeValue(&bytes, &capacity, &length)) return false;
        text(&values[i], reinterpret_cast<const char*>(bytes), length, COLUMN_VALUE_QUOTED);
    }
    SchemaArticle* a = table_->articles;
    // Articles form a linked list and index counts from its head; running off the end means the
    // log and the dictionary disagree.
    for (uint32_t i = 0; a != nullptr && i < index; ++i) a = a->next;
    if (a == nullptr) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
    if (!SchemaDict::setArticleValues(a, kind, values[0], values[1])) {
        ToolReportAllocFailure(values[0].length + values[1].length + 2, dict_->errorCallback());
        LogScanThrow(kStatusNoMemory);
    }
    return true;
}

bool LogRowImages::callBegin(LogCursor* c, const LogProcDef& proc) {
    proc_ = dict_->findProc(static_cast<uint32_t>(proc.id));
    // add indexes params with the log's parameter number, so a differing count could lead past the
    // array.
    if (proc_ == nullptr || proc_->param_count != proc.parameter_count) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
    return true;
}

bool LogRowImages::value(LogCursor* c, uint8_t image, uint32_t index, const LogColumnDef& column, bool is_null) {
    // A NULL has no bytes in the log, so nothing is read from the cursor.
    if (is_null) return add(c, image, index, nullptr, true, false, -1);
    const bool raw = options_.raw;
    ColumnValue v{};
    v.setNull();
    // A number's text is made where the op's values live, not copied there.
    char* number = nullptr;
    size_t number_length = 0;
    // Holds the little-endian stored form of the fixed-size types; n is its length. It is used
    // only in raw mode, at the end of the function.
    uint8_t bytes[8];
    size_t n = 0;
    switch (column.type) {
        case LOG_TYPE_SMALLINT:
        case LOG_TYPE_USMALLINT: {
            uint16_t w = 0;
            if (!c->u16(&w)) return false;
            put_le(bytes, w, 2);
            n = 2;
            if (raw) break;
            number = room(kNumberRoom);
            // The same bits read differently by type: 0xFFFF is -1 as LOG_TYPE_SMALLINT and 65535
            // as LOG_TYPE_USMALLINT.
            number_length = column.type == LOG_TYPE_SMALLINT ? decimal(static_cast<int16_t>(w), number)
                                                             : decimal(w, number);
            break;
        }
        case LOG_TYPE_TINYINT:
        case LOG_TYPE_BIT: {
            uint8_t b = 0;
            if (!c->u8(&b)) return false;
            // A tiny integer is widened to 16 bits; a bit stays one byte.
            put_le(bytes, b, 2);
            n = column.type == LOG_TYPE_TINYINT ? 2 : 1;
            if (raw) break;
            number = room(kNumberRoom);
            number_length = decimal(b, number);
            break;
        }
        case LOG_TYPE_INT:
        case LOG_TYPE_INTEGER:
        case LOG_TYPE_UINT: {
            uint32_t w = 0;
            if (!c->u32(&w)) return false;
            put_le(bytes, w, 4);
            n = 4;
            if (raw) break;
            number = room(kNumberRoom);
            number_length = column.type == LOG_TYPE_UINT ? decimal(w, number) : decimal(static_cast<int32_t>(w), number);
            break;
        }
        case LOG_TYPE_BIGINT:
        case LOG_TYPE_UBIGINT: {
            uint64_t w = 0;
            if (!c->u64(&w)) return false;
            put_le(bytes, w, 8);
            n = 8;
            if (raw) break;
            number = room(kNumberRoom);
            number_length = column.type == LOG_TYPE_UBIGINT ? decimal(w, number) : decimal(static_cast<int64_t>(w), number);
            break;
        }
        case LOG_TYPE_REAL:
        case LOG_TYPE_DOUBLE: {
            double d = 0;
            if (column.type == LOG_TYPE_REAL) {
                uint32_t w = 0;
                if (!c->u32(&w)) return false;
                float f;
                memcpy(&f, &w, 4);
                // Widened so that one formatter serves both types; raw mode still gives the four
                // bytes the log held.
                d = f;
                put_le(bytes, w, 4);
                n = 4;
            } else {
                uint64_t w = 0;
                if (!c->u64(&w)) return false;
                memcpy(&d, &w, 8);
                put_le(bytes, w, 8);
                n = 8;
            }
            if (raw) break;
            number = room(kNumberRoom);
            const size_t length = ut_double_to_text(d, number, kNumberWidth);
            // Infinite values and NaN have no text.
            if (length == 0) return text(&v, kInvalid, strlen(kInvalid), COLUMN_VALUE_QUOTED) &&
                                    add(c, image, index, &v, false, false, -1);
            number_length = length;
            break;
        }
        case LOG_TYPE_DATE:
        case LOG_TYPE_TIMESTAMP:
        case LOG_TYPE_TIME: {
            uint32_t minutes = 0, micro = 0;
            if (!c->time(&minutes)) return false;
            put_le(bytes, minutes, 4);
            n = 4;
            // A date has no microsecond field in the log; reading one would eat into the next
            // value.
            if (column.type != LOG_TYPE_DATE) {
                if (!c->u32(&micro)) return false;
                // Keeps the seconds below 60 in LogFormatMinutes: 59999999 is second 59, while
                // 60000000 would give 60.
                if (micro >= kMicrosPerMinute) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
                put_le(bytes + 4, micro, 4);
                n = 8;
            }
            if (raw) break;
            const char* picture = column.type == LOG_TYPE_DATE
                                      ? (options_.date_picture ? options_.date_picture : LOG_DEFAULT_DATE_PICTURE)
                                  : column.type == LOG_TYPE_TIME
                                      ? (options_.time_picture ? options_.time_picture : LOG_DEFAULT_TIME_PICTURE)
                                      : (options_.timestamp_picture ? options_.timestamp_picture
                                                                    : LOG_DEFAULT_TIMESTAMP_PICTURE);
            char when[256];
            const size_t length = LogFormatMinutes(minutes, micro, picture, when, sizeof when);
            return text(&v, when, length, COLUMN_VALUE_QUOTED) && add(c, image, index, &v, false, false, -1);
        }
        case LOG_TYPE_DECIMAL:
        case LOG_TYPE_NUMERIC: {
            // The count byte and its L + 1 bytes stay together.
            uint8_t d[257];
            // d[0] is at most 255, so the count byte and up to 256 further bytes just fill d. A
            // count of 3 means 4 more bytes, and a raw value of 5.
            if (!c->u8(&d[0]) || !c->raw(d + 1, d[0] + 1u)) return false;
            if (raw) return text(&v, reinterpret_cast<const char*>(d), d[0] + 2u, COLUMN_VALUE_BINARY) &&
                            add(c, image, index, &v, false, false, -1);
            char digits[kNumberRoom];
            const size_t length = decimal_format_natural(d, digits, kNumberWidth);
            if (length == 0) return text(&v, kInvalid, strlen(kInvalid), COLUMN_VALUE_QUOTED) &&
                                    add(c, image, index, &v, false, false, -1);
            return text(&v, digits, length, 0) && add(c, image, index, &v, false, false, -1);
        }
        case LOG_TYPE_CHAR:
        case LOG_TYPE_VARCHAR:
        case LOG_TYPE_LONG_CHAR:
        case LOG_TYPE_TEXT:
        case LOG_TYPE_BINARY:
        case LOG_TYPE_VARBINARY:
        case LOG_TYPE_LONG_BINARY:
        case LOG_TYPE_UNIQUE:
        case LOG_TYPE_OBJECT:
        case LOG_TYPE_OBJECT2: {
            bool stored = false;
            int64_t position = -1;
            if (!longValue(c, image, column, &v, &stored, &position)) return false;
            return add(c, image, index, &v, false, stored, position);
        }
        default:
            return c->corrupt(LOG_MSG_BAD_VALUE_TYPE, static_cast<unsigned>(column.type));
    }
    // Only the integer and floating types get here, the other cases having returned. In raw mode
    // number is still null and must not be touched.
    if (raw) return text(&v, reinterpret_cast<const char*>(bytes), n, COLUMN_VALUE_BINARY) &&
                    add(c, image, index, &v, false, false, -1);
    number[number_length] = '\0';
    // The text already lies in the pool, so it is attached without a copy. No quoted flag is set,
    // which leaves numbers bare.
    v.setBuffer(number, static_cast<uint32_t>(number_length));
    return add(c, image, index, &v, false, false, -1);
}

bool LogRowImages::longValue(LogCursor* c, uint8_t image, const LogColumnDef& column, ColumnValue* v, bool* stored,
                             int64_t* position) {
    uint64_t n = 0;
    if (!c->valueLength(&n)) return false;
    const bool argument = image == 0;
    // Arguments skip this test and are held to LOG_MAX_COLUMNLESS_VALUE below instead.
    if (!argument && n > column.max_length) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
    const uint16_t type = column.type;
    // A call's argument has no column: it stays in memory, within the cap.
    bool in_memory;
    if (argument) {
        if (n > LOG_MAX_COLUMNLESS_VALUE) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
        in_memory = true;
    } else {
        // With a threshold of 1000, a value of 1500 bytes stays in memory only if keep_long is
        // set. When both the option and the column ask for spilling, the value goes out whatever
        // its length and keep_long has no say.
        in_memory = !(options_.spill && column.spill) && (n <= options_.long_value_threshold || options_.keep_long);
    }
    if (!in_memory && spillActive()) {
        *stored = true;
        // The entry itself is empty but not NULL; the true length stands in the leading record at
        // position.
        v->setBuffer("", 0);
        return spill(c, n, column, position);
    }
    if (!in_memory) {
        // The bytes must still be passed, so that the cursor stands at the next value. 10000 bytes
        // go as 4096, 4096 and 1808.
        while (n > 0) {
            const uint64_t take = n < kPiece ? n : kPiece;
            if (!c->skip(take)) return false;
            n -= take;
        }
        // Spilling was asked for but is not active now: the value becomes empty, with no warning
        // and stored left false.
        if (options_.spill) {
            v->setBuffer("", 0);
            return true;
        }
        if (!options_.quiet && options_.info != nullptr) ToolPrintf(options_.info, kDiscarded);
        // The warning's text also takes the place of the value, even when quiet suppresses the
        // message.
        return text(v, kDiscarded, strlen(kDiscarded), COLUMN_VALUE_QUOTED);
    }
    const bool binary = is_binary_type(type) || (type == LOG_TYPE_UNIQUE && options_.raw);
    if (is_object(type)) {
        StoreStrOutStream out;
        uint64_t head = 0;
        // An object is rewritten through the decoder's definitions, so its final length comes from
        // the stream, not from n.
        if (!LogWriteObject(c, n, *decoder_->definitions(), &out, &head)) return false;
        if (out.failed()) {
            ToolReportAllocFailure(static_cast<size_t>(n), dict_->errorCallback());
            LogScanThrow(kStatusFailed);
        }
        if (out.buffer() == nullptr) {
            v->setBuffer("", 0);
        } else {
            // The buffer goes with the op's other values.
            out.setCallerOwned(true);
            if (!values_.adopt(out.buffer())) {
                ToolReportAllocFailure(sizeof(void*) * 2, dict_->errorCallback());
                LogScanThrow(kStatusFailed);
            }
            // The value starts four bytes into the block, while the pool was given the block's
            // start, the address to free.
            v->setBuffer(reinterpret_cast<const char*>(out.buffer() + 4), out.length());
        }
        v->flags |= COLUMN_VALUE_BINARY;
        return true;
    }
    char* p = room(static_cast<size_t>(n) + 1);
    // Read straight into the pool, which saves a second copy of a long value; the extra byte takes
    // the terminator.
    if (!c->raw(p, static_cast<size_t>(n))) return false;
    p[n] = '\0';
    if (type == LOG_TYPE_UNIQUE && !options_.raw) {
        // The formatter reads 16 bytes, so another length is refused first. The raw bytes stay in
        // the pool beside the text until the op ends.
        if (n != 16) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
        char uuid[UUID_TEXT_SIZE];
        const int length = FormatUuidText(reinterpret_cast<const uint8_t*>(p), uuid);
        return text(v, uuid, static_cast<size_t>(length), COLUMN_VALUE_QUOTED);
    }
    v->setBuffer(p, static_cast<uint32_t>(n));
    v->flags |= binary ? COLUMN_VALUE_BINARY : COLUMN_VALUE_QUOTED;
    return true;
}

bool LogRowImages::spill(LogCursor* c, uint64_t length, const LogColumnDef& column, int64_t* position) {
    const int8_t kind = is_binary_type(column.type) ? LOG_SPILL_BINARY : LOG_SPILL_TEXT;
    TempStream* values = tracker_->valueStream();
    // Both the dictionary's stream and spilled_ are set before the first write, so endOp also
    // clears up after a spill that breaks off halfway.
    dict_->setStoredValues(values);
    spilled_ = true;
    // The length fits: a LogValue's length is 32 bits.
    const int64_t at = LogBeginStoredValue(values, static_cast<uint32_t>(length), kind, is_object(column.type));
    if (at < 0) LogScanThrow(kStatusNoMemory);
    if (is_object(column.type)) {
        // Writes into the value record just begun, so the object is not built in memory first.
        VStoreOutStream out(values);
        uint64_t head = 0;
        if (!LogWriteObject(c, length, *decoder_->definitions(), &out, &head)) return false;
    } else {
        // One piece on the stack is all the memory a spilled value needs here, however long it is.
        uint8_t piece[kPiece];
        while (length > 0) {
            const uint32_t take = length < kPiece ? static_cast<uint32_t>(length) : kPiece;
            if (!c->raw(piece, take)) return false;
            if (!values->appendBytes(piece, take)) LogScanThrow(kStatusNoMemory);
            length -= take;
        }
    }
    *position = at;
    return true;
}

void LogRowImages::endOp(bool quietly) {
    // Image entries may point at bytes in values_, so they go before the pool lets those bytes go.
    dict_->clearImages();
    dict_->setStoredValues(nullptr);
    // A quiet end leaves spilled_ set, which is how the next normal end knows that the stream
    // still has to be emptied.
    if (spilled_ && !quietly) {
        // A missing tracker or stream is passed over, and spilled_ is reset all the same.
        if (TempStream* values = tracker_ != nullptr ? tracker_->existingValueStream() : nullptr) {
            (void)values->clear();
        }
        spilled_ = false;
    }
    if (quietly) values_.release();
    else values_.empty();
    // Between ops table and proc give null, not the target of the op before.
    table_ = nullptr;
    proc_ = nullptr;
}
