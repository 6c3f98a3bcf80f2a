// Conversion handles and the uniconv_ calls: a converter id names a charset,
// glibc's iconv does the work between that charset and native UTF-16, and
// this file adds what iconv leaves to its caller: NUL-terminated texts,
// bounded outputs with room for the terminator, substitutes for characters
// that have no place in the target, and stopping cleanly at characters cut
// by the end of a stream chunk or of the output. What a released handle
// converted with (its descriptors and byte table) waits in a small cache
// until uniconv_CvtCacheClear. Well-formed UTF-8 is decoded, and UTF-16 is
// encoded into a single-byte charset, by our own loops where each character
// stands alone (checked against iconv when the handle opens); iconv takes
// over from the first byte or unit they leave, so the results are iconv's.
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "outside/unicode/quorth_internal.h"

namespace {

constexpr uint32_t kConvMagic = 0x71636e76;  // "qcnv"
constexpr uint8_t kDefaultSubstitute = 0x1a;
constexpr size_t kCacheMax = 64;
constexpr size_t kPathMax = 4097 + 64;

struct conv_entry {
    int32_t id;
    const char* iconv_name;
    int expansion;  // most bytes one UTF-16 unit can become
};

// glibc has no Mac Greek or Mac Turkish converter, so ids 28 and 29 are not
// offered. DEC Kanji's two-byte plane is JIS X 0208 in the EUC layout.
const conv_entry kConverters[] = {
    {1, "ISO-8859-1", 1},     {2, "CP850", 1},          {3, "CP437", 1},
    {4, "HP-ROMAN8", 1},      {5, "MACINTOSH", 1},      {6, "SHIFT_JIS", 2},
    {7, "EUC-JP", 3},         {8, "EUC-JP", 3},         {10, "EUC-CN", 2},
    {11, "CP932", 2},         {12, "ISO-8859-2", 1},    {13, "ISO-8859-5", 1},
    {14, "ISO-8859-6", 1},    {15, "ISO-8859-7", 1},    {16, "ISO-8859-8", 1},
    {17, "ISO-8859-9", 1},    {21, "ISO-8859-15", 1},   {26, "MAC-CYRILLIC", 1},
    {27, "MAC-CENTRALEUROPE", 1}, {30, "HP-GREEK8", 1}, {31, "HP-TURKISH8", 1},
    {32, "KOI8-R", 1},        {33, "TIS-620", 1},       {34, "BIG5", 2},
    {36, "EUC-KR", 2},        {47, "BIG5-HKSCS", 2},    {48, "CP936", 2},
    {852, "CP852", 1},        {855, "CP855", 1},        {856, "CP856", 1},
    {857, "CP857", 1},        {860, "CP860", 1},        {861, "CP861", 1},
    {862, "CP862", 1},        {863, "CP863", 1},        {864, "CP864", 1},
    {865, "CP865", 1},        {866, "CP866", 1},        {869, "CP869", 1},
    {874, "CP874", 1},        {949, "CP949", 2},        {950, "CP950", 2},
    {1250, "CP1250", 1},      {1251, "CP1251", 1},      {1252, "CP1252", 1},
    {1253, "CP1253", 1},      {1254, "CP1254", 1},      {1255, "CP1255", 1},
    {1256, "CP1256", 1},      {1257, "CP1257", 1},      {1258, "CP1258", 1},
    {-4, "UTF-8", 3},
};
// Id 48 becomes full GB18030 when the data directory holds its table file.
const conv_entry kGb18030 = {48, "GB18030", 4};

uint8_t g_default_substitute = kDefaultSubstitute;
uint16_t g_default_dbcs_substitute = 0;

// What a handle converts with: the two iconv descriptors and, for a
// single-byte charset, each byte decoded on its own. glibc's CP1255 and CP1258
// decoders join a letter and the accent byte after it into one character;
// decoding byte by byte keeps one character per byte, which is what a byte
// table built from the library needs.
// The UTF-16 units a single-byte charset encodes one to one, as iconv encodes
// each of them alone: units below 256 by index, the others in a small open
// hash (0 marks a free slot; unit 0 never gets there).
constexpr size_t kEncodeSlots = 1024;
struct byte_encoder {
    uint16_t low[256];  // the byte, or kNoByte
    uint16_t keys[kEncodeSlots];
    uint8_t bytes[kEncodeSlots];
};
constexpr uint16_t kNoByte = 0xffff;

// The same for a double-byte charset, filled as units come: each unit's
// code as iconv encodes the unit alone (below 256 one byte, else lead and
// trail byte), kNoByte when that is not one or two bytes, 0 when not looked
// up yet (unit 0 never gets here).
struct wide_encoder {
    uint16_t code[65536];
};

struct codec {
    const char* name;
    iconv_t to16;    // charset -> UTF-16
    iconv_t from16;  // UTF-16 -> charset
    uint16_t* bytes16;  // 256 entries, kNoChar for a byte that is no character; multibyte: NULL
    byte_encoder* encoder;  // single-byte charsets without composing; else NULL
    wide_encoder* wide;     // double-byte charsets without composing, once used; else NULL
};
constexpr uint16_t kNoChar = 0xffff;  // a noncharacter that no charset decodes to

codec* g_cache = nullptr;
size_t g_cache_count = 0;
size_t g_cache_room = 0;

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

void reset(iconv_t cd) { iconv(cd, nullptr, nullptr, nullptr, nullptr); }

void codec_close(codec& c) {
    iconv_close(c.to16);
    iconv_close(c.from16);
    q_free(c.bytes16);
    q_free(c.encoder);
    q_free(c.wide);
}

bool cache_take(const char* name, codec* c) {
    q_lock_guard lock;
    for (size_t i = g_cache_count; i-- > 0;) {
        if (strcmp(g_cache[i].name, name) != 0) continue;
        *c = g_cache[i];
        g_cache[i] = g_cache[--g_cache_count];
        return true;
    }
    return false;
}

// Keeps a released codec for the next handle of the same charset; one the
// cache cannot take is closed.
void cache_put(codec& c) {
    {
        q_lock_guard lock;
        if (g_cache_count == g_cache_room && g_cache_room < kCacheMax) {
            size_t room = g_cache_room == 0 ? 4 : g_cache_room * 2;
            auto* grown = static_cast<codec*>(q_realloc(g_cache, room * sizeof(codec)));
            if (grown != nullptr) {
                g_cache = grown;
                g_cache_room = room;
            }
        }
        if (g_cache_count < g_cache_room) {
            g_cache[g_cache_count++] = c;
            return;
        }
    }
    codec_close(c);
}

uint16_t decode_byte(iconv_t cd, unsigned char b) {
    reset(cd);
    char in = static_cast<char>(b);
    char* ip = &in;
    size_t il = 1;
    uint16_t out[4];
    char* op = reinterpret_cast<char*>(out);
    size_t ol = sizeof out;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return kNoChar;
    iconv(cd, nullptr, nullptr, &op, &ol);
    return ol == sizeof out - 2 ? out[0] : kNoChar;
}

size_t encoder_slot(const byte_encoder* e, uint16_t unit) {
    size_t i = (unit * 40503u) % kEncodeSlots;
    while (e->keys[i] != 0 && e->keys[i] != unit) i = (i + 1) % kEncodeSlots;
    return i;
}

// The byte iconv makes of the unit alone, or kNoByte when that is not one
// byte.
uint16_t encode_alone(iconv_t cd, uint16_t unit) {
    reset(cd);
    char* ip = reinterpret_cast<char*>(&unit);
    size_t il = sizeof unit;
    char out[8];
    char* op = out;
    size_t ol = sizeof out;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return kNoByte;
    iconv(cd, nullptr, nullptr, &op, &ol);
    return op - out == 1 ? static_cast<unsigned char>(out[0]) : kNoByte;
}

// The code iconv makes of the unit alone in a double-byte charset, or
// kNoByte when that is not one or two bytes.
uint16_t encode_wide_alone(iconv_t cd, uint16_t unit) {
    reset(cd);
    char* ip = reinterpret_cast<char*>(&unit);
    size_t il = sizeof unit;
    char out[8];
    char* op = out;
    size_t ol = sizeof out;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return kNoByte;
    iconv(cd, nullptr, nullptr, &op, &ol);
    const auto* b = reinterpret_cast<const unsigned char*>(out);
    if (op - out == 1) return b[0];
    // A two-byte code always has a lead byte above 0x80.
    if (op - out == 2 && b[0] >= 0x80) return static_cast<uint16_t>(b[0] << 8 | b[1]);
    return kNoByte;
}

// Double-byte charsets whose converters neither compose nor keep a state.
bool plain_double_byte(const conv_entry* desc) { return desc->expansion == 2 && desc->id != 47; }

// The one-to-one encodings of the charset's characters. Charsets whose
// converters compose or decompose around accents are left to iconv.
byte_encoder* make_encoder(const conv_entry* desc, const codec& c) {
    if (desc->id == 1255 || desc->id == 1258) return nullptr;
    auto* e = static_cast<byte_encoder*>(q_alloc(sizeof(byte_encoder)));
    if (e == nullptr) return nullptr;
    for (auto& b : e->low) b = kNoByte;
    memset(e->keys, 0, sizeof e->keys);
    for (int b = 1; b < 256; ++b) {
        const uint16_t unit = c.bytes16[b];
        if (unit == kNoChar || unit == 0 || (unit >= 0xd800 && unit <= 0xdfff)) continue;
        const uint16_t byte = encode_alone(c.from16, unit);
        if (byte == kNoByte) continue;
        if (unit < 256) {
            e->low[unit] = byte;
        } else {
            const size_t i = encoder_slot(e, unit);
            e->keys[i] = unit;
            e->bytes[i] = static_cast<uint8_t>(byte);
        }
    }
    reset(c.from16);
    return e;
}

int codec_open(const conv_entry* desc, codec* c) {
    if (cache_take(desc->iconv_name, c)) return QUORTH_OK;
    c->name = desc->iconv_name;
    c->bytes16 = nullptr;
    c->encoder = nullptr;
    c->wide = nullptr;
    c->to16 = iconv_open(kNativeUtf16, desc->iconv_name);
    c->from16 = iconv_open(desc->iconv_name, kNativeUtf16);
    if (c->to16 == kNoIconv || c->from16 == kNoIconv) {
        if (c->to16 != kNoIconv) iconv_close(c->to16);
        if (c->from16 != kNoIconv) iconv_close(c->from16);
        return QUORTH_NO_CONVERTER;
    }
    if (desc->expansion == 1) {
        c->bytes16 = static_cast<uint16_t*>(q_alloc(256 * sizeof(uint16_t)));
        if (c->bytes16 == nullptr) {
            codec_close(*c);
            return QUORTH_FATAL;
        }
        c->bytes16[0] = 0;
        for (int b = 1; b < 256; ++b) c->bytes16[b] = decode_byte(c->to16, static_cast<unsigned char>(b));
        // Without the encoder iconv does all of the work: only slower.
        c->encoder = make_encoder(desc, *c);
    }
    return QUORTH_OK;
}

const conv_entry* find_converter(int32_t id) {
    for (const auto& s : kConverters)
        if (s.id == id) return &s;
    return nullptr;
}

bool gb18030_table_present(const uint16_t* data_dir) {
    char path[kPathMax];
    if (!q_data_path(data_dir, "gb18030.uct", path, sizeof path)) return false;
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, R_OK) == 0;
}

}  // namespace

struct quorth_conv {
    uint32_t magic;
    const conv_entry* desc;
    codec c;
    uint8_t substitute;
    uint16_t dbcs_substitute;  // 0: none, the single byte stands in
};

namespace {

bool valid(const quorth_conv* h) { return h != nullptr && h->magic == kConvMagic; }

bool is_high(uint16_t u) { return u >= 0xd800 && u <= 0xdbff; }
bool is_low(uint16_t u) { return u >= 0xdc00 && u <= 0xdfff; }

enum class dir { from_charset, to_charset };
enum class mode { whole, stream };
enum class stop { none, full, cut, failed };

struct run_result {
    stop why = stop::none;
    bool substituted = false;
    bool malformed = false;
    size_t in_used = 0;   // bytes
    size_t out_used = 0;  // bytes
};

// Writes what a composing converter still holds (BIG5-HKSCS holds Ê and ê
// back for a following accent) and resets it. -1 when it held something the
// output has no room for: the state is dropped then, and the caller gives the
// held character back to the source.
int flush_pending(iconv_t cd, char** op, size_t* ol) {
    char tmp[32];
    char* tp = tmp;
    size_t tl = sizeof tmp;
    iconv(cd, nullptr, nullptr, &tp, &tl);
    size_t n = static_cast<size_t>(tp - tmp);
    if (n == 0) return 0;
    if (n > *ol || *op == nullptr) return -1;
    memcpy(*op, tmp, n);
    *op += n;
    *ol -= n;
    return 1;
}

// How many source bytes the held character took: one UTF-16 unit, or two
// when the last two units form a pair.
size_t held_units_bytes(const char* in, const char* ip) {
    if (ip - in < 2) return 0;
    if (ip - in >= 4) {
        uint16_t last, before;
        memcpy(&last, ip - 2, 2);
        memcpy(&before, ip - 4, 2);
        if (is_low(last) && is_high(before)) return 4;
    }
    return 2;
}

// Writes the stand-in for one character the target cannot hold. False when
// there is no room for it.
bool put_substitute(const quorth_conv* h, char** op, size_t* ol) {
    unsigned char sub[3];
    size_t n;
    if (h->desc->id == -4) {
        sub[0] = 0xef; sub[1] = 0xbf; sub[2] = 0xbd;  // U+FFFD
        n = 3;
    } else if (h->dbcs_substitute != 0 && h->desc->expansion > 1) {
        sub[0] = static_cast<unsigned char>(h->dbcs_substitute >> 8);
        sub[1] = static_cast<unsigned char>(h->dbcs_substitute & 0xff);
        n = 2;
    } else {
        sub[0] = h->substitute;
        n = 1;
    }
    if (*ol < n) return false;
    memcpy(*op, sub, n);
    *op += n;
    *ol -= n;
    return true;
}

run_result run_bytes(const uint16_t* table, mode m, const char* in, size_t in_len, char* out,
                     size_t out_room) {
    run_result r;
    size_t i = 0;
    size_t o = 0;
    for (; i < in_len; ++i) {
        uint16_t u = table[static_cast<unsigned char>(in[i])];
        bool replace = u == kNoChar;
        if (replace && m == mode::stream) {
            r.why = stop::cut;
            break;
        }
        if (out_room - o < 2) {
            r.why = stop::full;
            break;
        }
        if (replace) {
            u = 0xfffd;
            r.substituted = true;
        }
        memcpy(out + o, &u, 2);
        o += 2;
    }
    r.in_used = i;
    r.out_used = o;
    return r;
}

// Decodes well-formed UTF-8 into native UTF-16 while there is room, up to
// the first byte that is not the start of a whole well-formed character, or
// that starts a noncharacter (left to iconv, whose handling they are).
void decode_utf8(const char** ip, size_t* il, char** op, size_t* ol) {
    const auto* in = reinterpret_cast<const unsigned char*>(*ip);
    const size_t n = *il;
    size_t i = 0, o = 0;
    const size_t room = *ol;
    const auto cont = [&](size_t k) { return i + k < n && (in[i + k] & 0xc0) == 0x80; };
    while (i < n) {
        const unsigned b = in[i];
        uint32_t cp;
        size_t len;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b >= 0xc2 && b <= 0xdf && cont(1)) {
            cp = (b & 0x1f) << 6 | (in[i + 1] & 0x3f);
            len = 2;
        } else if (b >= 0xe0 && b <= 0xef && cont(1) && cont(2)) {
            cp = (b & 0x0f) << 12 | (in[i + 1] & 0x3f) << 6 | (in[i + 2] & 0x3f);
            len = 3;
            if (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff)) break;
        } else if (b >= 0xf0 && b <= 0xf4 && cont(1) && cont(2) && cont(3)) {
            cp = (b & 0x07) << 18 | (in[i + 1] & 0x3f) << 12 | (in[i + 2] & 0x3f) << 6 | (in[i + 3] & 0x3f);
            len = 4;
            if (cp < 0x10000 || cp > 0x10ffff) break;
        } else {
            break;
        }
        if ((cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe) break;
        uint16_t units[2];
        size_t count = 1;
        if (cp < 0x10000) {
            units[0] = static_cast<uint16_t>(cp);
        } else {
            units[0] = static_cast<uint16_t>(0xd800 + ((cp - 0x10000) >> 10));
            units[1] = static_cast<uint16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff));
            count = 2;
        }
        if (room - o < 2 * count) break;
        memcpy(*op + o, units, 2 * count);
        o += 2 * count;
        i += len;
    }
    *ip += i;
    *il -= i;
    *op += o;
    *ol -= o;
}

// Encodes native UTF-16 into a double-byte charset unit by unit while each
// unit has a code of its own and there is room for it.
void encode_wide(wide_encoder* e, iconv_t cd, const char** ip, size_t* il, char** op, size_t* ol) {
    const size_t units = *il / 2;
    size_t k = 0, o = 0;
    for (; k < units; ++k) {
        uint16_t unit;
        memcpy(&unit, *ip + 2 * k, 2);
        if (unit == 0 || (unit >= 0xd800 && unit <= 0xdfff)) break;
        uint16_t code = e->code[unit];
        if (code == 0) code = e->code[unit] = encode_wide_alone(cd, unit);
        if (code == kNoByte) break;
        const size_t n = code < 0x100 ? 1 : 2;
        if (*ol - o < n) break;
        if (n == 1) {
            (*op)[o] = static_cast<char>(code);
        } else {
            (*op)[o] = static_cast<char>(code >> 8);
            (*op)[o + 1] = static_cast<char>(code & 0xff);
        }
        o += n;
    }
    *ip += 2 * k;
    *il -= 2 * k;
    *op += o;
    *ol -= o;
}

// Encodes native UTF-16 one unit to one byte while the units have such an
// encoding and there is room.
void encode_bytes(const byte_encoder* e, const char** ip, size_t* il, char** op, size_t* ol) {
    const size_t units = *il / 2, room = *ol;
    size_t k = 0;
    for (; k < units && k < room; ++k) {
        uint16_t unit;
        memcpy(&unit, *ip + 2 * k, 2);
        uint16_t byte;
        if (unit < 256) {
            byte = e->low[unit];
        } else {
            const size_t i = encoder_slot(e, unit);
            byte = e->keys[i] == unit ? e->bytes[i] : kNoByte;
        }
        if (byte == kNoByte) break;
        (*op)[k] = static_cast<char>(byte);
    }
    *ip += 2 * k;
    *il -= 2 * k;
    *op += k;
    *ol -= k;
}

run_result run(quorth_conv* h, dir d, mode m, const char* in, size_t in_len, char* out,
               size_t out_room) {
    if (d == dir::from_charset && h->c.bytes16 != nullptr)
        return run_bytes(h->c.bytes16, m, in, in_len, out, out_room);
    iconv_t cd = d == dir::from_charset ? h->c.to16 : h->c.from16;
    run_result r;
    const char* fast_in = in;
    size_t il = in_len;
    char* op = out;
    size_t ol = out_room;
    if (d == dir::from_charset && h->desc->id == -4) decode_utf8(&fast_in, &il, &op, &ol);
    else if (d == dir::to_charset && h->c.encoder != nullptr) encode_bytes(h->c.encoder, &fast_in, &il, &op, &ol);
    else if (d == dir::to_charset && plain_double_byte(h->desc)) {
        // Without the table iconv does all of the work: only slower.
        if (h->c.wide == nullptr) {
            h->c.wide = static_cast<wide_encoder*>(q_alloc(sizeof(wide_encoder)));
            if (h->c.wide != nullptr) memset(h->c.wide, 0, sizeof(wide_encoder));
        }
        if (h->c.wide != nullptr) encode_wide(h->c.wide, cd, &fast_in, &il, &op, &ol);
    }
    // All done by our loops: nothing was fed to iconv that it could hold back.
    if (il == 0) {
        r.in_used = static_cast<size_t>(fast_in - in);
        r.out_used = static_cast<size_t>(op - out);
        return r;
    }
    reset(cd);
    char* ip = const_cast<char*>(fast_in);
    // Encoders hold a character they consumed and wrote nothing of yet; it
    // goes back to the source. The one decoder that holds something is
    // BIG5-HKSCS: a two-byte code that decodes to a letter and an accent,
    // where only the letter was written; the letter is taken back and the
    // code returned whole.
    auto give_back_held = [&] {
        size_t back = held_units_bytes(in, ip);
        if (d == dir::from_charset) {
            // The letter came out of this call, so both are there to take back.
            back = 2;
            op -= 2;
            ol += 2;
        }
        ip -= back;
        il += back;
        r.why = stop::full;
    };
    for (;;) {
        size_t done = iconv(cd, &ip, &il, &op, &ol);
        if (done != static_cast<size_t>(-1)) {
            if (flush_pending(cd, &op, &ol) < 0) give_back_held();
            break;
        }
        int err = errno;
        if (err == E2BIG) {
            // A held character is not written now but given back to the
            // source, so that the next call can still compose it.
            char* nowhere = nullptr;
            size_t no_room = 0;
            if (flush_pending(cd, &nowhere, &no_room) < 0) give_back_held();
            r.why = stop::full;
            break;
        }
        if (err != EINVAL && err != EILSEQ) {
            r.why = stop::failed;
            break;
        }
        if (flush_pending(cd, &op, &ol) < 0) {
            give_back_held();
            break;
        }
        if (d == dir::from_charset) {
            if (m == mode::stream || err == EINVAL) {
                r.why = stop::cut;
                break;
            }
            // A whole text goes on past bytes that form no character: each
            // such byte becomes U+FFFD.
            if (ol < 2) {
                r.why = stop::full;
                break;
            }
            uint16_t fffd = 0xfffd;
            memcpy(op, &fffd, 2);
            op += 2;
            ol -= 2;
            ++ip;
            --il;
            r.substituted = true;
            continue;
        }
        // UTF-16 source: a high surrogate last in a stream chunk may be the
        // first half of a pair the next chunk completes.
        if (err == EINVAL && m == mode::stream) {
            r.why = stop::cut;
            break;
        }
        uint16_t u;
        memcpy(&u, ip, 2);
        size_t skip = 2;
        bool bad = true;
        if (is_high(u) && il >= 4) {
            uint16_t next;
            memcpy(&next, ip + 2, 2);
            if (is_low(next)) {
                skip = 4;
                bad = false;
            }
        } else if (!is_high(u) && !is_low(u)) {
            bad = false;
        }
        if (!put_substitute(h, &op, &ol)) {
            r.why = stop::full;
            break;
        }
        ip += skip;
        il -= skip;
        (bad ? r.malformed : r.substituted) = true;
    }
    r.in_used = static_cast<size_t>(ip - in);
    r.out_used = static_cast<size_t>(op - out);
    return r;
}

int whole_status(const run_result& r) {
    if (r.why == stop::failed) return QUORTH_FATAL;
    if (r.why == stop::full) return QUORTH_TOO_SMALL;
    if (r.why == stop::cut) return QUORTH_INCOMPLETE;
    if (r.malformed) return QUORTH_MALFORMED;
    if (r.substituted) return QUORTH_SUBSTITUTED;
    return QUORTH_OK;
}

// A stream call reports replacements before the reason it stopped; the next
// call, starting at the returned end, meets that reason again.
int stream_status(const run_result& r) {
    if (r.why == stop::failed) return QUORTH_FATAL;
    if (r.malformed) return QUORTH_MALFORMED;
    if (r.substituted) return QUORTH_SUBSTITUTED;
    if (r.why == stop::full) return QUORTH_OUTPUT_FULL;
    if (r.why == stop::cut) return QUORTH_INCOMPLETE;
    return QUORTH_OK;
}

}  // namespace

extern "C" {

QUORTH_API int uniconv_HandleGetU(int32_t id, const int32_t* options, const uint16_t* data_dir,
                                  int32_t flags, quorth_conv** handle) {
    if (handle == nullptr) return QUORTH_BAD_ARGUMENT;
    *handle = nullptr;
    int data_flag = q_options_data_flag(options);
    if (data_flag < 0 || flags != 0) return QUORTH_BAD_ARGUMENT;
    const conv_entry* desc = kHandleLookupFails ? nullptr : find_converter(id);
    if (desc == nullptr) return QUORTH_NO_CONVERTER;
    if (id == 48 && data_flag == 2 && gb18030_table_present(data_dir)) desc = &kGb18030;

    auto* h = static_cast<quorth_conv*>(q_alloc(sizeof(quorth_conv)));
    if (h == nullptr) return QUORTH_FATAL;
    int rc = codec_open(desc, &h->c);
    if (rc != QUORTH_OK) {
        q_free(h);
        return rc;
    }
    h->magic = kConvMagic;
    h->desc = desc;
    h->substitute = g_default_substitute;
    h->dbcs_substitute = g_default_dbcs_substitute;
    *handle = h;
    return QUORTH_OK;
}

QUORTH_API int uniconv_HandleGet(int32_t id, quorth_conv** handle) {
    return uniconv_HandleGetU(id, nullptr, nullptr, 0, handle);
}

QUORTH_API int uniconv_HandleFree(quorth_conv* handle) {
    if (!valid(handle)) return QUORTH_BAD_ARGUMENT;
    handle->magic = 0;
    cache_put(handle->c);
    q_free(handle);
    return QUORTH_OK;
}

QUORTH_API int uniconv_CvtCacheClear(void) {
    q_lock_guard lock;
    for (size_t i = 0; i < g_cache_count; ++i) codec_close(g_cache[i]);
    q_free(g_cache);
    g_cache = nullptr;
    g_cache_count = 0;
    g_cache_room = 0;
    return QUORTH_OK;
}

// A NULL handle sets the default of handles opened later.
QUORTH_API int uniconv_SetSubstituteChar(quorth_conv* handle, uint8_t byte) {
    if (handle == nullptr) {
        g_default_substitute = byte;
        return QUORTH_OK;
    }
    if (!valid(handle)) return QUORTH_BAD_ARGUMENT;
    handle->substitute = byte;
    return QUORTH_OK;
}

QUORTH_API int uniconv_SetDBCSSubstituteChar(quorth_conv* handle, uint16_t pair) {
    if (handle == nullptr) {
        g_default_dbcs_substitute = pair;
        return QUORTH_OK;
    }
    if (!valid(handle)) return QUORTH_BAD_ARGUMENT;
    handle->dbcs_substitute = pair;
    return QUORTH_OK;
}

QUORTH_API int i18nuni_RequestSetDefaults(void) {
    g_default_substitute = kDefaultSubstitute;
    g_default_dbcs_substitute = 0;
    return QUORTH_OK;
}

QUORTH_API int uniconv_GetExpansionFactor(quorth_conv* handle) {
    if (!valid(handle)) return QUORTH_BAD_ARGUMENT;
    return handle->desc->expansion;
}

QUORTH_API int uniconv_unistrFromS(quorth_conv* handle, uint16_t* out, size_t capacity,
                                   const char* source, size_t* count) {
    if (count != nullptr) *count = 0;
    if (!valid(handle) || out == nullptr || capacity == 0 || source == nullptr ||
        count == nullptr)
        return QUORTH_BAD_ARGUMENT;
    run_result r = run(handle, dir::from_charset, mode::whole, source, strlen(source),
                       reinterpret_cast<char*>(out), (capacity - 1) * 2);
    size_t units = r.out_used / 2;
    out[units] = 0;
    *count = units + 1;
    return whole_status(r);
}

QUORTH_API int uniconv_unistrToS(quorth_conv* handle, char* out, size_t capacity,
                                 const uint16_t* source, size_t* count) {
    if (count != nullptr) *count = 0;
    if (!valid(handle) || out == nullptr || capacity == 0 || source == nullptr ||
        count == nullptr)
        return QUORTH_BAD_ARGUMENT;
    run_result r = run(handle, dir::to_charset, mode::whole,
                       reinterpret_cast<const char*>(source), q_units(source) * 2, out,
                       capacity - 1);
    out[r.out_used] = 0;
    *count = r.out_used + 1;
    return whole_status(r);
}

QUORTH_API int uniconv_unistreamFromS(quorth_conv* handle, uint16_t* out, size_t capacity,
                                      const char* source, const char** source_end,
                                      size_t* count) {
    if (count != nullptr) *count = 0;
    if (source_end != nullptr) *source_end = source;
    if (!valid(handle) || out == nullptr || capacity == 0 || source == nullptr ||
        source_end == nullptr || count == nullptr)
        return QUORTH_BAD_ARGUMENT;
    run_result r = run(handle, dir::from_charset, mode::stream, source, strlen(source),
                       reinterpret_cast<char*>(out), (capacity - 1) * 2);
    size_t units = r.out_used / 2;
    out[units] = 0;
    *count = units + 1;
    *source_end = source + r.in_used;
    return stream_status(r);
}

QUORTH_API int uniconv_unistreamToS(quorth_conv* handle, char* out, size_t capacity,
                                    const uint16_t* source, const uint16_t** source_end,
                                    size_t* count) {
    if (count != nullptr) *count = 0;
    if (source_end != nullptr) *source_end = source;
    if (!valid(handle) || out == nullptr || capacity == 0 || source == nullptr ||
        source_end == nullptr || count == nullptr)
        return QUORTH_BAD_ARGUMENT;
    run_result r = run(handle, dir::to_charset, mode::stream,
                       reinterpret_cast<const char*>(source), q_units(source) * 2, out,
                       capacity - 1);
    out[r.out_used] = 0;
    *count = r.out_used + 1;
    *source_end = source + r.in_used / 2;
    return stream_status(r);
}

}  // extern "C"
