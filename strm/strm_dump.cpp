// Packet dumps; see strm_dump.h.
#include "strm/strm_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "strm/strm_env.h"
#include "strm/strm_port.h"
#include "strm/strm_sconn.h"
#include "utils/ut_reader.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_host.h"

namespace {

// Process-wide, shared by every session.
long g_file_number = 1;
// Goes into every record's header but advances only for sent and received packets, so other
// records carry the number the next packet will get: after a reset to 1, a text record shows 1,
// the first packet 1 and the second 2.
uint32_t g_sequence = 1;

// A directory full of dumps is not searched for ever.
constexpr long MAX_NAME_TRIES = 100000;

bool is_directory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the directory, its missing parents first when it cannot be made on
// its own.
void make_directory(char* path) {
    // Any existing entry ends the work here, even a plain file; open_dump's is_directory check
    // afterwards decides whether the path is usable.
    struct stat st;
    if (stat(path, &st) == 0) return;
    if (mkdir(path, 0755) == 0) return;
    // Starting one past the front keeps a leading slash from being cut to an empty path. For
    // "/a/b/c" the loop makes "/a" and "/a/b", and the call after it makes the whole path.
    // Failures are ignored because parents that already exist fail too.
    for (char* at = path + 1; *at != '\0'; ++at) {
        if (*at != '/') continue;
        *at = '\0';
        (void)mkdir(path, 0755);
        *at = '/';
    }
    (void)mkdir(path, 0755);
}

void write_information(c_strm_dump* dump, c_strm_sconn* session) {
    const uint8_t link = session->link_type();
    const char* link_name = StrmLinkName(link);
    char host[51];
    char os[101];
    ut_host_name(host, sizeof host);
    ut_os_description(os, sizeof os);
    char line[512];
    const uint8_t* peer = session->pconn != nullptr ? session->pconn->peer_address : nullptr;
    // The address is formatted only when there is a physical connection with a peer address, its
    // second byte is nonzero and a port is there to format it; otherwise the connection is
    // described as local.
    if (peer != nullptr && peer[1] > 0 && session->port != nullptr) {
        char address[51];
        session->port->address_text(peer, address, sizeof address);
        ut_snprintf(line, sizeof line, "ZRV Version: %d.%d.%d.%d\n\tPort: %s, Connected to: %s\n\tThis Machine: %s, OS: %s",
                    9, 0, 2, 3648, link_name != nullptr ? link_name : "", address, host, os);
    } else {
        ut_snprintf(line, sizeof line, "ZRV Version: %d.%d.%d.%d\n\tPort: %s, Local Connection\n\tThis Machine: %s, OS: %s",
                    9, 0, 2, 3648, link_name != nullptr ? link_name : "", host, os);
    }
    dump->text(line);
}

}  // namespace

void strm_dump_reset_counters(long file_number, uint32_t sequence) {
    g_file_number = file_number;
    g_sequence = sequence;
}

uint8_t strm_dump_link_code(uint8_t link_type) {
    switch (link_type) {
    case 6: return 3;
    case 4: return 2;
    case 5: return 5;
    default: return 0;
    }
}

void strm_dump_now(strm_dump_time* out) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t seconds = tv.tv_sec;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    localtime_r(&seconds, &tm);
    // tm_year counts from 1900, so 125 is stored as 2025, while the month stays zero-based as
    // localtime_r gives it.
    out->year = (uint16_t)(tm.tm_year + 1900);
    out->month = (uint8_t)tm.tm_mon;
    out->weekday = (uint8_t)tm.tm_wday;
    out->yday = (uint16_t)tm.tm_yday;
    out->day = (uint8_t)tm.tm_mday;
    out->hour = (uint8_t)tm.tm_hour;
    out->minute = (uint8_t)tm.tm_min;
    out->second = (uint8_t)tm.tm_sec;
    out->microseconds = (uint32_t)tv.tv_usec;
}

void strm_dump_header(uint8_t* out, size_t payload, uint8_t kind, const strm_dump_time& when, uint8_t link_code,
                      uint32_t sequence) {
    ut_writer w(out, STRM_DUMP_HEADER);
    // The field order is the file format, and the widths must add up to STRM_DUMP_HEADER: 4 bytes
    // up to the kind, 10 for year to second, 4 for microseconds, 1 for the link code and 4 for the
    // sequence.
    const bool ok = w.u16le((uint16_t)payload) && w.u8(STRM_DUMP_MARK) && w.u8(kind) && w.u16le(when.year) &&
                    w.u8(when.month) && w.u8(when.weekday) && w.u16le(when.yday) && w.u8(when.day) &&
                    w.u8(when.hour) && w.u8(when.minute) && w.u8(when.second) && w.u32le(when.microseconds) &&
                    w.u8(link_code) && w.u32le(sequence);
    (void)ok;  // 23 bytes exactly
}

void c_strm_dump::write_record(uint8_t kind, const void* data, size_t length) {
    if (!open || file == nullptr) return;
    // Cut before the header is built, so the stored length equals the bytes that follow it: 70000
    // becomes 65535 in both places.
    if (length > UINT16_MAX) length = UINT16_MAX;
    strm_dump_time when;
    strm_dump_now(&when);
    uint8_t header[STRM_DUMP_HEADER];
    strm_dump_header(header, length, kind, when, strm_dump_link_code(session->link_type()), g_sequence);
    if (kind == STRM_DUMP_SENT || kind == STRM_DUMP_RECEIVED) ++g_sequence;
    bool ok = fwrite(header, 1, sizeof header, file) == sizeof header;
    if (ok && length > 0) ok = fwrite(data, 1, length, file) == length;
    // Flushing after each record hands it to the system at once, so a later crash of the process
    // does not lose it, and a write error shows up here.
    if (ok) ok = fflush(file) == 0;
    // A dump that cannot be written ends quietly; the traffic goes on.
    if (!ok) close();
}

void c_strm_dump::text(const char* text) {
    if (text == nullptr) return;
    write_record(STRM_DUMP_TEXT, text, strlen(text) + 1);
}

void c_strm_dump::value(uint8_t v) {
    const uint8_t bytes[3] = {1, v, 0};
    write_record(STRM_DUMP_VALUE, bytes, sizeof bytes);
}

// Clearing both fields lets this run again from the destructor or a reopening without a second
// fclose, and makes write_record ignore later records.
void c_strm_dump::close() {
    if (file != nullptr) fclose(file);
    file = nullptr;
    open = 0;
}

void open_dump(c_strm_sconn* session, const char* setting) {
    if (setting == nullptr || setting[0] == '\0') return;
    char path[STRM_DUMP_NAME_MAX + 1];
    if (!ut_str_copy(path, sizeof path, setting, nullptr, nullptr)) return;  // too long: no dump
    if (session->dump == nullptr) session->dump = new c_strm_dump(session);
    c_strm_dump* dump = session->dump;
    dump->close();  // a second opening starts a new file
    auto give_up = [session] {
        // The pointer is cleared along with the object because StrmDumpMessage takes a null dump
        // to mean that the session has none.
        delete session->dump;
        session->dump = nullptr;
    };
    make_directory(path);
    if (!is_directory(path)) return give_up();
    size_t n = strlen(path);
    if (path[n - 1] != '/') {
        // Needs room for the slash and the NUL: with 4097 bytes, a path of 4095 characters still
        // fits and one of 4096 does not.
        if (n + 1 >= sizeof path) return give_up();
        path[n++] = '/';
        path[n] = '\0';
    }
    for (long tries = 0; tries < MAX_NAME_TRIES; ++tries) {
        char name[sizeof dump->name];
        // A name that does not fit is not cut: the session goes without.
        if (ut_snprintf(name, sizeof name, "%sconn_%ld.dmp", path, g_file_number) < 0) return give_up();
        // Advanced before the open, so neither the next try nor a later session repeats a number:
        // if conn_1.dmp exists, conn_2.dmp is next.
        ++g_file_number;
        // O_EXCL makes the existence check and the creation one step, so a dump left by another
        // process is never overwritten. O_CLOEXEC keeps the descriptor out of programs the process
        // executes.
        int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return give_up();
        }
        FILE* file = fdopen(fd, "ab");
        if (file == nullptr) {
            ::close(fd);
            // A failed fdopen does not take over the descriptor, which is why it is closed by hand
            // first.
            return give_up();
        }
        memcpy(dump->name, name, sizeof name);
        // Both fields must be set before the first record, since write_record drops everything
        // while the dump is not open.
        dump->file = file;
        dump->open = 1;
        dump->value(0);
        write_information(dump, session);
        // A failed write in either opening record has already closed the dump, and this flag is
        // the only sign of it.
        if (!dump->open) return give_up();
        return;
    }
    give_up();
}

void StrmDumpMessage(c_strm_sconn* session, int32_t id, const char* first, const char* second) {
    if (session == nullptr || session->dump == nullptr) return;
    char text[256];
    strm_format_message_id(text, sizeof text, id, first, second);
    session->dump->text(text);
}
