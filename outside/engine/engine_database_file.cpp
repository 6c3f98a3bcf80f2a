// A stand-in database on disk: its file in the page format and its store
// (engine_database_file.h).
#include "outside/engine/engine_database_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "outside/engine/engine_dbfile_read.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

namespace {

// Logical page numbers; pages 1 and 2 are the log names and the properties. They must agree with
// the order in which database_pages lays the pages out.
constexpr uint32_t kFreeListPage = 3;
constexpr uint32_t kTablePage = 4;
constexpr uint32_t kIndexPage = 5;
// Page 0, the header, is built apart from the others and is not in this count.
constexpr uint32_t kDatabasePages = 5;  // after page 0
constexpr size_t kNarrowIndexHead = 12;
// Where a write file's current header keeps its names page's number.
constexpr size_t kCurrentNamesPage = 50;
// The one row of the table page, stored without its NUL: 9 bytes.
constexpr char kSystemRow[] = "zr system";

void say(char* error, size_t size, const char* format, ...) {
    // Callers that want no message pass null or size 0. A longer message is cut to the buffer and
    // still ends in NUL.
    if (error == nullptr || size == 0) return;
    va_list args;
    va_start(args, format);
    vsnprintf(error, size, format, args);
    va_end(args);
}

// Makes the number that ties a database file to its store. It is never 0, because a new SQLite
// database has user_version 0 and a store nobody stamped would then match.
uint32_t new_stamp() {
    uint32_t bits = 0;
    while (bits == 0) {
        // When the system gives no random bytes, the time, process id and processor clock are
        // mixed instead.
        if (getrandom(&bits, sizeof bits, 0) != (ssize_t)sizeof bits)
            bits = (uint32_t)time(nullptr) ^ ((uint32_t)getpid() << 16) ^ (uint32_t)clock();
    }
    return bits;
}

bool exists(const char* path) {
    struct stat st;
    // lstat does not follow links, so a link whose target is gone counts as existing too.
    return lstat(path, &st) == 0;
}

// Writes the bytes as a new file (never over one that exists).
bool write_new(const char* path, const c_engine_buf& image, char* error, size_t error_size) {
    // O_EXCL makes the system itself refuse an existing path, even one that appeared after a
    // caller's exists() check.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        say(error, error_size, "cannot create %s: %s", path, strerror(errno));
        return false;
    }
    size_t done = 0;
    // write may take only part of the bytes, so the loop goes on from where it stopped; an error
    // or no progress ends it and leaves `done` short.
    while (done < image.size()) {
        const ssize_t n = write(fd, image.data() + done, image.size() - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    // fsync makes success mean that the bytes have reached the disk and not just the system's
    // cache.
    const bool ok = done == image.size() && fsync(fd) == 0;
    // close stands first so that it runs in every case. A file that was not written whole is
    // deleted below, since a leftover would make the next try fail as existing.
    if (close(fd) != 0 || !ok) {
        say(error, error_size, "cannot write %s: %s", path, strerror(errno));
        (void)unlink(path);
        return false;
    }
    return true;
}

// Changes bytes in place in a file that must already exist; it is neither created nor shortened,
// and no fsync follows.
bool write_at(const char* path, uint64_t offset, const uint8_t* bytes, size_t n) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < n) {
        const ssize_t w = pwrite(fd, bytes + done, n - done, (off_t)(offset + done));
        if (w <= 0) break;
        done += (size_t)w;
    }
    // close comes first in the test, so the descriptor is released after a short write as well.
    return close(fd) == 0 && done == n;
}

// n & (n - 1) clears the lowest set bit and is 0 only for a power of two: 4096 & 4095 is 0, while
// 3000 & 2999 is 2992.
bool page_size_ok(uint32_t n) { return n >= 512 && n <= 32768 && (n & (n - 1)) == 0; }

// The layout of a file of these properties.
bool layout_of(const a_engine_dbprops& p, const char* key, a_dbfile_layout* layout, char* error, size_t error_size) {
    *layout = a_dbfile_layout{};
    // Checked before the layout takes the size, as offsets and buffers are computed from it later.
    if (!page_size_ok(p.page_size)) {
        say(error, error_size, "invalid page size %u", p.page_size);
        return false;
    }
    layout->page_size = p.page_size;
    layout->checksums = p.checksums;
    layout->cipher = p.cipher;
    // Set for any cipher, whereas a key is needed only for AES.
    layout->flags_word = p.cipher != e_dbfile_cipher::none ? 1u : 0u;
    if (p.cipher == e_dbfile_cipher::aes && !dbfile_set_key(layout, key)) {
        say(error, error_size, "the key cannot be used");
        return false;
    }
    return true;
}

void header_of(const a_engine_dbprops& p, const a_dbfile_layout& layout, a_dbfile_header* h) {
    // The word 0 marks a main database file; engine_dbfile_read and the functions that change one
    // test for it.
    dbfile_header_defaults(h, layout, 0, p.version);
    // The top bit of the version word marks a compressed file, the lower 15 bits are the version.
    // Readers mask it with 0x7FFF.
    if (p.compressed) h->version_word |= 0x8000;
    // The stamp is what engine_dbfile_store_ready compares with the store's user_version.
    h->h1 = p.stamp;
    // Tells readers that the log names are on a page of their own and not in the header's name
    // field.
    h->capabilities |= kDbfileCapLogNamesPage;
    h->log_names_page = kEngineDbNamesPage;
    h->log_start = p.log_start;
    h->last_checkpoint = p.last_checkpoint;
}

// Page 2: the property bits, then the texts the format has no field for.
bool properties_page(const a_dbfile_layout& layout, const a_engine_dbprops& p, uint8_t* page) {
    c_engine_buf content;
    // Four bytes of bits come first, then the texts in a fixed order that parse_properties
    // repeats; changing one side means changing the other.
    bool ok = content.put_u32le(p.bits);
    // The added 1 takes the NUL along, so an empty text still occupies one byte and keeps its
    // place in the order.
    for (const char* text : {p.collation, p.store_type, p.jdk, p.algorithm})
        ok = ok && content.append(text, strlen(text) + 1);
    if (!ok) return false;
    a_dbfile_page_plan plan;
    plan.page_word = kEngineDbPropertiesPage;
    plan.byte4 = kDbfileValue;
    plan.directory = content.data();
    plan.directory_length = content.size();
    return dbfile_build_page(layout, plan, page);
}

// The texts of page 2 (and of a names page): NUL-terminated, one after the
// other within the page's content.
bool next_text(const uint8_t* page, size_t end, size_t* at, char* out, size_t size) {
    // Reads one text at *at and moves past its NUL, so repeated calls walk through the page. With
    // "a.log" and an empty second name, the first call moves by 6 and the second by 1.
    if (*at >= end) return false;
    // The search stops at the content's end, so a text without a NUL is refused instead of read on
    // beyond it.
    const void* nul = memchr(page + *at, '\0', end - *at);
    if (nul == nullptr) return false;
    const size_t n = (size_t)(static_cast<const uint8_t*>(nul) - (page + *at));
    // A text that does not fit with its NUL is refused, not cut; `out` and the position stay
    // unchanged.
    if (n >= size) return false;
    memcpy(out, page + *at, n + 1);
    *at += n + 1;
    return true;
}

bool parse_properties(const uint8_t* page, const a_dbfile_layout& layout, a_engine_dbprops* p) {
    // The low three bits of byte 4 tell the kind of page; page 2 of a file from another writer may
    // be of a different kind.
    if ((page[4] & 7) != kDbfileValue) return false;
    const size_t end = layout.content_end();
    p->bits = engine_get_u32le(page + kDbfilePageHeaderSize);
    // The texts begin right after the four bytes of property bits.
    size_t at = kDbfilePageHeaderSize + 4;
    // When a later text fails, the earlier ones have already been stored in `p`, so the caller
    // passes a copy.
    return next_text(page, end, &at, p->collation, sizeof p->collation) &&
           next_text(page, end, &at, p->store_type, sizeof p->store_type) &&
           next_text(page, end, &at, p->jdk, sizeof p->jdk) &&
           next_text(page, end, &at, p->algorithm, sizeof p->algorithm);
}

// The database file's pages 1 to 5 (logical) into `pages`.
bool database_pages(const a_dbfile_layout& layout, const a_engine_dbprops& p, uint8_t* pages) {
    // `pages` holds five pages in a row, with logical page n at (n - 1) * ps; the table page,
    // number 4, lies at 3 * ps.
    const size_t ps = layout.page_size;
    uint8_t* names = pages;
    if (!dbfile_names_page(layout, kEngineDbNamesPage, p.log_name, p.mirror_name, names) ||
        !properties_page(layout, p, pages + ps))
        return false;
    a_dbfile_page_plan free_list;
    free_list.page_word = kFreeListPage;
    free_list.byte4 = kDbfileFreeList;
    const uint8_t* row = reinterpret_cast<const uint8_t*>(kSystemRow);
    const size_t row_length = sizeof kSystemRow - 1;
    // The index is empty: its page carries only a head of 12 zero bytes.
    const uint8_t index_head[kNarrowIndexHead] = {};
    a_dbfile_page_plan index;
    index.page_word = kIndexPage;
    index.byte4 = kDbfileIndex;
    index.directory = index_head;
    index.directory_length = sizeof index_head;
    return dbfile_build_page(layout, free_list, pages + 2 * ps) &&
           dbfile_table_page(layout, kTablePage, &row, &row_length, 1, pages + 3 * ps) &&
           dbfile_build_page(layout, index, pages + 4 * ps);
}

// Turns the reader's outcome into this module's result and message; ok leaves `error` untouched.
e_engine_dbfile open_result(e_dbfile_open how, const char* file, char* error, size_t error_size) {
    switch (how) {
        case e_dbfile_open::ok: return e_engine_dbfile::ok;
        case e_dbfile_open::not_format:
            say(error, error_size, "%s is not a database file", file);
            // The reader reports a file that is not there as not_format as well, so the disk is
            // asked which of the two it is.
            return exists(file) ? e_engine_dbfile::not_format : e_engine_dbfile::missing;
        case e_dbfile_open::no_key: say(error, error_size, "%s needs its key", file); return e_engine_dbfile::no_key;
        case e_dbfile_open::wrong_key:
            say(error, error_size, "wrong key for %s", file);
            return e_engine_dbfile::wrong_key;
        case e_dbfile_open::failed: say(error, error_size, "%s: the key cannot be used", file); break;
    }
    return e_engine_dbfile::failed;
}

// A file's page 0 as it lies on disk; false when it is no header.
bool read_header_page(const char* file, c_engine_buf* page, a_dbfile_header* header, a_dbfile_layout* layout) {
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The page size is known only once the header is parsed, so a fixed piece is read first and
    // the full page after that. A shorter file may give fewer bytes.
    uint8_t first[1024];
    const ssize_t n = pread(fd, first, sizeof first, 0);
    bool ok = n > 0 && dbfile_parse_header(first, (size_t)n, header);
    if (ok) {
        // Asked without a key, so an AES file answers no_key, which is enough to handle page 0. A
        // caller that writes another page of such a file has to fetch the layout again with the
        // key.
        const e_dbfile_open how = dbfile_layout_of(*header, nullptr, layout);
        ok = (how == e_dbfile_open::ok || how == e_dbfile_open::no_key) && page->resize(layout->page_size) &&
             pread(fd, page->data(), layout->page_size, 0) == (ssize_t)layout->page_size;
    }
    close(fd);
    return ok;
}

// Copies one SQLite database into a new one through SQLite's backup.
bool copy_sqlite(const char* from, const char* to) {
    // Going through SQLite takes in changes still in the source's write-ahead log, which copying
    // the file alone would miss. The user_version comes along, so the copy keeps its stamp.
    sqlite3* in = nullptr;
    sqlite3* out = nullptr;
    bool ok = sqlite3_open_v2(from, &in, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
              sqlite3_open_v2(to, &out, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_backup* b = sqlite3_backup_init(out, "main", in, "main");
        // -1 copies all pages in one step; a busy or locked source counts as a failure, without
        // another try.
        ok = b != nullptr && sqlite3_backup_step(b, -1) == SQLITE_DONE;
        // The finish call stands before the old result, so the backup is released even when the
        // step failed.
        if (b != nullptr) ok = sqlite3_backup_finish(b) == SQLITE_OK && ok;
    }
    // Both are closed whatever happened: a failed open can still leave a handle, and SQLite
    // ignores a null one.
    sqlite3_close(in);
    sqlite3_close(out);
    return ok;
}

bool new_store(const char* path, uint32_t stamp) {
    sqlite3* db = nullptr;
    char pragma[64];
    // user_version is a signed number, so a stamp of 0xFFFFFFFE is written as -2;
    // engine_dbfile_store_ready casts it back before comparing.
    snprintf(pragma, sizeof pragma, "PRAGMA user_version = %d", (int32_t)stamp);
    const bool ok = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
                    sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    // A store without its stamp must not stay behind, half made.
    if (!ok) (void)unlink(path);
    return ok;
}

void remove_sqlite(const char* path) {
    (void)unlink(path);
    char side[kEnginePathMax + 16];
    // The side files go too: SQLite could apply a journal or write-ahead log left here to a new
    // database made under the same name.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        snprintf(side, sizeof side, "%s%s", path, suffix);
        (void)unlink(side);
    }
}

// Every logical page of a loaded file, one after the other.
bool all_pages(const c_dbfile_image& image, c_engine_buf* pages) {
    const size_t ps = image.layout().page_size;
    if (!pages->resize(ps * image.page_count())) return false;
    // Logical pages count from 1, as page 0 is the header; page n is stored at ps * (n - 1).
    for (uint32_t n = 1; n <= image.page_count(); ++n)
        if (!image.page(n, pages->data() + ps * (n - 1))) return false;
    return true;
}

bool write_image(const char* path, const a_dbfile_header& header, const a_dbfile_layout& layout,
                 const c_engine_buf& pages, uint32_t count, bool compressed, char* error, size_t error_size) {
    // The table only points into `pages`, which must stay unchanged until the image is built. One
    // entry more than needed keeps the request above zero for a count of 0.
    const uint8_t** pointers = static_cast<const uint8_t**>(ut_alloc(sizeof(uint8_t*) * (count + 1)));
    for (uint32_t i = 0; i < count; ++i) pointers[i] = pages.data() + (size_t)layout.page_size * i;
    c_engine_buf image;
    const bool built = compressed ? dbfile_compressed_image(header, layout, pointers, count, &image)
                                  : dbfile_plain_image(header, layout, pointers, count, &image);
    // Freed before the result is looked at, so both outcomes release it.
    ut_free(pointers);
    if (!built) {
        say(error, error_size, "the file cannot be built");
        return false;
    }
    return write_new(path, image, error, error_size);
}

}  // namespace

void engine_dbfile_store_path(const char* file, char* out, size_t size) { snprintf(out, size, "%s.store", file); }

// Like the store's path this adds a suffix to the file's, so callers pass buffers with 16 bytes
// beyond the path limit.
void engine_dbfile_catalog_path(const char* file, char* out, size_t size) {
    snprintf(out, size, "%s.catalog", file);
}

void engine_dbfile_remove_store(const char* file) {
    char path[kEnginePathMax + 16];
    engine_dbfile_store_path(file, path, sizeof path);
    remove_sqlite(path);
    // The catalogue goes with the store, or a new database of this name would meet the old one's
    // catalogue.
    engine_dbfile_catalog_path(file, path, sizeof path);
    remove_sqlite(path);
}

e_engine_dbfile engine_dbfile_create(const char* file, const a_engine_dbplan& plan, uint32_t* stamp, char* error,
                                     size_t error_size) {
    // An early check for a clear result; write_new refuses an existing file again when it creates
    // it.
    if (exists(file)) {
        say(error, error_size, "%s exists", file);
        return e_engine_dbfile::exists;
    }
    a_engine_dbprops p = plan.props;
    // The stamp is always a new one, whatever the plan holds, so no older store can pass for this
    // database's.
    p.stamp = new_stamp();
    p.compressed = false;
    // AES cannot work without a key, so a plan that has none falls back to the scramble cipher.
    if (p.cipher == e_dbfile_cipher::aes && plan.key[0] == '\0') p.cipher = e_dbfile_cipher::scramble;
    a_dbfile_layout layout;
    if (!layout_of(p, plan.key, &layout, error, error_size)) return e_engine_dbfile::failed;
    // The 2 stands for the two NULs on the names page: "demo.log" without a mirror needs 8 + 0 + 2
    // = 10 bytes.
    if (strlen(p.log_name) + strlen(p.mirror_name) + 2 > layout.usable_size()) {
        say(error, error_size, "log names too long");
        return e_engine_dbfile::failed;
    }
    a_dbfile_header header;
    header_of(p, layout, &header);
    c_engine_buf pages;
    if (!pages.resize((size_t)layout.page_size * kDatabasePages) || !database_pages(layout, p, pages.data())) {
        say(error, error_size, "the pages cannot be built");
        return e_engine_dbfile::failed;
    }
    if (!write_image(file, header, layout, pages, kDatabasePages, false, error, error_size))
        return e_engine_dbfile::failed;
    // Leftovers of an earlier database of this name go only after the new file is written, so a
    // failed creation does not cost them.
    engine_dbfile_remove_store(file);
    // Makes an empty store with the new stamp. If that fails the file is deleted again, so that
    // another try does not end in "exists".
    if (!engine_dbfile_store_ready(file, p.stamp, error, error_size)) {
        (void)unlink(file);
        return e_engine_dbfile::failed;
    }
    if (stamp != nullptr) *stamp = p.stamp;
    return e_engine_dbfile::ok;
}

e_engine_dbfile engine_dbfile_read(const char* file, const char* key, a_engine_dbprops* props, char* error,
                                   size_t error_size) {
    *props = a_engine_dbprops{};
    c_dbfile_image image;
    // Fills the properties from the header, then the log names, then page 2. The store is not
    // looked at; that is left to engine_dbfile_store_ready.
    const e_dbfile_open how = image.load(file, key);
    const a_dbfile_header& h = image.header();
    // Only a main database file is a database; its key is needed even to
    // read its names.
    if (how == e_dbfile_open::ok && h.page_word != 0) return open_result(e_dbfile_open::not_format, file, error, error_size);
    if (how != e_dbfile_open::ok) return open_result(how, file, error, error_size);
    const a_dbfile_layout& layout = image.layout();
    props->page_size = layout.page_size;
    // Drops the top bit, which marks compression and is not part of the version.
    props->version = h.version_word & 0x7FFF;
    props->compressed = image.compressed();
    props->checksums = layout.checksums;
    props->cipher = layout.cipher;
    props->stamp = h.h1;
    props->log_start = h.log_start;
    props->last_checkpoint = h.last_checkpoint;
    c_engine_buf page;
    if (!page.resize(layout.page_size)) return e_engine_dbfile::failed;
    if (h.capabilities & kDbfileCapLogNamesPage) {
        size_t at = kDbfilePageHeaderSize;
        // The low 28 bits of the field are the page number. The page holds the log's name followed
        // by the mirror's, in the order dbfile_names_page takes them.
        if (!image.page(h.log_names_page & 0x0FFFFFFFu, page.data()) ||
            !next_text(page.data(), layout.content_end(), &at, props->log_name, sizeof props->log_name) ||
            !next_text(page.data(), layout.content_end(), &at, props->mirror_name, sizeof props->mirror_name)) {
            say(error, error_size, "%s: the log names cannot be read", file);
            return e_engine_dbfile::not_format;
        }
    } else {
        // Such a file has its log name in the header and no place for a mirror, whose name stays
        // empty.
        ut_str_copy(props->log_name, sizeof props->log_name, h.log_name, nullptr, nullptr);
    }
    // A file another writer made may lack the property page: its defaults.
    if (image.page_count() >= kEngineDbPropertiesPage && image.page(kEngineDbPropertiesPage, page.data())) {
        // Parsed into a copy, so a page that breaks off halfway leaves the properties as they
        // were.
        a_engine_dbprops read = *props;
        if (parse_properties(page.data(), layout, &read)) *props = read;
    }
    return e_engine_dbfile::ok;
}

// Leaves a store that bears this stamp as it is. In every other case the store and the catalogue
// are deleted and an empty store is made, so a caller that wants to bring data over from elsewhere
// must do it first.
bool engine_dbfile_store_ready(const char* file, uint32_t stamp, char* error, size_t error_size) {
    char path[kEnginePathMax + 16];
    engine_dbfile_store_path(file, path, sizeof path);
    sqlite3* db = nullptr;
    bool same = false;
    // Opened without the create flag, so a missing store fails here and is made below with its
    // stamp.
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
            same = (uint32_t)sqlite3_column_int(q, 0) == stamp;
        sqlite3_finalize(q);
    }
    // Closed before the files may be removed; the statement was finalized above so that the close
    // goes through.
    sqlite3_close(db);
    if (same) return true;
    engine_dbfile_remove_store(file);
    if (!new_store(path, stamp)) {
        say(error, error_size, "cannot make the store %s", path);
        return false;
    }
    return true;
}

bool engine_dbfile_set_log_names(const char* file, const char* key, const char* log_name, const char* mirror_name) {
    c_engine_buf disk;
    a_dbfile_header header;
    a_dbfile_layout layout;
    // Page 0 is read without the key at first; the header then tells whether one is needed.
    if (!read_header_page(file, &disk, &header, &layout)) return false;
    // The names page of an AES file is written encrypted, so its layout must carry the key; a
    // wrong one ends the change before anything is written.
    if (layout.cipher == e_dbfile_cipher::aes &&
        dbfile_layout_of(header, key, &layout) != e_dbfile_open::ok)
        return false;
    c_engine_buf page, out;
    if (!page.resize(layout.page_size) || !out.resize(layout.page_size)) return false;
    if ((header.capabilities & kDbfileCapLogNamesPage) == 0) {
        // An older file keeps the name in its header.
        if (strlen(log_name) > 40 || mirror_name[0] != '\0') return false;
        // Cleared first, so a shorter name leaves no tail of the old one. A name of the full 40
        // characters fills the field without a NUL.
        memset(header.log_name, 0, sizeof header.log_name);
        memcpy(header.log_name, log_name, strlen(log_name));
        return dbfile_header_page(header, layout, out.data()) && write_at(file, 0, out.data(), layout.page_size);
    }
    const uint32_t n = header.log_names_page & 0x0FFFFFFFu;
    // The page is built plain, then turned into its form on disk, then written at its number times
    // the page size: page 1 of 4096-byte pages goes to offset 4096. The header stays as it is.
    return dbfile_names_page(layout, n, log_name, mirror_name, page.data()) &&
           dbfile_disk_page(layout, n, page.data(), out.data()) &&
           write_at(file, (uint64_t)n * layout.page_size, out.data(), layout.page_size);
}

bool engine_dbfile_set_properties(const char* file, const char* key, const a_engine_dbprops& props) {
    c_engine_buf disk;
    a_dbfile_header header;
    a_dbfile_layout layout;
    // Only an uncompressed main database file has page 2 at the fixed place that is written below.
    if (!read_header_page(file, &disk, &header, &layout) || header.page_word != 0 || (header.version_word & 0x8000))
        return false;
    if (layout.cipher == e_dbfile_cipher::aes && dbfile_layout_of(header, key, &layout) != e_dbfile_open::ok)
        return false;
    c_engine_buf page, out;
    // The whole page is replaced, so `props` must hold all four texts and the bits, not just the
    // changed ones; the header's own fields are not touched.
    return page.resize(layout.page_size) && out.resize(layout.page_size) &&
           properties_page(layout, props, page.data()) &&
           dbfile_disk_page(layout, kEngineDbPropertiesPage, page.data(), out.data()) &&
           write_at(file, (uint64_t)kEngineDbPropertiesPage * layout.page_size, out.data(), layout.page_size);
}

// The key is not used, since only page 0 is rewritten and that works without one.
bool engine_dbfile_set_log_state(const char* file, const char*, const a_engine_dblog_state& s) {
    c_engine_buf disk;
    a_dbfile_header header;
    a_dbfile_layout layout;
    if (!read_header_page(file, &disk, &header, &layout) || header.page_word != 0) return false;
    // Finds the shift that divides by the log's page size, a power of two: 4096 gives 12. The
    // bound of 16 ends the loop for a larger size.
    uint8_t log2 = 0;
    while ((1u << log2) < s.page_size && log2 < 16) ++log2;
    // The log's length, from which the page and the position in it follow: start 1000 and end
    // 10000 give 9000, so with 4096-byte pages it is page 2 (9000 >> 12) and position 808. The end
    // must not lie before the start.
    const uint64_t within = s.end - s.start;
    header.log_start = s.start;
    // Files up to version 20 have a 32-bit start as well, which takes the low half of the
    // position.
    if ((header.version_word & 0x7FFF) <= 20) header.log_start32 = (uint32_t)s.start;
    header.log_end_page_word = kDbfileLogWord + (uint32_t)(within >> log2);
    header.log_end_position = (uint16_t)(within & (s.page_size - 1));
    header.last_checkpoint = s.last_checkpoint;
    header.transfer_truncation = s.transfer;
    header.replication_truncation = s.replication;
    header.sync_truncation = s.sync;
    header.transfer_truncation2 = s.transfer2;
    c_engine_buf out;
    // The header is rebuilt from what was read with the new positions put in, and page 0 is
    // written as a whole.
    return out.resize(layout.page_size) && dbfile_header_page(header, layout, out.data()) &&
           write_at(file, 0, out.data(), layout.page_size);
}

e_engine_dbfile engine_dbfile_copy(const char* input, const char* output, const char* key, bool compress,
                                   char* error, size_t error_size) {
    c_dbfile_image image;
    const e_engine_dbfile how = open_result(image.load(input, key), input, error, error_size);
    if (how != e_engine_dbfile::ok) return how;
    // The input must be in the opposite state: compressing takes a plain file, expanding a
    // compressed one. Files other than a main database are refused as well.
    if (image.compressed() == compress || image.header().page_word != 0) {
        say(error, error_size, compress ? "%s is not an uncompressed database file" : "%s is not a compressed database file",
            input);
        return e_engine_dbfile::not_format;
    }
    if (exists(output)) {
        say(error, error_size, "%s exists", output);
        return e_engine_dbfile::exists;
    }
    c_engine_buf pages;
    if (!all_pages(image, &pages)) {
        say(error, error_size, "%s: a page cannot be read", input);
        return e_engine_dbfile::not_format;
    }
    a_dbfile_header header = image.header();
    // Only the compression bit changes. The stamp in the header stays, so the copied store, whose
    // user_version is copied too, still matches the output.
    header.version_word = (uint16_t)(compress ? header.version_word | 0x8000 : header.version_word & 0x7FFF);
    if (!write_image(output, header, image.layout(), pages, image.page_count(), compress, error, error_size))
        return e_engine_dbfile::failed;
    // The data goes along; a database without a store gets an empty one.
    char from[kEnginePathMax + 16], to[kEnginePathMax + 16];
    // Whatever lies under the output's store names belongs to an earlier file and would otherwise
    // be mixed with the copy.
    engine_dbfile_remove_store(output);
    engine_dbfile_store_path(input, from, sizeof from);
    engine_dbfile_store_path(output, to, sizeof to);
    bool ok = exists(from) ? copy_sqlite(from, to) : new_store(to, header.h1);
    engine_dbfile_catalog_path(input, from, sizeof from);
    engine_dbfile_catalog_path(output, to, sizeof to);
    // A catalogue is optional: without one in the input the output simply has none.
    if (ok && exists(from)) ok = copy_sqlite(from, to);
    if (!ok) {
        say(error, error_size, "cannot copy the store of %s", input);
        (void)unlink(output);
        // Removes what was copied so far, so a failed copy leaves neither the output nor parts of
        // its store.
        engine_dbfile_remove_store(output);
        return e_engine_dbfile::failed;
    }
    return e_engine_dbfile::ok;
}

namespace {

// A write file's pages 1 to 5 (logical): two chain pages leading to the
// current header on page 3, the write log's names on page 4, the
// database's name on page 5 (page 0 names it, capability 0x40).
constexpr uint32_t kWriteCurrentHeader = 3;
constexpr uint32_t kWriteLogNames = 4;
constexpr uint32_t kWriteDatabaseName = 5;
constexpr uint32_t kWritePages = 5;

bool write_file_pages(const a_dbfile_layout& layout, const a_dbfile_header& database, const char* database_name,
                      const char* log_name, const char* mirror_name, uint8_t* pages) {
    const size_t ps = layout.page_size;
    // Each chain page carries the numbers of its neighbours: 0 and 2 for page 1, 1 and 3 for page
    // 2, which so leads to the current header.
    dbfile_chain_page(layout, kDbfileWriteWord | 1, 0, 2, pages);
    dbfile_chain_page(layout, kDbfileWriteWord | 2, 1, kWriteCurrentHeader, pages + ps);
    // Page 3 starts as the database's own header without the compression bit.
    a_dbfile_header current = database;
    current.version_word &= 0x7FFF;
    current.capabilities |= kDbfileCapLogNamesPage;
    uint8_t* header_page = pages + 2 * ps;
    if (!dbfile_header_page(current, layout, header_page)) return false;
    // Put in after the page is built, because building it writes the database's own names page
    // number there; here the names are on page 4.
    engine_put_u32le(header_page + kCurrentNamesPage, kWriteLogNames);
    // The database's name uses the same kind of page as the log names, with an empty second text.
    return dbfile_names_page(layout, kDbfileWriteWord | kWriteLogNames, log_name, mirror_name, pages + 3 * ps) &&
           dbfile_names_page(layout, kDbfileWriteWord | kWriteDatabaseName, database_name, "", pages + 4 * ps);
}

void write_file_header(const a_dbfile_layout& layout, const a_dbfile_header& database, a_dbfile_header* h) {
    dbfile_header_defaults(h, layout, kDbfileWriteWord, database.version_word & 0x7FFF);
    h->signature = 0;
    // The same stamp as the database, which shows what the write file belongs to.
    h->h1 = database.h1;
    h->capabilities |= kDbfileCapLogNamesPage;
    // Page 0 points at the database's name on page 5, while the header on page 3 points at the log
    // names on page 4.
    h->log_names_page = kWriteDatabaseName;
}

// The database a write file is for: a main database file, uncompressed.
e_engine_dbfile load_database(const char* database, const char* key, c_dbfile_image* image, char* error,
                              size_t error_size) {
    const e_engine_dbfile how = open_result(image->load(database, key), database, error, error_size);
    if (how != e_engine_dbfile::ok) return how;
    if (image->header().page_word != 0 || image->compressed()) {
        say(error, error_size, "%s is not a database file", database);
        return e_engine_dbfile::not_format;
    }
    return e_engine_dbfile::ok;
}

}  // namespace

e_engine_dbfile engine_dbfile_create_write_file(const char* write_file, const char* database, const char* key,
                                                const char* log_name, const char* mirror_name, char* error,
                                                size_t error_size) {
    c_dbfile_image image;
    const e_engine_dbfile how = load_database(database, key, &image, error, error_size);
    if (how != e_engine_dbfile::ok) return how;
    if (exists(write_file)) {
        say(error, error_size, "%s exists", write_file);
        return e_engine_dbfile::exists;
    }
    // The write file takes over the database's layout, and with it the page size, cipher and key.
    const a_dbfile_layout& layout = image.layout();
    // Each names page holds two texts with their NULs, hence the 2 in both sums; the database's
    // name is followed by an empty text.
    if (strlen(log_name) + strlen(mirror_name) + 2 > layout.usable_size() ||
        strlen(database) + 2 > layout.usable_size()) {
        say(error, error_size, "names too long");
        return e_engine_dbfile::failed;
    }
    a_dbfile_header header;
    write_file_header(layout, image.header(), &header);
    c_engine_buf pages;
    if (!pages.resize((size_t)layout.page_size * kWritePages) ||
        !write_file_pages(layout, image.header(), database, log_name, mirror_name, pages.data())) {
        say(error, error_size, "the pages cannot be built");
        return e_engine_dbfile::failed;
    }
    return write_image(write_file, header, layout, pages, kWritePages, false, error, error_size)
               ? e_engine_dbfile::ok
               : e_engine_dbfile::failed;
}

e_engine_dbfile engine_dbfile_alter_write_file(const char* write_file, const char* database, const char* key,
                                               const char* new_name, char* error, size_t error_size) {
    c_dbfile_image current;
    e_engine_dbfile how = open_result(current.load(write_file, key), write_file, error, error_size);
    if (how != e_engine_dbfile::ok) return how;
    // The five fixed pages must be there, since they are read or overwritten by number below.
    if (current.header().page_word != kDbfileWriteWord || current.page_count() < kWritePages) {
        say(error, error_size, "%s is not a write file", write_file);
        return e_engine_dbfile::not_format;
    }
    c_dbfile_image image;
    how = load_database(database, key, &image, error, error_size);
    if (how != e_engine_dbfile::ok) return how;
    const a_dbfile_layout& layout = current.layout();
    // The new pages are built with the write file's layout and placed among its old ones, so both
    // files need one page size.
    if (image.layout().page_size != layout.page_size) {
        say(error, error_size, "%s and %s differ in page size", write_file, database);
        return e_engine_dbfile::failed;
    }
    // The write log's names stay; the database and its header change.
    c_engine_buf names, pages;
    char log_name[kEnginePathMax] = {}, mirror_name[kEnginePathMax] = {};
    size_t at = kDbfilePageHeaderSize;
    if (!names.resize(layout.page_size) || !current.page(kWriteLogNames, names.data()) ||
        !next_text(names.data(), layout.content_end(), &at, log_name, sizeof log_name) ||
        !next_text(names.data(), layout.content_end(), &at, mirror_name, sizeof mirror_name)) {
        say(error, error_size, "%s: its log names cannot be read", write_file);
        return e_engine_dbfile::not_format;
    }
    // All pages are loaded first and then the first five are overwritten, so any pages after them
    // pass into the new file unchanged.
    if (!all_pages(current, &pages) || strlen(database) + 2 > layout.usable_size() ||
        !write_file_pages(layout, image.header(), database, log_name, mirror_name, pages.data())) {
        say(error, error_size, "%s cannot be changed", write_file);
        return e_engine_dbfile::failed;
    }
    a_dbfile_header header;
    write_file_header(layout, image.header(), &header);
    // A null or empty new name means that the file is replaced under its own name.
    const bool rename_it = new_name != nullptr && new_name[0] != '\0';
    const char* target = rename_it ? new_name : write_file;
    char temporary[kEnginePathMax + 16];
    // Beside the target, so the rename stays within one folder and replaces the file in a single
    // step. A leftover from an earlier run is deleted next, as write_new refuses an existing file.
    snprintf(temporary, sizeof temporary, "%s.zr-new", target);
    (void)unlink(temporary);
    // rename would silently replace a file of the new name, so that is ruled out beforehand.
    if (rename_it && exists(new_name)) {
        say(error, error_size, "%s exists", new_name);
        return e_engine_dbfile::exists;
    }
    if (!write_image(temporary, header, layout, pages, current.page_count(), false, error, error_size))
        return e_engine_dbfile::failed;
    // Until this succeeds the old write file is untouched; on failure only the temporary file is
    // removed.
    if (rename(temporary, target) != 0) {
        say(error, error_size, "cannot write %s: %s", target, strerror(errno));
        (void)unlink(temporary);
        return e_engine_dbfile::failed;
    }
    // The old name goes last, when the new file is complete and in place.
    if (rename_it) (void)unlink(write_file);
    return e_engine_dbfile::ok;
}
