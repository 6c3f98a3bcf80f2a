// The resource reader: the in-memory directory, the readers of the native
// layout (versions 0 to 3) and of the 16- and 32-bit .RES layouts, string
// lookup, and the search for resources appended to another file.
//
// Every byte comes through FileReader, which hands out exactly the bytes asked
// for or a code: UT_RES_ENDED_EARLY when the file ends first. Fixed-size
// records are read whole into local arrays and decoded little-endian from
// there, so a count, length or offset taken from the file is never used before
// it has been checked against what the file holds. Positions are 64-bit.
#include "utils/ut_resfile.h"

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

uint64_t ut_res_appended_start = 0;
ut_res_dir* ut_res_global_dir = nullptr;

namespace {

// ---- I/O table ----

int io_open(const char* path, int flags, mode_t mode) { return ut_open(path, flags, mode); }
int io_close(int fd) { return ut_close(fd); }
ssize_t io_write(int fd, const void* data, size_t n) { return ut_write_all(fd, data, n); }
ssize_t io_read(int fd, void* buffer, size_t n) { return ut_read_all(fd, buffer, n); }
int64_t io_seek(int fd, int64_t offset, int whence) { return ut_lseek(fd, offset, whence); }
int64_t io_tell(int fd) { return ut_lseek(fd, 0, SEEK_CUR); }
void* io_alloc(size_t size) { return ut_try_alloc(size); }
void io_free(void* block) { ut_free(block); }

const ut_res_io kDefaultIo = {io_open, io_close, io_write, io_read, io_seek, io_tell, io_alloc, io_free};
const ut_res_io* g_io = &kDefaultIo;

// ---- Bounded reading ----

inline uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

constexpr uint8_t kMagic[8] = {0xC2, 0xD2, 0xC5, 0xCE, 0xC9, 0xD8, 0xD2, 0xC3};
constexpr char kPatchMarker[] = "BRENIX patch level ";  // 19 characters
constexpr uint32_t kMaxNodes = 65535;                     // what a 16-bit count can list

// Reads a descriptor at explicit positions through a small window, so the
// directory is read with few system calls and a string lookup allocates
// nothing. The file's length is taken once; nothing past it is asked for.
class FileReader {
public:
    explicit FileReader(int fd) : fd_(fd) {}

    // The file's length; 0 or the code of the failed seek.
    int init() {
        const int64_t end = g_io->seek(fd_, 0, SEEK_END);
        if (end < 0) return fault(UT_RES_SEEK_FAILED);
        size_ = (uint64_t)end;
        if (g_io->seek(fd_, 0, SEEK_SET) != 0) return fault(UT_RES_SEEK_FAILED);
        return UT_RES_OK;
    }

    uint64_t size() const { return size_; }
    uint64_t pos() const { return pos_; }
    void seek(uint64_t pos) { pos_ = pos; }
    // Positions saturate rather than wrap; the next read then ends early.
    void skip(uint64_t n) { pos_ = n > UINT64_MAX - pos_ ? UINT64_MAX : pos_ + n; }
    void align4() { skip((4 - (pos_ & 3)) & 3); }
    bool atEnd() const { return pos_ >= size_; }

    // Exactly n bytes at the position, or a code.
    int read(void* out, size_t n) {
        if (pos_ > size_ || n > size_ - pos_) return fault(UT_RES_ENDED_EARLY);
        auto* dst = static_cast<uint8_t*>(out);
        while (n > 0) {
            if (pos_ < win_start_ || pos_ >= win_start_ + win_len_) {
                if (int code = fill()) return code;
            }
            const size_t at = (size_t)(pos_ - win_start_);
            const size_t take = n < win_len_ - at ? n : win_len_ - at;
            memcpy(dst, window_ + at, take);
            dst += take;
            n -= take;
            pos_ += take;
        }
        return UT_RES_OK;
    }
    int u8(uint8_t* v) { return read(v, 1); }
    int u16(uint16_t* v) {
        uint8_t b[2];
        if (int code = read(b, 2)) return code;
        *v = le16(b);
        return UT_RES_OK;
    }

    int code() const { return code_; }
    uint64_t faultOffset() const { return fault_offset_; }
    int fault(int code) {
        if (code_ == UT_RES_OK) {
            code_ = code;
            fault_offset_ = pos_;
        }
        return code;
    }

private:
    int fill() {
        const uint64_t left = size_ - pos_;
        const size_t want = left < sizeof window_ ? (size_t)left : sizeof window_;
        if (pos_ > (uint64_t)INT64_MAX || g_io->seek(fd_, (int64_t)pos_, SEEK_SET) != (int64_t)pos_) {
            return fault(UT_RES_SEEK_FAILED);
        }
        const ssize_t got = g_io->read(fd_, window_, want);
        if (got < 0) return fault(UT_RES_READ_FAILED);
        // A file that shrank since its length was taken ends here.
        if ((size_t)got < want) return fault(UT_RES_ENDED_EARLY);
        win_start_ = pos_;
        win_len_ = want;
        return UT_RES_OK;
    }

    int fd_;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
    uint8_t window_[256];
    uint64_t win_start_ = 0;
    size_t win_len_ = 0;
    int code_ = UT_RES_OK;
    uint64_t fault_offset_ = 0;
};

// ---- Directory nodes ----

// A node and its id's characters in one block from the table's allocator.
template <typename Node>
Node* new_node(const ut_res_id& id, const char* chars) {
    void* block = g_io->alloc(sizeof(Node) + id.name_len);
    if (block == nullptr) return nullptr;
    Node* node = new (block) Node{};
    node->id = id;
    char* store = static_cast<char*>(block) + sizeof(Node);
    if (chars != nullptr && id.name_len > 0) memcpy(store, chars, id.name_len);
    node->id.name = id.is_name ? store : nullptr;
    return node;
}

template <typename Node>
void link_last(Node*& first, Node*& last, Node* node) {
    node->prev = last;
    node->next = nullptr;
    if (last != nullptr) last->next = node;
    else first = node;
    last = node;
}

void free_contents(ut_res_dir* dir) {
    for (ut_res_type* t = dir->first_type; t != nullptr;) {
        for (ut_res_name* n = t->first_name; n != nullptr;) {
            for (ut_res_lang* l = n->first_lang; l != nullptr;) {
                ut_res_lang* next = l->next;
                g_io->free(l);
                l = next;
            }
            ut_res_name* next = n->next;
            n->~ut_res_name();
            g_io->free(n);
            n = next;
        }
        ut_res_type* next = t->next;
        t->~ut_res_type();
        g_io->free(t);
        t = next;
    }
    dir->first_type = dir->last_type = nullptr;
    dir->resource_count = dir->type_count = 0;
    dir->names_read = dir->langs_read = 0;
}

int add_lang(ut_res_dir* dir, ut_res_name* name, uint16_t language, uint8_t sublanguage, uint16_t flags,
             uint32_t offset, uint32_t length, uint32_t file_id) {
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

// The directory-entry head of the native layout: a 16-bit count, the
// is-name byte, then a number or a name; the name's characters follow.
struct EntryHead {
    uint16_t count;
    ut_res_id id;
    uint8_t first_char;
};

int read_entry_head(FileReader& r, int version, EntryHead* head) {
    uint8_t e[8];
    const size_t n = version == 3 ? 8 : 6;
    if (int code = r.read(e, n)) return code;
    head->count = le16(e);
    head->id = {};
    head->id.is_name = e[2] != 0 ? 1 : 0;
    if (head->id.is_name) {
        head->id.name_len = version == 3 ? le16(e + 4) : e[4];
        head->first_char = version == 3 ? e[6] : e[5];
    } else {
        head->id.number = le16(e + 4);
    }
    return UT_RES_OK;
}

// A node for the id whose first character was in the head; the remaining
// (length - 1) characters are read from the file into the node.
template <typename Node>
int read_named_node(FileReader& r, const ut_res_id& id, uint8_t first_char, Node** out) {
    *out = nullptr;
    const uint64_t left = r.pos() < r.size() ? r.size() - r.pos() : 0;
    if (id.is_name && id.name_len > 1 && id.name_len - 1u > left) {
        return r.fault(UT_RES_ENDED_EARLY);  // before allocating for it
    }
    Node* node = new_node<Node>(id, nullptr);
    if (node == nullptr) return r.fault(UT_RES_NO_MEMORY);
    if (id.is_name && id.name_len > 0) {
        char* store = const_cast<char*>(node->id.name);
        store[0] = (char)first_char;
        if (id.name_len > 1) {
            if (int code = r.read(store + 1, id.name_len - 1u)) {
                node->~Node();
                g_io->free(node);
                return code;
            }
        }
    }
    *out = node;
    return UT_RES_OK;
}

int read_native(FileReader& r, ut_res_dir* dir) {
    uint8_t h[20];
    r.seek(0);
    if (int code = r.read(h, sizeof h)) return code;
    if (memcmp(h, kMagic, sizeof kMagic) != 0) return r.fault(UT_RES_BAD_MAGIC);
    const uint32_t dir_offset = le32(h + 8);
    const uint16_t version = le16(h + 16);
    if (version > 3) return r.fault(UT_RES_BAD_VERSION);
    uint16_t target = 1;
    if (version >= 1) {
        uint8_t ext[10];
        if (int code = r.read(ext, sizeof ext)) return code;
        target = le16(ext);
    }
    dir->resource_count = le16(h + 12);
    dir->type_count = le16(h + 14);
    dir->target_system = target;

    r.seek(dir_offset);
    for (uint32_t t = 0; t < dir->type_count; ++t) {
        EntryHead th;
        if (int code = read_entry_head(r, version, &th)) return code;
        ut_res_type* type;
        if (int code = read_named_node(r, th.id, th.first_char, &type)) return code;
        link_last(dir->first_type, dir->last_type, type);

        for (uint32_t n = 0; n < th.count; ++n) {
            if (dir->names_read >= kMaxNodes) return r.fault(UT_RES_BAD_LAYOUT);
            EntryHead nh;
            uint8_t fixed[16];
            if (version <= 1) {
                // One resource per name: flags, offset and length lead the entry.
                if (int code = r.read(fixed, sizeof fixed)) return code;
                nh.id = {};
                nh.id.is_name = fixed[12] != 0 ? 1 : 0;
                if (nh.id.is_name) {
                    nh.id.name_len = fixed[14];
                    nh.first_char = fixed[15];
                } else {
                    nh.id.number = le16(fixed + 14);
                }
                nh.count = 1;
            } else if (int code = read_entry_head(r, version, &nh)) {
                return code;
            }
            ut_res_name* name;
            if (int code = read_named_node(r, nh.id, nh.first_char, &name)) return code;
            link_last(type->first_name, type->last_name, name);
            ++type->name_count;
            ++dir->names_read;

            if (version <= 1) {
                if (int code = add_lang(dir, name, 0, 0, le16(fixed), le32(fixed + 4), le32(fixed + 8), 0)) {
                    return r.fault(code);
                }
                continue;
            }
            for (uint32_t l = 0; l < nh.count; ++l) {
                uint8_t e[16];
                if (int code = r.read(e, sizeof e)) return code;
                if (int code = add_lang(dir, name, le16(e), e[2], le16(e + 4), le32(e + 8), le32(e + 12), 0)) {
                    return r.fault(code);
                }
            }
        }
    }
    return UT_RES_OK;
}

// An id being read from a .RES header: a number, or a name gathered first
// into a small buffer, then (when longer) a block of the table's allocator.
class IdBuffer {
public:
    IdBuffer() = default;
    IdBuffer(const IdBuffer&) = delete;
    IdBuffer& operator=(const IdBuffer&) = delete;
    ~IdBuffer() { g_io->free(heap_); }

    ut_res_id id{};
    char* chars() { return heap_ != nullptr ? heap_ : small_; }

    // Room for len characters; false when memory is short.
    bool reserve(size_t len) {
        if (len <= sizeof small_) return true;
        g_io->free(heap_);
        heap_ = static_cast<char*>(g_io->alloc(len));
        return heap_ != nullptr;
    }

private:
    char small_[64];
    char* heap_ = nullptr;
};

// A NUL-terminated name of `unit`-byte characters (the low byte of each is
// kept) whose first character is already read. The length is found first,
// then the characters are read again into the buffer.
// One character unit of a .RES name or id: a byte, or a 16-bit word.
int read_unit(FileReader& r, size_t unit, uint16_t* c) {
    if (unit == 2) return r.u16(c);
    uint8_t b;
    if (int code = r.u8(&b)) return code;
    *c = b;
    return UT_RES_OK;
}

int read_res_name(FileReader& r, uint16_t first, size_t unit, IdBuffer* out) {
    const uint64_t start = r.pos();
    size_t len = 0;
    for (uint16_t c = first; c != 0;) {
        if (++len > UINT16_MAX) return r.fault(UT_RES_BAD_ID);
        if (int code = read_unit(r, unit, &c)) return code;
    }
    if (!out->reserve(len)) return r.fault(UT_RES_NO_MEMORY);
    out->id = {};
    out->id.is_name = 1;
    out->id.name_len = (uint16_t)len;
    out->id.name = out->chars();
    if (len == 0) return UT_RES_OK;
    out->chars()[0] = (char)(first & 0xFF);
    r.seek(start);
    for (size_t i = 1; i < len; ++i) {
        uint16_t c;
        if (int code = read_unit(r, unit, &c)) return code;
        out->chars()[i] = (char)(c & 0xFF);
    }
    r.skip(unit);  // the terminator
    return UT_RES_OK;
}

// An id in units of 1 (16-bit layout) or 2 bytes (32-bit layout): a 16-bit
// number after an all-ones unit, else a name.
int read_res_id(FileReader& r, size_t unit, IdBuffer* out) {
    uint16_t first;
    if (int code = read_unit(r, unit, &first)) return code;
    if (first == (unit == 1 ? 0xFF : 0xFFFF)) {
        out->id = {};
        return r.u16(&out->id.number);
    }
    return read_res_name(r, first, unit, out);
}

int enter(FileReader& r, ut_res_dir* dir, const ut_res_id& type, const ut_res_id& name, uint16_t flags,
          uint64_t offset, uint32_t length, int* duplicate);

// The 16-bit .RES layout: headers back to back, each followed by its data.
int read_res16(FileReader& r, ut_res_dir* dir, int* duplicate) {
    dir->target_system = 1;
    r.seek(0);
    while (!r.atEnd()) {
        IdBuffer type, name;
        uint8_t tail[6];
        int code = read_res_id(r, 1, &type);
        if (code == UT_RES_OK) code = read_res_id(r, 1, &name);
        if (code == UT_RES_OK) code = r.read(tail, sizeof tail);
        // A header cut off by the end of the file ends the directory.
        if (code == UT_RES_ENDED_EARLY) return UT_RES_OK;
        if (code != UT_RES_OK) return code;
        const uint32_t size = le32(tail + 2);
        if ((code = enter(r, dir, type.id, name.id, le16(tail), r.pos(), size, duplicate))) return code;
        r.skip(size);
    }
    return UT_RES_OK;
}

// The 32-bit .RES layout: 4-aligned headers, the first an empty entry.
int read_res32(FileReader& r, ut_res_dir* dir, int* duplicate) {
    dir->target_system = 2;
    r.seek(0);
    for (bool leading = true; !r.atEnd(); leading = false) {
        r.align4();
        uint8_t sizes[8];
        uint8_t tail[16];
        IdBuffer type, name;
        int code = r.read(sizes, sizeof sizes);
        if (code == UT_RES_OK) code = read_res_id(r, 2, &type);
        if (code == UT_RES_OK) code = read_res_id(r, 2, &name);
        if (code == UT_RES_OK) {
            r.align4();
            code = r.read(tail, sizeof tail);
        }
        if (code == UT_RES_ENDED_EARLY) return UT_RES_OK;
        if (code != UT_RES_OK) return code;
        const uint32_t size = le32(sizes);
        if (!leading && (code = enter(r, dir, type.id, name.id, le16(tail + 4), r.pos(), size, duplicate))) {
            return code;
        }
        r.skip(size);
    }
    return UT_RES_OK;
}

int dir_add(const ut_res_id* type, const ut_res_id* name, uint16_t flags, uint32_t offset, uint32_t length,
            ut_res_dir* dir, const ut_res_language_key* language, ut_res_found* duplicate, uint32_t file_id);

int enter(FileReader& r, ut_res_dir* dir, const ut_res_id& type, const ut_res_id& name, uint16_t flags,
          uint64_t offset, uint32_t length, int* duplicate) {
    if (!type.is_name && type.number == UT_RES_TYPE_NAME_TABLE) return UT_RES_OK;
    // Offsets are 32-bit in the directory; a larger one cannot be a resource file.
    if (offset > UINT32_MAX) return r.fault(UT_RES_BAD_LAYOUT);
    ut_res_found dup{};
    const int code = dir_add(&type, &name, flags, (uint32_t)offset, length, dir, nullptr, &dup, 0);
    if (code == UT_RES_DUPLICATE) {
        if (duplicate != nullptr) *duplicate = 1;
        return UT_RES_OK;
    }
    return code == UT_RES_OK ? UT_RES_OK : r.fault(code);
}

// 0, UT_RES_DUPLICATE, UT_RES_NO_MEMORY or UT_RES_BAD_LAYOUT.
int dir_add(const ut_res_id* type, const ut_res_id* name, uint16_t flags, uint32_t offset, uint32_t length,
            ut_res_dir* dir, const ut_res_language_key* language, ut_res_found* duplicate, uint32_t file_id) {
    const ut_res_language_key key = language != nullptr ? *language : ut_res_language_key{0, 0};
    ut_res_found found = ut_res_find(type, name, dir, &key);
    if (found.lang != nullptr) {
        if (duplicate != nullptr) *duplicate = found;
        return UT_RES_DUPLICATE;
    }
    if (dir->resource_count == UINT16_MAX) return UT_RES_BAD_LAYOUT;
    ut_res_type* t = found.type;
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
    ++dir->resource_count;
    return UT_RES_OK;
}

inline int to_upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

}  // namespace

const ut_res_io* ut_res_get_io() { return g_io; }
void ut_res_set_io(const ut_res_io* io) { g_io = io != nullptr ? io : &kDefaultIo; }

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
        r = fcntl(fd, F_SETFD, FD_CLOEXEC);
    } while (r == -1 && errno == EINTR);
    file->fd = fd;
    return fd;
}

void ut_res_close_file(ut_res_dir* dir, ut_res_file_rec* file) {
    ut_res_dir_free(dir);
    if (file->fd >= 0) g_io->close(file->fd);
    file->fd = -1;
}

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

int ut_res_read_dir(int fd, ut_res_dir* dir, int* duplicate) {
    free_contents(dir);
    dir->fault = UT_RES_OK;
    dir->fault_offset = 0;
    FileReader r(fd);
    int code = r.init();
    uint8_t first[8];
    if (code == UT_RES_OK) code = r.read(first, sizeof first);
    if (code == UT_RES_OK) {
        if (memcmp(first, kMagic, sizeof kMagic) == 0) code = read_native(r, dir);
        else if (le32(first) == 0) code = read_res32(r, dir, duplicate);
        else code = read_res16(r, dir, duplicate);
    }
    if (code != UT_RES_OK) {
        dir->fault = r.code() != UT_RES_OK ? r.code() : code;
        dir->fault_offset = r.faultOffset();
    }
    return code;
}

void ut_res_dir_free(ut_res_dir* dir) {
    if (dir == nullptr) return;
    free_contents(dir);
    g_io->free(dir);
}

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
    if (language != nullptr) {
        while (l != nullptr && (l->language != language->language || l->sublanguage != language->sublanguage)) {
            l = l->next;
        }
    }
    found.lang = l;
    return found;
}

int ut_res_dir_add(const ut_res_id* type, const ut_res_id* name, uint16_t memory_flags, uint32_t offset,
                   uint32_t length, ut_res_dir* dir, const ut_res_language_key* language, ut_res_found* duplicate,
                   uint32_t file_id) {
    return dir_add(type, name, memory_flags, offset, length, dir, language, duplicate, file_id) == UT_RES_OK ? 0 : 1;
}

int ut_res_get_string(const ut_res_dir* dir, const ut_res_file_rec* file, int32_t id, char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    // Ids whose name number would not fit 16 bits have no resource; cutting
    // the number would answer with another message's text.
    if (dir == nullptr || id < 0 || id > UT_RES_MAX_MESSAGE_ID) return -1;
    const ut_res_id type{0, UT_RES_TYPE_STRING, 0, nullptr};
    const ut_res_id name{0, (uint16_t)(id / 16 + 1), 0, nullptr};
    const ut_res_language_key neutral{0, 0};
    const ut_res_found found = ut_res_find(&type, &name, dir, &neutral);
    if (found.lang == nullptr) return -1;
    return ut_res_read_string(found.lang, file, id, buffer, size);
}

int ut_res_read_string(const ut_res_lang* lang, const ut_res_file_rec* file, int32_t id, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0 || lang == nullptr || file == nullptr || file->fd < 0 || id < 0) return -1;
    buffer[0] = '\0';
    FileReader r(file->fd);
    if (r.init() != UT_RES_OK) return -1;
    // The walk stays inside the resource: a length byte or string that
    // reaches past its end is a cut-off resource, not the next one's bytes.
    const uint64_t end = (uint64_t)lang->data_offset + lang->data_length;
    r.seek(lang->data_offset);
    for (int skip = id % 16; skip > 0; --skip) {
        uint8_t len;
        if (r.pos() >= end || r.u8(&len) != UT_RES_OK) return -1;
        r.skip(len);
    }
    uint8_t len;
    if (r.pos() >= end || r.u8(&len) != UT_RES_OK || len > end - r.pos()) return -1;
    const size_t keep = len < size - 1 ? len : size - 1;
    if (r.read(buffer, keep) != UT_RES_OK) {
        buffer[0] = '\0';
        return -1;
    }
    buffer[keep] = '\0';
    // The rest of a long string must be there too, or the resource is cut.
    r.skip(len - keep);
    if (r.pos() > r.size()) {
        buffer[0] = '\0';
        return -1;
    }
    return 0;
}

int ut_res_find_appended(const ut_res_file_rec* file) {
    ut_res_appended_start = 0;
    if (file == nullptr || file->fd < 0) return 1;
    FileReader r(file->fd);
    if (r.init() != UT_RES_OK || r.size() < 24) return 1;
    uint8_t tail[24];
    r.seek(r.size() - 24);
    if (r.read(tail, sizeof tail) != UT_RES_OK) return 1;
    const uint64_t back = memcmp(tail, kPatchMarker, sizeof kPatchMarker - 1) == 0 ? 40 : 16;
    if (r.size() < back) return 1;
    uint64_t pos = r.size() - back;
    for (;;) {
        uint8_t rec[16];
        r.seek(pos);
        if (r.read(rec, sizeof rec) != UT_RES_OK) return 1;
        const uint16_t signature = le16(rec);
        const uint32_t size = le32(rec + 12);
        if (signature == 0x8302) {
            if ((uint64_t)size > pos + 16) return 1;
            ut_res_appended_start = pos + 16 - size;
            return 0;
        }
        if (signature != 0x8386 && signature != 0x8300 && signature != 0x8301) return 1;
        // Each step must move back by at least one whole record, so the walk
        // ends even when a size is 0 or points forward.
        if (size < sizeof rec || size > pos) return 1;
        pos -= size;
    }
}

void ut_res_global_reset() {
    ut_res_dir_free(ut_res_global_dir);
    ut_res_global_dir = nullptr;
}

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
    const bool charset_part = strcmp(code, "ja") == 0 || strcmp(code, "zh") == 0 || strcmp(code, "de") == 0;
    const char* const parts[] = {
        second_stem ? "weslg" : "wexlg", code, product ? "_zenda" : "", "9",
        charset_part ? "_" : "", charset_part ? ut_charset_current()->label : "", ".res",
    };
    buffer[0] = '\0';
    bool fit = true;
    for (const char* part : parts) fit = fit && ut_str_append(buffer, size, part, nullptr, nullptr) != 0;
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
    return len != 0 && len < size ? 1 : 0;
}

int32_t UTResFile::versionNumber() {
    char text[UT_RES_STRING_MAX + 1];
    if (getString(UT_RES_MSG_VERSION, text, sizeof text) == 0) return 0;
    errno = 0;
    const long v = strtol(text, nullptr, 10);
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
    file_.path = nullptr;

    // "<8 characters><label>;language=...": the label starts at the ninth
    // character and ends at ";language=".
    char text[96];
    getString(UT_RES_MSG_CHARSET, text, sizeof text);
    text_charset_ = 0;
    if (char* cut = strstr(text, ";language=")) {
        *cut = '\0';
        if (cut - text > 8) text_charset_ = ut_charset_index(ut_charset_by_label(text + 8));
        if (text_charset_ < 0) text_charset_ = 0;
    }
    return open_;
}

void UTZresResFile::close() {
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
