// The layout readers of the resource reader (ut_resfile.h): the native
// layout in its versions 0 to 3, the 16- and 32-bit .RES layouts, the string
// walk inside one string-table resource, and the trailer chain of resources
// appended to another file. They fill the directory through
// ut_resfile_build.h; the directory and lookup code is ut_resfile.cpp.
//
// Every byte comes through FileReader, which hands out exactly the bytes asked
// for or a code: UT_RES_ENDED_EARLY when the file ends first. Fixed-size
// records are read whole and their fields taken through a bounded reader
// (ut_reader.h), so a count, length or offset taken from the file is never
// used before it has been checked against what the file holds. Positions are
// 64-bit.
#include <climits>
#include <cstring>
#include <unistd.h>

#include "utils/ut_reader.h"
#include "utils/ut_resfile.h"
#include "utils/ut_resfile_build.h"

namespace {

using ut_res_build::add_lang;
using ut_res_build::dir_add;
using ut_res_build::free_contents;
using ut_res_build::kMaxNodes;
using ut_res_build::link_last;
using ut_res_build::new_node;

constexpr uint8_t kMagic[8] = {0xC2, 0xD2, 0xC5, 0xCE, 0xC9, 0xD8, 0xD2, 0xC3};
constexpr char kPatchMarker[] = "BRENIX patch level ";  // 19 characters

// ---- Bounded reading ----

// Reads a descriptor at explicit positions through a small window, so the
// directory is read with few system calls and a string lookup allocates
// nothing. The file's length is taken once; nothing past it is asked for.
class FileReader {
public:
    explicit FileReader(int fd) : fd_(fd), io_(ut_res_get_io()) {}

    // The file's length; 0 or the code of the failed seek.
    int init() {
        const int64_t end = io_->seek(fd_, 0, SEEK_END);
        if (end < 0) return fault(UT_RES_SEEK_FAILED);
        size_ = (uint64_t)end;
        if (io_->seek(fd_, 0, SEEK_SET) != 0) return fault(UT_RES_SEEK_FAILED);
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
    // Exactly n bytes at the position, copied into `store`, and a bounded
    // reader over them from which the record's fields are taken.
    int record(uint8_t* store, size_t n, ut_reader* out) {
        if (int code = read(store, n)) return code;
        *out = ut_reader(store, n);
        return UT_RES_OK;
    }
    int u8(uint8_t* v) { return read(v, 1); }
    int u16le(uint16_t* v) {
        uint8_t b[2];
        ut_reader in;
        if (int code = record(b, sizeof b, &in)) return code;
        return in.u16le(v) ? UT_RES_OK : fault(UT_RES_ENDED_EARLY);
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
        if (pos_ > (uint64_t)INT64_MAX || io_->seek(fd_, (int64_t)pos_, SEEK_SET) != (int64_t)pos_) {
            return fault(UT_RES_SEEK_FAILED);
        }
        const ssize_t got = io_->read(fd_, window_, want);
        if (got < 0) return fault(UT_RES_READ_FAILED);
        // A file that shrank since its length was taken ends here.
        if ((size_t)got < want) return fault(UT_RES_ENDED_EARLY);
        win_start_ = pos_;
        win_len_ = want;
        return UT_RES_OK;
    }

    int fd_;
    const ut_res_io* io_;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
    uint8_t window_[256];
    uint64_t win_start_ = 0;
    size_t win_len_ = 0;
    int code_ = UT_RES_OK;
    uint64_t fault_offset_ = 0;
};

// ---- The native layout ----

// The directory-entry head of the native layout: a 16-bit count, the
// is-name byte and a byte not used, then a number or a name (its length, 8
// bits before version 3 and 16 from it, and its first character); the rest
// of the name's characters follow the head.
struct EntryHead {
    uint16_t count;
    ut_res_id id;
    uint8_t first_char;
};

// The id part of a head: a number, or a name's length and first character.
bool take_id(ut_reader& in, uint8_t is_name, bool wide_length, EntryHead* head) {
    head->id = {};
    head->first_char = 0;
    head->id.is_name = is_name != 0 ? 1 : 0;
    if (!head->id.is_name) return in.u16le(&head->id.number);
    if (wide_length) return in.u16le(&head->id.name_len) && in.u8(&head->first_char);
    uint8_t length = 0;
    if (!in.u8(&length) || !in.u8(&head->first_char)) return false;
    head->id.name_len = length;
    return true;
}

int read_entry_head(FileReader& r, int version, EntryHead* head) {
    uint8_t e[8];
    ut_reader in;
    if (int code = r.record(e, version == 3 ? 8 : 6, &in)) return code;
    uint8_t is_name = 0;
    if (!in.u16le(&head->count) || !in.u8(&is_name) || !in.skip(1) || !take_id(in, is_name, version == 3, head))
        return r.fault(UT_RES_ENDED_EARLY);
    return UT_RES_OK;
}

// A name entry of versions 0 and 1, which lists one resource: its flags, a
// word not used, its offset and length lead the entry, then the id.
struct SingleEntry {
    EntryHead head;
    uint16_t flags;
    uint32_t offset;
    uint32_t length;
};

int read_single_entry(FileReader& r, SingleEntry* entry) {
    uint8_t fixed[16];
    ut_reader in;
    if (int code = r.record(fixed, sizeof fixed, &in)) return code;
    uint8_t is_name = 0;
    if (!in.u16le(&entry->flags) || !in.skip(2) || !in.u32le(&entry->offset) || !in.u32le(&entry->length) ||
        !in.u8(&is_name) || !in.skip(1) || !take_id(in, is_name, false, &entry->head))
        return r.fault(UT_RES_ENDED_EARLY);
    entry->head.count = 1;
    return UT_RES_OK;
}

// A language entry of versions 2 and 3.
int read_lang_entry(FileReader& r, ut_res_dir* dir, ut_res_name* name) {
    uint8_t e[16];
    ut_reader in;
    if (int code = r.record(e, sizeof e, &in)) return code;
    uint16_t language = 0, flags = 0;
    uint8_t sublanguage = 0;
    uint32_t offset = 0, length = 0;
    if (!in.u16le(&language) || !in.u8(&sublanguage) || !in.skip(1) || !in.u16le(&flags) || !in.skip(2) ||
        !in.u32le(&offset) || !in.u32le(&length))
        return r.fault(UT_RES_ENDED_EARLY);
    if (int code = add_lang(dir, name, language, sublanguage, flags, offset, length, 0)) return r.fault(code);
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
                ut_res_get_io()->free(node);
                return code;
            }
        }
    }
    *out = node;
    return UT_RES_OK;
}

// The header: the magic, the directory's offset, the resource and type
// counts, the version and a word not used; from version 1 on, ten more
// bytes that begin with the target system.
int read_native(FileReader& r, ut_res_dir* dir) {
    uint8_t h[20];
    ut_reader in;
    r.seek(0);
    if (int code = r.record(h, sizeof h, &in)) return code;
    if (!in.expect(kMagic, sizeof kMagic)) return r.fault(UT_RES_BAD_MAGIC);
    uint32_t dir_offset = 0;
    uint16_t resources = 0, types = 0, version = 0;
    if (!in.u32le(&dir_offset) || !in.u16le(&resources) || !in.u16le(&types) || !in.u16le(&version))
        return r.fault(UT_RES_ENDED_EARLY);
    if (version > 3) return r.fault(UT_RES_BAD_VERSION);
    uint16_t target = 1;
    if (version >= 1) {
        uint8_t ext[10];
        if (int code = r.record(ext, sizeof ext, &in)) return code;
        if (!in.u16le(&target)) return r.fault(UT_RES_ENDED_EARLY);
    }
    dir->resource_count = resources;
    dir->type_count = types;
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
            SingleEntry single{};
            EntryHead& nh = single.head;
            if (version <= 1) {
                if (int code = read_single_entry(r, &single)) return code;
            } else if (int code = read_entry_head(r, version, &nh)) {
                return code;
            }
            ut_res_name* name;
            if (int code = read_named_node(r, nh.id, nh.first_char, &name)) return code;
            link_last(type->first_name, type->last_name, name);
            ++type->name_count;
            ++dir->names_read;

            if (version <= 1) {
                if (int code = add_lang(dir, name, 0, 0, single.flags, single.offset, single.length, 0)) {
                    return r.fault(code);
                }
                continue;
            }
            for (uint32_t l = 0; l < nh.count; ++l) {
                if (int code = read_lang_entry(r, dir, name)) return code;
            }
        }
    }
    return UT_RES_OK;
}

// ---- The .RES layouts ----

// An id being read from a .RES header: a number, or a name gathered first
// into a small buffer, then (when longer) a block of the table's allocator.
class IdBuffer {
public:
    IdBuffer() = default;
    IdBuffer(const IdBuffer&) = delete;
    IdBuffer& operator=(const IdBuffer&) = delete;
    ~IdBuffer() { ut_res_get_io()->free(heap_); }

    ut_res_id id{};
    char* chars() { return heap_ != nullptr ? heap_ : small_; }

    // Room for len characters; false when memory is short.
    bool reserve(size_t len) {
        if (len <= sizeof small_) return true;
        ut_res_get_io()->free(heap_);
        heap_ = static_cast<char*>(ut_res_get_io()->alloc(len));
        return heap_ != nullptr;
    }

private:
    char small_[64];
    char* heap_ = nullptr;
};

// One character unit of a .RES name or id: a byte, or a 16-bit word.
int read_unit(FileReader& r, size_t unit, uint16_t* c) {
    if (unit == 2) return r.u16le(c);
    uint8_t b;
    if (int code = r.u8(&b)) return code;
    *c = b;
    return UT_RES_OK;
}

// A NUL-terminated name of `unit`-byte characters (the low byte of each is
// kept) whose first character is already read. The length is found first,
// then the characters are read again into the buffer.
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
        return r.u16le(&out->id.number);
    }
    return read_res_name(r, first, unit, out);
}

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

// The 16-bit .RES layout: headers back to back, each followed by its data.
// A header's tail: the memory flags, then the data size.
int read_res16(FileReader& r, ut_res_dir* dir, int* duplicate) {
    dir->target_system = 1;
    r.seek(0);
    while (!r.atEnd()) {
        IdBuffer type, name;
        uint8_t tail[6];
        ut_reader in;
        int code = read_res_id(r, 1, &type);
        if (code == UT_RES_OK) code = read_res_id(r, 1, &name);
        if (code == UT_RES_OK) code = r.record(tail, sizeof tail, &in);
        // A header cut off by the end of the file ends the directory.
        if (code == UT_RES_ENDED_EARLY) return UT_RES_OK;
        if (code != UT_RES_OK) return code;
        uint16_t flags = 0;
        uint32_t size = 0;
        if (!in.u16le(&flags) || !in.u32le(&size)) return r.fault(UT_RES_ENDED_EARLY);
        if ((code = enter(r, dir, type.id, name.id, flags, r.pos(), size, duplicate))) return code;
        r.skip(size);
    }
    return UT_RES_OK;
}

// The 32-bit .RES layout: 4-aligned headers, the first an empty entry. A
// header leads with the data size and the header size, and its tail holds
// the data version, the memory flags, the language, the version and the
// characteristics.
int read_res32(FileReader& r, ut_res_dir* dir, int* duplicate) {
    dir->target_system = 2;
    r.seek(0);
    for (bool leading = true; !r.atEnd(); leading = false) {
        r.align4();
        uint8_t sizes[8];
        uint8_t tail[16];
        ut_reader lead, in;
        IdBuffer type, name;
        int code = r.record(sizes, sizeof sizes, &lead);
        if (code == UT_RES_OK) code = read_res_id(r, 2, &type);
        if (code == UT_RES_OK) code = read_res_id(r, 2, &name);
        if (code == UT_RES_OK) {
            r.align4();
            code = r.record(tail, sizeof tail, &in);
        }
        if (code == UT_RES_ENDED_EARLY) return UT_RES_OK;
        if (code != UT_RES_OK) return code;
        uint32_t size = 0;
        uint16_t flags = 0;
        if (!lead.u32le(&size) || !in.skip(4) || !in.u16le(&flags)) return r.fault(UT_RES_ENDED_EARLY);
        if (!leading && (code = enter(r, dir, type.id, name.id, flags, r.pos(), size, duplicate))) {
            return code;
        }
        r.skip(size);
    }
    return UT_RES_OK;
}

}  // namespace

int ut_res_read_dir(int fd, ut_res_dir* dir, int* duplicate) {
    free_contents(dir);
    dir->fault = UT_RES_OK;
    dir->fault_offset = 0;
    FileReader r(fd);
    int code = r.init();
    uint8_t first[8];
    ut_reader in;
    if (code == UT_RES_OK) code = r.record(first, sizeof first, &in);
    if (code == UT_RES_OK) {
        // The magic; else a 32-bit .RES file, whose leading empty entry has
        // data size 0; else a 16-bit one.
        uint32_t leading_size = 0;
        if (in.expect(kMagic, sizeof kMagic)) code = read_native(r, dir);
        else if (in.u32le(&leading_size) && leading_size == 0) code = read_res32(r, dir, duplicate);
        else code = read_res16(r, dir, duplicate);
    }
    if (code != UT_RES_OK) {
        dir->fault = r.code() != UT_RES_OK ? r.code() : code;
        dir->fault_offset = r.faultOffset();
    }
    return code;
}

// ---- One string of a string table ----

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

// ---- Appended resources ----

uint64_t ut_res_appended_start = 0;

// A trailer record: a 16-bit signature, ten bytes not used here, and the
// 32-bit size of the block it ends.
int ut_res_find_appended(const ut_res_file_rec* file) {
    ut_res_appended_start = 0;
    if (file == nullptr || file->fd < 0) return 1;
    FileReader r(file->fd);
    if (r.init() != UT_RES_OK || r.size() < 24) return 1;
    uint8_t tail[24];
    ut_reader in;
    r.seek(r.size() - 24);
    if (r.record(tail, sizeof tail, &in) != UT_RES_OK) return 1;
    const uint64_t back = in.expect(kPatchMarker, sizeof kPatchMarker - 1) ? 40 : 16;
    if (r.size() < back) return 1;
    uint64_t pos = r.size() - back;
    for (;;) {
        uint8_t rec[16];
        r.seek(pos);
        if (r.record(rec, sizeof rec, &in) != UT_RES_OK) return 1;
        uint16_t signature = 0;
        uint32_t size = 0;
        if (!in.u16le(&signature) || !in.skip(10) || !in.u32le(&size)) return 1;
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
