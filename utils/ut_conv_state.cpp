// The conversion state (see ut_conv_state.h). The library is trusted for
// nothing it reports back: every count and end pointer it returns is held
// within the buffers it was given before use.
#include "utils/ut_conv_state.h"

#include <algorithm>
#include <cstring>

#include "utils/ut_charconv.h"
#include "utils/ut_reader.h"
#include "utils/ut_stream.h"

namespace {

constexpr size_t kUnits = 512;     // UTF-16 units of one decoding, the NUL included
constexpr size_t kCharBytes = 5;   // the longest character and the library's NUL
constexpr uint16_t kReplacement = 0xFFFD;

bool is_high(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

int worst(int a, int b) { return a > b ? a : b; }

// The end of the ASCII bytes of p from `from` on, before `end`: eight bytes
// at a time, since text is mostly long ASCII runs.
size_t ascii_run_end(const uint8_t* p, size_t from, size_t end) {
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    size_t i = from;
    for (; end - i >= 8; i += 8) {
        uint64_t word;
        memcpy(&word, p + i, sizeof word);
        const uint64_t high = word & kHighBits;
        if (high != 0) {
            // The first byte with its top bit set, in memory order.
            return i + static_cast<size_t>(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? __builtin_ctzll(high)
                                                                                     : __builtin_clzll(high)) /
                           8;
        }
    }
    while (i < end && p[i] < 0x80) ++i;
    return i;
}

// How far the library got, held within [0, limit].
template <typename T>
size_t advanced(const T* start, const T* end, size_t limit) {
    if (end == nullptr || end < start) return 0;
    return std::min(static_cast<size_t>(end - start), limit);
}

// The units written without the library's terminating NUL, within limit.
size_t written_units(size_t count, size_t limit) { return count > 0 ? std::min(count - 1, limit) : 0; }

}  // namespace

ut_conv_state::ut_conv_state(CharsetConverter* converter, UTBufferedOStream* output)
    : converter_(converter), output_(output) {
    source_utf16_ = converter->source() == UT_CHARSET_UTF16;
    target_utf16_ = converter->target() == UT_CHARSET_UTF16;
    switch (converter->kind()) {
    case UT_CONV_KIND_TABLE: process_ = &ut_conv_state::processTable; break;
    case UT_CONV_KIND_UTF16: process_ = &ut_conv_state::processUtf16Table; break;
    case UT_CONV_KIND_LIBRARY: {
        const ut_charset_entry* target = ut_charset_by_index(converter->target());
        const bool single = target != nullptr && target->max_bytes == 1;
        process_ = converter->source() == UT_CHARSET_UTF8 && single ? &ut_conv_state::processUtf8Fast
                                                                    : &ut_conv_state::processLibrary;
        break;
    }
    default: process_ = &ut_conv_state::processCopy; break;
    }
    if (output_ == nullptr) full_ = true;
}

int ut_conv_state::run(bool final) {
    status_ = worst(status_, (this->*process_)(final));
    if (full_) status_ = worst(status_, UT_CONV_NO_ROOM);
    return status_;
}

bool ut_conv_state::take_in(size_t n) {
    count_ += n;
    consumed_ += n;
    const size_t before = count_;
    run(false);
    // A full pending area that nothing drains would never take more.
    return n != 0 || count_ != before;
}

int ut_conv_state::feed(const void* source, size_t length) {
    auto* src = static_cast<const uint8_t*>(source);
    if (src == nullptr) length = 0;
    while (length > 0 && status_ < UT_CONV_ERROR && !full_) {
        const size_t take = std::min(kPending - count_, length);
        memcpy(pending_ + count_, src, take);
        src += take;
        length -= take;
        if (!take_in(take)) break;
    }
    return status_;
}

int ut_conv_state::feedStream(UTIStream* input, size_t length) {
    if (input == nullptr) length = 0;
    while (length > 0 && status_ < UT_CONV_ERROR && !full_) {
        const size_t want = std::min(kPending - count_, length);
        size_t got = 0;
        if (want > 0) {
            got = std::min(input->read(pending_ + count_, want), want);
            if (got == 0) break;
        }
        length -= got;
        if (!take_in(got)) break;
    }
    return status_;
}

int ut_conv_state::finish() {
    if (count_ > 0 && status_ < UT_CONV_ERROR && !full_) run(true);
    return status_;
}

void ut_conv_state::dropFront(size_t n) {
    n = std::min(n, count_);
    memmove(pending_, pending_ + n, count_ - n);
    count_ -= n;
}

size_t ut_conv_state::putBytes(const uint8_t* data, size_t length, const uint8_t* map) {
    size_t done = 0;
    while (done < length) {
        size_t room = 0;
        uint8_t* window = output_->reserve(&room);
        if (room == 0 || window == nullptr) {
            full_ = true;
            break;
        }
        const size_t take = std::min(room, length - done);
        if (map != nullptr) {
            for (size_t i = 0; i < take; ++i) window[i] = map[data[done + i]];
        } else {
            memcpy(window, data + done, take);
        }
        output_->commit(take);
        done += take;
    }
    written_ += done;
    return done;
}

bool ut_conv_state::putWhole(const uint8_t* data, size_t length) {
    size_t room = 0;
    uint8_t* window = output_->reserve(&room);
    if (room > 0 && room < length) {
        // Start the character in a fresh window rather than cut it.
        output_->flush();
        if (output_->state() != 0) {
            full_ = true;
            return false;
        }
        window = output_->reserve(&room);
    }
    if (window != nullptr && room >= length) {
        memcpy(window, data, length);
        output_->commit(length);
        written_ += length;
        return true;
    }
    // Windows smaller than one character: the stream splits it.
    const size_t took = std::min(output_->write(data, length), length);
    written_ += took;
    if (took < length) {
        full_ = true;
        return false;
    }
    return true;
}

int ut_conv_state::putRaw(uint8_t byte) {
    const uint8_t bytes[2] = {byte, 0};
    return putWhole(bytes, target_utf16_ ? 2 : 1) ? UT_CONV_RAW : UT_CONV_NO_ROOM;
}

int ut_conv_state::processCopy(bool) {
    dropFront(putBytes(pending_, count_, nullptr));
    return full_ ? UT_CONV_NO_ROOM : UT_CONV_OK;
}

int ut_conv_state::processTable(bool) {
    const uint8_t* table = converter_->byteTable();
    dropFront(putBytes(pending_, count_, table));
    return full_ ? UT_CONV_NO_ROOM : UT_CONV_OK;
}

int ut_conv_state::processUtf16Table(bool) {
    const uint16_t* table = converter_->utf16Table();
    size_t done = 0;
    while (done < count_) {
        const uint16_t code = table != nullptr ? table[pending_[done]] : pending_[done];
        uint8_t bytes[2];
        ut_writer unit(bytes, sizeof bytes);
        if (!unit.u16le(code) || !putWhole(bytes, sizeof bytes)) break;
        ++done;
    }
    dropFront(done);
    return full_ ? UT_CONV_NO_ROOM : UT_CONV_OK;
}

// Long ASCII runs go straight out; the text between them goes through the
// library in one range (short ASCII runs included, since every library call
// costs more than it saves). A range that ends before an ASCII byte is
// complete, so a character cut at its end is cut for good.
int ut_conv_state::processUtf8Fast(bool final) {
    constexpr size_t kLongRun = 32;
    int status = UT_CONV_OK;
    size_t pos = 0;
    while (pos < count_ && !full_ && status < UT_CONV_ERROR) {
        const size_t ascii_end = ascii_run_end(pending_, pos, count_);
        if (ascii_end > pos) {
            pos += putBytes(pending_ + pos, ascii_end - pos, nullptr);
            if (pos < ascii_end) break;
        }
        if (pos == count_) break;
        size_t range_end = pos;
        for (;;) {
            while (range_end < count_ && pending_[range_end] >= 0x80) ++range_end;
            const size_t run = ascii_run_end(pending_, range_end, std::min(count_, range_end + kLongRun));
            if (run == count_ || run - range_end >= kLongRun) break;
            range_end = run;
        }
        status = worst(status, libraryRange(&pos, range_end, final || range_end < count_));
        if (pos < range_end) break;
    }
    dropFront(pos);
    return full_ ? worst(status, UT_CONV_NO_ROOM) : status;
}

int ut_conv_state::processLibrary(bool final) {
    size_t pos = 0;
    int status = libraryRange(&pos, count_, final);
    dropFront(pos);
    return full_ ? worst(status, UT_CONV_NO_ROOM) : status;
}

int ut_conv_state::libraryRange(size_t* at, size_t end, bool final) {
    ut_unicode_binding* b = converter_->binding();
    if (b == nullptr || b->library == nullptr) return UT_CONV_ERROR;
    int status = UT_CONV_OK;
    // The library reads NUL-terminated text: end the range for it.
    const uint8_t saved = pending_[end];
    pending_[end] = 0;
    size_t pos = *at;
    bool stop = false;
    while (pos < end && !stop && !full_ && status < UT_CONV_ERROR) {
        uint16_t units[kUnits + 1];
        size_t n_units = 0;
        bool raw = false;
        uint8_t raw_byte = 0;
        const size_t left = end - pos;
        if (source_utf16_) {
            const size_t whole = left / 2;
            if (whole == 0) {
                if (!final) break;
                raw = true;  // an odd byte at the very end
                raw_byte = pending_[pos++];
            } else {
                size_t take = std::min(whole, kUnits - 1);
                ut_reader in(pending_ + pos, 2 * take);
                for (size_t i = 0; i < take; ++i) (void)in.u16le(&units[i]);
                if (is_high(units[take - 1])) {
                    if (take < whole) {
                        --take;  // its partner comes with the next units
                    } else if (!final) {
                        --take;  // its partner may come with the next piece
                        stop = true;
                    } else {
                        units[take - 1] = kReplacement;  // a lone surrogate ends the text
                        status = worst(status, UT_CONV_REPLACED);
                    }
                }
                if (take == 0) break;
                n_units = take;
                pos += 2 * take;
            }
        } else {
            const char* src = reinterpret_cast<const char*>(pending_ + pos);
            const char* src_end = src;
            size_t count = 0;
            const int rc = b->unistreamFromS(converter_->sourceHandle(), units, kUnits, src, &src_end, &count);
            size_t used = advanced(src, src_end, left);
            n_units = written_units(count, kUnits - 1);
            bool done = false;
            switch (rc) {
            case UT_UNI_OK:
            case UT_UNI_OUTPUT_FULL: done = true; break;
            case UT_UNI_SUBSTITUTED:
            case UT_UNI_MALFORMED:
                done = true;
                status = worst(status, UT_CONV_REPLACED);
                break;
            case UT_UNI_INCOMPLETE:
                if (used == left) {
                    done = true;
                } else if (final || left - used > 4) {
                    // Not a character cut by the piece's end: undecodable.
                    raw = true;
                    raw_byte = pending_[pos + used];
                    ++used;
                } else {
                    stop = true;  // the rest of the character may follow
                }
                break;
            case UT_UNI_FATAL:
                pending_[end] = saved;
                *at = pos;
                return UT_CONV_FATAL;
            default:
                pending_[end] = saved;
                *at = pos;
                return worst(status, UT_CONV_ERROR);
            }
            if (done && used < left && pending_[pos + used] == 0) {
                // A NUL inside the text stopped the library: it is a character.
                units[n_units++] = 0;
                ++used;
            } else if (done && used == 0 && n_units == 0) {
                if (!final && left < kCharBytes) {
                    stop = true;
                } else {
                    raw = true;
                    raw_byte = pending_[pos];
                    used = 1;
                }
            }
            pos += used;
        }
        if (n_units > 0) {
            status = worst(status, encodeUnits(units, n_units));
            if (status >= UT_CONV_ERROR || full_) break;
        }
        if (raw) status = worst(status, putRaw(raw_byte));
    }
    pending_[end] = saved;
    *at = pos;
    return status;
}

int ut_conv_state::encodeUnits(uint16_t* units, size_t count) {
    if (target_utf16_) {
        for (size_t i = 0; i < count;) {
            const size_t n = is_high(units[i]) && i + 1 < count && is_low(units[i + 1]) ? 2 : 1;
            uint8_t bytes[4];
            ut_writer out(bytes, sizeof bytes);
            for (size_t k = 0; k < n; ++k) (void)out.u16le(units[i + k]);
            if (!putWhole(bytes, out.written())) return UT_CONV_NO_ROOM;
            i += n;
        }
        return UT_CONV_OK;
    }
    int status = UT_CONV_OK;
    size_t at = 0;
    while (at < count) {
        if (units[at] == 0) {
            const uint8_t nul = 0;
            if (!putWhole(&nul, 1)) return worst(status, UT_CONV_NO_ROOM);
            ++at;
            continue;
        }
        size_t segment_end = at;
        while (segment_end < count && units[segment_end] != 0) ++segment_end;
        const uint16_t saved = units[segment_end];
        units[segment_end] = 0;
        status = worst(status, encodeSegment(units + at, segment_end - at));
        units[segment_end] = saved;
        if (status >= UT_CONV_ERROR || full_) return status;
        at = segment_end;
    }
    return status;
}

// Encodes NUL-terminated units without a NUL among them. Wide windows take
// as much as fits; near a window's end one character at a time is encoded
// aside and written whole.
int ut_conv_state::encodeSegment(uint16_t* units, size_t count) {
    ut_unicode_binding* b = converter_->binding();
    int status = UT_CONV_OK;
    size_t at = 0;
    bool one_at_a_time = false;
    while (at < count) {
        size_t room = 0;
        uint8_t* window = output_->reserve(&room);
        if (room == 0 || window == nullptr) {
            full_ = true;
            return worst(status, UT_CONV_NO_ROOM);
        }
        const uint16_t* src = units + at;
        const uint16_t* src_end = src;
        size_t used = 0;
        int rc;
        if (room >= kCharBytes && !one_at_a_time) {
            size_t bytes = 0;
            rc = b->unistreamToS(converter_->targetHandle(), reinterpret_cast<char*>(window), room, src,
                                 &src_end, &bytes);
            used = advanced(src, src_end, count - at);
            const size_t wrote = written_units(bytes, room - 1);
            output_->commit(wrote);
            written_ += wrote;
            // No progress with a wide window: try the character by itself.
            if (used == 0 && rc != UT_UNI_INCOMPLETE) {
                if (rc != UT_UNI_OK && rc != UT_UNI_OUTPUT_FULL) return worst(status, UT_CONV_ERROR);
                one_at_a_time = true;
                continue;
            }
        } else {
            const size_t n = is_high(units[at]) && at + 1 < count && is_low(units[at + 1]) ? 2 : 1;
            uint16_t one[3] = {units[at], n == 2 ? units[at + 1] : uint16_t(0), 0};
            char local[16];
            size_t bytes = 0;
            rc = b->unistreamToS(converter_->targetHandle(), local, sizeof local, one, &src_end, &bytes);
            used = advanced(static_cast<const uint16_t*>(one), src_end, n);
            const size_t wrote = written_units(bytes, sizeof local - 1);
            if (used == 0 && rc != UT_UNI_INCOMPLETE) return worst(status, UT_CONV_ERROR);
            if (wrote > 0 && !putWhole(reinterpret_cast<const uint8_t*>(local), wrote))
                return worst(status, UT_CONV_NO_ROOM);
            one_at_a_time = false;
        }
        switch (rc) {
        case UT_UNI_OK:
        case UT_UNI_OUTPUT_FULL: break;
        case UT_UNI_SUBSTITUTED:
        case UT_UNI_MALFORMED: status = worst(status, UT_CONV_REPLACED); break;
        case UT_UNI_INCOMPLETE:
            // A high surrogate without its partner: replaced like any other
            // malformed UTF-16.
            if (at + used < count) units[at + used] = kReplacement;
            status = worst(status, UT_CONV_REPLACED);
            break;
        case UT_UNI_FATAL: return UT_CONV_FATAL;
        default: return worst(status, UT_CONV_ERROR);
        }
        at += used;
    }
    return status;
}
