// Ini files read into sections and written back whole. An updater holds the
// file lock from before its parse until close, so two processes that update
// one file take turns and neither writes back a parse older than the other's
// update. The new text is composed first and written over the old from
// offset 0, then the file is cut to its length: a failure before the write
// (no memory, no room for the longer text) leaves the old file whole.
#include "utils/ut_cfg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/ut_alloc.h"
#include "utils/ut_hide.h"
#include "utils/ut_path.h"
#include "utils/ut_product_file.h"
#include "utils/ut_scramble.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"
#include "utils/unix/ut_userdir.h"

namespace {

// Ini files are small; a larger one is taken for damage, not allocated.
constexpr int64_t kMaxIniSize = 16 * 1024 * 1024;
constexpr int kReadAttempts = 5;
constexpr int kRefreshPasses = 10;

// Word scrambling of the whole text (no user sets it today).
constexpr uint16_t kScrambleKey = 0x6b3d;
constexpr uint64_t kScrambleStrideSeed = 0x2f6b1d37u;

const char kOdbcSourcesSection[] = "ODBC Data Sources";
const char kOdbcSourcesValue[] = "Quenmar Teralwyn 9.0";
const char kDriverKey[] = "Driver";
const char kDriverFile[] = "libcardel9.so";


// The stride of the word scrambler over a text of this length; the length
// is taken as 16 bits, as the stored form has always done.
uint64_t scramble_stride(size_t length16) { return ut_coprime_step(kScrambleStrideSeed, length16); }

// A parsed section in the object's list.
class c_cfg_section_node : public c_utils_link {
public:
    explicit c_cfg_section_node(c_cfg_section* s) : section(s) {}
    ~c_cfg_section_node() override { delete section; }
    c_cfg_section* section;
};

inline c_cfg_section* node_section(c_utils_link* l) { return static_cast<c_cfg_section_node*>(l)->section; }

bool stamp_from_stat(const struct stat& st, ut_cfg_stamp* out) {
    out->mtime_sec = st.st_mtim.tv_sec;
    out->mtime_nsec = st.st_mtim.tv_nsec;
    out->size = st.st_size;
    out->inode = st.st_ino;
    out->device = st.st_dev;
    return true;
}

// fstat and stat cannot be interrupted by a signal on Linux; the wrappers in
// ut_sys.h report seconds only, and change detection needs the nanoseconds.
bool fd_stamp(int fd, ut_cfg_stamp* out) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    return stamp_from_stat(st, out);
}

bool path_stamp(const char* path, ut_cfg_stamp* out) {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0) return false;
    return stamp_from_stat(st, out);
}

// Reserves room for a text longer than the file, so that running out of room
// shows before the old text is overwritten. 0 on a definite refusal.
int reserve(int fd, int64_t old_size, int64_t new_size) {
    if (new_size <= old_size) return 1;
    int err;
    do {
        err = posix_fallocate(fd, 0, new_size);
    } while (err == EINTR);
    if (err == 0) return 1;
    if (err == EOPNOTSUPP || err == EINVAL || err == ENODEV || err == ESPIPE) return 1;
    // A partial reservation may have grown the file: give back what it took.
    (void)ut_ftruncate(fd, old_size);
    errno = err;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries, sections and names

c_cfg_entry::c_cfg_entry(const char* k, const char* v) : key(ut_strdup(k)), value(ut_strdup(v)) {}

c_cfg_entry::~c_cfg_entry() {
    ut_free(key);
    ut_free(value);
    unlink();
}

c_cfg_section::c_cfg_section(const char* n) : name(ut_strdup(n != nullptr ? n : "")) {}

c_cfg_section::~c_cfg_section() {
    while (entries.next != &entries) delete static_cast<c_cfg_entry*>(entries.next);
    ut_free(name);
}

void c_cfg_section::setName(const char* new_name) {
    char* copy = ut_strdup(new_name != nullptr ? new_name : "");
    ut_free(name);
    name = copy;
}

c_cfg_entry* c_cfg_section::firstEntry() const {
    return entries.prev == &entries ? nullptr : static_cast<c_cfg_entry*>(entries.prev);
}

c_cfg_entry* c_cfg_section::nextEntry(const c_cfg_entry* entry) const {
    return entry->prev == &entries ? nullptr : static_cast<c_cfg_entry*>(entry->prev);
}

c_cfg_entry* c_cfg_section::findEntry(const char* key) const {
    if (key == nullptr) return nullptr;
    for (c_cfg_entry* e = firstEntry(); e != nullptr; e = nextEntry(e))
        if (ut_stricmp(e->key, key) == 0) return e;
    return nullptr;
}

const char* c_cfg_section::getValue(const char* key) const {
    c_cfg_entry* e = findEntry(key);
    return e != nullptr ? e->value : nullptr;
}

void c_cfg_section::setValue(const char* key, const char* value) {
    if (key == nullptr) return;
    if (value == nullptr) value = "";
    c_cfg_entry* e = findEntry(key);
    if (e != nullptr) {
        char* copy = ut_strdup(value);
        ut_free(e->value);
        e->value = copy;
        return;
    }
    // The end in file order is the front of the ring.
    (new c_cfg_entry(key, value))->linkAfter(&entries);
}

int c_cfg_section::removeKey(const char* key) {
    c_cfg_entry* e = findEntry(key);
    if (e == nullptr) return 0;
    delete e;
    return 1;
}

c_cfg_section* c_cfg_section::copy() const {
    auto* s = new c_cfg_section(name);
    for (c_cfg_entry* e = firstEntry(); e != nullptr; e = nextEntry(e))
        (new c_cfg_entry(e->key, e->value))->linkAfter(&s->entries);
    return s;
}

size_t c_cfg_section::textSize() const {
    size_t n = strlen(name) + 3 + 1;
    for (c_cfg_entry* e = firstEntry(); e != nullptr; e = nextEntry(e)) n += strlen(e->key) + strlen(e->value) + 2;
    return n;
}

char* c_cfg_section::keyList() const {
    size_t n = 1;
    for (c_cfg_entry* e = firstEntry(); e != nullptr; e = nextEntry(e)) n += strlen(e->key) + 1;
    auto* block = static_cast<char*>(ut_alloc(n));
    char* p = block;
    for (c_cfg_entry* e = firstEntry(); e != nullptr; e = nextEntry(e)) {
        size_t len = strlen(e->key) + 1;
        memcpy(p, e->key, len);
        p += len;
    }
    *p = '\0';
    return block;
}

c_cfg_name::c_cfg_name(const char* text) : name(ut_strdup(text)) {}

c_cfg_name::~c_cfg_name() {
    ut_free(name);
    unlink();
}

void ut_cfg_free_name_list(c_utils_link* head) {
    if (head == nullptr) return;
    while (head->prev != head) delete static_cast<c_cfg_name*>(head->prev);
    delete head;
}

// ---------------------------------------------------------------------------
// The file record

int c_cfg_fileops::open(const char* p, int open_flags, mode_t mode) {
    close();
    flags = open_flags;
    fd = ut_open(p, open_flags, mode);
    if (fd < 0) return 0;
    int64_t len = ut_file_length(fd);
    size = len < 0 ? 0 : len;
    return 1;
}

void c_cfg_fileops::close() {
    if (fd >= 0) (void)ut_close(fd);
    fd = -1;
}

int64_t c_cfg_fileops::seek(int64_t offset, int whence) { return ut_lseek(fd, offset, whence); }

int64_t c_cfg_fileops::tell() { return ut_tell(fd); }

ssize_t c_cfg_fileops::read(void* buffer, size_t n) { return ut_read_all(fd, buffer, n); }

int c_cfg_fileops::write(const void* buffer, size_t n) {
    ssize_t done = ut_write_all(fd, buffer, n);
    return done >= 0 && static_cast<size_t>(done) == n;
}

int c_cfg_fileops::stat(a_file_info* info) { return ut_fstat(fd, info) == 0; }

int c_cfg_fileops::truncate(int64_t length) { return ut_ftruncate(fd, length) == 0; }

int c_cfg_fileops::isWritable() const {
    int mode = flags & O_ACCMODE;
    return fd >= 0 && (mode == O_WRONLY || mode == O_RDWR);
}

int c_cfg_fileops::truncateTo(int64_t length) {
    if (!isWritable()) return 0;
    if (seek(0, SEEK_SET) < 0) return 0;
    return truncate(length);
}

int c_cfg_fileops::lock(int command, int64_t length) { return ut_lockf(fd, command, length) == 0; }

char* c_cfg_fileops::readAll(size_t* length) {
    *length = 0;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        int64_t len = ut_file_length(fd);
        if (len < 0 || len > kMaxIniSize) return nullptr;
        auto n = static_cast<size_t>(len);
        auto* buffer = static_cast<char*>(ut_try_alloc(n + 1));
        if (buffer == nullptr) return nullptr;
        ssize_t got = n == 0 ? 0 : ut_pread(fd, buffer, n, 0);
        // Short reads happen while another process rewrites the file.
        while (got > 0 && static_cast<size_t>(got) < n) {
            ssize_t more = ut_pread(fd, buffer + got, n - static_cast<size_t>(got), got);
            if (more <= 0) break;
            got += more;
        }
        if (got >= 0 && static_cast<size_t>(got) == n) {
            buffer[n] = '\0';
            size = len;
            *length = n;
            return buffer;
        }
        ut_free(buffer);
        if (got < 0) return nullptr;
    }
    return nullptr;
}

int c_cfg_fileops::moveBlock(int64_t to, int64_t from, size_t n) {
    char block[1024];
    if (n > sizeof block) return 0;
    if (n == 0) return 1;
    ssize_t got = ut_pread(fd, block, n, from);
    if (got < 0 || static_cast<size_t>(got) != n) return 0;
    ssize_t put = ut_pwrite(fd, block, n, to);
    return put >= 0 && static_cast<size_t>(put) == n;
}

int64_t c_cfg_fileops::shiftTail(int64_t to, int64_t from) {
    // The logical end: an earlier shift towards the start is not cut yet.
    const int64_t end = size;
    if (fd < 0 || from < 0 || to < 0 || from > end) return 0;
    const int64_t total = end - from;
    constexpr int64_t kBlock = 1024;
    if (to < from) {
        for (int64_t done = 0; done < total; done += kBlock) {
            int64_t n = total - done < kBlock ? total - done : kBlock;
            if (!moveBlock(to + done, from + done, static_cast<size_t>(n))) return 0;
        }
    } else if (to > from) {
        for (int64_t left = total; left > 0;) {
            int64_t n = left < kBlock ? left : kBlock;
            left -= n;
            if (!moveBlock(to + left, from + left, static_cast<size_t>(n))) return 0;
        }
    }
    size = end + (to - from);
    resized = 1;
    return to - from;
}

char* c_cfg_fileops::trim(char* text) {
    while (ut_is_blank(*text)) ++text;
    size_t len = strlen(text);
    while (len > 0 && ut_is_blank(text[len - 1])) text[--len] = '\0';
    return text;
}

char* c_cfg_fileops::parseSectionHeader(char* line) {
    char* t = trim(line);
    size_t len = strlen(t);
    if (len < 2 || t[0] != '[' || t[len - 1] != ']') return nullptr;
    t[len - 1] = '\0';
    return t + 1;
}

int c_cfg_fileops::splitKeyValue(char* line, char** key, char** value) {
    char* eq = strchr(line, '=');
    if (eq == nullptr) return 0;
    *eq = '\0';
    *key = trim(line);
    *value = trim(eq + 1);
    return **key != '\0';
}

// ---------------------------------------------------------------------------
// The ini file

void ut_cfg_default_driver(char* buffer, size_t size) {
    char dir[256];
    const char* value = nullptr;
    // A value too long for the 255-byte field counts as unset: cut, it would
    // name some other library.
    for (const char* var : {"QERNA9", "QERNA"}) {
        const char* v = getenv(var);
        if (v != nullptr && v[0] != '\0') {
            value = strlen(v) < sizeof dir ? v : "";
            break;
        }
    }
    if (value == nullptr) value = "";
    ut_str_copy(dir, sizeof dir, value, nullptr, nullptr);
    size_t len = strlen(dir);
    if (len == 0) {
        ut_str_copy(buffer, size, kDriverFile, nullptr, nullptr);
    } else if (dir[len - 1] == '/') {
        ut_snprintf(buffer, size, "%s%s", dir, kDriverFile);
    } else {
        ut_snprintf(buffer, size, "%s/lib32/%s", dir, kDriverFile);
    }
}

c_cfg_inifile_base::c_cfg_inifile_base(const char* file, int limit, int search, int scrambled_text)
    : section_limit(limit), scrambled(scrambled_text) {
    if (file == nullptr) file = "";
    if (!search || ut_file_readable(file) == 1) {
        path = ut_strdup(file);
        return;
    }
    char found[UT_PATH_SIZE];
    size_t n = ut_find_product_file(file, found, sizeof found);
    if (n == 0 || n >= sizeof found) n = ut_user_file_path(file, found, sizeof found);
    path = ut_strdup(n > 0 && n < sizeof found ? found : file);
    errno = 0;
}

c_cfg_inifile_base::~c_cfg_inifile_base() {
    drop_sections();
    c_cfg_fileops::close();
    ut_free(path);
}

void c_cfg_inifile_base::drop_sections() {
    while (sections.next != &sections) delete static_cast<c_cfg_section_node*>(sections.next);
    section_count = 0;
    loaded = 0;
}

void c_cfg_inifile_base::add_section(c_cfg_section* section, int at_front) {
    auto* node = new c_cfg_section_node(section);
    if (at_front) node->linkAfter(&sections);
    else node->linkBefore(&sections);
    ++section_count;
}

c_cfg_section* c_cfg_inifile_base::find_section(const char* name) const {
    if (name == nullptr) return nullptr;
    for (c_utils_link* l = sections.next; l != &sections; l = l->next)
        if (ut_stricmp(node_section(l)->name, name) == 0) return node_section(l);
    return nullptr;
}

int c_cfg_inifile_base::remove_sections(const char* name) {
    int removed = 0;
    for (c_utils_link* l = sections.next; l != &sections;) {
        c_utils_link* next = l->next;
        if (ut_stricmp(node_section(l)->name, name) == 0) {
            delete static_cast<c_cfg_section_node*>(l);
            --section_count;
            ++removed;
        }
        l = next;
    }
    return removed;
}

void c_cfg_inifile_base::parse_text(char* text, size_t length) {
    c_cfg_section* current = nullptr;
    char* end = text + length;
    char* p = text;
    while (p < end) {
        char* line = p;
        while (p < end && *p != '\r' && *p != '\n') ++p;
        // Any run of line ends ends the line.
        while (p < end && (*p == '\r' || *p == '\n')) *p++ = '\0';
        // A NUL inside a line ends it early; the rest of that line is lost,
        // which is all a text file with a NUL in it can expect.
        char* name = c_cfg_fileops::parseSectionHeader(line);
        if (name != nullptr) {
            if (current != nullptr) add_section(current, 0);
            current = new c_cfg_section(name);
            continue;
        }
        char* key;
        char* value;
        if (current != nullptr && c_cfg_fileops::splitKeyValue(line, &key, &value))
            (new c_cfg_entry(key, value))->linkAfter(&current->entries);
    }
    if (current != nullptr) add_section(current, 0);
}

void c_cfg_inifile_base::parse_file() {
    drop_sections();
    damaged = 0;
    stamp = ut_cfg_stamp();
    ut_cfg_stamp before;
    if (!fd_stamp(fd, &before)) return;  // stays unloaded
    size_t length = 0;
    char* text = readAll(&length);
    if (text == nullptr) {
        damaged = 1;
    } else {
        if (ut_hide_is_hidden(text, length)) {
            int64_t content = ut_hide_reveal(text, length);
            if (content < 0) {
                damaged = 1;
                length = 0;
            } else {
                length = static_cast<size_t>(content);
                text[length] = '\0';
                size = content;
            }
        }
        if (!damaged && scrambled && length > 0) {
            const size_t len16 = length & 0xFFFF;
            ut_unscramble(kScrambleKey, scramble_stride(len16), len16, text);
        }
        if (!damaged) parse_text(text, length);
        ut_free(text);
    }
    ut_cfg_stamp after;
    // A file that changed while it was read is read again by refresh().
    if (!fd_stamp(fd, &after) || !(after == before)) {
        drop_sections();
        return;
    }
    stamp = after;
    loaded = 1;
}

int c_cfg_inifile_base::current_stamp(ut_cfg_stamp* now) {
    if (fd < 0) return 0;
    if (isWritable()) return fd_stamp(fd, now);
    // A reader follows the path: a file replaced by another one under the
    // same name is reopened.
    if (!path_stamp(path, now)) return fd_stamp(fd, now);
    ut_cfg_stamp mine;
    if (fd_stamp(fd, &mine) && (mine.inode != now->inode || mine.device != now->device)) {
        int open_flags = flags;
        if (!c_cfg_fileops::open(path, open_flags, 0)) return 0;
        return fd_stamp(fd, now);
    }
    return 1;
}

int c_cfg_inifile_base::refresh() {
    for (int pass = 0; pass < kRefreshPasses; ++pass) {
        ut_cfg_stamp now;
        if (!current_stamp(&now)) {
            drop_sections();
            return 0;
        }
        if (loaded && now == stamp) return 1;
        parse_file();
    }
    drop_sections();
    return 0;
}

int c_cfg_inifile_base::open_update(int create) {
    lock();
    drop_sections();
    int open_flags = O_RDWR | (create ? O_CREAT : 0);
    if (!c_cfg_fileops::open(path, open_flags, 0660)) {
        unlock();
        return 0;
    }
    // Offset 0 and length 0: the lock covers the whole file however it grows.
    if (!c_cfg_fileops::lock(F_LOCK, 0)) {
        c_cfg_fileops::close();
        unlock();
        return 0;
    }
    refresh();
    unlock();
    return 1;
}

int c_cfg_inifile_base::openForUpdate() { return open_update(1); }

int c_cfg_inifile_base::openForUpdateExisting() { return open_update(0); }

int c_cfg_inifile_base::openForRead() {
    lock();
    drop_sections();
    int ok = c_cfg_fileops::open(path, O_RDONLY, 0);
    if (ok) refresh();
    unlock();
    return ok;
}

c_cfg_section* c_cfg_inifile_base::getSection(const char* name) {
    lock();
    refresh();
    c_cfg_section* s = find_section(name);
    c_cfg_section* copy = s != nullptr ? s->copy() : nullptr;
    unlock();
    return copy;
}

c_utils_link* c_cfg_inifile_base::listSections() {
    lock();
    refresh();
    auto* head = new c_utils_link;
    for (c_utils_link* l = sections.next; l != &sections; l = l->next) {
        const char* name = node_section(l)->name;
        if (name != nullptr && name[0] != '\0') (new c_cfg_name(name))->linkAfter(head);
    }
    unlock();
    return head;
}

int c_cfg_inifile_base::write_file() {
    if (!isWritable() || damaged) return 0;
    // The oldest sections go first; the list of data sources is not one of
    // them (it is put first in the file and would otherwise be the first to go).
    c_cfg_section* list = find_section(kOdbcSourcesSection);
    int counted = section_count - (list != nullptr ? 1 : 0);
    for (c_utils_link* l = sections.next; section_limit > 0 && counted > section_limit && l != &sections;) {
        c_utils_link* next = l->next;
        if (node_section(l) != list) {
            delete static_cast<c_cfg_section_node*>(l);
            --section_count;
            --counted;
        }
        l = next;
    }
    size_t length = 0;
    for (c_utils_link* l = sections.next; l != &sections; l = l->next) {
        size_t n = node_section(l)->textSize();
        if (__builtin_add_overflow(length, n, &length)) return 0;
    }
    if (scrambled && length > 0xFFFF) return 0;  // the scrambler covers 16-bit lengths only
    auto* text = static_cast<char*>(ut_try_alloc(length + 1));
    if (text == nullptr) return 0;
    char* p = text;
    auto put = [&p](const char* s) {
        size_t n = strlen(s);
        memcpy(p, s, n);
        p += n;
    };
    for (c_utils_link* l = sections.next; l != &sections; l = l->next) {
        c_cfg_section* s = node_section(l);
        put("[");
        put(s->name);
        put("]\n");
        for (c_cfg_entry* e = s->firstEntry(); e != nullptr; e = s->nextEntry(e)) {
            put(e->key);
            put("=");
            put(e->value);
            put("\n");
        }
        put("\n");
    }
    if (scrambled && length > 0) ut_scramble(kScrambleKey, scramble_stride(length), length, text);

    int64_t old_size = ut_file_length(fd);
    int ok = old_size >= 0 && reserve(fd, old_size, static_cast<int64_t>(length));
    if (ok) ok = ut_lseek(fd, 0, SEEK_SET) == 0 && c_cfg_fileops::write(text, length);
    if (ok) ok = ut_ftruncate(fd, static_cast<int64_t>(length)) == 0;
    ut_free(text);
    if (!ok) return 0;
    size = static_cast<int64_t>(length);
    ut_cfg_stamp now;
    if (fd_stamp(fd, &now)) stamp = now;
    return 1;
}

int c_cfg_inifile_base::writeSection(const c_cfg_section* section) {
    if (section == nullptr || section->name == nullptr) return 0;
    lock();
    if (!isWritable() || damaged) {
        unlock();
        return 0;
    }
    refresh();
    remove_sections(section->name);
    c_cfg_section* copy = section->copy();
    // The list of data sources is written as it is given, without a Driver.
    const bool is_list = ut_stricmp(section->name, kOdbcSourcesSection) == 0;
    if (!is_list && copy->findEntry(kDriverKey) == nullptr) {
        char driver[UT_PATH_SIZE];
        ut_cfg_default_driver(driver, sizeof driver);
        copy->setValue(kDriverKey, driver);
    }
    add_section(copy, 0);
    if (!is_list) {
        c_cfg_section* list = find_section(kOdbcSourcesSection);
        if (list == nullptr) {
            list = new c_cfg_section(kOdbcSourcesSection);
            add_section(list, 1);
        }
        list->setValue(section->name, kOdbcSourcesValue);
    }
    int ok = write_file();
    // The sections now differ from the file: read it again next time.
    if (!ok) drop_sections();
    unlock();
    return ok;
}

int c_cfg_inifile_base::deleteSection(const char* name) {
    if (name == nullptr) return 0;
    lock();
    if (!isWritable() || damaged) {
        unlock();
        return 0;
    }
    refresh();
    int removed = remove_sections(name);
    int ok = 0;
    if (removed > 0) {
        c_cfg_section* list = find_section(kOdbcSourcesSection);
        if (list != nullptr) list->removeKey(name);
        ok = write_file();
        if (!ok) drop_sections();
    }
    unlock();
    return ok;
}

void c_cfg_inifile_base::close() {
    lock();
    // Whole-file writes cut the file themselves; only an edit in place that
    // moved the tail leaves a cut for here. A file that was only read is left
    // as it is (a hidden file's size is not its payload's).
    if (resized) (void)truncateTo(size);
    resized = 0;
    c_cfg_fileops::close();
    drop_sections();
    stamp = ut_cfg_stamp();
    damaged = 0;
    unlock();
}
