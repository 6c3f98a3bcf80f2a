// Fuzz target for reading a file data source: the input is the file, whose
// "ODBC" section becomes a connection string. That string must parse back
// as a connection string in which every value the section gave reads the
// same (a server name cut to its 40 bytes, as any parse cuts it), unless a
// row's check refused the value; and nothing the section held may add an
// item of its own, a START= line least of all.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/mman.h>
#include <unistd.h>

#include "utils/ut_alloc.h"
#include "utils/ut_cfg.h"
#include "utils/ut_connstr.h"
#include "utils/ut_keywords.h"
#include "utils/ut_odbcini.h"

#include "fuzz/fuzz_entry.h"

namespace odbcini_fuzz {

namespace {

[[noreturn]] void fail(const char* why) {
    fprintf(stderr, "odbcini_fuzz: %s\n", why);
    abort();
}

int file_fd() {
    static int fd = memfd_create("odbcini_fuzz", MFD_CLOEXEC);
    if (fd < 0) fail("memfd_create");
    return fd;
}

// The value the reader takes for a row: the first non-empty one of its names.
const char* row_value(const c_cfg_section* s, const a_cs_keyword& row) {
    for (const char* key : {row.long_name, row.short_name, row.alias}) {
        if (key == nullptr) continue;
        const char* v = s->getValue(key);
        if (v != nullptr && v[0] != '\0') return v;
    }
    return nullptr;
}

}  // namespace

ZRV_FUZZ_ENTRY(odbcini)(const uint8_t* data, size_t size) {
    const int fd = file_fd();
    if (ftruncate(fd, 0) != 0) fail("ftruncate");
    if (size > 0 && pwrite(fd, data, size, 0) != (ssize_t)size) fail("pwrite");
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

    char* text = nullptr;
    const int r = i_cs_ReadOdbcDataSource(path, &text, 1);
    // The reader keeps the file open between uses; this one changes every run.
    i_cs_ReleaseOdbcIni();
    if (r != 0) {
        if (text != nullptr || (r != CS_PARSE_NO_DSN && r != CS_PARSE_DSN_FILE_OPEN)) fail("result");
        return 0;
    }
    if (text == nullptr) fail("no text");

    c_cfg_inifile ini(path, 0, 0, 0);
    if (!ini.openForRead()) fail("reopen");
    c_cfg_section* s = ini.getSection("ODBC");
    if (s == nullptr) fail("no section");

    a_cs_parms p{};
    const int code = i_cs_ParseParmsOfKind(text, &p, CS_KIND_CONNECTION, 0);
    if (code != 0 && code != CS_PARSE_BAD_VALUE && code != CS_PARSE_OPEN_BLOCK) {
        fprintf(stderr, "text: %s\ncode %d\n", text, code);
        fail("text does not parse");
    }
    if (code == 0) {
        for (uint16_t i = 0; i < CS_CONN_ROWS; ++i) {
            const a_cs_keyword& row = i_cs_ConnKeywords[i];
            const char* want = i == CS_CONN_DATA_SOURCE_NAME || i == CS_CONN_FILE_DATA_SOURCE_NAME
                                   ? nullptr
                                   : row_value(s, row);
            if (want != nullptr && row.validator != nullptr) want = row.validator(want);
            const char* got = p.values[i];
            if (want == nullptr) {
                if (got != nullptr) {
                    fprintf(stderr, "text: %s\nrow %u\n", text, i);
                    fail("a value the section did not give");
                }
                continue;
            }
            const size_t n = i == CS_CONN_SERVER_NAME && got != nullptr ? strlen(got) : strlen(want);
            if (got == nullptr || strncmp(want, got, n) != 0 || (i != CS_CONN_SERVER_NAME && got[n] != '\0')) {
                fprintf(stderr, "text: %s\nrow %u\n", text, i);
                fail("a value reads back otherwise");
            }
        }
    }
    i_cs_FreeParms(&p);
    delete s;
    ini.close();
    i_cs_FreeConnString(text);
    return 0;
}

}  // namespace odbcini_fuzz
