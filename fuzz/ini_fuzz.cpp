// Fuzz target for the ini reader: the input is the file's content (plain,
// hidden or anything else). Every section it yields is read back, written
// through an updater and read again: what was written reads back the same.
// The first section is also written back into the file itself, as an update
// of an existing file does: it replaces its namesakes, and every other
// section (but the list of data sources, which the update keeps) reads back
// as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

#include "utils/ut_cfg.h"
#include "utils/ut_hide.h"
#include "utils/ut_str.h"

#include "fuzz/fuzz_entry.h"

namespace ini_fuzz {

namespace {

// A file in memory, named through /proc so the ini classes open it by path.
struct MemFile {
    int fd;
    char path[64];
    explicit MemFile(const uint8_t* data, size_t size) {
        fd = memfd_create("ini_fuzz", 0);
        if (fd < 0) abort();
        if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    ~MemFile() { close(fd); }
};

std::string render(const c_cfg_section* s) {
    std::string out = s->getName();
    for (c_cfg_entry* e = s->firstEntry(); e != nullptr; e = s->nextEntry(e)) out += std::string("|") + e->key + "=" + e->value;
    return out;
}

}  // namespace

ZRV_FUZZ_ENTRY(ini)(const uint8_t* data, size_t size) {
    MemFile file(data, size);
    c_cfg_inifile reader(file.path, 0, 0, 0);
    if (!reader.openForRead()) return 0;
    c_utils_link* names = reader.listSections();
    std::vector<std::pair<std::string, std::string>> before;
    c_cfg_section* kept = nullptr;
    for (c_utils_link* l = names->prev; l != names; l = l->prev) {
        const char* name = static_cast<c_cfg_name*>(l)->name;
        c_cfg_section* s = reader.getSection(name);
        if (s == nullptr) abort();
        before.emplace_back(name, render(s));
        if (kept == nullptr) kept = s;
        else delete s;
    }
    ut_cfg_free_name_list(names);
    const bool damaged = reader.isDamaged() != 0;
    reader.close();
    if (kept == nullptr) return 0;

    // Written into an empty file, the section reads back as it was.
    MemFile out(nullptr, 0);
    {
        c_cfg_inifile writer(out.path, 0, 0, 0);
        if (!writer.openForUpdate()) abort();
        if (kept->findEntry("Driver") == nullptr) kept->setValue("Driver", "x");
        if (!writer.writeSection(kept)) abort();
        writer.close();
    }
    c_cfg_inifile again(out.path, 0, 0, 0);
    if (!again.openForRead()) abort();
    c_cfg_section* back = again.getSection(kept->getName());
    if (back == nullptr || render(back) != render(kept)) abort();
    delete back;
    again.close();

    MemFile same(data, size);
    {
        c_cfg_inifile writer(same.path, 0, 0, 0);
        if (!writer.openForUpdate()) abort();
        if (!writer.writeSection(kept) && !damaged) abort();
        writer.close();
    }
    if (!damaged) {
        c_cfg_inifile after(same.path, 0, 0, 0);
        if (!after.openForRead()) abort();
        for (const auto& [name, text] : before) {
            const bool replaced = ut_stricmp(name.c_str(), kept->getName()) == 0;
            c_cfg_section* s = after.getSection(name.c_str());
            if (s == nullptr) abort();
            const std::string now = render(s);
            delete s;
            if (ut_stricmp(name.c_str(), "ODBC Data Sources") == 0) continue;
            if (now != (replaced ? render(kept) : text)) abort();
        }
    }
    delete kept;
    return 0;
}

}  // namespace ini_fuzz
