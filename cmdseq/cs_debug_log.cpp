// The client debug log: connection attributes, the environment's shared log
// files, the line writer with its time stamps and the environment-wide
// writer.
#include "cmdseq/cs_debug_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/uio.h>
#include <unistd.h>

#include "cmdseq/cs_connparms.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_error_table.h"
#include "cmdseq/cs_status.h"
#include "utils/ut_alloc.h"
#include "utils/ut_datetime.h"
#include "utils/ut_dtnames.h"
#include "utils/ut_dtpicture.h"
#include "utils/ut_keywords.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"
#include "utils/unix/ut_time.h"

namespace {

constexpr size_t kPathSize = 4096;
// The line writer's prefix buffer is this size plus 16, since the connection number goes in behind
// the stamp.
constexpr size_t kStampSize = 32;
// Lines of up to 511 characters are formatted on the stack; a longer one gets a block of its own.
constexpr size_t kPrintfSize = 512;
// Read and write for the owner alone; the mode counts only when the open creates the file.
constexpr mode_t kLogMode = 0600;
// Rows of the connection keyword table read here.
constexpr uint16_t kDebugRow = 15;
// The highest row read, so one check of the count against it covers the debug row too: the set
// must have at least 19 values.
constexpr uint16_t kLogFileRow = 18;
// A server error's parameters, and its text as logged.
constexpr size_t kServerErrorBlockSize = 60;
// Room for 299 characters of text, the newline added behind them and the terminator.
constexpr size_t kServerErrorTextSize = 301;

// Allocates without throwing: the result is null when memory is short, and each caller checks for
// it.
template <typename T>
T* make() {
    void* block = ut_try_alloc(sizeof(T));
    return block != nullptr ? new (block) T() : nullptr;
}

const char* const* date_names_of(const a_cmdseq_env* env) {
    if (env == nullptr || env->date_names == nullptr) return nullptr;
    return env->date_names->loaded;
}

// The local time now by the picture, terminated.
void stamp(char* buffer, size_t size, const char* picture, const a_cmdseq_env* env) {
    ut_dt_record now;
    ut_dt_now(&now);
    // The formatter is offered one byte less than the buffer, and its count is held to size - 1
    // before it serves as an index. With 32 bytes the terminator lands at index 31 at the latest.
    // The size must not be 0.
    size_t n = ut_dt_format(&now, buffer, size - 1, picture, date_names_of(env));
    buffer[n < size - 1 ? n : size - 1] = '\0';
}

// All pieces in one write where the system takes them so, so that lines of
// processes sharing the file do not interleave; a short write goes on with
// the rest. Errors are not reported.
void write_pieces(int fd, struct iovec* pieces, int count) {
    // The caller's pieces are changed as they go out, so an array serves for one call. With pieces
    // of 8, 5 and 1 bytes and a write of 10, the first is dropped, the second moves on by 2 with 3
    // left, and the next round sends 3 and 1.
    while (count > 0) {
        ssize_t n = writev(fd, pieces, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // No progress without an error ends the loop, which would otherwise spin on the same
        // pieces.
        if (n == 0) return;
        size_t done = static_cast<size_t>(n);
        while (count > 0 && done >= pieces->iov_len) {
            done -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
            pieces->iov_len -= done;
        }
    }
}

// Opens the file when it is not open (writing its header), reporting a
// failure on standard error when `report`. False when it is not open.
bool open_log(a_cmdseq_log_file* file, const a_cmdseq_env* env, bool report) {
    // Only a descriptor of 0 or more counts as open. With any negative value the open is tried
    // anew on each call, so a file that becomes writable later is picked up then.
    if (file->descriptor >= 0) return true;
    int fd = ut_open(file->name, O_WRONLY | O_CREAT | O_APPEND, kLogMode);
    if (fd < 0) {
        // Saved at once, because the calls that build the message may change errno before it is
        // read.
        const int error = errno;
        file->descriptor = CS_LOG_OPEN_FAILED;
        if (report && env != nullptr) {
            char reason[UT_MSG_TEXT_SIZE];
            char message[UT_MSG_TEXT_SIZE];
            // Both start empty so that a text still empty after the catalog was asked means it
            // gave none, and the fallbacks below step in.
            reason[0] = message[0] = '\0';
            if (env->messages != nullptr) ut_msg_errno_text(env->messages, error, reason, sizeof reason);
            if (reason[0] == '\0') ut_str_copy(reason, sizeof reason, strerror(error), nullptr, nullptr);
            if (env->messages != nullptr)
                ut_msg_format_id(env->messages, CS_MSG_LOG_OPEN_FAILED, message, sizeof message - 1, file->name,
                                 static_cast<const char*>(reason));
            // Without the message texts the name and the reason still go out.
            if (message[0] == '\0') {
                // Each copy hands on its end and the room left, so a long name or reason is cut at
                // the buffer; the byte held back is for the newline.
                char* end = message;
                size_t room = sizeof message - 1;
                ut_str_copy(end, room, file->name, &end, &room);
                ut_str_copy(end, room, ": ", &end, &room);
                ut_str_copy(end, room, reason, &end, &room);
            }
            const size_t n = strlen(message);
            message[n] = '\n';
            message[n + 1] = '\0';
            i_cs_ShowText(message, nullptr);
        }
        return false;
    }
    // The file is opened for appending, so the header's leading newline sets this session off from
    // what earlier ones wrote.
    file->descriptor = fd;
    char when[kStampSize];
    stamp(when, sizeof when, CS_LOG_HEADER_PICTURE, env);
    char nl[] = "\n";
    struct iovec header[] = {{nl, 1}, {when, strlen(when)}, {nl, 1}};
    write_pieces(fd, header, 3);
    return true;
}

// One line: the time, the connection number (or one blank), the text and a
// newline when the text has none.
void write_line(a_cmdseq_log_file* file, const a_cmdseq_env* env, uint32_t number, const char* text) {
    // The stamp may use only the first 32 bytes. The widest number, 4294967295, makes "
    // [4294967295] ", 14 characters and a terminator, which the other 16 hold.
    char prefix[kStampSize + 16];
    stamp(prefix, kStampSize, CS_LOG_TIME_PICTURE, env);
    size_t used = strlen(prefix);
    // Number 0 stands for no connection, as in the environment-wide writer; number 7 gives " [
    // 7] ".
    if (number != 0) snprintf(prefix + used, sizeof prefix - used, " [%5u] ", number);
    else snprintf(prefix + used, sizeof prefix - used, " ");
    const size_t length = strlen(text);
    char nl[] = "\n";
    struct iovec line[] = {{prefix, strlen(prefix)}, {const_cast<char*>(text), length}, {nl, 1}};
    // An empty text does not count as ended, so it still gets its newline and leaves a line with
    // the time alone.
    const bool ends = length > 0 && text[length - 1] == '\n';
    write_pieces(file->descriptor, line, ends ? 2 : 3);
}

}  // namespace

// ---- Objects --------------------------------------------------------------------------

a_cmdseq_log_file::~a_cmdseq_log_file() {
    if (descriptor >= 0) ut_close(descriptor);
    descriptor = CS_LOG_NOT_OPENED;
    ut_free(name);
    name = nullptr;
}

// The attribute holds one reference on its log file, taken in i_cs_FindLogFile; other attributes
// may go on using the same record.
a_cmdseq_conn_attrib::~a_cmdseq_conn_attrib() {
    if (log_file != nullptr) log_file->release();
    log_file = nullptr;
}

a_cmdseq_conn_attrib* i_cs_NewEmptyConnAttrib() { return make<a_cmdseq_conn_attrib>(); }

void i_cs_ReleaseConnAttrib(a_cmdseq_conn_attrib* attribute) {
    if (attribute != nullptr) attribute->release();
}

// Null means memory ran out or a log file was named and no record could be had for it. The file is
// not opened here, so a path that cannot be written shows only at the first line logged.
a_cmdseq_conn_attrib* i_cs_NewConnAttrib(const a_cs_parms* parms, a_cmdseq_env* env, const a_cmdseq_status* status) {
    a_cmdseq_conn_attrib* attribute = make<a_cmdseq_conn_attrib>();
    if (attribute == nullptr) return nullptr;
    attribute->env = env;
    if (status != nullptr) attribute->hook_cookie = status->owner;
    const char* log_file = nullptr;
    const char* debug = nullptr;
    if (parms != nullptr && parms->values != nullptr && parms->count > kLogFileRow) {
        log_file = parms->values[kLogFileRow];
        debug = parms->values[kDebugRow];
    }
    if (log_file != nullptr && log_file[0] != '\0') {
        // Naming a log file turns debugging on by itself, whatever the debug value says.
        attribute->debug = 1;
        attribute->log_file = i_cs_FindLogFile(env, log_file);
        if (attribute->log_file == nullptr) {
            attribute->release();
            return nullptr;
        }
    }
    // The parser stores "YES" for every yes word; a set built by other means
    // may still hold the word itself, so both read the same.
    if (debug != nullptr && i_cs_YesNoWord(debug, strlen(debug)) == 1) attribute->debug = 1;
    return attribute;
}

// One record stands for each absolute path, so connections naming the same file share its
// descriptor and its single header. The caller owns a reference on the result, found or new, and
// must release it.
a_cmdseq_log_file* i_cs_FindLogFile(a_cmdseq_env* env, const char* name) {
    if (env == nullptr || env->open_log_files == nullptr || name == nullptr) return nullptr;
    char absolute[kPathSize];
    // A name whose absolute form cannot be made stays as given: opening it
    // then reports why, which says more than a failed connect would.
    const char* key = ut_abs_path(absolute, name, sizeof absolute) != nullptr ? absolute : name;
    // The list is a ring closed by its head, which is no file itself: an empty list has the head
    // as its own next, and the cast is valid only for the other links.
    c_utils_link* head = &env->open_log_files->head;
    for (c_utils_link* at = head->next; at != head; at = at->next) {
        a_cmdseq_log_file* file = static_cast<a_cmdseq_log_file*>(at);
        if (strcmp(file->name, key) == 0) {
            file->addRef();
            return file;
        }
    }
    a_cmdseq_log_file* file = make<a_cmdseq_log_file>();
    if (file == nullptr) return nullptr;
    const size_t length = strlen(key);
    file->name = static_cast<char*>(ut_try_alloc(length + 1));
    // The record is not in the list yet, so releasing it here leaves nothing behind for a later
    // search.
    if (file->name == nullptr) {
        file->release();
        return nullptr;
    }
    memcpy(file->name, key, length + 1);
    // Linked only once the name is set, because the search compares the name of every record it
    // passes. Before the head means at the end of the ring.
    file->linkBefore(head);
    return file;
}

// The old file is given up first, so a null name just detaches it, and a failed lookup leaves the
// attribute without a log. The debug flag stays as it was. The lookup uses the environment passed
// in, even when the attribute already has one.
int i_cs_SetLogFile(a_cmdseq_conn_attrib* attribute, a_cmdseq_env* env, const char* name) {
    if (attribute == nullptr) return 0;
    if (attribute->log_file != nullptr) attribute->log_file->release();
    attribute->log_file = nullptr;
    if (name == nullptr) return 1;
    if (attribute->env == nullptr) attribute->env = env;
    attribute->log_file = i_cs_FindLogFile(env, name);
    return attribute->log_file != nullptr;
}

// ---- Writers ---------------------------------------------------------------------------

int i_cs_WriteLogLine(a_cmdseq_conn_attrib* attribute, const char* text) {
    // The file is opened by the first line written to it. A result of 1 means the line was handed
    // to the writer, not that it reached the disk, since write errors are not reported.
    if (attribute == nullptr || attribute->log_file == nullptr || text == nullptr) return 0;
    if (!open_log(attribute->log_file, attribute->env, true)) return 0;
    write_line(attribute->log_file, attribute->env, attribute->connection_number, text);
    return 1;
}

// The hook gets the text even when there is no log file or it cannot be opened; the result speaks
// of the file alone.
int i_cs_LogMessage(a_cmdseq_conn_attrib* attribute, const char* text) {
    if (attribute == nullptr || text == nullptr) return 0;
    const int written = i_cs_WriteLogLine(attribute, text);
    if (attribute->env != nullptr && attribute->env->debug_message_hook != nullptr)
        attribute->env->debug_message_hook(attribute->hook_cookie, text);
    return written;
}

void i_cs_LogMessageNl(a_cmdseq_conn_attrib* attribute, char* buffer, size_t size) {
    if (buffer == nullptr) return;
    const size_t length = strnlen(buffer, size);
    // The newline needs two free bytes, for itself and a new terminator. In a buffer of 10 holding
    // "abc" they go to 3 and 4; a text of 9 is full and is logged as it is.
    if (size >= 2 && length < size - 1 && (length == 0 || buffer[length - 1] != '\n')) {
        buffer[length] = '\n';
        buffer[length + 1] = '\0';
    }
    // The length is still the one measured before the newline, so this asks whether the buffer was
    // terminated at all; if not, nothing is logged.
    if (length < size) i_cs_LogMessage(attribute, buffer);
}

void i_cs_LogPrintf(a_cmdseq_conn_attrib* attribute, const char* format, ...) {
    if (format == nullptr) return;
    char local[kPrintfSize];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (attribute == nullptr || n < 0) return;
    // The count is the full length the text needs without its terminator: 511 fits the local
    // buffer, 512 takes a block of 513.
    if (static_cast<size_t>(n) < sizeof local) {
        i_cs_LogMessage(attribute, local);
        return;
    }
    // A longer line is formatted again in a block of its size; without the
    // memory it is logged as far as it fitted.
    char* whole = static_cast<char*>(ut_try_alloc(static_cast<size_t>(n) + 1));
    if (whole == nullptr) {
        i_cs_LogMessage(attribute, local);
        return;
    }
    // The first pass used up the arguments, so they are started again for the second.
    va_start(args, format);
    vsnprintf(whole, static_cast<size_t>(n) + 1, format, args);
    va_end(args);
    i_cs_LogMessage(attribute, whole);
    ut_free(whole);
}

void i_cs_LogConnText(a_cmdseq_conn_attrib* attribute, int32_t id, const char* connection_text) {
    // Besides sparing the work when nobody listens, this rules out a null attribute, which is read
    // without a check below.
    if (!i_cs_DebugOn(attribute)) return;
    char* masked = i_cs_MaskPasswords(connection_text != nullptr ? connection_text : "");
    char line[UT_MSG_TEXT_SIZE] = "";
    UTMsgCatalog* messages = attribute->env != nullptr ? attribute->env->messages : nullptr;
    if (messages != nullptr) ut_msg_format_id(messages, id, line, sizeof line, static_cast<const char*>(masked));
    // Without a text for the id the masked text alone says what was used.
    if (line[0] == '\0') ut_str_copy(line, sizeof line, masked, nullptr, nullptr);
    const size_t length = strlen(masked);
    // The copy is overwritten before it is freed, and only after the line is built, because both
    // ways of building it read from it.
    memset(masked, 0, length);
    ut_free(masked);
    i_cs_LogMessageNl(attribute, line, sizeof line);
}

// A message hook in the environment is enough without any log file. A file set through
// i_cs_SetLogFile alone does not count, as only the debug flag and the hook are asked.
int i_cs_DebugOn(const a_cmdseq_conn_attrib* attribute) {
    if (attribute == nullptr) return 0;
    if (attribute->debug != 0) return 1;
    return attribute->env != nullptr && attribute->env->debug_message_hook != nullptr;
}

// The list must be an a_cmdseq_log_list, as the cast cannot check it. Files that will not open are
// skipped without a word, and the text goes to standard output even with no list.
void i_cs_LogToAll(void* list, const char* text) {
    if (text == nullptr) return;
    a_cmdseq_log_list* logs = static_cast<a_cmdseq_log_list*>(list);
    if (logs != nullptr) {
        c_utils_link* head = &logs->head;
        for (c_utils_link* at = head->next; at != head; at = at->next) {
            a_cmdseq_log_file* file = static_cast<a_cmdseq_log_file*>(at);
            if (open_log(file, logs->env, false)) write_line(file, logs->env, 0, text);
        }
    }
    fputs(text, stdout);
    const size_t length = strlen(text);
    if (length == 0 || text[length - 1] != '\n') fputs("\n", stdout);
    fflush(stdout);
}

void i_cs_ShowText(const char* text, const char*) {
    // Printed through "%s" so that percent signs in a file name or message are not taken as
    // formats.
    if (text != nullptr) fprintf(stderr, "%s", text);
}

void i_cs_LogServerError(a_cmdseq_conn_attrib* attrib, const a_cmdseq_status* status) {
    if (status == nullptr || !i_cs_DebugOn(attrib)) return;
    char text[kServerErrorTextSize] = "";
    const a_cmdseq_error* row = db_find_error_by_code(status->code);
    if (row != nullptr) {
        char block[kServerErrorBlockSize] = {};
        size_t at = 0;
        // The parameters are laid end to end, each with its terminator: "AB" and "C" fill 5 bytes.
        // One that does not fit is cut at byte 60 and those after it are left out; the length
        // passed on tells how much is filled.
        for (const a_cmdseq_status_parm* p = status->parms; p != nullptr && at < sizeof block; p = p->next) {
            const size_t n = strlen(p->text()) + 1;
            const size_t take = n < sizeof block - at ? n : sizeof block - at;
            memcpy(block + at, p->text(), take);
            at += take;
        }
        UTMsgCatalog* messages = status->messages;
        // The status's own catalog comes first, then its environment's. With neither, the text
        // stays empty and just a newline is logged.
        if (messages == nullptr && status->env != nullptr) messages = status->env->messages;
        if (messages != nullptr) ut_msg_format_id_block(messages, row->message_id, text, sizeof text - 1, block, at);
    } else {
        snprintf(text, sizeof text - 1, "  unknown error %ld", static_cast<long>(status->code));
    }
    const size_t n = strlen(text);
    text[n] = '\n';
    text[n + 1] = '\0';
    i_cs_LogMessage(attrib, text);
}
