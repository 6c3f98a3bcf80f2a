// The page-access interface: the binary contract between the tools and a
// tool-support object, which knows one family of database-file layouts. The
// tools build their own object (QVToolSupport, qv_tool_support.h) for the
// layout they read themselves; files of the newer layout go to a provider
// library loaded at run time (tool_support.h), whose "NewTS" makes an object
// with this same interface. In return the object gets a callback object
// (IQVTools) through which it reads and frees pages of the open file.
//
// Both sides are compiled from this header alone: the classes are abstract,
// their virtual functions are the slots in the order given (no virtual
// destructor: slot 21 frees the object), and every record is laid out in its
// fields' order. A provider writes DBFileState in readHeader.
#pragma once
#include <cstddef>
#include <cstdint>

class DbPageCipher;
class IQVTools;
class IQVToolSupport;
struct ToolSupportProvider;

// One open database file, transaction log or write file. Callers create it
// zero-filled and own it; the open call (db_file.h) sets the descriptor.
struct DBFileState {
    uint32_t flags;               // the header's file flags (bit 0 encrypted)
    uint32_t page_size;
    uint32_t usable_page_size;    // page size - page header - checksum
    uint16_t version;             // 15 bits
    uint32_t capabilities;        // 0x20 added for version 25
    uint16_t h3;
    uint16_t agent_value;         // 0 where the version lacks it
    // Offsets that the version lacks are all ones (QVOffsetNotSet).
    uint64_t transfer_truncation;
    uint64_t replication_truncation;
    uint64_t log_start;
    uint32_t reserved[2];
    uint32_t compressed;
    uint64_t last_checkpoint;
    uint64_t sync_truncation;
    uint32_t capability_block[4];
    uint32_t cipher_kind;
    uint32_t cipher_region_start;  // 16 for AES, 0 for the scramble
    DbPageCipher* cipher;          // null: plain, or encrypted without its key
    uint64_t h9;
    uint64_t h10;
    uint64_t transfer_truncation2;
    uint32_t checksum_size;        // 0 or 4
    ToolSupportProvider* provider;
    IQVTools* tools;
    IQVToolSupport* support;
    uint32_t page_size_log2;
    uint32_t file_page_size;       // the copy file positions are computed with
    int32_t fd;                    // -1 when closed
    uint32_t page_number;          // low 28 bits of page 0's page word
};

constexpr uint64_t QVOffsetNotSet = UINT64_MAX;
// The least header buffer an attach takes: every slot may read a header's
// first QVHeaderMinLength bytes (a page is never shorter).
constexpr size_t QVHeaderMinLength = 512;

// What copyOffsets gives: the state from H3 through the low word of the last
// checkpoint offset as the fields lie when 64-bit values are 4-byte aligned
// (H3 and the agent value share word 0; each 64-bit value is its low word,
// then its high word). Files and peers keep these words.
constexpr size_t QVOffsetWords = 11;
inline void QVPackOffsets(const DBFileState& state, uint32_t out[QVOffsetWords]) {
    const uint64_t wide[3] = {state.transfer_truncation, state.replication_truncation, state.log_start};
    size_t w = 0;
    out[w++] = (uint32_t)state.h3 | (uint32_t)state.agent_value << 16;
    for (uint64_t v : wide) {
        out[w++] = (uint32_t)v;
        out[w++] = (uint32_t)(v >> 32);
    }
    out[w++] = state.reserved[0];
    out[w++] = state.reserved[1];
    out[w++] = state.compressed;
    out[w++] = (uint32_t)state.last_checkpoint;
}

// describePage's record of a page.
struct QVPageRecord {
    uint32_t type;              // bits 0-2 of byte 4
    uint32_t page_word;
    uint32_t p2;
    uint32_t p1;
    uint16_t count;
    uint16_t free_offset;
    uint8_t byte4_bit3;
    uint8_t byte4_bit7;
    uint8_t byte5_bit3;
    uint16_t p3;
    // File header pages.
    uint16_t version;
    uint32_t flags;
    uint32_t capabilities;
    uint32_t h2;
    uint32_t h1;
    uint32_t log_page_count;
    uint64_t log_start;
    uint32_t log_end_page_word;
    uint16_t log_end_position;
    uint32_t h4;
    uint16_t h7;
    uint16_t h6;
    uint32_t h5;
    uint32_t capability_block[4];
    uint32_t file_counts[16];
    uint8_t file_flags[16];
    // Index pages.
    uint8_t index_wide;         // byte 4 bit 5
    uint8_t index_bit4;         // byte 4 bit 4
    uint8_t index_byte5_bit0;
    // Pages that hold one value.
    uint32_t value;
};

// decodeEntryHeader's record of an entry word (and what follows an extended
// one).
struct QVEntryHeader {
    uint16_t number;            // bits 0-11
    uint8_t flag12;
    uint8_t flag13;
    uint8_t flag15;
    uint8_t extended;           // bit 14: a 32-bit value and a byte follow
    uint32_t value;
    uint8_t byte;
    uint32_t length;            // bytes taken: 2, or 7 when extended
};

// The tools' side: pages of the open file. A page from readPage is freed
// with freePage; null when it cannot be read. A page read whole is returned
// even when its checks failed.
class IQVTools {
public:
    virtual uint8_t* readPage(uint32_t page_word) = 0;   // slot 1
    virtual void freePage(uint8_t* page) = 0;            // slot 2

protected:
    IQVTools() = default;
    ~IQVTools() = default;
};

// A layout family's page access. "header" is a buffer holding page 0 (at
// least QVHeaderMinLength bytes); codes are tool error codes
// (tool_error_codes.h), 0 for none.
class IQVToolSupport {
public:
    virtual uint32_t getPageWord(const uint8_t* page) = 0;                         // 1
    virtual uint16_t getFreeOffset(const uint8_t* page) = 0;                       // 2
    virtual uint32_t getPageHeaderSize() = 0;                                      // 3
    virtual uint32_t testCapability(const uint8_t* header, uint32_t mask) = 0;     // 4
    virtual int isFileEntryFlagged(const uint8_t* header, uint32_t file_number) = 0;  // 5
    virtual uint32_t getLogEndPage(const uint8_t* header) = 0;                     // 6
    virtual uint16_t getLogEndPosition(const uint8_t* header) = 0;                 // 7
    virtual uint32_t getHeaderField1(const uint8_t* header) = 0;                   // 8
    // Checks page 0 and fills the state; may rewrite fields of the buffer.
    virtual int32_t readHeader(DBFileState* state, uint8_t* header, uint32_t expected_word,
                               uint32_t alternative_word, const char* key_text) = 0;  // 9
    // In place into the page's form on disk: 1, or 0 when the page must not
    // be written (an encrypted file opened without its key).
    virtual int prepareWrite(DBFileState* state, uint8_t* page, uint32_t page_number, int validate) = 0;  // 10
    // In place from the form on disk: 1 when the page is sound.
    virtual int finishRead(DBFileState* state, uint8_t* page, uint32_t page_number, int validate) = 0;  // 11
    // A compressed file's page from its stored bytes at the buffer's start.
    virtual int expandPage(DBFileState* state, uint8_t* page, uint32_t file_bits, uint32_t stored_length,
                           uint32_t page_number) = 0;                              // 12
    virtual void storeHeaderFields(DBFileState* state, uint8_t* header, uint32_t log_end_page_word,
                                   uint16_t log_end_position) = 0;                 // 13
    // A write file's current header page; 0 when it cannot be found.
    virtual uint32_t findCurrentHeaderPage() = 0;                                  // 14
    // The names point into the header or into *names_page, which the caller
    // frees (freePage) whenever it is not null, whatever the code. An empty
    // log name comes with TOOL_ERR_LOG_NAMES_MALFORMED; a name that cannot
    // be read is null.
    virtual int32_t getLogNames(uint8_t* header, DBFileState* state, const char** log_name,
                                const char** mirror_name, uint8_t** names_page) = 0;  // 15
    // A null name stays as it is; new names must not lie in the names page.
    virtual int32_t setLogNames(uint8_t* header, DBFileState* state, const char* log_name,
                                const char* mirror_name, uint8_t* names_page) = 0;    // 16
    // The names of a write file's current header, as getLogNames gives them:
    // *names_page is the page they lie on (number *names_page_number).
    virtual int32_t getWriteFileLogNames(DBFileState* state, const char** log_name, const char** mirror_name,
                                         uint32_t* names_page_number, uint8_t** names_page) = 0;  // 17
    virtual void describePage(const uint8_t* page, QVPageRecord* record) = 0;      // 18
    virtual void decodeEntryHeader(const uint8_t* entry, QVEntryHeader* header) = 0;  // 19
    // The row's offset from the row directory and its address, or 0 and null.
    virtual void getRowOffset(const uint8_t* page, uint32_t row, uint16_t* offset, const uint8_t** address) = 0;  // 20
    virtual void release() = 0;                                                    // 21
    virtual void releaseCipher(DBFileState* state) = 0;                            // 22
    virtual void copyOffsets(const DBFileState* state, uint32_t out[QVOffsetWords]) = 0;  // 23

protected:
    IQVToolSupport() = default;
    ~IQVToolSupport() = default;
};

// The factory every provider exports as "NewTS": null when it cannot make
// an object.
using QVNewToolSupport = IQVToolSupport* (*)(IQVTools* tools);
constexpr const char* QVFactoryName = "NewTS";
