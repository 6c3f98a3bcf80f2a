// The built-in AES: table-driven rounds (SubBytes, ShiftRows and MixColumns
// folded into four tables, their inverses into four more), the standard key
// expansion with the equivalent inverse cipher's decryption keys, CBC in
// place, and the nine entry points that stand in for an AES library when the
// registry binds kind 1. The tables are computed at compile time from the
// field arithmetic, so no hand-typed constant can be wrong. Where the
// processor has AES instructions their kernel (ut_aes_ni.cpp) does the
// blocks instead; the result is the same to the bit.
#include "utils/ut_aes.h"

#include <cstring>
#include <new>

#include "utils/ut_aes_kernels.h"
#include "utils/ut_alloc.h"

namespace {

// Doubling in AES's byte field: a bit shifted out of the top is folded back by XOR with 0x1b. 0x57
// gives 0xae with no fold; 0xae gives 0x5c ^ 0x1b = 0x47.
constexpr uint8_t xtime(uint8_t b) { return (uint8_t)((b << 1) ^ ((b & 0x80) ? 0x1b : 0)); }

// Shift-and-add multiplication: a doubles each turn and is XORed into r where b has a set bit.
// gmul(0x57, 3) is 0x57 ^ 0xae = 0xf9. It is constexpr because make_tables runs it during
// compilation.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b != 0) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// Each group of four holds one table and its rotations by 8, 16 and 24 bits, one table per row of
// the state, so a round needs only lookups and XORs and no rotation at run time.
struct Tables {
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    uint32_t te[4][256];  // encryption rounds
    uint32_t td[4][256];  // decryption rounds (equivalent inverse cipher)
    uint32_t tk[4][256];  // InvMixColumns alone, for the decryption keys
};

// b0, the byte of row 0, goes to the low end of the word. load, store and byte keep the same order
// by shifting, so the results don't depend on the host's byte order or on aligned pointers.
constexpr uint32_t pack(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return (uint32_t)b0 | ((uint32_t)b1 << 8) | ((uint32_t)b2 << 16) | ((uint32_t)b3 << 24);
}

// n == 0 is handled apart because w >> 32 on a 32-bit word is undefined, and in a constant
// expression it would not compile.
constexpr uint32_t rotl(uint32_t w, int n) { return n == 0 ? w : (w << n) | (w >> (32 - n)); }

constexpr Tables make_tables() {
    Tables t{};
    // Multiplicative inverses through powers of the generator 3.
    uint8_t exp[256] = {};
    uint8_t log[256] = {};
    uint8_t x = 1;
    // The powers of 3 run through all 255 non-zero bytes before returning to 1, so every non-zero
    // byte gets a logarithm. exp[255] stays unused.
    for (int i = 0; i < 255; ++i) {
        exp[i] = x;
        log[x] = (uint8_t)i;
        x = gmul(x, 3);
    }
    for (int i = 0; i < 256; ++i) {
        // The inverse of 3^n is 3^(255 - n). For 2, log is 25 and exp[230] is 0x8d, and 2 times
        // 0x8d is indeed 1. The % 255 serves the byte 1, whose log 0 would otherwise index
        // exp[255]. Zero has no inverse and stands for itself.
        const uint8_t inv = i == 0 ? 0 : exp[(255 - log[i]) % 255];
        // The affine transform of the standard.
        uint8_t s = inv;
        uint8_t r = inv;
        // s collects inv XORed with its left rotations by 1 to 4 bits. For i = 1 that is 0x01 ^
        // 0x02 ^ 0x04 ^ 0x08 ^ 0x10 = 0x1f, and the constant below makes it 0x7c.
        for (int k = 0; k < 4; ++k) {
            r = (uint8_t)((r << 1) | (r >> 7));
            s ^= r;
        }
        s ^= 0x63;
        t.sbox[i] = s;
        t.inv_sbox[s] = (uint8_t)i;
    }
    // A second pass, because inv_sbox is filled in the order of its values, not its indexes, and
    // is complete only when the first loop has ended.
    for (int i = 0; i < 256; ++i) {
        const uint8_t s = t.sbox[i];
        const uint8_t is = t.inv_sbox[i];
        // Column 0 of MixColumns is (2, 1, 1, 3); of InvMixColumns (e, 9, d, b).
        const uint32_t e = pack(gmul(s, 2), s, s, gmul(s, 3));
        const uint32_t d = pack(gmul(is, 14), gmul(is, 9), gmul(is, 13), gmul(is, 11));
        const uint8_t b = (uint8_t)i;
        // Indexed by the plain byte, where td goes through inv_sbox first: round keys need
        // InvMixColumns without the substitution.
        const uint32_t k = pack(gmul(b, 14), gmul(b, 9), gmul(b, 13), gmul(b, 11));
        for (int r = 0; r < 4; ++r) {
            t.te[r][i] = rotl(e, 8 * r);
            t.td[r][i] = rotl(d, 8 * r);
            t.tk[r][i] = rotl(k, 8 * r);
        }
    }
    return t;
}

constexpr Tables T = make_tables();

// Checked by the compiler, so a slip in the field arithmetic above stops the build instead of
// producing wrong ciphertext.
static_assert(T.sbox[0x00] == 0x63 && T.sbox[0x53] == 0xed && T.inv_sbox[0x63] == 0x00);

inline uint32_t load(const uint8_t* p) { return pack(p[0], p[1], p[2], p[3]); }

inline void store(uint8_t* p, uint32_t w) {
    p[0] = (uint8_t)w;
    p[1] = (uint8_t)(w >> 8);
    p[2] = (uint8_t)(w >> 16);
    p[3] = (uint8_t)(w >> 24);
}

inline uint8_t byte(uint32_t w, int n) { return (uint8_t)(w >> (8 * n)); }

inline uint32_t sub_word(uint32_t w) {
    return pack(T.sbox[byte(w, 0)], T.sbox[byte(w, 1)], T.sbox[byte(w, 2)], T.sbox[byte(w, 3)]);
}

inline uint32_t inv_mix(uint32_t w) {
    return T.tk[0][byte(w, 0)] ^ T.tk[1][byte(w, 1)] ^ T.tk[2][byte(w, 2)] ^ T.tk[3][byte(w, 3)];
}

inline void xor_block(uint8_t* dst, const uint8_t* a) {
    for (size_t i = 0; i < UT_AES_BLOCK; ++i) dst[i] ^= a[i];
}

// Zero is refused as well as a ragged length: portable_decrypt_cbc computes blocks - 1 and needs
// at least one block.
bool cbc_length_ok(size_t length) { return length != 0 && length % UT_AES_BLOCK == 0; }

}  // namespace

// Fills both directions' round keys from a key of bits / 8 bytes. A 128-bit key has nk = 4, 10
// rounds and 44 words; a 256-bit key has nk = 8, 14 rounds and 60 words. Bad arguments return 0
// before the schedule is touched.
int ut_aes_key_expand(a_aes_schedule* schedule, const uint8_t* key, uint32_t bits) {
    if (schedule == nullptr || key == nullptr) return 0;
    if (bits != 128 && bits != 192 && bits != 256) return 0;
    const uint32_t nk = bits / 32;
    const uint32_t nr = nk + 6;
    const uint32_t words = 4 * (nr + 1);
    uint32_t* w = schedule->enc;
    schedule->rounds = nr;
    for (uint32_t i = 0; i < nk; ++i) w[i] = load(key + 4 * i);
    uint8_t rcon = 1;
    for (uint32_t i = nk; i < words; ++i) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            // RotWord moves byte 1 to byte 0; in our packing that is a right rotation.
            temp = sub_word((temp >> 8) | (temp << 24)) ^ rcon;
            // The round constant doubles in the field, not as an integer: after 0x80 come 0x1b and
            // 0x36, the ninth and tenth, which a 128-bit key reaches.
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 256-bit keys get here: one more substitution, without rotation or constant,
            // halfway through each group of eight words.
            temp = sub_word(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    std::memcpy(schedule->dec, schedule->enc, sizeof schedule->dec);
    // The td tables apply InvMixColumns to the state before the round key is added, so the key
    // must have gone through it too; the step is linear, which makes the two orders equal. The
    // first and last round keys meet no such step and stay as they are: for 128 bits, words 4 to
    // 39 change.
    for (uint32_t i = 4; i < 4 * nr; ++i) schedule->dec[i] = inv_mix(schedule->dec[i]);
    return 1;
}

namespace {

// The whole input is in s0 to s3 before anything is stored, so in and out may be the same block;
// the CBC loops rely on it.
void portable_encrypt_block(const a_aes_schedule* schedule, const uint8_t* in, uint8_t* out) {
    const uint32_t* rk = schedule->enc;
    const uint32_t nr = schedule->rounds;
    uint32_t s0 = load(in) ^ rk[0];
    uint32_t s1 = load(in + 4) ^ rk[1];
    uint32_t s2 = load(in + 8) ^ rk[2];
    uint32_t s3 = load(in + 12) ^ rk[3];
    for (uint32_t r = 1; r < nr; ++r) {
        rk += 4;
        // Taking row n from column s(0 + n) is ShiftRows; the table supplies SubBytes and
        // MixColumns. The t values are kept apart because all four columns read the old state.
        const uint32_t t0 = T.te[0][byte(s0, 0)] ^ T.te[1][byte(s1, 1)] ^ T.te[2][byte(s2, 2)] ^ T.te[3][byte(s3, 3)] ^ rk[0];
        const uint32_t t1 = T.te[0][byte(s1, 0)] ^ T.te[1][byte(s2, 1)] ^ T.te[2][byte(s3, 2)] ^ T.te[3][byte(s0, 3)] ^ rk[1];
        const uint32_t t2 = T.te[0][byte(s2, 0)] ^ T.te[1][byte(s3, 1)] ^ T.te[2][byte(s0, 2)] ^ T.te[3][byte(s1, 3)] ^ rk[2];
        const uint32_t t3 = T.te[0][byte(s3, 0)] ^ T.te[1][byte(s0, 1)] ^ T.te[2][byte(s1, 2)] ^ T.te[3][byte(s2, 3)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // The last round has no MixColumns, so it uses the bare S-box instead of the te tables.
    rk += 4;
    const uint8_t* S = T.sbox;
    store(out, pack(S[byte(s0, 0)], S[byte(s1, 1)], S[byte(s2, 2)], S[byte(s3, 3)]) ^ rk[0]);
    store(out + 4, pack(S[byte(s1, 0)], S[byte(s2, 1)], S[byte(s3, 2)], S[byte(s0, 3)]) ^ rk[1]);
    store(out + 8, pack(S[byte(s2, 0)], S[byte(s3, 1)], S[byte(s0, 2)], S[byte(s1, 3)]) ^ rk[2]);
    store(out + 12, pack(S[byte(s3, 0)], S[byte(s0, 1)], S[byte(s1, 2)], S[byte(s2, 3)]) ^ rk[3]);
}

void portable_decrypt_block(const a_aes_schedule* schedule, const uint8_t* in, uint8_t* out) {
    const uint32_t nr = schedule->rounds;
    // Decryption walks the keys backwards, from word 4 * nr (40 for a 128-bit key) down to word 0.
    const uint32_t* rk = schedule->dec + 4 * nr;
    uint32_t s0 = load(in) ^ rk[0];
    uint32_t s1 = load(in + 4) ^ rk[1];
    uint32_t s2 = load(in + 8) ^ rk[2];
    uint32_t s3 = load(in + 12) ^ rk[3];
    for (uint32_t r = 1; r < nr; ++r) {
        rk -= 4;
        // The columns are taken in the opposite direction to encryption (s0, s3, s2, s1), which
        // undoes ShiftRows.
        const uint32_t t0 = T.td[0][byte(s0, 0)] ^ T.td[1][byte(s3, 1)] ^ T.td[2][byte(s2, 2)] ^ T.td[3][byte(s1, 3)] ^ rk[0];
        const uint32_t t1 = T.td[0][byte(s1, 0)] ^ T.td[1][byte(s0, 1)] ^ T.td[2][byte(s3, 2)] ^ T.td[3][byte(s2, 3)] ^ rk[1];
        const uint32_t t2 = T.td[0][byte(s2, 0)] ^ T.td[1][byte(s1, 1)] ^ T.td[2][byte(s0, 2)] ^ T.td[3][byte(s3, 3)] ^ rk[2];
        const uint32_t t3 = T.td[0][byte(s3, 0)] ^ T.td[1][byte(s2, 1)] ^ T.td[2][byte(s1, 2)] ^ T.td[3][byte(s0, 3)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk -= 4;
    const uint8_t* S = T.inv_sbox;
    store(out, pack(S[byte(s0, 0)], S[byte(s3, 1)], S[byte(s2, 2)], S[byte(s1, 3)]) ^ rk[0]);
    store(out + 4, pack(S[byte(s1, 0)], S[byte(s0, 1)], S[byte(s3, 2)], S[byte(s2, 3)]) ^ rk[1]);
    store(out + 8, pack(S[byte(s2, 0)], S[byte(s1, 1)], S[byte(s0, 2)], S[byte(s3, 3)]) ^ rk[2]);
    store(out + 12, pack(S[byte(s3, 0)], S[byte(s2, 1)], S[byte(s1, 2)], S[byte(s0, 3)]) ^ rk[3]);
}

void portable_encrypt_cbc(const a_aes_schedule* schedule, const uint8_t* iv, uint8_t* data, size_t blocks) {
    const uint8_t* prev = iv;
    for (size_t i = 0; i < blocks; ++i) {
        uint8_t* block = data + i * UT_AES_BLOCK;
        xor_block(block, prev);
        portable_encrypt_block(schedule, block, block);
        // The block just encrypted in place is the next one's chaining value, so blocks must go in
        // ascending order. The caller's iv is only read.
        prev = block;
    }
}

// blocks must be at least 1, which ut_aes_decrypt_cbc ensures. With three blocks the loop handles
// 2 and 1, and block 0 follows with the iv, having no predecessor in data.
void portable_decrypt_cbc(const a_aes_schedule* schedule, const uint8_t* iv, uint8_t* data, size_t blocks) {
    // From the end, so each block's predecessor is still ciphertext.
    for (size_t i = blocks - 1; i > 0; --i) {
        uint8_t* block = data + i * UT_AES_BLOCK;
        portable_decrypt_block(schedule, block, block);
        xor_block(block, block - UT_AES_BLOCK);
    }
    portable_decrypt_block(schedule, data, data);
    xor_block(data, iv);
}

// Filled by position: encrypt and decrypt functions have matching signatures, so a swapped pair
// would still compile.
constexpr ut_aes_kernel kPortable = {portable_encrypt_block, portable_decrypt_block, portable_encrypt_cbc,
                                     portable_decrypt_cbc};

// Chosen once: the processor does not change under the process.
const ut_aes_kernel& kernel() {
    static const ut_aes_kernel* const chosen = ut_aes_chosen_kernel();
    return *chosen;
}

}  // namespace

const ut_aes_kernel* ut_aes_portable_kernel() { return &kPortable; }

// Evaluates the choice on each call; the block and CBC functions go through kernel(), which keeps
// the first answer.
const ut_aes_kernel* ut_aes_chosen_kernel() {
    const ut_aes_kernel* ni = ut_aes_ni_kernel();
    return ni != nullptr ? ni : &kPortable;
}

// Checks no pointer and needs an expanded schedule; the built-in entry points test theirs before
// calling.
int ut_aes_encrypt_block(const a_aes_schedule* schedule, const uint8_t* in, uint8_t* out) {
    kernel().encrypt_block(schedule, in, out);
    return 1;
}

int ut_aes_decrypt_block(const a_aes_schedule* schedule, const uint8_t* in, uint8_t* out) {
    kernel().decrypt_block(schedule, in, out);
    return 1;
}

// explicit_bzero, because a plain memset before the memory is given up may be optimised away. The
// storage itself remains the caller's.
void ut_aes_key_release(a_aes_schedule* schedule) {
    if (schedule != nullptr) explicit_bzero(schedule, sizeof *schedule);
}

int ut_aes_encrypt_cbc(const a_aes_schedule* schedule, const uint8_t* iv, uint8_t* data, size_t length) {
    // A short or ragged length would have the last block read and written
    // past the caller's data.
    if (!cbc_length_ok(length)) return 0;
    kernel().encrypt_cbc(schedule, iv, data, length / UT_AES_BLOCK);
    return 1;
}

int ut_aes_decrypt_cbc(const a_aes_schedule* schedule, const uint8_t* iv, uint8_t* data, size_t length) {
    if (!cbc_length_ok(length)) return 0;
    kernel().decrypt_cbc(schedule, iv, data, length / UT_AES_BLOCK);
    return 1;
}

// ---- Built-in entry points --------------------------------------------------------------

namespace {

a_aes_schedule* schedule_of(a_aes_key_context* context) {
    return context != nullptr ? static_cast<a_aes_schedule*>(context->schedule) : nullptr;
}

// The key copy's size lives in front of it, so fini can wipe it whole.
struct KeyCopy {
    size_t size;
    uint8_t bytes[32];
};

// Brings the in-place CBC functions to an interface with separate input and output. memmove allows
// the two to overlap, and the length is checked first so that a refused call leaves out untouched.
int copy_then_cbc(a_aes_key_context* context, const uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length,
                  int (*cbc)(const a_aes_schedule*, const uint8_t*, uint8_t*, size_t)) {
    const a_aes_schedule* schedule = schedule_of(context);
    if (schedule == nullptr || iv == nullptr || in == nullptr || out == nullptr) return 0;
    if (!cbc_length_ok(length)) return 0;
    if (in != out) std::memmove(out, in, length);
    return cbc(schedule, iv, out, length);
}

}  // namespace

// Returns 1 on success, 0 for bad arguments and -1 when memory runs out. The context's key and
// schedule must be NULL or come from an earlier init, since they are released first. That happens
// before bits is checked, so a refused size also leaves the context without a key.
int ut_aes_builtin_key_init(a_aes_key_context* context, const uint8_t* key, int32_t bits) {
    if (context == nullptr || key == nullptr) return 0;
    (void)ut_aes_builtin_key_fini(context);
    if (bits != 128 && bits != 192 && bits != 256) return 0;
    void* copy_memory = ut_try_alloc(sizeof(KeyCopy));
    void* schedule_memory = ut_try_alloc(sizeof(a_aes_schedule));
    // Either allocation may have succeeded alone, so both are given back. The context still holds
    // the NULLs left by fini.
    if (copy_memory == nullptr || schedule_memory == nullptr) {
        ut_free(copy_memory);
        ut_free(schedule_memory);
        return -1;
    }
    // Value-initialised, so the bytes behind a 16- or 24-byte key are zero.
    KeyCopy* copy = new (copy_memory) KeyCopy{};
    copy->size = (size_t)bits / 8;
    std::memcpy(copy->bytes, key, copy->size);
    auto* schedule = new (schedule_memory) a_aes_schedule{};
    const int r = ut_aes_key_expand(schedule, key, (uint32_t)bits);
    context->key = copy;
    context->schedule = schedule;
    return r;
}

// Wipes each block before freeing it and then clears the pointer, so a second call does nothing
// and the cipher entry points return 0 until the next init.
int ut_aes_builtin_key_fini(a_aes_key_context* context) {
    if (context == nullptr) return 1;
    if (context->key != nullptr) {
        explicit_bzero(context->key, sizeof(KeyCopy));
        ut_free(context->key);
        context->key = nullptr;
    }
    if (context->schedule != nullptr) {
        ut_aes_key_release(static_cast<a_aes_schedule*>(context->schedule));
        ut_free(context->schedule);
        context->schedule = nullptr;
    }
    return 1;
}

int ut_aes_builtin_encrypt_block(a_aes_key_context* context, const uint8_t* in, uint8_t* out) {
    const a_aes_schedule* schedule = schedule_of(context);
    if (schedule == nullptr || in == nullptr || out == nullptr) return 0;
    return ut_aes_encrypt_block(schedule, in, out);
}

int ut_aes_builtin_decrypt_block(a_aes_key_context* context, const uint8_t* in, uint8_t* out) {
    const a_aes_schedule* schedule = schedule_of(context);
    if (schedule == nullptr || in == nullptr || out == nullptr) return 0;
    return ut_aes_decrypt_block(schedule, in, out);
}

int ut_aes_builtin_encrypt_cbc(a_aes_key_context* context, const uint8_t* iv, const uint8_t* in, uint8_t* out,
                               size_t length) {
    return copy_then_cbc(context, iv, in, out, length, ut_aes_encrypt_cbc);
}

int ut_aes_builtin_decrypt_cbc(a_aes_key_context* context, const uint8_t* iv, const uint8_t* in, uint8_t* out,
                               size_t length) {
    return copy_then_cbc(context, iv, in, out, length, ut_aes_decrypt_cbc);
}

// Nothing to prepare: the tables are compile-time constants and the kernel is chosen at first use.
int32_t ut_aes_builtin_init_dll(int32_t) { return 1; }

void ut_aes_builtin_fini_dll() {}

int32_t ut_aes_builtin_version() { return 1; }
