// The page ciphers of encrypted database files. A file has one cipher object
// for all its pages, chosen when its header is read (db_header.h): the page
// scramble, keyed by the header's flags word and the page number, or AES-128
// in CBC mode under a key derived from the caller's key text, with an
// initialisation value made from the page number. db_page.h applies the
// object to the region of each page it covers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

// The page scramble of n bytes (1 to 65536) in place, keyed by a non-zero m
// (m = 0 leaves the bytes as they are). A walk of odd step visits every
// position of the power-of-two range at or above n, skipping those past the
// end, and moves each byte one step back along it while adding a running
// value; decryption walks the other way.
enum class DbScrambleDirection { encrypt, decrypt };
void DbScrambleBytes(uint8_t* bytes, size_t n, uint32_t m, DbScrambleDirection direction);
// The signed form: k > 0 encrypts with m = k, k < 0 decrypts with m = -k.
// INT32_MIN has no negation; the cipher object passes its direction apart.
void DbScramble(uint8_t* bytes, size_t n, int32_t k);

// Kinds of cipher object.
enum DbCipherKind : uint32_t { DB_CIPHER_SCRAMBLE = 0, DB_CIPHER_AES = 1 };

// A page cipher. Objects come from the guarded allocation family and
// creation reports exhausted memory with null (never the fatal exit).
class DbPageCipher {
public:
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;
    DbPageCipher() = default;
    DbPageCipher(const DbPageCipher&) = delete;
    DbPageCipher& operator=(const DbPageCipher&) = delete;
    virtual ~DbPageCipher() = default;

    virtual DbCipherKind kind() const = 0;
    // Where its region of a page starts when pages carry no checksum: 0 for
    // the scramble, 16 for AES (a checksum moves it 4 bytes earlier).
    virtual uint32_t regionStart() const = 0;
    // In place over a region; AES needs whole 16-byte blocks.
    virtual void encrypt(uint8_t* region, size_t length, uint32_t parameter) = 0;
    virtual void decrypt(uint8_t* region, size_t length, uint32_t parameter) = 0;
};

// The scramble keyed by the file's flags word: m = parameter + flags word.
class DBCryptBlockCypher final : public DbPageCipher {
public:
    // Null when memory is short.
    static DBCryptBlockCypher* Create(uint32_t flags_word);

    DbCipherKind kind() const override { return DB_CIPHER_SCRAMBLE; }
    uint32_t regionStart() const override { return 0; }
    void encrypt(uint8_t* region, size_t length, uint32_t parameter) override;
    void decrypt(uint8_t* region, size_t length, uint32_t parameter) override;

private:
    explicit DBCryptBlockCypher(uint32_t flags_word) : flags_word_(flags_word) {}
    uint32_t flags_word_;
};

struct a_aes_schedule;

// AES-128 in CBC mode. The key text is taken 16 characters at a time (the
// last piece padded with zero bytes): each piece is XORed into a 16-byte
// accumulator, which is then encrypted under the piece as a key; the final
// accumulator is the cipher's key. The initialisation value is the 32-bit
// parameter four times, little-endian (0 stands for 0x3A7C51E9). The object
// owns a copy of the key text and the key schedule, and wipes both.
class BlockCypher final : public DbPageCipher {
public:
    // Null when an allocation fails; a null text counts as empty.
    static BlockCypher* Create(const char* key_text);
    ~BlockCypher() override;

    DbCipherKind kind() const override { return DB_CIPHER_AES; }
    uint32_t regionStart() const override { return 16; }
    void encrypt(uint8_t* region, size_t length, uint32_t parameter) override;
    void decrypt(uint8_t* region, size_t length, uint32_t parameter) override;

    // The 16 key bytes a key text derives, as the object uses them.
    static void DeriveKey(const char* key_text, size_t length, uint8_t key[16]);
    static void MakeInitialValue(uint32_t parameter, uint8_t iv[16]);

private:
    BlockCypher() = default;
    char* key_text_ = nullptr;
    size_t key_length_ = 0;
    a_aes_schedule* schedule_ = nullptr;
};
