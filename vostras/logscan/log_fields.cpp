// The op decoder's field reader: every field kind of the log read through
// the byte source with its bounds, the corruption report (its message, then
// the offset), the definitions kept between ops, and values of every column
// type with the dump text they leave.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_minutes.h"
#include "vostras/logscan/store_out_stream.h"
#include "vostras/logscan/log_reader.h"
#include "vostras/tool_common.h"

// ---- Definitions ----

void LogFreeTable(LogTableDef* table) {
    if (!table) return;
    // Each article owns three allocations of its own, which must go before the array that points
    // to them.
    for (uint32_t i = 0; i < table->article_count; ++i) {
        ut_free(table->articles[i].where);
        ut_free(table->articles[i].subscribe_by);
        ut_free(table->articles[i].columns);
    }
    ut_free(table->articles);
    ut_free(table->columns);
    ut_free(table->keys);
    // The memory is returned through ut_free(), which runs no destructor, so the destructor is
    // called by hand first.
    table->~LogTableDef();
    ut_free(table);
}

void LogFreeProc(LogProcDef* proc) {
    if (!proc) return;
    ut_free(proc->parameters);
    proc->~LogProcDef();
    ut_free(proc);
}

namespace {

// Room for one more entry in an array that grows by half.
template <typename T>
bool grow(T** items, uint32_t count, uint32_t* capacity) {
    if (count < *capacity) return true;
    // From 8 the capacity goes to 13, 20 and 31. If the reallocation fails, the old array and its
    // capacity stay as they were and still belong to the caller.
    const uint32_t wanted = *capacity ? *capacity + *capacity / 2 + 1 : 8;
    T* more = static_cast<T*>(ut_realloc(*items, sizeof(T) * wanted));
    if (!more) return false;
    *items = more;
    *capacity = wanted;
    return true;
}

// A definition replaces the one of its id, or joins the list; the list owns
// it either way (it is freed when it cannot join).
template <class T>
bool put(T*** items, uint32_t* count, uint32_t* capacity, T* def, void (*free_def)(T*)) {
    // A replacement takes the old entry's slot, so the order and the count do not change and the
    // index marks set by hold() stay right. Pointers to the replaced definition become invalid.
    for (uint32_t i = 0; i < *count; ++i) {
        if ((*items)[i]->id == def->id) {
            free_def((*items)[i]);
            (*items)[i] = def;
            return true;
        }
    }
    if (!grow(items, *count, capacity)) {
        free_def(def);
        return false;
    }
    (*items)[(*count)++] = def;
    return true;
}

}  // namespace

LogTableDef* LogDefinitions::table(int32_t id) const {
    for (uint32_t i = 0; i < table_count; ++i)
        if (tables[i]->id == id) return tables[i];
    return nullptr;
}

LogProcDef* LogDefinitions::proc(int32_t id) const {
    for (uint32_t i = 0; i < proc_count; ++i)
        if (procs[i]->id == id) return procs[i];
    return nullptr;
}

// The result points into the array itself, so a later putClass() may invalidate it by growing the
// array. Tables and procedures are allocated one by one, and their pointers survive growth.
const LogClassDef* LogDefinitions::klass(uint32_t id) const {
    for (uint32_t i = 0; i < class_count; ++i)
        if (classes[i].id == id) return &classes[i];
    return nullptr;
}

bool LogDefinitions::putTable(LogTableDef* def) { return put(&tables, &table_count, &table_capacity, def, LogFreeTable); }

bool LogDefinitions::putProc(LogProcDef* def) { return put(&procs, &proc_count, &proc_capacity, def, LogFreeProc); }

// Takes over `bytes` whatever the outcome: they are stored in a new or existing entry, or freed
// when the array cannot grow. The caller must not free them after a failure.
bool LogDefinitions::putClass(uint32_t id, uint8_t* bytes, uint32_t length) {
    for (uint32_t i = 0; i < class_count; ++i) {
        if (classes[i].id == id) {
            ut_free(classes[i].bytes);
            classes[i].bytes = bytes;
            classes[i].length = length;
            return true;
        }
    }
    if (!grow(&classes, class_count, &class_capacity)) {
        ut_free(bytes);
        return false;
    }
    classes[class_count++] = LogClassDef{id, bytes, length};
    return true;
}

// New definitions are appended, so the counts taken here split each array: indexes below the mark
// are held, those from the mark on were added later.
void LogDefinitions::hold() {
    held_ = true;
    held_tables_ = table_count;
    held_procs_ = proc_count;
    held_classes_ = class_count;
}

// Without a hold the loop ends at once and nothing counts as held, even when the id is defined.
bool LogDefinitions::heldTable(int32_t id) const {
    for (uint32_t i = 0; held_ && i < held_tables_ && i < table_count; ++i)
        if (tables[i]->id == id) return true;
    return false;
}

bool LogDefinitions::heldProc(int32_t id) const {
    for (uint32_t i = 0; held_ && i < held_procs_ && i < proc_count; ++i)
        if (procs[i]->id == id) return true;
    return false;
}

bool LogDefinitions::heldClass(uint32_t id) const {
    for (uint32_t i = 0; held_ && i < held_classes_ && i < class_count; ++i)
        if (classes[i].id == id) return true;
    return false;
}

// Goes back to the state at hold(), taking entries off the end. With 3 tables held and 5 present,
// index 4 goes first, then 3. Each callback gets the id before the definition is freed, when the
// entry is already out of the count.
void LogDefinitions::dropAdded(const AddedIds& added) {
    // Held definitions are never replaced, so everything past the marks was
    // added by the trials.
    while (table_count > held_tables_) {
        LogTableDef* t = tables[--table_count];
        if (added.table) added.table(added.context, t->id);
        LogFreeTable(t);
    }
    while (proc_count > held_procs_) {
        LogProcDef* p = procs[--proc_count];
        if (added.proc) added.proc(added.context, p->id);
        LogFreeProc(p);
    }
    while (class_count > held_classes_) {
        LogClassDef& c = classes[--class_count];
        if (added.klass) added.klass(added.context, c.id);
        ut_free(c.bytes);
    }
    held_ = false;
}

// Frees everything, held or not, then assigns a fresh object so that no pointer, count or capacity
// refers to freed memory.
void LogDefinitions::release() {
    for (uint32_t i = 0; i < table_count; ++i) LogFreeTable(tables[i]);
    for (uint32_t i = 0; i < proc_count; ++i) LogFreeProc(procs[i]);
    for (uint32_t i = 0; i < class_count; ++i) ut_free(classes[i].bytes);
    ut_free(tables);
    ut_free(procs);
    ut_free(classes);
    *this = LogDefinitions();
}

// ---- Reading ----

LogCursor::~LogCursor() { ut_free(scratch_); }

// Only the first failure sets the status; later ones leave it alone. The result is false in every
// case, so callers can return it directly.
bool LogCursor::shortRead(LogReadResult r) {
    if (status_ != LOG_STATUS_OK) return false;
    status_ = r == LOG_READ_SHORT ? LOG_STATUS_CUT : LOG_STATUS_NO_MEMORY;
    return false;
}

bool LogCursor::skip(uint64_t n) {
    if (status_ != LOG_STATUS_OK) return false;
    const LogReadResult r = source_->skip(n);
    return r == LOG_READ_OK || shortRead(r);
}

// A table or procedure id: 32 bits wide, or 16 bits where the narrow form
// may keep 0xFFFF for "none" (-1).
bool LogCursor::id(bool wide, bool none_mark, int32_t* out) {
    if (wide) {
        uint32_t v = 0;
        if (!u32(&v)) return false;
        *out = static_cast<int32_t>(v);
        return true;
    }
    uint16_t v = 0;
    // The narrow value is zero-extended: 0xFFFF becomes -1 with none_mark and 65535 without it. In
    // the wide form 0xFFFFFFFF becomes -1 through the cast, whatever none_mark says.
    if (!u16(&v)) return false;
    *out = none_mark && v == 0xFFFF ? -1 : v;
    return true;
}

bool LogCursor::objectId(int32_t* out) { return id(format_.wide_ids, true, out); }

bool LogCursor::count(uint32_t* out) {
    if (format_.wide_counts) return u32(out);
    uint16_t v = 0;
    if (!u16(&v)) return false;
    *out = v;
    return true;
}

// Procedure ids have no "none" mark, so a narrow 0xFFFF stays the id 65535.
bool LogCursor::procId(int32_t* out) { return id(format_.wide_procs, false, out); }

bool LogCursor::name(LogNameText* out) {
    uint8_t l = 0;
    if (!u8(&l)) return false;
    // The low seven bits hold the length and the top bit the quoting. A length of 0 stands for
    // 128, which seven bits cannot express: 0x85 is a quoted name of 5 bytes, 0x80 a quoted one of
    // 128. The text therefore needs room for 129 bytes with its NUL.
    const uint8_t n = (l & 0x7F) ? (l & 0x7F) : 128;
    if (!raw(out->text, n)) return false;
    out->text[n] = '\0';
    out->length = n;
    out->quoted = (l & 0x80) != 0;
    return true;
}

// Checks a count before anything is allocated or looped over for it: 1000 entries of at least 4
// bytes need 4000 bytes left. The cap is tested first, so the product cannot wrap as long as cap *
// least fits 64 bits.
bool LogCursor::bounded(uint64_t count, uint64_t cap, uint64_t least) {
    if (count > cap || count * least > left()) return corrupt(TOOL_MSG_LOG_CORRUPT);
    return true;
}

bool LogCursor::valueLength(uint64_t* length) {
    uint8_t l = 0;
    if (!u8(&l)) return false;
    uint64_t n = l;
    // Lengths 0 to 254 fit the one byte; 255 is not a length but says that a 32-bit one follows.
    if (l == 255) {
        uint32_t wide = 0;
        if (!u32(&wide)) return false;
        n = wide;
    }
    if (n > left()) return corrupt(TOOL_MSG_LOG_CORRUPT);
    *length = n;
    return true;
}

// Keeps at most LOG_VALUE_KEPT bytes and skips the rest, so the source ends up behind the whole
// value either way. `kept` points to the cursor's shared scratch buffer and holds only until the
// next value() call; `length` is the full length, not the kept one.
bool LogCursor::value(LogValueBytes* out) {
    uint64_t n = 0;
    if (!valueLength(&n)) return false;
    const uint32_t keep = n > LOG_VALUE_KEPT ? LOG_VALUE_KEPT : static_cast<uint32_t>(n);
    if (keep > scratch_size_) {
        // The result goes to its own pointer first, because scratch_ must still own the old block
        // if this fails.
        uint8_t* more = static_cast<uint8_t*>(ut_realloc(scratch_, keep));
        if (!more) return noMemory();
        scratch_ = more;
        scratch_size_ = keep;
    }
    if (!raw(scratch_, keep) || !skip(n - keep)) return false;
    out->length = n;
    out->kept = scratch_;
    out->kept_length = keep;
    return true;
}

// Reads the whole value into a buffer the caller owns and can pass again; it is reallocated only
// when too small. A 0 byte follows the value but is not in *length. After a failure the caller
// still owns the buffer, whose contents may be partly overwritten.
bool LogCursor::wholeValue(uint8_t** buffer, uint32_t* capacity, uint32_t* length) {
    uint64_t n = 0;
    if (!valueLength(&n)) return false;
    if (n > LOG_MAX_COLUMNLESS_VALUE) return corrupt(TOOL_MSG_LOG_CORRUPT);
    // The cap keeps n + 1 far from wrapping.
    const uint32_t need = static_cast<uint32_t>(n) + 1;
    if (need > *capacity || !*buffer) {
        uint8_t* more = static_cast<uint8_t*>(ut_realloc(*buffer, need));
        if (!more) return noMemory();
        *buffer = more;
        *capacity = need;
    }
    if (!raw(*buffer, static_cast<size_t>(n))) return false;
    (*buffer)[n] = 0;
    *length = static_cast<uint32_t>(n);
    return true;
}

bool LogCursor::text(uint32_t length, char** out) {
    // At least one byte per character must be left in the source, so a corrupt length is refused
    // before the allocation.
    if (!bounded(length, LOG_MAX_DEFINITION_TEXT, 1)) return false;
    // The cap keeps length + 1 far from wrapping.
    char* t = static_cast<char*>(ut_try_alloc(static_cast<size_t>(length) + 1));
    if (!t) return noMemory();
    // A scan's byte source may raise from within the read.
    struct Owned {
        char* p;
        ~Owned() { ut_free(p); }
    } owned{t};
    if (!raw(t, length)) return false;
    t[length] = '\0';
    // Disarms the guard: from here the caller owns the text. On a failed read or an exception the
    // guard frees it instead.
    owned.p = nullptr;
    *out = t;
    return true;
}

bool LogCursor::time(uint32_t* minutes) {
    uint32_t t = 0;
    if (!u32(&t)) return false;
    *minutes = ut_dt_minutes_from_offset(static_cast<int32_t>(t));
    return true;
}

// Reports only the first failure, so one bad field does not bring a chain of messages from the
// callers above it. The status is set even without a callback, and the result is false for direct
// return.
bool LogCursor::corrupt(int32_t message_id, ut_msg_arg first, ut_msg_arg second) {
    if (status_ != LOG_STATUS_OK) return false;
    status_ = LOG_STATUS_CORRUPT;
    const uint64_t at = offset();
    // The reader already stands behind the byte it took last, so one is subtracted: at offset 100
    // the message says 99. At 0 the subtraction would wrap.
    const unsigned long long last = at ? at - 1 : 0;
    if (error_callback_) {
        ToolPrintMessage(error_callback_, message_id, first, second);
        ToolPrintMessage(error_callback_, LOG_MSG_AT_OFFSET, last);
    }
    return false;
}

// Keeps an earlier status, and prints no message itself.
bool LogCursor::noMemory() {
    if (status_ == LOG_STATUS_OK) status_ = LOG_STATUS_NO_MEMORY;
    return false;
}

// ---- The dump ----

void LogCursor::put(const char* text) {
    // Without a dump nothing is written, so the readers can call this unconditionally and still
    // consume the same bytes.
    if (dump_) dump_->appendBytes(strlen(text), text);
}

void LogCursor::putf(const char* format, ...) {
    if (!dump_) return;
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf() returns the length the full text would have had, which may exceed the buffer;
    // the cap writes only the 255 characters that are there.
    if (n > 0) dump_->appendBytes(static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1, line);
}

void LogCursor::putName(const LogNameText& name) {
    if (name.quoted) put("\"");
    if (dump_) dump_->appendBytes(name.length, name.text);
    if (name.quoted) put("\"");
}

namespace {
constexpr uint32_t kDumpValueBytes = 256;  // bytes of a long value the dump shows
}

void LogCursor::putQuoted(const uint8_t* bytes, uint32_t length, uint64_t full_length) {
    if (!dump_) return;
    put("'");
    const uint32_t shown = length < kDumpValueBytes ? length : kDumpValueBytes;
    for (uint32_t i = 0; i < shown; ++i) {
        const uint8_t c = bytes[i];
        // A quote is doubled and a backslash is written as \x5c, so neither can be taken for the
        // closing quote or the start of an escape.
        if (c == '\'') {
            put("''");
        } else if (c == '\\' || c < 0x20 || c >= 0x7F) {
            putf("\\x%02x", c);
        } else {
            dump_->appendChar(static_cast<char>(c));
        }
    }
    put("'");
    // Compared with what was shown, so the note appears both when the dump cut the value and when
    // value() had kept only its beginning. 256 bytes shown of 1000 give "...(1000 bytes)".
    if (full_length > shown) putf("...(%llu bytes)", static_cast<unsigned long long>(full_length));
}

void LogCursor::putHex(const uint8_t* bytes, uint32_t length, uint64_t full_length) {
    if (!dump_) return;
    put("x'");
    const uint32_t shown = length < kDumpValueBytes ? length : kDumpValueBytes;
    for (uint32_t i = 0; i < shown; ++i) putf("%02x", bytes[i]);
    put("'");
    if (full_length > shown) putf("...(%llu bytes)", static_cast<unsigned long long>(full_length));
}

void LogCursor::putMinutes(uint32_t minutes) {
    ut_dt_record r;
    ut_dt_from_minutes(minutes, &r);
    // The record counts months from 0, hence the added one.
    putf("%04u-%02u-%02u", r.year, r.month + 1u, r.day);
    if (minutes < UT_DT_DAY_ONLY) putf(" %02u:%02u", r.hour, r.minute);
}

// ---- Values ----

bool LogReadCompact(const uint8_t* bytes, size_t length, size_t* used, int64_t* value) {
    // The first byte gives sign (0x80) and form. With 0x40 clear, its low six bits are the number:
    // 0x05 is 5, 0x85 is -5. With 0x40 set and 0x20 clear, five bits and the next byte make 13:
    // 0x41 0x2C is 300. With both set, the low five bits count the big-endian bytes that follow.
    // On failure *used and *value are left unset.
    if (length < 1) return false;
    const uint8_t b = bytes[0];
    const bool negative = (b & 0x80) != 0;
    uint64_t magnitude = 0;
    size_t n = 1;
    if (!(b & 0x40)) {
        magnitude = b & 0x3F;
    } else if (!(b & 0x20)) {
        if (length < 2) return false;
        magnitude = static_cast<uint64_t>(b & 0x1F) << 8 | bytes[1];
        n = 2;
    } else {
        const size_t k = b & 0x1F;
        // At most four bytes keep the magnitude below 2^32, so the negation below cannot overflow.
        if (k < 2 || k > 4 || length < 1 + k) return false;
        for (size_t i = 0; i < k; ++i) magnitude = magnitude << 8 | bytes[1 + i];
        n = 1 + k;
    }
    *used = n;
    *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

namespace {
constexpr uint32_t kCopyPiece = 4096;  // bytes of a value's rest copied at a time
}  // namespace

bool LogWriteObject(LogCursor* c, uint64_t length, const LogDefinitions& defs, StoreOutStream* out,
                    uint64_t* head) {
    *head = 0;
    if (length == 0) return true;
    uint8_t h = 0;
    if (!c->u8(&h)) return false;
    uint64_t left = length - 1;
    // In this form class numbers follow, and each is replaced by the class's stored bytes between
    // an opening and a closing mark. For h = 0x23 the marks are 0x63 and 0x83 0x00. Two classes of
    // 10 and 6 bytes make *head 1 + 10 + 6 + 2 = 19. Any other first byte is passed on unchanged
    // and *head stays 0.
    if ((h >> 5) == 1) {
        const uint8_t opening = static_cast<uint8_t>((h & 0x1F) | 0x60);
        out->write(&opening, 1);
        *head = 1;
        for (;;) {
            // A compact number: its first byte says how many follow.
            uint8_t b[5];
            if (left == 0) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
            if (!c->u8(&b[0])) return false;
            --left;
            const size_t extra = !(b[0] & 0x40) ? 0 : !(b[0] & 0x20) ? 1 : (b[0] & 0x1F);
            // The first test keeps the read inside b, the second inside this object's length. A
            // count of 0 or 1 in the long form gets past here and is refused by LogReadCompact().
            if (extra > 4 || extra > left) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
            if (!c->raw(b + 1, extra)) return false;
            left -= extra;
            size_t used = 0;
            int64_t number = 0;
            if (!LogReadCompact(b, 1 + extra, &used, &number)) return c->corrupt(TOOL_MSG_LOG_CORRUPT);
            // Zero ends the class list and is not itself looked up.
            if (number == 0) break;
            const LogClassDef* def = number > 0 && number <= UINT32_MAX ? defs.klass(static_cast<uint32_t>(number))
                                                                        : nullptr;
            if (!def) return c->corrupt(LOG_MSG_UNKNOWN_CLASS, static_cast<long long>(number));
            out->write(def->bytes, def->length);
            *head += def->length;
        }
        const uint8_t closing[2] = {static_cast<uint8_t>((h & 0x1F) | 0x80), 0};
        out->write(closing, 2);
        *head += 2;
    } else {
        out->write(&h, 1);
    }
    uint8_t piece[kCopyPiece];
    // Copying in pieces keeps the memory used here independent of the value's length. If a read
    // fails, what was already written stays in `out`.
    while (left > 0) {
        const uint32_t n = left < kCopyPiece ? static_cast<uint32_t>(left) : kCopyPiece;
        if (!c->raw(piece, n)) return false;
        out->write(piece, n);
        left -= n;
    }
    return true;
}

namespace {

// An object value in the dump: the hand-on form, its inlined head apart.
bool put_object(LogCursor* cursor, const LogDefinitions& defs) {
    uint64_t n = 0;
    if (!cursor->valueLength(&n)) return false;
    StoreStrOutStream out;
    uint64_t head = 0;
    if (!LogWriteObject(cursor, n, defs, &out, &head)) return false;
    // The writes return nothing that is checked, so a failure of the stream is picked up here,
    // before its buffer is used.
    if (out.failed()) return cursor->noMemory();
    const uint8_t* bytes = out.buffer() ? out.buffer() + 4 : nullptr;
    const uint32_t total = out.length();
    if (n == 0) {
        cursor->put("obj:x''");
    } else if (head == 0) {
        cursor->put("obj:");
        cursor->putHex(bytes, total, total);
    } else {
        cursor->put("obj:x'");
        // The inlined head is printed in full, while putHex() cuts the rest at its usual limit.
        for (uint64_t i = 0; i < head; ++i) cursor->putf("%02x", bytes[i]);
        cursor->put("'+");
        const uint32_t rest = total - static_cast<uint32_t>(head);
        cursor->putHex(bytes + head, rest, rest);
    }
    return true;
}

int64_t sign_extend(uint64_t v, unsigned bits) {
    // Flips the sign bit, then takes its weight away: for 16 bits 0xFFFE becomes 0x7FFE, less
    // 0x8000 is -2. `v` must have no bits set above `bits`.
    const uint64_t m = 1ull << (bits - 1);
    return static_cast<int64_t>((v ^ m) - m);
}

}  // namespace

// Consumes exactly one value of the type and writes its dump text, if there is a dump. The bytes
// read do not depend on the dump, so the next field is found either way.
bool LogReadTypedValue(LogCursor* cursor, uint16_t type, const LogDefinitions& defs) {
    uint8_t b[8];
    switch (type) {
        case LOG_TYPE_SMALLINT: {
            uint16_t v = 0;
            if (!cursor->u16(&v)) return false;
            cursor->putf("%lld", static_cast<long long>(sign_extend(v, 16)));
            return true;
        }
        case LOG_TYPE_INT:
        case LOG_TYPE_INTEGER: {
            uint32_t v = 0;
            if (!cursor->u32(&v)) return false;
            cursor->putf("%lld", static_cast<long long>(sign_extend(v, 32)));
            return true;
        }
        case LOG_TYPE_DECIMAL:
        case LOG_TYPE_NUMERIC: {
            // The count byte and its L + 1 bytes stay together.
            uint8_t d[257];
            // The count byte is at most 255, so at most 256 bytes follow and d is filled exactly.
            // A count of 3 reads 4 more bytes and dumps 5.
            if (!cursor->u8(&d[0]) || !cursor->raw(d + 1, d[0] + 1u)) return false;
            cursor->put("dec:");
            cursor->putHex(d, d[0] + 2u, d[0] + 2u);
            return true;
        }
        case LOG_TYPE_REAL: {
            uint32_t v = 0;
            if (!cursor->u32(&v)) return false;
            float f;
            memcpy(&f, &v, 4);
            // Nine significant digits are enough to get the same float back from the text; the
            // double below needs 17.
            cursor->putf("%.9g", static_cast<double>(f));
            return true;
        }
        case LOG_TYPE_DOUBLE: {
            uint64_t v = 0;
            if (!cursor->u64(&v)) return false;
            double f;
            memcpy(&f, &v, 8);
            cursor->putf("%.17g", f);
            return true;
        }
        case LOG_TYPE_DATE: {
            uint32_t m = 0;
            if (!cursor->time(&m)) return false;
            cursor->put("date:");
            cursor->putMinutes(m);
            return true;
        }
        case LOG_TYPE_TIMESTAMP:
        case LOG_TYPE_TIME: {
            uint32_t m = 0, micro = 0;
            if (!cursor->time(&m) || !cursor->u32(&micro)) return false;
            cursor->put(type == LOG_TYPE_TIME ? "time:" : "ts:");
            cursor->putMinutes(m);
            cursor->putf("+%uus", micro);
            return true;
        }
        case LOG_TYPE_TINYINT:
        case LOG_TYPE_BIT: {
            if (!cursor->raw(b, 1)) return false;
            cursor->putf("%u", b[0]);
            return true;
        }
        case LOG_TYPE_BIGINT:
        case LOG_TYPE_UBIGINT: {
            uint64_t v = 0;
            if (!cursor->u64(&v)) return false;
            if (type == LOG_TYPE_BIGINT) cursor->putf("%lld", static_cast<long long>(v));
            else cursor->putf("%llu", static_cast<unsigned long long>(v));
            return true;
        }
        case LOG_TYPE_UINT: {
            uint32_t v = 0;
            if (!cursor->u32(&v)) return false;
            cursor->putf("%u", v);
            return true;
        }
        case LOG_TYPE_USMALLINT: {
            uint16_t v = 0;
            if (!cursor->u16(&v)) return false;
            cursor->putf("%u", v);
            return true;
        }
        case LOG_TYPE_OBJECT:
        case LOG_TYPE_OBJECT2:
            return put_object(cursor, defs);
        case LOG_TYPE_CHAR:
        case LOG_TYPE_VARCHAR:
        case LOG_TYPE_LONG_CHAR:
        case LOG_TYPE_TEXT: {
            LogValueBytes v;
            if (!cursor->value(&v)) return false;
            cursor->putQuoted(v.kept, v.kept_length, v.length);
            return true;
        }
        case LOG_TYPE_BINARY:
        case LOG_TYPE_VARBINARY:
        case LOG_TYPE_LONG_BINARY:
        case LOG_TYPE_UNIQUE: {
            LogValueBytes v;
            if (!cursor->value(&v)) return false;
            cursor->putHex(v.kept, v.kept_length, v.length);
            return true;
        }
        default:
            // With an unknown type the value's length is unknown too, so reading cannot go on
            // behind it.
            return cursor->corrupt(LOG_MSG_BAD_VALUE_TYPE, static_cast<unsigned>(type));
    }
}
