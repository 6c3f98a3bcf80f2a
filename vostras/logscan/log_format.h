// The transaction log's op format as the log scanner reads it: the field
// kinds (narrow or wide ids, names with their quoting bit, values with the
// 255 escape, times turned into minute numbers), the op header with its
// same-table and same-connection bits, and every op's payload as the log's
// format version lays it out. Bytes come through LogByteSource, a reader of
// exactly n bytes that reports a short read and never guesses; one source
// reads ops from memory, the other walks a log file's pages (their page
// words and used-bytes fields) and turns positions into 64-bit log offsets.
// Each decoded op is written as one line of a structured dump; the
// definitions the later ops need (tables, procedures, classes) are kept in
// the decoder. Corruption is reported through the error callback with its
// message id and then the offset message, and gives status 2.
//
// Class numbers inside object values are compact signed numbers: bit 7 of
// the first byte is the sign; bit 6 clear: the magnitude is bits 0-5; bits
// 6-5 = 10: bits 0-4 shifted left 8, OR the next byte; bits 6-5 = 11: bits
// 0-4 give k, 2 to 4, and the magnitude is the next k bytes, most
// significant first (any other k is corruption). The stand-in's writer
// (outside/txlog) writes the same form.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "vostra9.h"
#include "vostras/grow_buffer.h"

constexpr uint32_t LOG_PAGE_WORD = 0xD0000000u;
constexpr uint32_t LOG_PAGE_HEADER_SIZE = 20;
constexpr uint32_t LOG_NEWER_PAGE_HEADER_SIZE = 24;  // format versions 1000 and above
constexpr uint64_t LOG_OFFSET_NONE = UINT64_MAX;
constexpr uint8_t LOG_OP_CODE_COUNT = 50;
constexpr uint8_t LOG_OP_SAME_TABLE = 0x40;
constexpr uint8_t LOG_OP_SAME_CONNECTION = 0x80;

enum LogOpCode : uint8_t {
    LOG_OP_DEFINE_TABLE = 0,
    LOG_OP_INSERT = 1,
    LOG_OP_UPDATE = 2,
    LOG_OP_DELETE = 3,
    LOG_OP_TEXT = 4,
    LOG_OP_UNDO = 5,
    LOG_OP_COMMIT = 6,
    LOG_OP_ROLLBACK = 7,
    LOG_OP_CONNECT = 8,
    LOG_OP_RELEASE = 9,
    LOG_OP_STARTUP = 10,
    LOG_OP_SHUTDOWN = 11,
    LOG_OP_CHECKPOINT = 12,
    LOG_OP_SQL_TEXT = 13,
    LOG_OP_UPDATE_ALL_COLS = 14,
    LOG_OP_TRIGGER_BEGIN = 15,
    LOG_OP_TRIGGER_END = 16,
    LOG_OP_ADJUST_UNDO = 17,
    LOG_OP_FILTER_USER = 18,
    LOG_OP_CALL_BEGIN = 19,
    LOG_OP_CALL_END = 20,
    LOG_OP_BEGIN_TRANSACTION = 21,
    LOG_OP_MARKER = 22,
    LOG_OP_REPLICATE_TABLE = 23,
    LOG_OP_DEFINE_PROC = 24,
    LOG_OP_SUBSCRIPTION = 25,
    LOG_OP_PASS_SUB = 26,
    LOG_OP_CONFLICT = 27,
    LOG_OP_UNFILTERED_UPDATE = 28,
    LOG_OP_RESOLVE_BEGIN = 29,
    LOG_OP_RESOLVE_END = 30,
    LOG_OP_REMOTE = 31,
    LOG_OP_MOVE = 32,
    LOG_OP_COMMIT_WITH_ZENDA = 33,
    LOG_OP_EXT_DDL_BEGIN = 34,
    LOG_OP_EXT_DDL_END = 35,
    LOG_OP_EXT_TEXT_DDL = 36,
    LOG_OP_DEFINE_CLASS = 37,
    LOG_OP_INSTALL_CLASS = 38,
    LOG_OP_NOP = 39,
    LOG_OP_REPLAY = 40,
    LOG_OP_AUDIT = 41,
    LOG_OP_SYNCHRONIZATION = 42,
    LOG_OP_MTS_PREPARE = 43,
    LOG_OP_MTS_FORGET = 44,
    LOG_OP_GENERIC = 45,
    LOG_OP_MTS_BEGIN_TRANSACTION = 46,
    LOG_OP_USER = 47,
    LOG_OP_STARTUP_AFTER_RN = 48,
    LOG_OP_CONT_TRANS = 49,
};

// The name the listings print for an op byte (its low 6 bits); codes of 50
// and more have none (null).
const char* LogOpName(uint8_t op_byte);

// Column and parameter types that carry values.
enum LogColumnType : uint16_t {
    LOG_TYPE_SMALLINT = 1,
    LOG_TYPE_INT = 2,
    LOG_TYPE_DECIMAL = 3,
    LOG_TYPE_REAL = 4,
    LOG_TYPE_DOUBLE = 5,
    LOG_TYPE_DATE = 6,
    LOG_TYPE_CHAR = 7,
    LOG_TYPE_VARCHAR = 8,
    LOG_TYPE_LONG_CHAR = 9,
    LOG_TYPE_TEXT = 10,
    LOG_TYPE_BINARY = 11,
    LOG_TYPE_VARBINARY = 12,
    LOG_TYPE_TIMESTAMP = 13,
    LOG_TYPE_TIME = 14,
    LOG_TYPE_TINYINT = 19,
    LOG_TYPE_BIGINT = 20,
    LOG_TYPE_UINT = 21,
    LOG_TYPE_USMALLINT = 22,
    LOG_TYPE_UBIGINT = 23,
    LOG_TYPE_BIT = 24,
    LOG_TYPE_OBJECT = 25,
    LOG_TYPE_OBJECT2 = 26,
    LOG_TYPE_NUMERIC = 27,
    LOG_TYPE_LONG_BINARY = 28,
    LOG_TYPE_UNIQUE = 29,
    LOG_TYPE_INTEGER = 30,
};
constexpr uint16_t LOG_TYPE_LIMIT = 32;          // a stored type of this or more is corruption
constexpr uint32_t LOG_MAX_LENGTH_KEPT = 0x8000;  // longer (and unrecorded) maximum lengths
constexpr uint32_t LOG_MAX_LENGTH_ANY = 0x7FFFFFFF;

// Column-list image entry word.
constexpr uint16_t LOG_ENTRY_COLUMN_MASK = 0x1FFF;
constexpr uint16_t LOG_ENTRY_NULL = 0x4000;
constexpr uint16_t LOG_ENTRY_LAST = 0x8000;

// Scan statuses of a decoding.
enum LogStatus : int {
    LOG_STATUS_OK = 0,
    LOG_STATUS_END = 1,       // no op begins here: the written part of the log ends
    LOG_STATUS_CORRUPT = 2,   // reported through the error callback
    LOG_STATUS_CUT = 3,       // the log ends inside the op
    LOG_STATUS_NO_MEMORY = 4,
};

// Caps on what a count or length from the log may make the decoder
// allocate; beyond them, as beyond the bytes left, the log is corrupt.
constexpr uint32_t LOG_MAX_COLUMNS = 0xFFFF;
constexpr uint32_t LOG_MAX_ARTICLES = 0xFFFF;
constexpr uint32_t LOG_MAX_SUBSCRIPTION_USERS = 0xFFFF;
constexpr uint32_t LOG_MAX_PARAMETERS = 0xFFFF;
constexpr uint32_t LOG_MAX_DEFINITION_TEXT = 1u << 20;  // where clauses, class definitions
// Bytes of a value the decoder keeps for its dump; the rest is read past.
constexpr uint32_t LOG_VALUE_KEPT = 1u << 16;
// A value read without a column (op texts, names of classes, subscription
// and generic values, audit texts) is kept whole in memory up to this; a
// longer one is corrupt rather than an allocation the log's bytes decide.
constexpr uint32_t LOG_MAX_COLUMNLESS_VALUE = 16u << 20;

// ---- The 64-bit offset ----

// start + ((counter + 0x30000000) << exponent) + position, where counter is
// the page index plus 0xD0000000 as the reader keeps it.
uint64_t LogOffset(uint64_t start, uint32_t page_counter, uint32_t page_size_log2, uint32_t position);

// ---- Byte sources ----

enum LogReadResult : int {
    LOG_READ_OK = 0,
    LOG_READ_SHORT = 1,  // fewer bytes than asked remain
    LOG_READ_FAILED = 2,  // the pages could not be read
};

class LogByteSource {
public:
    virtual ~LogByteSource() = default;
    // Exactly n bytes. A short read means the log ends there: what the
    // source holds after it is not to be read again.
    [[nodiscard]] virtual LogReadResult read(uint8_t* out, size_t n) = 0;
    [[nodiscard]] virtual LogReadResult skip(uint64_t n) = 0;
    // The log offset of the next byte.
    virtual uint64_t offset() const = 0;
    // An upper bound of the bytes that remain.
    virtual uint64_t left() const = 0;
    // Moves to a log offset (where a replayed op lies): false when the
    // source cannot go there.
    [[nodiscard]] virtual bool seek(uint64_t offset) {
        (void)offset;
        return false;
    }
};

// Op bytes in memory, the first at log offset `start`.
class LogMemorySource final : public LogByteSource {
public:
    LogMemorySource(const uint8_t* bytes, size_t length, uint64_t start)
        : bytes_(bytes), length_(length), start_(start) {}
    LogReadResult read(uint8_t* out, size_t n) override;
    LogReadResult skip(uint64_t n) override;
    uint64_t offset() const override { return start_ + position_; }
    uint64_t left() const override { return length_ - position_; }
    bool seek(uint64_t offset) override;

    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

private:
    const uint8_t* bytes_;
    size_t length_;
    uint64_t start_;
    size_t position_ = 0;
};

// Where a log file's pages come from (the file's page access, already past
// checksum, byte swap and cipher).
class LogPageReader {
public:
    virtual ~LogPageReader() = default;
    // Page `index` into page (page size bytes): false when it cannot be read.
    [[nodiscard]] virtual bool readPage(uint32_t index, uint8_t* page) = 0;
    // Pages in the file, page 0 (the header) included.
    virtual uint32_t pageCount() const = 0;
};

struct LogPageLayout {
    uint32_t page_size_log2 = 12;
    uint32_t page_header_size = LOG_PAGE_HEADER_SIZE;
    uint32_t checksum_size = 0;  // the usable page ends this many bytes early
    uint64_t start_offset = 0;   // the log's start offset
};

// The ops of a log file from the first data byte of page 1: an op runs on
// at the first data byte of the next page. A page whose page word is not
// 0xD0000000 + its index, or whose used-bytes field holds no data, ends
// the log.
class LogPageSource final : public LogByteSource {
public:
    LogPageSource(LogPageReader* pages, const LogPageLayout& layout) : pages_(pages), layout_(layout) {}
    ~LogPageSource() override;
    LogReadResult read(uint8_t* out, size_t n) override;
    LogReadResult skip(uint64_t n) override;
    uint64_t offset() const override;
    uint64_t left() const override;

    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

private:
    // Makes bytes available at the current position: the next page when
    // this one is used up. SHORT at the end of the written log.
    LogReadResult fill();

    LogPageReader* pages_;
    LogPageLayout layout_;
    uint8_t* page_ = nullptr;
    uint32_t counter_ = LOG_PAGE_WORD;  // 0xD0000000 + the page index held
    uint32_t position_ = 0;             // in the page
    uint32_t used_ = 0;                 // the page's end of data
    bool loaded_ = false;
    bool ended_ = false;
};

// ---- The format a log's header selects ----

struct LogFormat {
    uint16_t version = 41;
    bool wide_ids = false;     // LogObjectId 4 bytes
    bool wide_counts = false;  // LogCount 4 bytes
    bool wide_procs = false;   // LogProcId 4 bytes
};
constexpr uint32_t LOG_FLAG_WORD_WIDE_IDS = 0x0A;
constexpr uint32_t LOG_FLAG_WORD_WIDE_PROCS = 0x1000;
constexpr uint32_t LOG_FLAG_WORD_SECOND_OFFSETS = 0x10000;
constexpr uint32_t LOG_CAP_FLAG_WORD = 0x400;  // bit 2 of the header's flag byte
// From the header's version, capability bits and the capability block's
// first word.
LogFormat LogFormatOf(uint16_t version, uint32_t capability_bits, uint32_t flag_word);
bool LogHasArticles(uint16_t version);          // 20 on
bool LogHasArticleKinds(uint16_t version);      // above 25
bool LogHasTextFlags(uint16_t version);         // 26 on
bool LogHasFourthTextFlag(uint16_t version);    // 32 on
bool LogHasMaxLengths(uint16_t version);        // 35 on
bool LogHasCheckpointOffsets(uint16_t version); // 38..999, above 1000
bool LogHasReplayFields(uint16_t version);      // 39..999, above 1004

// ---- The decoder ----

// An op's fields but its user name's bytes: what every op starts from.
struct LogOpFields {
    uint8_t op_byte = 0;
    uint8_t code = 0;
    int32_t table_id = 0;
    uint16_t connection = 0;
    uint64_t offset = 0;  // of the op's first byte
    uint64_t end = 0;     // just past the op

    // The payload fields the scanner acts on, for the ops that carry them.
    uint8_t user_length = 0;  // of LogOpInfo::user
    bool user_quoted = false;
    // A text or value read without a column, kept whole (valid until the
    // next op): a text op's statement, a subscription's value, a class
    // name, a generic op's first text, an audit's text. text2 and text3:
    // a class's byte code, a generic op's second and third texts.
    const uint8_t* text = nullptr;
    uint32_t text_length = 0;
    uint64_t text_full_length = 0;
    const uint8_t* text2 = nullptr;
    uint32_t text2_length = 0;
    const uint8_t* text3 = nullptr;
    uint32_t text3_length = 0;
    // A subscription's listed user numbers.
    const int32_t* users = nullptr;
    uint32_t user_count = 0;
    bool replay_fields = false;  // a replay op carries its op byte (kind) and object id (number)
    uint8_t flags[4] = {1, 1, 0, 0};  // text op flags
    uint32_t time = 0;                // minutes
    uint32_t count = 0;               // undo and replay counts
    // Markers, filter users, remote users, publications, pass-subscription
    // numbers, class and procedure ids, generic statuses and numbers,
    // replayed object ids.
    int32_t number = 0;
    uint8_t kind = 0;                 // remote, synchronisation, class, generic; a replayed op byte
    // Remote offsets, checkpoint offsets, a replay's offset (a).
    uint64_t a = LOG_OFFSET_NONE, b = LOG_OFFSET_NONE;
    uint8_t transaction[8] = {};
};

struct LogOpInfo : LogOpFields {
    // A LogName, NUL-terminated. Only an op that names a user fills it, so
    // a fresh op clears its first byte and leaves the rest: the decoder
    // starts an op per few bytes of log, and the bytes would cost more
    // than the op.
    char user[129];
    LogOpInfo() { user[0] = '\0'; }
    void reset() {
        // Copied from a constant: building a fresh one each time costs a
        // string store the copy then waits on.
        static constexpr LogOpFields kFresh{};
        static_cast<LogOpFields&>(*this) = kFresh;
        user[0] = '\0';
    }
};

struct LogDefinitions;
class LogValueSink;

class LogDecoder {
public:
    // Messages go to the error callback (null: none); the dump of every
    // decoded op is appended to `dump` (null: none), one line an op.
    LogDecoder(const LogFormat& format, ToolMessageCallback error_callback, GrowBuffer* dump);
    ~LogDecoder();
    LogDecoder(const LogDecoder&) = delete;
    LogDecoder& operator=(const LogDecoder&) = delete;

    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    // The next op from the source: OK with `info` filled, END when no op
    // begins (not even its op byte could be read), CUT when the source ends
    // inside it, CORRUPT (reported) or NO_MEMORY.
    [[nodiscard]] LogStatus next(LogByteSource* source, LogOpInfo* info);
    // The same in two steps, for a reader that acts between them (the log
    // scanner switches connections): the op byte and the ids, then the
    // payload of the op header() filled in.
    [[nodiscard]] LogStatus header(LogByteSource* source, LogOpInfo* info);
    [[nodiscard]] LogStatus payload(LogByteSource* source, LogOpInfo* info);

    // The format of the log read from here on (a scan moves between logs).
    void setFormat(const LogFormat& format) { format_ = format; }
    // Where corruption is reported from here on (null: nowhere).
    void setErrorCallback(ToolMessageCallback callback) { error_callback_ = callback; }
    ToolMessageCallback errorCallback() const { return error_callback_; }
    const LogFormat& format() const { return format_; }
    // Where the values of row images, article values and call arguments go
    // (log_reader.h); null: into the dump.
    void setSink(LogValueSink* sink) { sink_ = sink; }
    // The definitions made so far (null before the first op).
    LogDefinitions* definitions() const { return defs_; }
    // The table and connection the next op carries over (a replay puts them
    // back after it read ops elsewhere).
    void setCarried(int32_t table, uint16_t connection) {
        table_ = table;
        connection_ = connection;
    }
    // Every op to the end: the status that ended the run (END when all
    // was read) and the ops decoded.
    [[nodiscard]] LogStatus run(LogByteSource* source, uint32_t* ops = nullptr);

    int32_t currentTable() const { return table_; }
    uint16_t currentConnection() const { return connection_; }

private:
    LogFormat format_;
    ToolMessageCallback error_callback_;
    GrowBuffer* dump_;
    LogDefinitions* defs_ = nullptr;
    LogValueSink* sink_ = nullptr;
    int32_t table_ = 0;
    uint16_t connection_ = 0;
    size_t dump_mark_ = 0;  // where the dump line of the op being read began
    // The last op's texts and listed users.
    uint8_t* texts_[3] = {};
    uint32_t text_capacity_[3] = {};
    int32_t* users_ = nullptr;
    uint32_t user_capacity_ = 0;
};
