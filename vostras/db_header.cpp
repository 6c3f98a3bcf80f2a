// Page and file headers: every field through the bounded reader at its
// offset; the file header's checks in the order their codes are reported.
#include "vostras/db_header.h"

#include <cstring>

#include "utils/ut_reader.h"
#include "vostras/db_cipher.h"
#include "vostras/tool_error_codes.h"

namespace {

// Fields of a buffer read or written at their offsets. A field that does not
// fit clears `ok` and reads as 0, so a run of fields is tested once.
class Fields {
public:
    // Keeps a plain pointer into the caller's buffer, so later reads see bytes that were patched
    // in after construction. DbReadFileHeader relies on this for the old log start.
    Fields(const uint8_t* data, size_t length) : data_(data), length_(length) {}
    bool ok = true;

    uint8_t u8(size_t at) { uint8_t v = 0; ok &= reader(at).u8(&v); return v; }
    uint16_t u16(size_t at) { uint16_t v = 0; ok &= reader(at).u16le(&v); return v; }
    uint32_t u32(size_t at) { uint32_t v = 0; ok &= reader(at).u32le(&v); return v; }
    uint64_t u64(size_t at) { uint64_t v = 0; ok &= reader(at).u64le(&v); return v; }
    void copy(size_t at, void* out, size_t n) { ok &= reader(at).copy(out, n); }

private:
    // An offset past the end gives an empty reader, whose reads fail. Without the test, length_ -
    // at would wrap to a huge length.
    ut_reader reader(size_t at) const { return at <= length_ ? ut_reader(data_ + at, length_ - at) : ut_reader(); }
    const uint8_t* data_;
    size_t length_;
};

// Same bound as Fields::reader: an offset past the end yields an empty writer, not a wrapped
// length.
ut_writer writer_at(uint8_t* data, size_t length, size_t at) {
    return at <= length ? ut_writer(data + at, length - at) : ut_writer();
}

// File header offsets.
enum : size_t {
    // Offsets are bytes from the start of page 0, and several are not aligned for their width, so
    // fields go through the reader and are not cast. The last one, 8 bytes at 352, ends at 360,
    // which is DbFileHeaderFieldsEnd.
    kSignature = 20, kVersion = 24, kPageSizeLog2 = 26, kH1 = 28, kLogEndPage = 32, kLogEndPosition = 36,
    kLogStart32 = 38, kFlags = 42, kLogName = 46, kFileEntries = 86, kH2 = 150, kCapabilities = 154, kH3 = 158,
    kH4 = 160, kH5 = 164, kH6 = 168, kH7 = 170, kTransferTruncation = 172, kAgentValue = 180, kLogStart = 182,
    kReplicationTruncation = 190, kLogPageCount = 198, kLastCheckpoint = 204, kSyncTruncation = 212,
    kCapabilityBlock = 220, kCipherKind = 236, kFileCounts = 248, kKeyCheck = 312, kH9 = 336, kH10 = 344,
    kTransferTruncation2 = 352,
};

constexpr uint16_t kVersionStoredAs1000 = 50;
constexpr uint16_t kVersion1000 = 1000;

// The caller must have set out->version already, since it selects fields below. Fields that are
// skipped keep the defaults of DbFileHeader, and a failed read shows only in in.ok.
void read_fields(Fields& in, DbFileHeader* out) {
    const uint16_t version = out->version;
    out->signature = in.u32(kSignature);
    out->page_size_log2 = in.u8(kPageSizeLog2);
    out->h1 = in.u32(kH1);
    out->log_end_page_word = in.u32(kLogEndPage);
    out->log_end_position = in.u16(kLogEndPosition);
    out->flags = in.u32(kFlags);
    // The name runs to its NUL, 40 characters at most: byte 86 already
    // belongs to the first file entry.
    char name[DbLogNameMax] = {};
    in.copy(kLogName, name, sizeof name);
    size_t n = 0;
    while (n < DbLogNameMax && name[n] != '\0') ++n;
    // At most 40 characters are copied, and log_name has 41, so the NUL below fits even when the
    // stored name has none.
    memcpy(out->log_name, name, n);
    out->log_name[n] = '\0';
    // The same four bytes as the start of the name. Both readings are kept without testing
    // DbCapLogNamesPage, so whoever uses the record has to choose.
    out->log_names_page = in.u32(kLogName);
    for (size_t i = 0; i < 16; ++i) out->file_entries[i] = in.u32(kFileEntries + 4 * i);
    out->h2 = in.u32(kH2);
    // Must come before the tests of out->capabilities below. A version 25 header that stores 0
    // here is read as 0x20.
    out->capabilities = in.u32(kCapabilities) | (version == 25 ? DbCapImplied25 : 0);
    out->h3 = in.u16(kH3);
    out->h4 = in.u32(kH4);
    out->h5 = in.u32(kH5);
    out->h6 = in.u16(kH6);
    out->h7 = in.u16(kH7);
    if (version >= 32) {
        out->transfer_truncation = in.u64(kTransferTruncation);
        out->agent_value = in.u16(kAgentValue);
        out->replication_truncation = in.u64(kReplicationTruncation);
    }
    // Taken from the 64-bit field for every version. For version 20 and lower DbReadFileHeader has
    // already put the 32-bit value there.
    out->log_start = in.u64(kLogStart);
    if (out->capabilities & DbCapLogPageCount) out->log_page_count = in.u32(kLogPageCount);
    if (version > 37) out->last_checkpoint = in.u64(kLastCheckpoint);
    if (version > 40) out->sync_truncation = in.u64(kSyncTruncation);
    if (out->capabilities & DbCapBlock)
        for (size_t i = 0; i < 4; ++i) out->capability_block[i] = in.u32(kCapabilityBlock + 4 * i);
    out->cipher_kind = in.u32(kCipherKind);
    // Stays 0 when DbCapBlock is missing, so the tests of block0 below then take the older layout.
    const uint32_t block0 = out->capability_block[0];
    // Without separate counts, bit 31 of the entry is masked off: an entry of 0x80000005 gives a
    // count of 5.
    for (size_t i = 0; i < 16; ++i)
        out->file_counts[i] =
            (block0 & DbBlock0FileCounts) ? in.u32(kFileCounts + 4 * i) : out->file_entries[i] & 0x7FFFFFFFu;
    in.copy(kKeyCheck, out->key_check, sizeof out->key_check);
    if (block0 & DbBlock0Values) {
        out->h9 = in.u64(kH9);
        out->h10 = in.u64(kH10);
        out->transfer_truncation2 = in.u64(kTransferTruncation2);
    }
}

// The cipher an encrypted file asks for, with the key check of AES.
int build_cipher(const DbFileHeader& fields, const char* key_text, DbPageFormat* format) {
    // The stored cipher kind counts only when the capability block says it is there. Otherwise the
    // cipher is built from the flags word alone and no key is asked for.
    const bool aes = (fields.capability_block[0] & DbBlock0CipherKind) && fields.cipher_kind != DB_CIPHER_SCRAMBLE;
    if (!aes) {
        format->cipher = DBCryptBlockCypher::Create(fields.flags);
        return format->cipher != nullptr ? TOOL_ERR_NONE : TOOL_ERR_CIPHER_NOT_BUILT;
    }
    // The order decides the code: a kind above 3 is unsupported with or without a key, while
    // another kind that is not AES asks for a key first and is refused after that.
    if (fields.cipher_kind > 3) return TOOL_ERR_CIPHER_UNSUPPORTED;
    if (key_text == nullptr || key_text[0] == '\0') return TOOL_ERR_KEY_REQUIRED;
    if (fields.cipher_kind != DB_CIPHER_AES) return TOOL_ERR_CIPHER_UNSUPPORTED;
    DbPageCipher* cipher = BlockCypher::Create(key_text);
    if (cipher == nullptr) return TOOL_ERR_CIPHER_NOT_BUILT;
    uint8_t check[16];
    memcpy(check, DbKeyCheckMarker, sizeof check);
    // The key is tested by encrypting the 16-byte marker and comparing the result with the stored
    // bytes. The flags word goes into the encryption, so the right key with different flags would
    // be expected to fail as well.
    cipher->encrypt(check, sizeof check, fields.flags);
    if (memcmp(check, fields.key_check, sizeof check) != 0) {
        // A wrong key must not stay behind to garble pages.
        delete cipher;
        return TOOL_ERR_WRONG_KEY;
    }
    // Ownership passes to the format here, and DbReleaseCipher deletes it.
    format->cipher = cipher;
    return TOOL_ERR_NONE;
}

}  // namespace

// Fields are read in stored order, 4+1+1+2+2+4+4+2 = 20 bytes, into a local record, so the
// caller's header is unchanged on failure.
bool DbReadPageHeader(const uint8_t* page, size_t length, DbPageHeader* header) {
    ut_reader in(page, length);
    DbPageHeader h;
    if (!in.u32le(&h.page_word) || !in.u8(&h.type_flags) || !in.u8(&h.flags) || !in.u16le(&h.count) ||
        !in.u16le(&h.free_offset) || !in.u32le(&h.p1) || !in.u32le(&h.p2) || !in.u16le(&h.p3))
        return false;
    *header = h;
    return true;
}

bool DbWritePageHeader(const DbPageHeader& h, uint8_t* page, size_t length) {
    // Tested up front so that a short buffer is not left half written.
    if (length < DbPageHeaderSize) return false;
    ut_writer out(page, length);
    return out.u32le(h.page_word) && out.u8(h.type_flags) && out.u8(h.flags) && out.u16le(h.count) &&
           out.u16le(h.free_offset) && out.u32le(h.p1) && out.u32le(h.p2) && out.u16le(h.p3);
}

// The pointer is cleared after the delete, so a second call deletes null and does nothing.
void DbReleaseCipher(DbPageFormat* format) {
    if (format == nullptr) return;
    delete format->cipher;
    format->cipher = nullptr;
}

int DbPageWordsOfFile(uint32_t page_word, uint32_t* expected, uint32_t* alternative) {
    const bool bare_file_number = (page_word & DbPageNumberMask) == 0 && page_word < DbLogPageWord;
    if (bare_file_number) {
        *expected = page_word;
        *alternative = DbLogPageWord;
        return TOOL_ERR_NONE;
    }
    // Words such as 0xF0000000, or a file number with page bits set, end here with both outputs
    // unwritten.
    if (page_word != DbLogPageWord && page_word != DbWriteFilePageWord) return TOOL_ERR_UNKNOWN_PAGE_ZERO;
    *expected = *alternative = page_word;
    return TOOL_ERR_NONE;
}

// Every check comes before the first write to the caller's records. Only the cipher step at the
// end can fail after both have been filled.
int DbReadFileHeader(uint8_t* header, size_t length, uint32_t expected, uint32_t alternative,
                     const char* key_text, DbFileHeader* fields, DbPageFormat* format) {
    if (header == nullptr || length < DbFileHeaderFieldsEnd) return TOOL_ERR_NOT_DATABASE_FILE;
    Fields in(header, length);
    uint16_t version_word = in.u16(kVersion);
    // Compared without bit 15, which is then put back so that a compressed file stays marked:
    // 0x8032 becomes 0x83E8. The word is also stored in the buffer, so a later look at it sees the
    // same version.
    if ((version_word & DbVersionMask) == kVersionStoredAs1000) {
        version_word = (uint16_t)((version_word & DbCompressedBit) | kVersion1000);
        (void)writer_at(header, length, kVersion).u16le(version_word);
    }
    DbFileHeader h;
    if (!DbReadPageHeader(header, length, &h.page)) return TOOL_ERR_NOT_DATABASE_FILE;
    const uint32_t word = h.page.page_word;
    if (word != expected && word != alternative) return TOOL_ERR_NOT_DATABASE_FILE;
    // A write file is accepted on its page word alone; its signature is not tested.
    if (word != DbWriteFilePageWord && in.u32(kSignature) != DbSignature) return TOOL_ERR_NOT_DATABASE_FILE;
    h.version = version_word & DbVersionMask;
    h.compressed = (version_word & DbCompressedBit) ? 1 : 0;
    if (h.version < DbVersionMin || h.version > DbVersionMax) return TOOL_ERR_VERSION_UNSUPPORTED;
    // The exponent becomes a shift and an allocation size: a damaged one
    // must stop here.
    const uint8_t log2 = in.u8(kPageSizeLog2);
    if (log2 < DbPageSizeLog2Min || log2 > DbPageSizeLog2Max) return TOOL_ERR_PAGE_SIZE_UNSUPPORTED;
    // Has to run before read_fields, which takes the log start from the 64-bit field only.
    if (h.version <= 20) (void)writer_at(header, length, kLogStart).u64le(in.u32(kLogStart32));
    read_fields(in, &h);
    // One test covers every field read through this object since it was constructed.
    if (!in.ok) return TOOL_ERR_NOT_DATABASE_FILE;
    *fields = h;

    format->page_size_log2 = log2;
    format->page_size = 1u << log2;
    format->checksum_size = (h.capability_block[1] & DbBlock1Checksums) ? DbChecksumSize : 0;
    // With 4096-byte pages and checksums this is 4096 - 20 - 4 = 4072.
    format->usable_page_size = format->page_size - DbPageHeaderSize - format->checksum_size;
    format->flags = h.flags;
    format->capability_word0 = h.capability_block[0];
    format->compressed = h.compressed;
    format->file_bits = word & DbFileNumberMask;
    // A cipher already in the format is kept, so reading the header again neither leaks it nor
    // looks at key_text. This comes last because a missing key must still leave both records
    // usable.
    if ((h.flags & DbFlagEncrypted) && format->cipher == nullptr) return build_cipher(h, key_text, format);
    return TOOL_ERR_NONE;
}

// The expected words come from the header itself, so the page word test in DbReadFileHeader cannot
// fail here. A caller that knows which file it wants passes its own words there.
int DbCheckFileHeader(uint8_t* header, size_t length, const char* key_text, DbFileHeader* fields,
                      DbPageFormat* format) {
    DbPageHeader page;
    if (!DbReadPageHeader(header, length, &page)) return TOOL_ERR_NOT_DATABASE_FILE;
    uint32_t expected = 0, alternative = 0;
    const int code = DbPageWordsOfFile(page.page_word, &expected, &alternative);
    if (code != TOOL_ERR_NONE) return code;
    return DbReadFileHeader(header, length, expected, alternative, key_text, fields, format);
}
