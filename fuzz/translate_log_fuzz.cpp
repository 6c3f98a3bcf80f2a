// Fuzz target for DBTranslateLog over a log file of fuzzed ops with the
// corruption check on: the ops are laid out as a log file by the stand-in's
// writer (outside/txlog), translated into a script, and every input must
// end - damaged bytes are searched past, and a translation that does not
// succeed leaves no script behind.
//
// Input: byte 0 options (bit 0 wide ids; bits 1-2 the format version 41,
// 35, 26 or 10; bit 3 single-stream output; bit 4 verify; bit 5 the listing
// with a dump of 8 bytes; bit 6 no comments; bit 7 a table name list);
// byte 1 the check's limits (ops: bits 0-2, bytes: bits 3-7 times 4); then
// the op bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "outside/txlog/txlog_file.h"
#include "vostra9.h"

#include "fuzz/fuzz_entry.h"

namespace translate_log_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

std::string g_dir, g_log, g_out;

void remove_files() {
    unlink(g_log.c_str());
    unlink(g_out.c_str());
    rmdir(g_dir.c_str());
}

void make_dir() {
    if (!g_dir.empty()) return;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/translate_fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail();
    g_dir = pattern;
    g_log = g_dir + "/fuzz.log";
    g_out = g_dir + "/out.sql";
    atexit(remove_files);
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail();
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) fail();
        data += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

int quiet(const char*) { return 0; }

}  // namespace

ZRV_FUZZ_ENTRY(translate_log)(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    make_dir();
    static const uint16_t kVersions[4] = {41, 35, 26, 10};
    const uint8_t o0 = data[0], o1 = data[1];
    txlog::a_options options;
    options.layout.page_size = 1024;
    options.format.version = kVersions[(o0 >> 1) & 3];
    options.format.wide_ids = options.format.wide_counts = options.format.wide_procs = (o0 & 1) != 0;
    c_engine_buf image;
    if (!txlog::log_image(options, data + 2, size - 2, &image)) fail();
    write_file(g_log, image.data(), image.size());

    DBTranslateLogParms b{};
    b.version = 9022;
    b.database_file = g_log.c_str();
    b.output_file = g_out.c_str();
    b.error_callback = b.message_callback = b.status_callback = b.confirm_callback = quiet;
    b.options1 = static_cast<uint8_t>(DB_TRANSLATE_OVERWRITE | ((o0 & 0x20) ? DB_TRANSLATE_LISTING : 0) |
                                      ((o0 & 0x40) ? DB_TRANSLATE_NO_COMMENTS : 0));
    b.options2 = static_cast<uint8_t>(((o0 & 0x10) ? DB_TRANSLATE_VERIFY : 0) |
                                      ((o0 & 0x20) ? DB_TRANSLATE_HEX_DUMP | DB_TRANSLATE_CHAR_DUMP : 0));
    // Single-stream output cannot go without comments.
    const bool single = (o0 & 0x08) && !(o0 & 0x40);
    b.options3 = static_cast<uint8_t>(DB_TRANSLATE_CORRUPTION_CHECK | (single ? DB_TRANSLATE_SINGLE_STREAM : 0));
    b.dump_length = (o0 & 0x20) ? 8 : 0;
    b.check_op_limit = o1 & 7;
    b.check_byte_limit = static_cast<uint32_t>(o1 >> 3) * 4;
    b.table_name_list = (o0 & 0x80) ? "7:a;8" : nullptr;
    const int result = DBTranslateLog(&b);
    struct stat st;
    const bool left = stat(g_out.c_str(), &st) == 0;
    if (result == 0 && !left) fail();
    if (result != 0 && left) fail();
    if (left) unlink(g_out.c_str());
    return 0;
}

}  // namespace translate_log_fuzz
