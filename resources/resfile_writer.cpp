// The resource-file writer (resfile_writer.h): string tables, the native
// layout's header, data and directory, and the .RES headers, laid out byte by
// byte.
#include "resources/resfile_writer.h"

#include <cstdio>
#include <cstdlib>

namespace resfile_writer {

namespace {

// Ends the process instead of returning an error, so callers need no failure path and no image
// with a cut length field is handed back.
[[noreturn]] void refuse(const char* why) {
    fprintf(stderr, "resfile_writer: %s\n", why);
    abort();
}

// Compares just the field that is_name selects; a leftover number in a named id does not make two
// ids differ.
bool same_id(const ResId& a, const ResId& b) {
    return a.is_name == b.is_name && (a.is_name ? a.name == b.name : a.number == b.number);
}

void add_u8(std::string& b, uint8_t v) { b.push_back((char)v); }

// Pads by the size of the whole buffer, not of the current record, so a record is aligned only
// because the buffer begins at offset 0.
void pad4(std::string& b) {
    while (b.size() % 4 != 0) b.push_back('\0');
}

// The count and id head of a native type or name entry (versions 2 and 3
// for names), then the name's characters after the first.
void add_entry_head(std::string& b, int version, uint16_t count, const ResId& id) {
    // The fixed part takes 8 bytes in version 3 and 6 below it. The difference is the length
    // field, two bytes against one, and a zero byte after the first character.
    add_u16le(b, count);
    add_u8(b, id.is_name ? 1 : 0);
    add_u8(b, 0);
    // The first character sits inside the fixed part. An empty name or a number puts 0 there,
    // which also avoids reading name[0] of an empty name.
    const uint8_t first = id.is_name && !id.name.empty() ? (uint8_t)id.name[0] : 0;
    if (version == 3) {
        add_u16le(b, id.is_name ? (uint16_t)id.name.size() : id.number);
        add_u8(b, first);
        add_u8(b, 0);
    } else if (id.is_name) {
        if (id.name.size() > 255) refuse("name longer than 255 characters below version 3");
        add_u8(b, (uint8_t)id.name.size());
        add_u8(b, first);
    } else {
        add_u16le(b, id.number);
    }
}

void add_rest_of_name(std::string& b, const ResId& id) {
    // The size test also keeps an empty name away from append, which throws when the start
    // position 1 lies past the end.
    if (id.is_name && id.name.size() > 1) b.append(id.name, 1, std::string::npos);
}

// Holds indices into the caller's resource vector, not copies, so the same index also finds the
// resource's entry in data_offsets.
struct NameGroup {
    ResId id;
    std::vector<size_t> resources;
};
struct TypeGroup {
    ResId id;
    std::vector<NameGroup> names;
};

// Searches linearly and appends on a miss, which keeps first-appearance order. With
// one_name_per_resource the name search is skipped: two resources of type 6 and name 1 in
// different languages give two name groups, otherwise one group with two indices.
std::vector<TypeGroup> group(const std::vector<Resource>& resources, bool one_name_per_resource) {
    std::vector<TypeGroup> types;
    for (size_t i = 0; i < resources.size(); ++i) {
        const Resource& r = resources[i];
        // Looked up afresh for each resource, because a push_back into types may move the groups
        // and leave an older pointer dangling.
        TypeGroup* t = nullptr;
        for (auto& g : types) {
            if (same_id(g.id, r.type)) t = &g;
        }
        if (t == nullptr) {
            types.push_back({r.type, {}});
            t = &types.back();
        }
        NameGroup* n = nullptr;
        if (!one_name_per_resource) {
            for (auto& g : t->names) {
                if (same_id(g.id, r.name)) n = &g;
            }
        }
        if (n == nullptr) {
            t->names.push_back({r.name, {}});
            n = &t->names.back();
        }
        n->resources.push_back(i);
    }
    return types;
}

Image build_native(int version, const std::vector<Resource>& resources, const Options& options) {
    static const uint8_t kMagic[8] = {0xC2, 0xD2, 0xC5, 0xCE, 0xC9, 0xD8, 0xD2, 0xC3};
    Image img;
    std::string& b = img.bytes;
    b.append((const char*)kMagic, 8);
    // The header is 20 bytes in version 0 and 30 from version 1 on, with the target system and 8
    // zero bytes added; the first resource's data starts right there.
    add_u32le(b, 0);  // directory offset, set below
    add_u16le(b, (uint16_t)resources.size());
    const std::vector<TypeGroup> types = group(resources, version <= 1);
    add_u16le(b, (uint16_t)types.size());
    // Changes the stored number alone. The layout still follows the version argument, so a test
    // can get a file whose version field disagrees with its structure.
    add_u16le(b, options.version_field != 0 ? options.version_field : (uint16_t)version);
    add_u16le(b, 0);
    if (version >= 1) {
        add_u16le(b, options.target_system);
        b.append(8, '\0');
    }
    for (const Resource& r : resources) {
        // Pushed in input order, one per resource, because the directory below looks offsets up by
        // resource index.
        img.data_offsets.push_back(b.size());
        b += r.data;
    }
    img.directory_offset = b.size();
    // The directory's place is known only once all data is written, so the placeholder at offset 8
    // is overwritten here.
    put_u32le(b, 8, (uint32_t)img.directory_offset);
    for (const TypeGroup& t : types) {
        img.type_entries.push_back(b.size());
        add_entry_head(b, version, (uint16_t)t.names.size(), t.id);
        add_rest_of_name(b, t.id);
        for (const NameGroup& n : t.names) {
            img.name_entries.push_back(b.size());
            if (version <= 1) {
                // Grouping ran with one name per resource for these versions, so each group holds
                // exactly one index. Its entry is 16 bytes plus the rest of the name, and carries
                // no language.
                const size_t i = n.resources.front();
                const Resource& r = resources[i];
                add_u16le(b, r.memory_flags);
                add_u16le(b, 0);
                add_u32le(b, (uint32_t)img.data_offsets[i]);
                add_u32le(b, (uint32_t)r.data.size());
                add_u8(b, n.id.is_name ? 1 : 0);
                add_u8(b, 0);
                if (n.id.is_name) {
                    if (n.id.name.size() > 255) refuse("name longer than 255 characters below version 3");
                    add_u8(b, (uint8_t)n.id.name.size());
                    add_u8(b, n.id.name.empty() ? 0 : (uint8_t)n.id.name[0]);
                } else {
                    add_u16le(b, n.id.number);
                }
                add_rest_of_name(b, n.id);
                continue;
            }
            add_entry_head(b, version, (uint16_t)n.resources.size(), n.id);
            add_rest_of_name(b, n.id);
            // Each language entry is 16 bytes; their number must match the count just written in
            // the name's head, since nothing else marks where the list ends.
            for (size_t i : n.resources) {
                const Resource& r = resources[i];
                add_u16le(b, r.language);
                add_u8(b, r.sublanguage);
                add_u8(b, 0);
                add_u16le(b, r.memory_flags);
                add_u16le(b, 0);
                add_u32le(b, (uint32_t)img.data_offsets[i]);
                add_u32le(b, (uint32_t)r.data.size());
            }
        }
    }
    return img;
}

// A number is told from a name by its leading 0xFF byte; a name has no length field and ends at
// its NUL.
void add_res16_id(std::string& b, const ResId& id) {
    if (id.is_name) {
        b += id.name;
        add_u8(b, 0);
    } else {
        add_u8(b, 0xFF);
        add_u16le(b, id.number);
    }
}

// Headers and data follow each other without padding. With two numeric ids a header is 3 + 3 + 2 +
// 4 = 12 bytes.
Image build_res16(const std::vector<Resource>& resources) {
    Image img;
    std::string& b = img.bytes;
    for (const Resource& r : resources) {
        img.header_offsets.push_back(b.size());
        add_res16_id(b, r.type);
        add_res16_id(b, r.name);
        add_u16le(b, r.memory_flags);
        add_u32le(b, (uint32_t)r.data.size());
        img.data_offsets.push_back(b.size());
        b += r.data;
    }
    return img;
}

void add_res32_id(std::string& b, const ResId& id) {
    if (id.is_name) {
        // Widening through uint8_t keeps high characters positive: 0xE9 becomes 0x00E9, where a
        // signed char would give 0xFFE9.
        for (char c : id.name) add_u16le(b, (uint8_t)c);
        add_u16le(b, 0);
    } else {
        add_u16le(b, 0xFFFF);
        add_u16le(b, id.number);
    }
}

// Expects the buffer to be 4-byte aligned on entry. Two numeric ids give a 32-byte header; a type
// named AB with a numeric name takes 8 + 6 + 4 = 18 bytes, is padded to 20, and ends at 36.
void add_res32_header(std::string& b, size_t data_size, const ResId& type, const ResId& name, uint16_t flags,
                      uint16_t language) {
    const size_t start = b.size();
    add_u32le(b, (uint32_t)data_size);
    add_u32le(b, 0);  // header size, set below
    add_res32_id(b, type);
    add_res32_id(b, name);
    pad4(b);
    add_u32le(b, 0);  // data version
    add_u16le(b, flags);
    add_u16le(b, language);
    add_u32le(b, 0);  // version
    add_u32le(b, 0);  // characteristics
    // The stored size counts the whole header, including both size fields and the padding after
    // the ids.
    put_u32le(b, start + 4, (uint32_t)(b.size() - start));
}

Image build_res32(const std::vector<Resource>& resources) {
    Image img;
    std::string& b = img.bytes;
    // The leading header describes an empty resource with zero ids. It is not recorded in
    // header_offsets, so index 0 there belongs to the first real resource.
    add_res32_header(b, 0, ResId::num(0), ResId::num(0), 0, 0);
    for (const Resource& r : resources) {
        // Aligns the next header after data of odd length; the size stored for that data leaves
        // the padding out.
        pad4(b);
        img.header_offsets.push_back(b.size());
        add_res32_header(b, r.data.size(), r.type, r.name, r.memory_flags, r.language);
        img.data_offsets.push_back(b.size());
        b += r.data;
    }
    pad4(b);
    return img;
}

}  // namespace

const char* format_name(Format f) {
    switch (f) {
        case Format::native0: return "native0";
        case Format::native1: return "native1";
        case Format::native2: return "native2";
        case Format::native3: return "native3";
        case Format::res16: return "res16";
        case Format::res32: return "res32";
    }
    return "?";
}

// Always writes 16 entries: missing strings become a single zero length byte and strings past the
// sixteenth are ignored. A lone "ab" gives 3 + 15 = 18 bytes.
std::string string_table_data(const std::vector<std::string>& strings) {
    std::string data;
    for (size_t i = 0; i < 16; ++i) {
        const std::string s = i < strings.size() ? strings[i] : std::string();
        if (s.size() > 255) refuse("string longer than 255 bytes");
        add_u8(data, (uint8_t)s.size());
        data += s;
    }
    return data;
}

std::vector<Resource> string_tables(const Messages& messages) {
    std::vector<Resource> out;
    std::map<int32_t, std::vector<std::string>> blocks;
    for (const auto& [id, text] : messages) {
        // The highest id accepted is 65534 * 16 + 15 = 1048559. Refusing negative ids also keeps
        // the remainder below usable as an index.
        if (id < 0 || id / 16 + 1 > 65535) refuse("message id outside the 16-bit name range");
        auto& block = blocks[id / 16];
        // Sizes a new block to 16 empty strings and leaves texts already stored in it alone. Id
        // 5000 goes to block 312, slot 8, and so into the resource named 313.
        block.resize(16);
        block[id % 16] = text;
    }
    for (const auto& [block, strings] : blocks) {
        Resource r;
        r.type = ResId::num(6);
        r.name = ResId::num((uint16_t)(block + 1));
        r.data = string_table_data(strings);
        out.push_back(std::move(r));
    }
    return out;
}

// Options reach only the native formats; both .RES builders take the resources alone.
Image build(Format format, const std::vector<Resource>& resources, const Options& options) {
    switch (format) {
        case Format::native0: return build_native(0, resources, options);
        case Format::native1: return build_native(1, resources, options);
        case Format::native2: return build_native(2, resources, options);
        case Format::native3: return build_native(3, resources, options);
        case Format::res16: return build_res16(resources);
        case Format::res32: return build_res32(resources);
    }
    refuse("unknown format");
}

Image build_messages(Format format, const Messages& messages, const Options& options) {
    return build(format, string_tables(messages), options);
}

// Grows the buffer when the value would pass its end, filling any gap with zeros. That lets the
// add functions simply put at the current size.
void put_u16le(std::string& bytes, size_t offset, uint16_t value) {
    if (bytes.size() < offset + 2) bytes.resize(offset + 2);
    bytes[offset] = (char)(value & 0xFF);
    bytes[offset + 1] = (char)(value >> 8);
}

void put_u32le(std::string& bytes, size_t offset, uint32_t value) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4);
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = (char)((value >> (8 * i)) & 0xFF);
}

void add_u16le(std::string& bytes, uint16_t value) { put_u16le(bytes, bytes.size(), value); }
void add_u32le(std::string& bytes, uint32_t value) { put_u32le(bytes, bytes.size(), value); }

void add_trailer(std::string& bytes, uint16_t signature, uint32_t size) {
    const size_t at = bytes.size();
    // Appending all 16 bytes first leaves offsets 2 to 11 zero between the signature and the size
    // at 12.
    bytes.append(16, '\0');
    put_u16le(bytes, at, signature);
    put_u32le(bytes, at + 12, size);
}

}  // namespace resfile_writer
