// The resource reader's directory and lookup (ut_resfile.h): the I/O table,
// the in-memory directory's nodes and how resources are entered and found,
// message lookup, the process-wide directory, resource file names and the
// resource-file objects. The file's layouts are read by
// ut_resfile_layout.cpp, which builds the directory through
// ut_resfile_build.h.
#include "utils/ut_resfile.h"
#include "utils/ut_resfile_build.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "utils/ut_alloc.h"
#include "utils/ut_charset.h"
#include "utils/ut_locale_defaults.h"
#include "utils/ut_path.h"
#include "utils/ut_product_file.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"

// Owned by ut_res_global_read, which fills it, and ut_res_global_reset, which frees it. It stays
// null until a read succeeds and again after a failed one, and lookups take null as a directory
// without resources.
ut_res_dir* ut_res_global_dir = nullptr;

namespace {

// ---- I/O table ----

int io_open(const char* path, int flags, mode_t mode) { return ut_open(path, flags, mode); }
int io_close(int fd) { return ut_close(fd); }
ssize_t io_write(int fd, const void* data, size_t n) { return ut_write_all(fd, data, n); }
ssize_t io_read(int fd, void* buffer, size_t n) { return ut_read_all(fd, buffer, n); }
int64_t io_seek(int fd, int64_t offset, int whence) { return ut_lseek(fd, offset, whence); }
// A seek of zero bytes from the current position moves nothing and returns that position.
int64_t io_tell(int fd) { return ut_lseek(fd, 0, SEEK_CUR); }
void* io_alloc(size_t size) { return ut_try_alloc(size); }
void io_free(void* block) { ut_free(block); }

// Filled by position, so the order here must follow the order of the members in ut_res_io.
const ut_res_io kDefaultIo = {io_open, io_close, io_write, io_read, io_seek, io_tell, io_alloc, io_free};
const ut_res_io* g_io = &kDefaultIo;

}  // namespace

// ---- Directory nodes ----

namespace ut_res_build {

// Walks types, names and languages depth first and leaves dir itself allocated, empty and ready to
// be filled again. Each next pointer is read before its node is freed.
void free_contents(ut_res_dir* dir) {
    for (ut_res_type* t = dir->first_type; t != nullptr;) {
        for (ut_res_name* n = t->first_name; n != nullptr;) {
            for (ut_res_lang* l = n->first_lang; l != nullptr;) {
                ut_res_lang* next = l->next;
                g_io->free(l);
                l = next;
            }
            ut_res_name* next = n->next;
            // The node lives in a block from the I/O table, so its destructor is called by hand
            // before the block goes back.
            n->~ut_res_name();
            g_io->free(n);
            n = next;
        }
        ut_res_type* next = t->next;
        t->~ut_res_type();
        g_io->free(t);
        t = next;
    }
    // Both ends of the list and the counters go back together; a stale last_type would make the
    // next link_last append to a freed node.
    dir->first_type = dir->last_type = nullptr;
    dir->resource_count = dir->type_count = 0;
    dir->names_read = dir->langs_read = 0;
}

// Appends one language entry to a name. Limits and allocation are checked before anything is
// linked, so a failure leaves the list and both counters as they were. Entries keep the order they
// were added in, which decides what ut_res_find returns when no language is asked for.
int add_lang(ut_res_dir* dir, ut_res_name* name, uint16_t language, uint8_t sublanguage, uint16_t flags,
             uint32_t offset, uint32_t length, uint32_t file_id) {
    // langs_read is bounded over the whole directory, lang_count for this one name; stopping at
    // 65535 keeps the count within 16 bits.
    if (dir->langs_read >= kMaxNodes || name->lang_count == UINT16_MAX) return UT_RES_BAD_LAYOUT;
    void* block = g_io->alloc(sizeof(ut_res_lang));
    if (block == nullptr) return UT_RES_NO_MEMORY;
    auto* l = new (block) ut_res_lang{};
    l->language = language;
    l->sublanguage = sublanguage;
    l->memory_flags = flags;
    l->data_offset = offset;
    l->data_length = length;
    l->file_id = file_id;
    link_last(name->first_lang, name->last_lang, l);
    ++name->lang_count;
    ++dir->langs_read;
    return UT_RES_OK;
}

// Enters one resource, reusing the type and name nodes that exist and creating those that don't. A
// resource with the same type, name and language is refused with UT_RES_DUPLICATE, and the
// existing one is handed back through duplicate when the caller gave a place for it.
int dir_add(const ut_res_id* type, const ut_res_id* name, uint16_t flags, uint32_t offset, uint32_t length,
            ut_res_dir* dir, const ut_res_language_key* language, ut_res_found* duplicate, uint32_t file_id) {
    // No language means the neutral key 0/0 here. Passing null on to ut_res_find would instead
    // match the first entry of any language and report a false duplicate.
    const ut_res_language_key key = language != nullptr ? *language : ut_res_language_key{0, 0};
    ut_res_found found = ut_res_find(type, name, dir, &key);
    if (found.lang != nullptr) {
        if (duplicate != nullptr) *duplicate = found;
        return UT_RES_DUPLICATE;
    }
    if (dir->resource_count == UINT16_MAX) return UT_RES_BAD_LAYOUT;
    ut_res_type* t = found.type;
    // ut_res_find reports a type only when the name was found under it too. A null type may
    // therefore still be in the directory, and without this second walk each new name would create
    // its type again.
    if (t == nullptr) {
        for (t = dir->first_type; t != nullptr && !ut_res_id_equal(&t->id, type); t = t->next) {
        }
    }
    if (t == nullptr) {
        if (dir->type_count == UINT16_MAX) return UT_RES_BAD_LAYOUT;
        t = new_node<ut_res_type>(*type, type->name);
        if (t == nullptr) return UT_RES_NO_MEMORY;
        link_last(dir->first_type, dir->last_type, t);
        ++dir->type_count;
    }
    ut_res_name* n = found.name;
    if (n == nullptr) {
        if (dir->names_read >= kMaxNodes || t->name_count == UINT16_MAX) return UT_RES_BAD_LAYOUT;
        n = new_node<ut_res_name>(*name, name->name);
        if (n == nullptr) return UT_RES_NO_MEMORY;
        link_last(t->first_name, t->last_name, n);
        ++t->name_count;
        ++dir->names_read;
    }
    if (int code = add_lang(dir, n, key.language, key.sublanguage, flags, offset, length, file_id)) return code;
    // Counted last, so resource_count covers only resources whose language entry was really added.
    ++dir->resource_count;
    return UT_RES_OK;
}

}  // namespace ut_res_build

// ---- Entering and finding resources ----

namespace {

// Folds ASCII letters only and ignores the process locale, so names compare the same everywhere.
inline int to_upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

}  // namespace

const ut_res_io* ut_res_get_io() { return g_io; }
// Null brings back the default table. Only the pointer is kept, so the table must outlive its use.
// Nodes are freed through whichever table is current, so a table with another allocator must not
// be set while a directory is alive.
void ut_res_set_io(const ut_res_io* io) { g_io = io != nullptr ? io : &kDefaultIo; }

// A number never equals a name, even one spelled with the same digits. Names are compared by
// stored length and without regard to ASCII case, so "Ab" equals "aB" but not "abc".
int ut_res_id_equal(const ut_res_id* a, const ut_res_id* b) {
    if (a->is_name != b->is_name) return 0;
    if (!a->is_name) return a->number == b->number ? 1 : 0;
    if (a->name_len != b->name_len) return 0;
    for (size_t i = 0; i < a->name_len; ++i) {
        if (to_upper((unsigned char)a->name[i]) != to_upper((unsigned char)b->name[i])) return 0;
    }
    return 1;
}

int ut_res_open_file(ut_res_file_rec* file) {
    file->fd = -1;
    if (file->path == nullptr) return -1;
    const int fd = g_io->open(file->path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    int r;
    do {
        // The open call may come from a replaced I/O table that ignores O_CLOEXEC, so the flag is
        // set again on the descriptor; a call interrupted by a signal is repeated.
        r = fcntl(fd, F_SETFD, FD_CLOEXEC);
    } while (r == -1 && errno == EINTR);
    file->fd = fd;
    return fd;
}

// Frees dir as well as closing the descriptor, so the caller must drop its pointer afterwards.
// Setting fd to -1 makes a second close of the same record harmless to a reused descriptor number.
void ut_res_close_file(ut_res_dir* dir, ut_res_file_rec* file) {
    ut_res_dir_free(dir);
    if (file->fd >= 0) g_io->close(file->fd);
    file->fd = -1;
}

// A null *out after a failure means the directory could not be allocated; otherwise the caller
// owns it even on failure and can read the fault from it.
int ut_res_dir_open(ut_res_dir** out, ut_res_file_rec* file) {
    *out = nullptr;
    void* block = g_io->alloc(sizeof(ut_res_dir));
    if (block == nullptr) return -1;
    auto* dir = new (block) ut_res_dir{};
    dir->target_system = 1;
    *out = dir;
    // What was read before a failure stays with the directory until it is
    // freed; the caller closes the file on a nonzero result.
    return ut_res_read_dir(file->fd, dir, nullptr);
}

void ut_res_dir_free(ut_res_dir* dir) {
    if (dir == nullptr) return;
    ut_res_build::free_contents(dir);
    g_io->free(dir);
}

// The result has three forms: all null when the type or name is missing, type and name without a
// language when only the language is missing, and all three on a match. dir_add relies on the
// middle form to add a language to an existing name.
ut_res_found ut_res_find(const ut_res_id* type, const ut_res_id* name, const ut_res_dir* dir,
                         const ut_res_language_key* language) {
    ut_res_found found{};
    if (dir == nullptr) return found;
    ut_res_type* t = dir->first_type;
    while (t != nullptr && !ut_res_id_equal(&t->id, type)) t = t->next;
    if (t == nullptr) return found;
    ut_res_name* n = t->first_name;
    while (n != nullptr && !ut_res_id_equal(&n->id, name)) n = n->next;
    if (n == nullptr) return found;
    found.type = t;
    found.name = n;
    ut_res_lang* l = n->first_lang;
    // With a key both language and sublanguage must match, with no fallback to another language;
    // without one the first entry is taken.
    if (language != nullptr) {
        while (l != nullptr && (l->language != language->language || l->sublanguage != language->sublanguage)) {
            l = l->next;
        }
    }
    found.lang = l;
    return found;
}

// Folds every failure into 1; duplicate is written only when the resource already exists.
int ut_res_dir_add(const ut_res_id* type, const ut_res_id* name, uint16_t memory_flags, uint32_t offset,
                   uint32_t length, ut_res_dir* dir, const ut_res_language_key* language, ut_res_found* duplicate,
                   uint32_t file_id) {
    const int code = ut_res_build::dir_add(type, name, memory_flags, offset, length, dir, language, duplicate, file_id);
    return code == UT_RES_OK ? 0 : 1;
}

int ut_res_get_string(const ut_res_dir* dir, const ut_res_file_rec* file, int32_t id, char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    // Ids whose name number would not fit 16 bits have no resource; cutting
    // the number would answer with another message's text.
    if (dir == nullptr || id < 0 || id > UT_RES_MAX_MESSAGE_ID) return -1;
    const ut_res_id type{0, UT_RES_TYPE_STRING, 0, nullptr};
    // Messages are grouped sixteen to a string resource, numbered from 1: ids 0 to 15 are in
    // resource 1, and id 100 is in resource 7 (100 / 16 = 6, plus 1).
    const ut_res_id name{0, (uint16_t)(id / 16 + 1), 0, nullptr};
    const ut_res_language_key neutral{0, 0};
    const ut_res_found found = ut_res_find(&type, &name, dir, &neutral);
    if (found.lang == nullptr) return -1;
    return ut_res_read_string(found.lang, file, id, buffer, size);
}

void ut_res_global_reset() {
    ut_res_dir_free(ut_res_global_dir);
    ut_res_global_dir = nullptr;
}

// The old directory is freed before the new one is read, so a failure leaves no directory at all.
// The descriptor stays open in either case; ut_res_global_close closes it.
int ut_res_global_read(int fd) {
    ut_res_global_reset();
    void* block = g_io->alloc(sizeof(ut_res_dir));
    if (block == nullptr) return -1;
    auto* dir = new (block) ut_res_dir{};
    dir->target_system = 1;
    const int code = ut_res_read_dir(fd, dir, nullptr);
    if (code != 0) {
        ut_res_dir_free(dir);
        return code;
    }
    ut_res_global_dir = dir;
    return 0;
}

int ut_res_global_get_string(const ut_res_file_rec* file, int32_t id, char* buffer, size_t size) {
    return ut_res_get_string(ut_res_global_dir, file, id, buffer, size);
}

void ut_res_global_close(int fd) {
    ut_res_global_reset();
    if (fd >= 0) g_io->close(fd);
}

char* ut_res_file_name(char* buffer, size_t size, const char* code, int second_stem, int product) {
    if (buffer == nullptr || size == 0) return buffer;
    if (code == nullptr) code = "";
    // These codes, matched exactly, also carry the label of the current character set. With both
    // flags 0, "fr" gives "wexlgfr9.res", while "ja" gives "wexlgja9_", the label and ".res".
    const bool charset_part = strcmp(code, "ja") == 0 || strcmp(code, "zh") == 0 || strcmp(code, "de") == 0;
    const char* const parts[] = {
        second_stem ? "weslg" : "wexlg", code, product ? "_zenda" : "", "9",
        charset_part ? "_" : "", charset_part ? ut_charset_current()->label : "", ".res",
    };
    buffer[0] = '\0';
    bool fit = true;
    for (const char* part : parts) fit = fit && ut_str_append(buffer, size, part, nullptr, nullptr) != 0;
    // A name that was cut short could match a different file, so the buffer is emptied instead;
    // locate takes the empty name as a failure.
    if (!fit) buffer[0] = '\0';
    return buffer;
}

// ---- Resource-file objects ----

int UTResFile::openLanguage(const char* name, int second_stem, int product) {
    return openLanguageRow(ut_language_by_name(name), second_stem, product);
}

int UTResFile::openLanguageRow(const ut_language_entry* row, int second_stem, int product) {
    if (row == nullptr || row->code == nullptr || ut_language_index(row) == UT_LANGUAGE_UNKNOWN) return 0;
    char path[UT_PATH_SIZE + 1];
    if (!locate(path, sizeof path, row->code, second_stem, product)) return 0;
    if (!open(path)) return 0;
    language_ = row;
    return 1;
}

int UTResFile::locate(char* path, size_t size, const char* code, int second_stem, int product) {
    if (path == nullptr || size == 0) return 0;
    path[0] = '\0';
    char name[UT_RES_NAME_SIZE];
    makeFileName(name, sizeof name, code, second_stem, product);
    if (name[0] == '\0') return 0;
    const size_t len = ut_find_product_file(name, path, size);
    // The search returns a length of at least size when the path does not fit, so a nonzero length
    // alone does not mean that path holds a result.
    return len != 0 && len < size ? 1 : 0;
}

int32_t UTResFile::versionNumber() {
    char text[UT_RES_STRING_MAX + 1];
    if (getString(UT_RES_MSG_VERSION, text, sizeof text) == 0) return 0;
    errno = 0;
    const long v = strtol(text, nullptr, 10);
    // strtol yields 0 for text without a leading number. Where long is wider than 32 bits, the
    // value is clamped here rather than cut by the cast.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

UTZresResFile::UTZresResFile() = default;

UTZresResFile::~UTZresResFile() { close(); }

int UTZresResFile::open(const char* path) {
    // A file opened before is closed first, so its directory and descriptor
    // are not lost.
    close();
    ut_res_appended_start = 0;
    fault_ = UT_RES_OK;
    fault_offset_ = 0;
    file_.path = path;
    if (ut_res_open_file(&file_) >= 0) {
        const int code = ut_res_dir_open(&dir_, &file_);
        if (code != 0) {
            // The fault is copied out before close frees the directory holding it. No directory
            // means its allocation failed.
            fault_ = dir_ != nullptr ? dir_->fault : UT_RES_NO_MEMORY;
            fault_offset_ = dir_ != nullptr ? dir_->fault_offset : 0;
            if (fault_ == UT_RES_OK) fault_ = code;
            close();
        } else {
            open_ = 1;
        }
    } else {
        fault_ = UT_RES_OPEN_FAILED;
    }
    // The path belongs to the caller, and openLanguageRow passes a local buffer, so the pointer
    // must not outlive this call.
    file_.path = nullptr;

    // "<8 characters><label>;language=...": the label starts at the ninth
    // character and ends at ";language=".
    char text[96];
    // After a failed open there is no directory, so the text comes back empty and the character
    // set stays 0.
    getString(UT_RES_MSG_CHARSET, text, sizeof text);
    text_charset_ = 0;
    if (char* cut = strstr(text, ";language=")) {
        *cut = '\0';
        // With ";language=" at index 13, the label is the five characters from index 8 to 12. At
        // index 8 or below there is no label to look up.
        if (cut - text > 8) text_charset_ = ut_charset_index(ut_charset_by_label(text + 8));
        if (text_charset_ < 0) text_charset_ = 0;
    }
    return open_;
}

void UTZresResFile::close() {
    // ut_res_close_file frees the directory too, so exactly one branch may run. Clearing dir_
    // below lets close be called again, as open and the destructor do.
    if (file_.fd != -1) ut_res_close_file(dir_, &file_);
    else ut_res_dir_free(dir_);
    file_.fd = -1;
    file_.path = nullptr;
    dir_ = nullptr;
    open_ = 0;
    text_charset_ = 0;
}

size_t UTZresResFile::getString(int32_t id, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    if (ut_res_get_string(dir_, &file_, id, buffer, size) != 0) {
        buffer[0] = '\0';
        return 0;
    }
    return strlen(buffer);
}

size_t UTZresResFile::getWideString(int32_t id, uint16_t* buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    return 0;
}

char* UTZresResFile::makeFileName(char* buffer, size_t size, const char* code, int second_stem, int product) {
    return ut_res_file_name(buffer, size, code, second_stem, product);
}
