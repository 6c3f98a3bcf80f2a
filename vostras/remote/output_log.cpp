// Output-log messages (output_log.h): the sender with its settings, the
// log tail cut into `L` records, the received-log file and the relay.
#include "vostras/remote/output_log.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"
#include "vostras/remote/link_settings.h"
#include "vostras/remote/msg_format.h"
#include "vostras/remote/msg_system.h"
#include "vostras/tool_common.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"

struct OutputLogSender {
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }
    ~OutputLogSender() {
        delete store;
        ut_free(log_file);
        ut_free(own_user);
        ut_free(consolidated_user);
        ut_free(link_type);
        ut_free(address);
    }

    ToolMessageCallback error_callback = nullptr;
    ToolMessageCallback message_callback = nullptr;
    MsgSystem* system = nullptr;
    int compression = -1;
    char* log_file = nullptr;
    uint32_t limit = OUTPUT_LOG_DEFAULT_LIMIT;
    bool send_on_error = false;
    char* own_user = nullptr;
    char* consolidated_user = nullptr;
    char* link_type = nullptr;
    char* address = nullptr;
    OutputLogErrorCount error_count = nullptr;
    LinkSettings* store = nullptr;
    uint32_t sent = 0;  // the number each message is handed to the link with
};

struct OutputLogReceiver {
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }
    ~OutputLogReceiver() { ut_free(file_name); }

    char* file_name = nullptr;
    ToolMessageCallback error_callback = nullptr;
    ToolMessageCallback message_callback = nullptr;
};

namespace {

constexpr char kSendNow[] = "output_log_send_now";
constexpr char kSendOnError[] = "output_log_send_on_error";
constexpr char kSendLimit[] = "output_log_send_limit";
constexpr size_t kLengthDigits = 8;  // a record's data length
constexpr size_t kEntryDigits = 4;   // a path entry's name length
constexpr size_t kGiveUpStep = 500;  // what a full message drops from a log record's front

// A buffer of the guarded allocation that frees itself.
struct Block {
    uint8_t* data = nullptr;
    explicit Block(size_t size) : data(static_cast<uint8_t*>(ut_try_alloc(size == 0 ? 1 : size))) {}
    ~Block() { ut_free(data); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
};

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ut_close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

void PutHex(uint8_t* out, size_t digits, uint64_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = digits; i-- > 0;) {
        out[i] = static_cast<uint8_t>(kDigits[value & 0xF]);
        value >>= 4;
    }
}

// One entry of a path: its name within the record's data.
struct Entry {
    const uint8_t* name;
    size_t length;
};

// The next entry of a path's data: 1, 0 at its end, -1 for an entry whose
// length is not four hexadecimal digits or runs past the data.
int NextEntry(const uint8_t** data, size_t* left, Entry* entry) {
    if (*left == 0) return 0;
    uint64_t n = 0;
    if (*left < kEntryDigits || !MsgHexField(reinterpret_cast<const char*>(*data), kEntryDigits, &n) ||
        n > *left - kEntryDigits) {
        return -1;
    }
    entry->name = *data + kEntryDigits;
    entry->length = static_cast<size_t>(n);
    *data += kEntryDigits + n;
    *left -= kEntryDigits + n;
    return 1;
}

// Whether every record and every path entry lies inside the content, so a
// writer or a relay never stops half way through a damaged message.
bool RecordsSound(const uint8_t* records, size_t length) {
    const uint8_t* p = records;
    size_t left = records != nullptr ? length : 0;
    char letter = 0;
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    int more;
    while ((more = MsgNextRecord(&p, &left, &letter, &data, &n)) == 1) {
        if (letter != MSG_OOB_USER_PATH) continue;
        size_t entries_left = n;
        Entry e{};
        int entry;
        do {
            entry = NextEntry(&data, &entries_left, &e);
        } while (entry == 1);
        if (entry < 0) return false;
    }
    return more == 0;
}

}  // namespace

size_t OutputLogLineCut(const uint8_t* data, size_t n) {
    if (n == 0) return 0;
    if (data[0] == '\n') return 1;
    const size_t look = n >= 2 ? n - 2 : 0;
    const void* newline = look != 0 ? memchr(data, '\n', look) : nullptr;
    return newline != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(newline) - data) + 1 : 0;
}

namespace {

// Appends n log bytes (with kLengthDigits writable bytes in front of them)
// as an `L` record, shortened kGiveUpStep bytes at a time from the front
// while the message is full, and cut to a line after each step and, unless
// they start a line already, before the first: the bytes appended (0 when
// the record was given up), or -1 for a writer failure.
int64_t AppendLogRecord(MsgWriter* writer, uint8_t* data, size_t n, bool at_line_start) {
    size_t cut = at_line_start ? 0 : OutputLogLineCut(data, n);
    for (;;) {
        data += cut;
        n -= cut;
        PutHex(data - kLengthDigits, kLengthDigits, n);
        const int status = writer->write(MSG_OOB_ERR_LOG, data - kLengthDigits, n + kLengthDigits, true);
        if (status == MSG_STATUS_OK) return static_cast<int64_t>(n);
        if (status != MSG_STATUS_FULL) return -1;
        if (n <= kGiveUpStep) return 0;
        data += kGiveUpStep;
        n -= kGiveUpStep;
        cut = OutputLogLineCut(data, n);
    }
}

// An `A` record: its length, this site's entry, then the entries given.
[[nodiscard]] bool AppendPath(MsgWriter* writer, const char* own_user, const uint8_t* entries, size_t length) {
    const size_t own = strlen(own_user);
    if (own > 0xFFFF) return false;
    const size_t data_length = kEntryDigits + own + length;
    if (data_length > UINT32_MAX) return false;
    Block body(kLengthDigits + data_length);
    if (body.data == nullptr) return false;
    PutHex(body.data, kLengthDigits, data_length);
    PutHex(body.data + kLengthDigits, kEntryDigits, own);
    memcpy(body.data + kLengthDigits + kEntryDigits, own_user, own);
    if (length != 0) memcpy(body.data + kLengthDigits + kEntryDigits + own, entries, length);
    return writer->write(MSG_OOB_USER_PATH, body.data, kLengthDigits + data_length, true) == MSG_STATUS_OK;
}

// Revision, type 3, every other field zero.
void OutOfBandHeader(int compression, char out[MSG_HEADER_SIZE + 1]) {
    MsgHeader h;
    h.revision = compression >= 0 ? MSG_REVISION_COMPRESSED : MSG_REVISION_PLAIN;
    h.type = MSG_TYPE_OOB;
    MsgWriteHeader(h, out);
}

struct WriterGuard {
    MsgWriter* writer;
    ~WriterGuard() { MsgSystem::releaseWriter(writer); }
};

// Reads the tail of the log into a new block (kLengthDigits free bytes in
// front of the data): false when the file cannot be opened or read.
// `*whole` tells that it starts at the file's start.
[[nodiscard]] bool ReadTail(const char* file_name, uint32_t limit, uint8_t** block, size_t* length, bool* whole) {
    Fd file(ut_open(file_name, O_RDONLY, 0));
    if (file.fd < 0) return false;
    const int64_t size = ut_file_length(file.fd);
    if (size < 0) return false;
    const int64_t start = size > static_cast<int64_t>(limit) ? size - static_cast<int64_t>(limit) : 0;
    const size_t want = static_cast<size_t>(size - start);
    auto* data = static_cast<uint8_t*>(ut_try_alloc(kLengthDigits + want + 1));
    if (data == nullptr) return false;
    ssize_t got = 0;
    if (ut_lseek(file.fd, start, SEEK_SET) != start ||
        (got = ut_read_all(file.fd, data + kLengthDigits, want)) < 0) {
        ut_free(data);
        return false;
    }
    // A log that shrank under us gives what it still has.
    *block = data;
    *length = static_cast<size_t>(got);
    *whole = start == 0;
    return true;
}

[[nodiscard]] bool SendTail(OutputLogSender* s) {
    WriterGuard guard{s->system->begin()};
    if (guard.writer == nullptr) return false;
    if (!AppendPath(guard.writer, s->own_user, nullptr, 0)) return false;

    uint8_t* tail = nullptr;
    size_t length = 0;
    bool whole = false;
    if (!ReadTail(s->log_file, s->limit, &tail, &length, &whole)) return false;
    // A whole log starts at a line: cutting it would lose its first line.
    const int64_t appended = AppendLogRecord(guard.writer, tail + kLengthDigits, length, whole);
    ut_free(tail);
    if (appended < 0) return false;

    char header[MSG_HEADER_SIZE + 1];
    OutOfBandHeader(s->compression, header);
    char size_text[32];
    if (appended <= 1000) {
        snprintf(size_text, sizeof size_text, "%db", static_cast<int>(appended));
    } else {
        snprintf(size_text, sizeof size_text, "%dk", static_cast<int>(appended / 1000));
    }
    ToolPrintMessage(s->message_callback, OUTLOG_MSG_SENDING, size_text);
    return s->system->send(s->consolidated_user, s->link_type, s->address, header, guard.writer, ++s->sent) ==
           MSG_STATUS_OK;
}

bool SettingIsYes(LinkSettings* store, const char* name) {
    char value[10];
    store->get(name, value, sizeof value);
    return ut_stricmp(value, "YES") == 0;
}

[[nodiscard]] bool WriteAll(int fd, const void* data, size_t length) {
    return length == 0 || ut_write_all(fd, data, length) == static_cast<ssize_t>(length);
}

}  // namespace

int CreateOutputLogSender(OutputLogSender** sender, ToolMessageCallback error_callback,
                          ToolMessageCallback message_callback, MsgSystem* system, uint32_t max_length,
                          int compression, LinkSettingsFactory* factory, const char* output_log_file,
                          const char* own_user, const char* consolidated_user, const char* link_type,
                          const char* address, OutputLogErrorCount error_count) {
    *sender = nullptr;
    auto* s = new (std::nothrow) OutputLogSender;
    if (s == nullptr) {
        ToolReportAllocFailure(sizeof(OutputLogSender), error_callback);
        return 0;
    }
    s->error_callback = error_callback;
    s->message_callback = message_callback;
    s->system = system;
    s->compression = compression;
    s->error_count = error_count;
    s->log_file = ToolStrdup(output_log_file != nullptr ? output_log_file : "", error_callback);
    s->own_user = ToolStrdup(own_user != nullptr ? own_user : "", error_callback);
    s->consolidated_user = ToolStrdup(consolidated_user != nullptr ? consolidated_user : "", error_callback);
    s->link_type = ToolStrdup(link_type != nullptr ? link_type : "", error_callback);
    s->address = ToolStrdup(address != nullptr ? address : "", error_callback);
    if (s->log_file == nullptr || s->own_user == nullptr || s->consolidated_user == nullptr ||
        s->link_type == nullptr || s->address == nullptr || factory == nullptr ||
        (s->store = factory->create(s->link_type)) == nullptr) {
        delete s;
        return 0;
    }

    if (SettingIsYes(s->store, kSendOnError)) {
        s->send_on_error = true;
        ToolPrintMessage(message_callback, OUTLOG_MSG_SEND_ON_ERROR);
    }
    char limit_text[50];
    s->store->get(kSendLimit, limit_text, sizeof limit_text);
    if (limit_text[0] != '\0') {
        // Kept unsigned: a limit of 2 GB or more is lowered to the maximum
        // below, not taken for a negative one and refused.
        const uint32_t limit = ParseByteSize(limit_text);
        if (limit < OUTPUT_LOG_MIN_LIMIT) {
            ToolPrintMessage(error_callback, OUTLOG_MSG_BAD_LIMIT, limit_text);
            delete s;
            return 0;
        }
        s->limit = limit;
    }
    if (s->limit > max_length) s->limit = max_length;

    if (SendOutputLogIfRequested(s) == 0) {
        delete s;
        return 0;
    }
    *sender = s;
    return 1;
}

int SendOutputLogIfRequested(OutputLogSender* s) {
    const bool asked = SettingIsYes(s->store, kSendNow);
    bool due = asked;
    const int errors = s->error_count != nullptr ? s->error_count() : 0;
    if (errors > 0 && s->send_on_error) {
        due = true;
        // Recorded before sending, so a run that dies mid-send leaves the
        // next run to send again.
        if (!asked) s->store->write(kSendNow, "YES");
    }
    if (!due) return 1;
    if (!SendTail(s)) {
        ToolPrintMessage(s->error_callback, OUTLOG_MSG_SEND_FAILED);
        return 0;
    }
    s->store->write(kSendNow, "NO");
    if (s->error_count != nullptr) s->error_count();
    return 1;
}

void FreeOutputLogSender(OutputLogSender* sender) { delete sender; }

int CreateOutputLogReceiver(OutputLogReceiver** receiver, bool truncate, const char* file_name,
                            ToolMessageCallback error_callback, ToolMessageCallback message_callback) {
    *receiver = nullptr;
    auto* r = new (std::nothrow) OutputLogReceiver;
    if (r == nullptr || (r->file_name = ToolStrdup(file_name != nullptr ? file_name : "", error_callback)) == nullptr) {
        if (r == nullptr) ToolReportAllocFailure(sizeof(OutputLogReceiver), error_callback);
        delete r;
        return 0;
    }
    r->error_callback = error_callback;
    r->message_callback = message_callback;
    if (truncate) {
        Fd file(ut_open(r->file_name, O_WRONLY | O_CREAT | O_TRUNC, 0700));
        if (file.fd < 0) ToolPrintMessage(error_callback, OUTLOG_MSG_FILE_FAILED, r->file_name);
    }
    *receiver = r;
    return 1;
}

void FreeOutputLogReceiver(OutputLogReceiver* receiver) { delete receiver; }

bool GetOutputLogOrigin(const uint8_t* records, size_t length, char* buffer, size_t size) {
    if (size == 0) return RecordsSound(records, length);
    buffer[0] = '\0';
    if (!RecordsSound(records, length)) return false;
    const uint8_t* p = records;
    size_t left = records != nullptr ? length : 0;
    char letter = 0;
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    while (MsgNextRecord(&p, &left, &letter, &data, &n) == 1) {
        if (letter != MSG_OOB_USER_PATH) continue;
        size_t entries_left = n;
        Entry e{};
        while (NextEntry(&data, &entries_left, &e) == 1) {
            const size_t copy = e.length < size - 1 ? e.length : size - 1;
            memcpy(buffer, e.name, copy);
            buffer[copy] = '\0';
        }
    }
    return true;
}

int WriteReceivedOutputLog(OutputLogReceiver* r, const uint8_t* records, size_t length) {
    if (!RecordsSound(records, length)) {
        ToolPrintMessage(r->error_callback, OUTLOG_MSG_BAD_RECORDS);
        return 0;
    }
    Fd file(ut_open(r->file_name, O_WRONLY | O_APPEND | O_CREAT, 0700));
    if (file.fd < 0) {
        ToolPrintMessage(r->error_callback, OUTLOG_MSG_FILE_FAILED, r->file_name);
        return 0;
    }
    const uint8_t* p = records;
    size_t left = records != nullptr ? length : 0;
    char letter = 0;
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    bool written = true;
    while (written && MsgNextRecord(&p, &left, &letter, &data, &n) == 1) {
        if (letter == MSG_OOB_USER_PATH) {
            char name[OUTPUT_LOG_NAME_MAX + 1] = "";
            bool any = false;
            size_t entries_left = n;
            Entry e{};
            while (NextEntry(&data, &entries_left, &e) == 1) {
                const size_t copy = e.length < OUTPUT_LOG_NAME_MAX ? e.length : OUTPUT_LOG_NAME_MAX;
                memcpy(name, e.name, copy);
                name[copy] = '\0';
                any = true;
            }
            if (!any) continue;
            char heading[UT_MSG_TEXT_SIZE + 1];
            UTMsgCatalog* catalog = ToolMessages();
            size_t used = catalog != nullptr
                              ? ut_msg_format_id(catalog, OUTLOG_MSG_HEADING, heading, UT_MSG_TEXT_SIZE, name)
                              : 0;
            // Without the heading's text the origin's name stands alone.
            if (used == 0) used = ut_str_append_len(heading, UT_MSG_TEXT_SIZE, 0, name);
            if (used >= UT_MSG_TEXT_SIZE) used = UT_MSG_TEXT_SIZE - 1;
            heading[used++] = '\n';
            written = WriteAll(file.fd, heading, used);
        } else if (letter == MSG_OOB_ERR_LOG) {
            written = WriteAll(file.fd, data, n) && (n == 0 || data[n - 1] == '\n' || WriteAll(file.fd, "\n", 1));
        }
    }
    if (!written) {
        ToolPrintMessage(r->error_callback, OUTLOG_MSG_FILE_FAILED, r->file_name);
        return 0;
    }
    return 1;
}

int RelayOutputLog(OutputLogSender* s, const uint8_t* records, size_t length) {
    if (!RecordsSound(records, length)) {
        ToolPrintMessage(s->error_callback, OUTLOG_MSG_BAD_RECORDS);
        ToolPrintMessage(s->error_callback, OUTLOG_MSG_RELAY_FAILED);
        return 0;
    }
    bool ok = true;
    {
        WriterGuard guard{s->system->begin()};
        ok = guard.writer != nullptr;
        const uint8_t* p = records;
        size_t left = records != nullptr ? length : 0;
        char letter = 0;
        const uint8_t* data = nullptr;
        uint32_t n = 0;
        while (ok && MsgNextRecord(&p, &left, &letter, &data, &n) == 1) {
            if (letter == MSG_OOB_USER_PATH) {
                ok = AppendPath(guard.writer, s->own_user, data, n);
            } else if (letter == MSG_OOB_ERR_LOG) {
                Block copy(kLengthDigits + n);
                ok = copy.data != nullptr;
                if (ok) {
                    if (n != 0) memcpy(copy.data + kLengthDigits, data, n);
                    // The sender started the record at a line; cutting it
                    // again would lose a line at every hop.
                    ok = AppendLogRecord(guard.writer, copy.data + kLengthDigits, n, true) >= 0;
                }
            }
        }
        if (ok) {
            char header[MSG_HEADER_SIZE + 1];
            OutOfBandHeader(s->compression, header);
            ToolPrintMessage(s->message_callback, OUTLOG_MSG_RELAYING);
            ok = s->system->send(s->consolidated_user, s->link_type, s->address, header, guard.writer, ++s->sent) ==
                 MSG_STATUS_OK;
        }
    }
    if (!ok) {
        ToolPrintMessage(s->error_callback, OUTLOG_MSG_RELAY_FAILED);
        return 0;
    }
    return 1;
}
