// Fuzz target for the language resource-file reader. The input is the whole
// file; it is put in an in-memory file and opened by path like any resource
// file, then every string the directory names is looked up into buffers of
// several sizes, and the appended-resource search runs over it. A lookup must
// give a terminated text no longer than the buffer allows, the directory's
// lists must agree with their counts, and nothing may read outside the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/mman.h>
#include <unistd.h>

#include "utils/ut_resfile.h"

#include "fuzz/fuzz_entry.h"

namespace resfile_fuzz {

namespace {

[[noreturn]] void fail(const char* why) {
    fprintf(stderr, "resfile_fuzz: %s\n", why);
    abort();
}

int file_fd() {
    static int fd = memfd_create("resfile_fuzz", MFD_CLOEXEC);
    if (fd < 0) fail("memfd_create");
    return fd;
}

void check_lookup(UTZresResFile& f, int32_t id) {
    static const size_t kSizes[] = {1, 2, 9, 256};
    for (size_t size : kSizes) {
        char buf[260];
        memset(buf, 0x5A, sizeof buf);
        const size_t n = f.getString(id, buf, size);
        if (n >= size || buf[n] != '\0' || strlen(buf) != n) fail("lookup result");
    }
}

void check_directory(const ut_res_dir* dir) {
    uint32_t types = 0;
    for (const ut_res_type* t = dir->first_type; t != nullptr; t = t->next) {
        uint32_t names = 0;
        for (const ut_res_name* n = t->first_name; n != nullptr; n = n->next) {
            uint32_t langs = 0;
            for (const ut_res_lang* l = n->first_lang; l != nullptr; l = l->next) ++langs;
            if (langs != n->lang_count) fail("language count");
            ++names;
        }
        if (names != t->name_count) fail("name count");
        if (t->id.is_name && t->id.name_len > 0 && t->id.name == nullptr) fail("type name");
        ++types;
    }
    if (types > 65535) fail("type list");
}

}  // namespace

ZRV_FUZZ_ENTRY(resfile)(const uint8_t* data, size_t size) {
    const int fd = file_fd();
    if (ftruncate(fd, 0) != 0) fail("ftruncate");
    if (size > 0 && pwrite(fd, data, size, 0) != (ssize_t)size) fail("pwrite");
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

    UTZresResFile f;
    if (f.open(path)) {
        check_directory(f.directory());
        int lookups = 0;
        const ut_res_id strings{0, UT_RES_TYPE_STRING, 0, nullptr};
        for (const ut_res_type* t = f.directory()->first_type; t != nullptr; t = t->next) {
            if (!ut_res_id_equal(&t->id, &strings)) continue;
            for (const ut_res_name* n = t->first_name; n != nullptr && lookups < 64; n = n->next) {
                if (n->id.is_name || n->id.number == 0) continue;
                for (int k = 0; k < 16; ++k, ++lookups) check_lookup(f, (n->id.number - 1) * 16 + k);
            }
        }
    }
    for (int32_t id : {0, 1, 15, 16, 5000, 8643, UT_RES_MAX_MESSAGE_ID, -1}) check_lookup(f, id);
    (void)f.versionNumber();

    ut_res_file_rec rec{fd, nullptr};
    const int r = ut_res_find_appended(&rec);
    if (r == 0 && ut_res_appended_start > size) fail("appended start");
    if (r != 0 && r != 1) fail("appended result");
    return 0;
}

}  // namespace resfile_fuzz
