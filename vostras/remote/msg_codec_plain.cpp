// The plain framing (msg_codec.h): writers that map each operation to text
// as it is written, keeping 16-bit sums for the checksum, and the decoder.
//
// The mapping of a byte b:
//   tab '#', newline '"', carriage return '!', blank '\''
//   0x29-0x7F      0xA8 - b (one character, 0x29-0x7F)
//   0x80-0xD6      '$', b - 0x57
//   0x21-0x28      '(', b + 8
//   anything else  '%', (b + 0x52) mod 256
// and a byte equal to the one before is counted, up to 85 at a time, and the
// count c written as '&', c + 38 before the next different byte.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vostras/remote/msg_codec.h"

namespace {

constexpr size_t kFirstCapacity = 1000;
constexpr size_t kMaxRun = 85;
constexpr uint8_t kRunMark = '&';
constexpr uint8_t kRunBase = 38;
constexpr size_t kChecksumDigits = 4;

// The characters of one byte (never a run).
struct MappedByte {
    uint8_t length;
    uint8_t text[2];
};

constexpr MappedByte map_of(uint8_t b) {
    switch (b) {
    case '\t': return {1, {'#', 0}};
    case '\n': return {1, {'"', 0}};
    case '\r': return {1, {'!', 0}};
    case ' ': return {1, {'\'', 0}};
    default: break;
    }
    if (b >= 0x29 && b <= 0x7F) return {1, {(uint8_t)(0xA8 - b), 0}};
    if (b >= 0x80 && b <= 0xD6) return {2, {'$', (uint8_t)(b - 0x57)}};
    if (b >= 0x21 && b <= 0x28) return {2, {'(', (uint8_t)(b + 8)}};
    return {2, {'%', (uint8_t)(b + 0x52)}};
}

struct MapTable {
    MappedByte entry[256];
    constexpr MapTable() : entry() {
        for (int b = 0; b < 256; ++b) entry[b] = map_of((uint8_t)b);
    }
};
constexpr MapTable kMap;

inline size_t map_byte(uint8_t b, uint8_t* out) {
    const MappedByte& m = kMap.entry[b];
    out[0] = m.text[0];
    if (m.length == 2) out[1] = m.text[1];
    return m.length;
}

inline size_t mapped_length(uint8_t b) { return kMap.entry[b].length; }

#if defined(__SSE2__)
constexpr size_t kBlock = 16;

// How many of the 16 bytes at p, from the first, map to one character each
// without an escape (blanks among them) and differ from the byte before
// them (p[-1] must be readable): those bytes need neither an escape nor a
// run. Tabs and line ends are rare enough to be left to the byte path.
inline size_t plain_prefix(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    // 0x29-0x7F are exactly the bytes above 0x28 as signed bytes.
    const __m128i single =
        _mm_or_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x28)), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    const __m128i plain = _mm_andnot_si128(_mm_cmpeq_epi8(v, before), single);
    const unsigned bad = ~(unsigned)_mm_movemask_epi8(plain) & 0xFFFFu;
    return bad == 0 ? kBlock : (size_t)__builtin_ctz(bad);
}

// The mapping of 16 bytes at once where each is 0x29-0x7F or a blank.
inline __m128i encode_block(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
    const __m128i reflected = _mm_sub_epi8(_mm_set1_epi8((char)0xA8), v);
    return _mm_or_si128(_mm_and_si128(blank, _mm_set1_epi8('\'')), _mm_andnot_si128(blank, reflected));
}

// The bytes of 16 characters at once where each is 0x29 or above or a
// quote (a blank).
inline __m128i decode_block(__m128i v) {
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('\''));
    const __m128i reflected = _mm_sub_epi8(_mm_set1_epi8((char)0xA8), v);
    return _mm_or_si128(_mm_and_si128(quote, _mm_set1_epi8(' ')), _mm_andnot_si128(quote, reflected));
}
#endif

// One sequence, runs included; out may be null to measure. Where out has
// room for 16 bytes past a position (out_room counts from out), a block of
// plain bytes is written whole and only its plain prefix kept.
size_t encode_sequence(const uint8_t* data, size_t length, uint8_t* out, size_t out_room = 0) {
    size_t n = 0, run = 0;
    const auto flush = [&] {
        if (run == 0) return;
        if (out != nullptr) {
            out[n] = kRunMark;
            out[n + 1] = (uint8_t)(run + kRunBase);
        }
        n += 2;
        run = 0;
    };
    for (size_t i = 0; i < length;) {
#if defined(__SSE2__)
        // A pending run ends at the next different byte, which the scalar
        // step below writes after the run's count.
        if (run == 0 && i > 0 && length - i >= kBlock) {
            const size_t k = plain_prefix(data + i);
            if (k != 0) {
                if (out == nullptr) {
                    n += k;
                    i += k;
                    continue;
                }
                if (out_room >= n + kBlock) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), encode_block(data + i));
                    n += k;
                    i += k;
                    continue;
                }
            }
        }
#endif
        if (i > 0 && data[i] == data[i - 1] && run < kMaxRun) {
            ++run;
            ++i;
            continue;
        }
        flush();
        if (out != nullptr) {
            n += map_byte(data[i], out + n);
        } else {
            n += mapped_length(data[i]);
        }
        ++i;
    }
    flush();
    return n;
}

uint16_t sum16(const uint8_t* data, size_t length) {
    uint64_t sum = 0;
    size_t i = 0;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (; length - i >= kBlock; i += kBlock) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(v, _mm_setzero_si128()));
    }
    sum = (uint64_t)_mm_cvtsi128_si64(acc) + (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
#endif
    for (; i < length; ++i) sum += data[i];
    return (uint16_t)sum;
}

class PlainCodec final : public MsgCodec {
public:
    PlainCodec(uint32_t limit, uint32_t max_length) : MsgCodec(limit, max_length) {}
    MsgWriter* begin() override;
    bool compressing() const override { return false; }
};

class PlainWriter final : public MsgWriter {
public:
    explicit PlainWriter(PlainCodec* codec) : MsgWriter(codec) {}

    [[nodiscard]] bool start() {
        if (!resize(kFirstCapacity)) return false;
        used_ = checkpoint_ = ops_start_ = MSG_HEADER_SIZE;
        raw_total_ = MSG_HEADER_SIZE;
        return true;
    }

    MsgWriter* clone() const override;
    int write(char letter, const void* data, size_t length, bool checkpoint) override;
    void tail(const uint8_t** data, size_t* length) const override;
    int moveTailFrom(MsgWriter* other) override;
    int finish(const char* header, const uint8_t** frame, size_t* length) override;

private:
    // Room for `needed` encoded bytes: below needed + 5 the capacity becomes
    // needed + 1005.
    [[nodiscard]] bool reserve(size_t needed) {
        if (capacity_ >= needed + 5) return true;
        return resize(needed + 1005);
    }

    size_t used_ = 0;        // encoded bytes, the header's place included
    size_t checkpoint_ = 0;  // encoded position of the last checkpoint
    size_t ops_start_ = 0;   // where the operations begin (after the header's characters once finished)
    size_t raw_total_ = 0;   // raw bytes, the header's 64 included
    size_t raw_since_ = 0;   // raw bytes since the checkpoint
    uint16_t sum_checkpoint_ = 0;
    uint16_t sum_since_ = 0;
};

MsgWriter* PlainCodec::begin() {
    auto* writer = new (std::nothrow) PlainWriter(this);
    if (writer != nullptr && !writer->start()) {
        delete writer;
        return nullptr;
    }
    return writer;
}

MsgWriter* PlainWriter::clone() const {
    auto* copy = new (std::nothrow) PlainWriter(static_cast<PlainCodec*>(codec_));
    if (copy == nullptr) return nullptr;
    if (!copy->copyBuffer(*this)) {
        delete copy;
        return nullptr;
    }
    copy->finished_ = finished_;
    copy->used_ = used_;
    copy->checkpoint_ = checkpoint_;
    copy->ops_start_ = ops_start_;
    copy->raw_total_ = raw_total_;
    copy->raw_since_ = raw_since_;
    copy->sum_checkpoint_ = sum_checkpoint_;
    copy->sum_since_ = sum_since_;
    return copy;
}

int PlainWriter::write(char letter, const void* data_in, size_t length, bool checkpoint) {
    if (finished_) return MSG_STATUS_FAILED;
    const size_t limit = codec_->limit();
    if (length >= limit || raw_total_ + 6 >= limit - length || used_ + 4 >= limit) return MSG_STATUS_FULL;
    const auto* data = static_cast<const uint8_t*>(data_in);
    const uint8_t letter_byte = (uint8_t)letter;
    const size_t encoded = mapped_length(letter_byte) + encode_sequence(data, length, nullptr) + 1;
    if (!reserve(used_ + encoded)) return MSG_STATUS_NO_MEMORY;
    used_ += map_byte(letter_byte, buffer_ + used_);
    used_ += encode_sequence(data, length, buffer_ + used_, capacity_ - used_);
    buffer_[used_++] = 0xA8 - '?';
    raw_total_ += length + 2;
    raw_since_ += length + 2;
    sum_since_ = (uint16_t)(sum_since_ + letter_byte + sum16(data, length) + '?');
    if (checkpoint) {
        sum_checkpoint_ = (uint16_t)(sum_checkpoint_ + sum_since_);
        sum_since_ = 0;
        raw_since_ = 0;
        checkpoint_ = used_;
    }
    return MSG_STATUS_OK;
}

void PlainWriter::tail(const uint8_t** data, size_t* length) const {
    if (finished_) {
        *data = nullptr;
        *length = 0;
        return;
    }
    *data = buffer_ + checkpoint_;
    *length = used_ - checkpoint_;
}

int PlainWriter::moveTailFrom(MsgWriter* other_writer) {
    auto* other = static_cast<PlainWriter*>(other_writer);
    if (finished_ || other->finished_) return MSG_STATUS_FAILED;
    const size_t tail_length = other->used_ - other->checkpoint_;
    const size_t limit = codec_->limit();
    if (raw_total_ + other->raw_since_ + kChecksumDigits >= limit || used_ + tail_length + kChecksumDigits >= limit) {
        return MSG_STATUS_FULL;
    }
    if (!reserve(used_ + tail_length)) return MSG_STATUS_NO_MEMORY;
    if (tail_length != 0) memcpy(buffer_ + used_, other->buffer_ + other->checkpoint_, tail_length);
    // What this writer held since its checkpoint now lies before it.
    sum_checkpoint_ = (uint16_t)(sum_checkpoint_ + sum_since_);
    sum_since_ = other->sum_since_;
    raw_total_ += other->raw_since_;
    raw_since_ = other->raw_since_;
    checkpoint_ = used_;
    used_ += tail_length;

    other->used_ = other->checkpoint_;
    other->raw_total_ -= other->raw_since_;
    other->raw_since_ = 0;
    other->sum_since_ = 0;
    return MSG_STATUS_OK;
}

int PlainWriter::finish(const char* header_text, const uint8_t** frame, size_t* length) {
    const auto* header = reinterpret_cast<const uint8_t*>(header_text);
    const size_t ops_length = used_ - ops_start_;
    // Runs make the header's text shorter than its 64 places, and other
    // characters than digits longer.
    const size_t head_length = 2 + encode_sequence(header + 2, MSG_HEADER_SIZE - 2, nullptr);
    const size_t frame_length = head_length + ops_length + kChecksumDigits;
    // The head goes right before the operations when it fits there: a
    // message finished for one recipient after another keeps its
    // operations where they are, whatever each one's header.
    const size_t ops_at = head_length > ops_start_ ? head_length : ops_start_;
    if (capacity_ < ops_at + ops_length + kChecksumDigits && !resize(ops_at + ops_length + kChecksumDigits))
        return MSG_STATUS_NO_MEMORY;
    if (ops_at != ops_start_) {
        memmove(buffer_ + ops_at, buffer_ + ops_start_, ops_length);
        ops_start_ = ops_at;
    }
    uint8_t* head = buffer_ + ops_start_ - head_length;
    head[0] = header[0];
    head[1] = header[1];
    encode_sequence(header + 2, MSG_HEADER_SIZE - 2, head + 2);

    const unsigned checksum = (uint16_t)(sum16(header, MSG_HEADER_SIZE) + sum_checkpoint_ + sum_since_);
    static const char kDigits[] = "0123456789abcdef";
    uint8_t* digits = buffer_ + ops_start_ + ops_length;
    for (size_t i = 0; i < kChecksumDigits; ++i) {
        const char digit = kDigits[(checksum >> (12 - 4 * i)) & 0xF];
        digits[i] = (uint8_t)(152 - digit);
    }
    used_ = ops_start_ + ops_length;
    checkpoint_ = used_;
    finished_ = true;
    *frame = head;
    *length = frame_length;
    return MSG_STATUS_OK;
}

inline bool is_hex_digit(uint8_t b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}

inline int hex_value(uint8_t b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

}  // namespace

MsgCodec* MsgCodec::createPlain(uint32_t length_limit, uint32_t max_length) {
    return new (std::nothrow) PlainCodec(length_limit, max_length);
}

size_t MsgPlainEncode(const uint8_t* data, size_t length, uint8_t* out) { return encode_sequence(data, length, out); }

size_t MsgPlainEncodedLength(const uint8_t* data, size_t length) { return encode_sequence(data, length, nullptr); }

int MsgPlainDecode(const uint8_t* frame, size_t length, uint8_t* out, size_t max_length, size_t* out_length) {
    size_t n = 0;  // decoded bytes
    size_t i = 0;
    // The next character a transport did not put in, or -1 at the end.
    const auto next_char = [&]() -> int {
        while (i < length) {
            const uint8_t c = frame[i++];
            if (c >= '!') return c;
        }
        return -1;
    };
    // False when the output would reach the maximum length.
    const auto emit = [&](uint8_t b) {
        if (n + 1 >= max_length) return false;
        // Until the header is whole, text that cannot be one starts the
        // frame over: what came first was something a transport put there.
        if (n < MSG_HEADER_SIZE && !is_hex_digit(b)) {
            n = 0;
            return true;
        }
        out[n++] = b;
        return true;
    };

    for (;;) {
#if defined(__SSE2__)
        // Past the header, a block of characters 0x29 and above and quotes
        // each stands for one byte; the block is written whole and its
        // prefix kept.
        if (n >= MSG_HEADER_SIZE && length - i >= kBlock && n + kBlock < max_length) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + i));
            const __m128i single = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x29)), v),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
            const unsigned bad = ~(unsigned)_mm_movemask_epi8(single) & 0xFFFFu;
            const size_t k = bad == 0 ? kBlock : (size_t)__builtin_ctz(bad);
            if (k != 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), decode_block(v));
                n += k;
                i += k;
                continue;
            }
        }
#endif
        const int c = next_char();
        if (c < 0) break;
        if (n < 2) {
            if (!emit((uint8_t)c)) return MSG_STATUS_FULL;
            continue;
        }
        switch (c) {
        case '!':
        case '"':
        case '#':
        case '\'': {
            const uint8_t b = c == '!' ? '\r' : c == '"' ? '\n' : c == '#' ? '\t' : ' ';
            if (!emit(b)) return MSG_STATUS_FULL;
            break;
        }
        case '$':
        case '%':
        case '(': {
            const int d = next_char();
            if (d < 0) return MSG_STATUS_BAD;
            const uint8_t b = (uint8_t)(c == '$' ? d + 87 : c == '%' ? d - 82 : d - 8);
            if (!emit(b)) return MSG_STATUS_FULL;
            break;
        }
        case kRunMark: {
            const int d = next_char();
            if (d < 0) return MSG_STATUS_BAD;
            if (d > '{') break;
            // A count character below '&' would be a negative count.
            if (d < kRunBase) return MSG_STATUS_BAD;
            const uint8_t last = out[n - 1];
            for (int k = d - kRunBase; k > 0; --k) {
                if (!emit(last)) return MSG_STATUS_FULL;
            }
            break;
        }
        default:
            if (!emit((uint8_t)(0xA8 - c))) return MSG_STATUS_FULL;
            break;
        }
    }

    if (n < kChecksumDigits) return MSG_STATUS_BAD;
    n -= kChecksumDigits;
    unsigned expected = 0;
    for (size_t k = 0; k < kChecksumDigits; ++k) {
        const int v = hex_value((uint8_t)(out[n + k] - 16));
        if (v < 0) return MSG_STATUS_BAD;
        expected = expected * 16 + (unsigned)v;
    }
    if (sum16(out, n) != expected) return MSG_STATUS_BAD;
    *out_length = n;
    return MSG_STATUS_OK;
}
