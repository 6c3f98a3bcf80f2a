// The charset converter (see ut_charconv.h): choosing the kind, and the
// buffer and stream entries of each kind. The byte-table kinds walk the
// streams' windows directly; the library kind goes through ut_conv_state.
#include "utils/ut_charconv.h"

#include <algorithm>
#include <cstring>

#include "utils/ut_conv_state.h"
#include "utils/ut_stream.h"

namespace {

// The range is half-open, and this check must come before an entry is read by index:
// ut_charset_conversion_kind and maxBytes both test it before they call ut_charset_by_index.
bool real_index(int index) { return index >= UT_CHARSET_FIRST_REAL && index < UT_CHARSET_COUNT; }

// Relies on the status codes being ordered by severity, the same order that the tests against
// UT_CONV_ERROR use.
int worst(int a, int b) { return a > b ? a : b; }

// Callers may pass NULL when they do not want the count, so the entries store it through here.
void set_count(size_t* count, size_t value) {
    if (count != nullptr) *count = value;
}

// An input that is not buffered is read through this window, which never
// asks its source for more than the conversion still wants, so no byte
// beyond it is taken from the caller's stream.
class BoundedIStreamBuffer : public UTIStreamBuffer {
public:
    // The base class is constructed before fixed_, so only the array's address and size are passed
    // on; its contents are not yet set at that point.
    BoundedIStreamBuffer(UTIStream* source, size_t limit)
        : UTIStreamBuffer(source, fixed_, sizeof fixed_), left_(limit) {}
    // With a limit of 5000 and a source that delivers in full, the first fill asks for 4096 bytes,
    // the second for 904, and the third wants 0 and closes the stream. A NULL source closes it on
    // the first fill.
    void fill() override {
        if (state_ != 0) return;
        const size_t want = std::min(size_, left_);
        size_t got = 0;
        if (want > 0 && source_ != nullptr) got = std::min(source_->read(buffer_, want), want);
        if (got == 0) {
            close();
            return;
        }
        // got was clamped to want, which is at most left_, so this unsigned subtraction cannot
        // wrap even if a source reports more than it was asked for.
        left_ -= got;
        setWindow(buffer_, buffer_ + got);
    }

private:
    size_t left_;
    uint8_t fixed_[4096];
};

// The input as a buffered stream, wrapping it when needed.
class InputWindows {
public:
    // The wrapper is built in either case but stays idle when the input has windows of its own. A
    // NULL input also goes to the wrapper, which then reads as an empty stream.
    InputWindows(UTIStream* input, size_t limit) : wrapper_(input, limit) {
        stream_ = input != nullptr && input->isBuffered() ? static_cast<UTBufferedIStream*>(input) : &wrapper_;
    }
    UTBufferedIStream* operator->() { return stream_; }

private:
    BoundedIStreamBuffer wrapper_;
    // May point at wrapper_ inside this same object, so a copied InputWindows would still refer to
    // the first one's wrapper.
    UTBufferedIStream* stream_;
};

// The output as a buffered stream. A wrapper of ours is flushed at the end;
// what its target refused is taken off the count.
class OutputWindows {
public:
    explicit OutputWindows(UTOStream* output) : wrapper_(output) {
        wrapped_ = output == nullptr || !output->isBuffered();
        stream_ = wrapped_ ? &wrapper_ : static_cast<UTBufferedOStream*>(output);
    }
    UTBufferedOStream* get() { return stream_; }
    UTBufferedOStream* operator->() { return stream_; }
    // Hands the buffered bytes on; false when some were refused.
    bool finish(size_t* lost) {
        *lost = 0;
        // A stream the caller already buffers is left unflushed: its bytes remain the caller's
        // business and none count as lost.
        if (!wrapped_) return true;
        // Flushing is tried only while the wrapper is in a good state. Whatever is still pending
        // afterwards never reached the target and is reported as lost.
        if (wrapper_.state() == 0) wrapper_.flush();
        *lost = wrapper_.pending();
        return *lost == 0;
    }

private:
    UTOStreamBufferFixedSize wrapper_;
    UTBufferedOStream* stream_;
    bool wrapped_;
};

// Buffer entries.

int copy_buffer(CharsetConverter*, uint8_t* target, size_t capacity, size_t* count, const uint8_t* source,
                size_t length) {
    const size_t n = std::min(length, capacity);
    // memmove allows source and target to overlap. The test for 0 keeps NULL pointers, which
    // convert passes on with a zero length, away from it.
    if (n > 0) memmove(target, source, n);
    set_count(count, n);
    return n < length ? UT_CONV_NO_ROOM : UT_CONV_OK;
}

// One byte in gives one byte out, and each source byte is read before its slot is written, so
// converting in place works.
int table_buffer(CharsetConverter* conv, uint8_t* target, size_t capacity, size_t* count,
                 const uint8_t* source, size_t length) {
    const uint8_t* table = conv->byteTable();
    const size_t n = std::min(length, capacity);
    for (size_t i = 0; i < n; ++i) target[i] = table[source[i]];
    set_count(count, n);
    return n < length ? UT_CONV_NO_ROOM : UT_CONV_OK;
}

int utf16_buffer(CharsetConverter* conv, uint8_t* target, size_t capacity, size_t* count,
                 const uint8_t* source, size_t length) {
    const uint16_t* table = conv->utf16Table();
    // Each character takes two bytes, so an odd last byte of the target stays unused: capacity 5
    // with 4 source bytes converts 2 characters, counts 4 bytes and returns UT_CONV_NO_ROOM.
    const size_t n = std::min(capacity / 2, length);
    // Backwards, so that a target overlapping the source's start still works.
    for (size_t i = n; i-- > 0;) {
        const uint16_t code = table[source[i]];
        // The low byte goes first, so the output is little-endian whatever the machine's own byte
        // order.
        target[2 * i] = static_cast<uint8_t>(code & 0xFF);
        target[2 * i + 1] = static_cast<uint8_t>(code >> 8);
    }
    set_count(count, 2 * n);
    return n < length ? UT_CONV_NO_ROOM : UT_CONV_OK;
}

int library_buffer(CharsetConverter* conv, uint8_t* target, size_t capacity, size_t* count,
                   const uint8_t* source, size_t length) {
    UTBufOStream output(target, capacity);
    ut_conv_state state(conv, &output);
    int status = state.feed(source, length);
    // finish deals with what feed left open at the end of the text. It is skipped after an error
    // or once the target is full, and the count still covers what was written until then.
    if (status < UT_CONV_ERROR && !state.outputFull()) status = state.finish();
    set_count(count, state.written());
    return status;
}

// Stream entries.

int copy_stream(CharsetConverter*, UTOStream* output, size_t* count, UTIStream* input, size_t length) {
    InputWindows in(input, length);
    size_t done = 0;
    int status = UT_CONV_OK;
    while (done < length) {
        size_t avail = 0;
        const uint8_t* window = in->peekWindow(&avail);
        if (window == nullptr || avail == 0) break;
        const size_t take = std::min(avail, length - done);
        // The result is clamped, and only the bytes the output accepted are consumed, so a
        // buffered input still holds the refused ones. An input that ends early is no error: the
        // count is just smaller than length.
        const size_t took = std::min(output->write(window, take), take);
        in->consume(took);
        done += took;
        // Text the output did not take is lost text: say so.
        if (took < take) {
            status = UT_CONV_NO_ROOM;
            break;
        }
    }
    set_count(count, done);
    return status;
}

// Serves both the byte-table and the UTF-16 kind; ut_conv_state gets the converter and so can tell
// them apart.
int table_stream(CharsetConverter* conv, UTOStream* output, size_t* count, UTIStream* input, size_t length) {
    InputWindows in(input, length);
    OutputWindows out(output);
    ut_conv_state state(conv, out.get());
    size_t taken = 0;
    while (taken < length && !state.outputFull()) {
        size_t avail = 0;
        const uint8_t* window = in->peekWindow(&avail);
        if (window == nullptr || avail == 0) break;
        // Three limits apply: the window at hand, what is left of length, and the most that is fed
        // to the state in one go.
        const size_t take = std::min({avail, length - taken, ut_conv_state::kPending});
        // Every byte is one character here, so nothing stays pending.
        (void)state.feed(window, take);
        // Consuming has to follow feed, which still reads from the window. Bytes the state reports
        // as pending are left in the input.
        in->consume(take - state.pending());
        taken += take;
    }
    size_t lost = 0;
    // The result of each feed was dropped in the loop, so the status is collected from the state
    // here.
    int status = state.status();
    if (!out.finish(&lost)) status = worst(status, UT_CONV_NO_ROOM);
    // The count covers bytes that reached the output: 5000 written with 904 refused gives 4096.
    // The inner min keeps the subtraction from wrapping.
    set_count(count, state.written() - std::min(lost, state.written()));
    return status;
}

int library_stream(CharsetConverter* conv, UTOStream* output, size_t* count, UTIStream* input, size_t length) {
    OutputWindows out(output);
    ut_conv_state state(conv, out.get());
    int status = state.feedStream(input, length);
    // Must run before out.finish, because the state writes through out and its last bytes would
    // otherwise miss the flush.
    if (status < UT_CONV_ERROR && !state.outputFull()) status = state.finish();
    size_t lost = 0;
    if (!out.finish(&lost)) status = worst(status, UT_CONV_NO_ROOM);
    set_count(count, state.written() - std::min(lost, state.written()));
    return status;
}

}  // namespace

// The order of the tests decides. An entry with id -3 is refused even against itself, equal
// indexes become a plain copy before any table is considered, and a multi-byte source going to
// UTF-16 falls through to the library kind.
int ut_charset_conversion_kind(int target_index, int source_index) {
    if (!real_index(source_index) || !real_index(target_index)) return UT_CONV_KIND_NONE;
    const ut_charset_entry* source = ut_charset_by_index(source_index);
    const ut_charset_entry* target = ut_charset_by_index(target_index);
    if (source->id == -3 || target->id == -3) return UT_CONV_KIND_NONE;
    if (source_index == target_index) return UT_CONV_KIND_IDENTITY;
    if (source->max_bytes == 1 && target_index == UT_CHARSET_UTF16) return UT_CONV_KIND_UTF16;
    if (source->max_bytes == 1 && target->max_bytes == 1) return UT_CONV_KIND_TABLE;
    return UT_CONV_KIND_LIBRARY;
}

// The copy entries are set first because select returns early when the pair already matches, and
// convert calls through these pointers unchecked. The context is not owned, but it must outlive
// the converter, whose destructor uses it to free the handles.
CharsetConverter::CharsetConverter(CharsetContext* context, int target_index, int source_index)
    : buffer_entry_(copy_buffer), stream_entry_(copy_stream), context_(context) {
    (void)select(target_index, source_index);
}

CharsetConverter::~CharsetConverter() { freeHandles(); }

// Clearing both handles lets select and the destructor call this repeatedly without a double free.
// Without a context there is nothing to release, since select opens handles only when it has one.
void CharsetConverter::freeHandles() {
    if (context_ != nullptr) {
        (void)ut_unicode_handle_free(context_, source_handle_);
        (void)ut_unicode_handle_free(context_, target_handle_);
    }
    source_handle_ = nullptr;
    target_handle_ = nullptr;
}

// Returns 1 even when no conversion could be set up; kind_ then stays UT_CONV_KIND_NONE and the
// entries copy bytes unchanged. Asking for the current pair again does nothing, so a setup that
// failed is not retried that way.
int CharsetConverter::select(int target_index, int source_index) {
    if (target_index == UT_CHARSET_UNSPECIFIED) target_index = UT_CHARSET_UNKNOWN;
    if (source_index == UT_CHARSET_UNSPECIFIED) source_index = UT_CHARSET_UNKNOWN;
    if (target_index == target_ && source_index == source_) return 1;

    // Everything from the previous pair is reset before the new one is tried, so a case below that
    // breaks off early leaves a consistent copying converter.
    freeHandles();
    target_ = target_index;
    source_ = source_index;
    byte_table_ = nullptr;
    utf16_table_ = nullptr;
    binding_ = nullptr;
    buffer_entry_ = copy_buffer;
    stream_entry_ = copy_stream;
    kind_ = UT_CONV_KIND_NONE;

    const int kind = ut_charset_conversion_kind(target_index, source_index);
    switch (kind) {
    case UT_CONV_KIND_TABLE: {
        ut_charset_pair* pair = ut_charset_conversion_pair(context_, target_index, source_index, 1);
        // The table is borrowed from the pair, and this class never frees it.
        if (pair != nullptr && pair->ok == 1 && pair->table != nullptr) {
            byte_table_ = pair->table;
            buffer_entry_ = table_buffer;
            stream_entry_ = table_stream;
            kind_ = kind;
        }
        break;
    }
    case UT_CONV_KIND_LIBRARY: {
        if (context_ == nullptr) break;
        const ut_charset_entry* source = ut_charset_by_index(source_index);
        const ut_charset_entry* target = ut_charset_by_index(target_index);
        if (ut_unicode_handle_open(context_, source->id, &source_handle_) != 1) break;
        if (ut_unicode_handle_open(context_, target->id, &target_handle_) != 1) {
            // The source handle is already open here, so both are released rather than kept for a
            // conversion that will not run.
            freeHandles();
            break;
        }
        binding_ = ut_charset_load_gb18030(context_);
        if (binding_ == nullptr) {
            freeHandles();
            break;
        }
        // The entries and the kind are switched only after both handles and the binding are in
        // place, so library_buffer never runs with half a setup.
        buffer_entry_ = library_buffer;
        stream_entry_ = library_stream;
        kind_ = kind;
        break;
    }
    case UT_CONV_KIND_UTF16: {
        const uint16_t* table = ut_charset_utf16_table(context_, source_index);
        if (table != nullptr) {
            utf16_table_ = table;
            buffer_entry_ = utf16_buffer;
            stream_entry_ = table_stream;
            kind_ = kind;
        }
        break;
    }
    case UT_CONV_KIND_IDENTITY: kind_ = kind; break;
    default: break;
    }
    return 1;
}

// NULL pointers become zero sizes, so the entries need no checks of their own. A NULL target with
// text to copy therefore ends in UT_CONV_NO_ROOM with a count of 0.
int CharsetConverter::convert(void* target, size_t capacity, size_t* count, const void* source, size_t length) {
    if (target == nullptr) capacity = 0;
    if (source == nullptr) length = 0;
    return buffer_entry_(this, static_cast<uint8_t*>(target), capacity, count,
                         static_cast<const uint8_t*>(source), length);
}

int CharsetConverter::convertStream(UTOStream* output, size_t* count, UTIStream* input, size_t length) {
    if (input == nullptr) length = 0;
    // Handled here because copy_stream writes to output directly. With nothing to convert, a
    // missing output is not an error.
    if (output == nullptr) {
        set_count(count, 0);
        return length > 0 ? UT_CONV_NO_ROOM : UT_CONV_OK;
    }
    return stream_entry_(this, output, count, input, length);
}

int CharsetConverter::convertToString(char* target, size_t size, size_t* count, const void* source,
                                      size_t length) {
    if (target == nullptr || size == 0) {
        set_count(count, 0);
        return UT_CONV_NO_ROOM;
    }
    size_t n = 0;
    // One byte is held back for the terminator: size 10 leaves room for 9. Text that is cut short
    // is still terminated, and the count leaves the terminator out.
    const int status = convert(target, size - 1, &n, source, length);
    target[std::min(n, size - 1)] = 0;
    set_count(count, n);
    return status;
}

// The length comes from strlen, so text that may contain zero bytes has to go through
// convertToString with an explicit length.
int CharsetConverter::convertString(char* target, size_t size, size_t* count, const char* source) {
    return convertToString(target, size, count, source, source != nullptr ? strlen(source) : 0);
}

// An upper bound for count characters. If the target is not a real charset, the widest entry in
// the table is assumed; with a width of 4, 10 characters give 40.
size_t CharsetConverter::maxBytes(size_t count) const {
    int32_t widest = 1;
    if (real_index(target_)) {
        widest = ut_charset_by_index(target_)->max_bytes;
    } else {
        for (int i = UT_CHARSET_FIRST_REAL; i < UT_CHARSET_COUNT; ++i)
            widest = std::max(widest, ut_charset_table[i].max_bytes);
    }
    size_t bytes = 0;
    // Saturates on overflow, so a caller sees an impossibly large size instead of a small wrapped
    // one.
    if (__builtin_mul_overflow(count, static_cast<size_t>(widest), &bytes)) return SIZE_MAX;
    return bytes;
}

// The terminator is not included, so a buffer meant for convertString needs one byte more than
// this.
size_t CharsetConverter::maxBytesFor(const char* text) const { return maxBytes(text != nullptr ? strlen(text) : 0); }
