// Reading a class file's own name (engine_java_class.h): the header, the
// constant pool walked entry by entry (every entry's size checked against
// what is left), access_flags and this_class, then the rest of the file's
// structure walked to its end so a cut or padded file is refused.
#include "outside/engine/engine_java_class.h"

#include <vector>

#include "outside/engine/engine_bytes.h"

namespace {

constexpr uint32_t kMagic = 0xCAFEBABEu;

// Constant pool tags and the bytes that follow each.
enum : uint8_t {
    kUtf8 = 1,
    kInteger = 3,
    kFloat = 4,
    kLong = 5,
    kDouble = 6,
    kClass = 7,
    kString = 8,
    kFieldref = 9,
    kMethodref = 10,
    kInterfaceMethodref = 11,
    kNameAndType = 12,
    kMethodHandle = 15,
    kMethodType = 16,
    kDynamic = 17,
    kInvokeDynamic = 18,
    kModule = 19,
    kPackage = 20,
};

// The fixed size of an entry after its tag; 0 for a tag the format lacks
// (Utf8 is sized by its own length).
size_t fixed_size(uint8_t tag) {
    switch (tag) {
    case kClass:
    case kString:
    case kMethodType:
    case kModule:
    case kPackage: return 2;
    case kMethodHandle: return 3;
    case kInteger:
    case kFloat:
    case kFieldref:
    case kMethodref:
    case kInterfaceMethodref:
    case kNameAndType:
    case kDynamic:
    case kInvokeDynamic: return 4;
    case kLong:
    case kDouble: return 8;
    default: return 0;
    }
}

struct a_entry {
    uint8_t tag = 0;
    size_t at = 0;  // offset of the bytes after the tag
};

bool refuse(std::string* why, const char* reason) {
    *why = reason;
    return false;
}

// A run of attributes: each its name index, a 32-bit length and its bytes.
bool attributes(a_engine_reader* r) {
    uint16_t count = 0;
    if (!r->u16be(&count)) return false;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t name = 0;
        uint32_t length = 0;
        if (!r->u16be(&name) || !r->u32be(&length) || !r->skip(length)) return false;
    }
    return true;
}

// After this_class: super_class, the interfaces, fields, methods and the
// class's attributes, ending exactly where the file does (a file cut short
// or with bytes after its end is no class file a compiler made).
bool rest_whole(a_engine_reader* r) {
    uint16_t super = 0, interfaces = 0;
    if (!r->u16be(&super) || !r->u16be(&interfaces) || !r->skip(2u * interfaces)) return false;
    for (int members = 0; members < 2; ++members) {
        uint16_t count = 0;
        if (!r->u16be(&count)) return false;
        for (uint16_t i = 0; i < count; ++i)
            if (!r->skip(6) || !attributes(r)) return false;
    }
    return attributes(r) && r->left == 0;
}

}  // namespace

bool engine_java_class_name(const uint8_t* data, size_t size, std::string* name, std::string* why) {
    name->clear();
    a_engine_reader r(data, size);
    uint32_t magic = 0;
    uint16_t minor = 0, major = 0, count = 0;
    if (!r.u32be(&magic) || magic != kMagic) return refuse(why, "not a class file");
    if (!r.u16be(&minor) || !r.u16be(&major) || !r.u16be(&count)) return refuse(why, "class file ends in its header");
    if (count == 0) return refuse(why, "constant pool count 0");
    // Entry 0 is unused; a long or a double takes two slots.
    std::vector<a_entry> pool(count);
    for (size_t i = 1; i < count; ++i) {
        uint8_t tag = 0;
        if (!r.u8(&tag)) return refuse(why, "class file ends in its constant pool");
        pool[i].tag = tag;
        pool[i].at = size - r.left;
        if (tag == kUtf8) {
            uint16_t n = 0;
            if (!r.u16be(&n) || !r.skip(n)) return refuse(why, "class file ends in its constant pool");
            continue;
        }
        const size_t n = fixed_size(tag);
        if (n == 0) return refuse(why, "unknown constant pool tag");
        if (!r.skip(n)) return refuse(why, "class file ends in its constant pool");
        if (tag == kLong || tag == kDouble) ++i;
    }
    uint16_t access = 0, self = 0;
    if (!r.u16be(&access) || !r.u16be(&self)) return refuse(why, "class file ends before this_class");
    if (!rest_whole(&r)) return refuse(why, "class file ends early or runs on past its end");
    if (self == 0 || self >= count || pool[self].tag != kClass) return refuse(why, "this_class is no class entry");
    a_engine_reader c(data + pool[self].at, size - pool[self].at);
    uint16_t utf8 = 0;
    if (!c.u16be(&utf8) || utf8 == 0 || utf8 >= count || pool[utf8].tag != kUtf8)
        return refuse(why, "the class entry names no text");
    a_engine_reader u(data + pool[utf8].at, size - pool[utf8].at);
    uint16_t n = 0;
    const uint8_t* bytes = nullptr;
    if (!u.u16be(&n) || !u.bytes(n, &bytes) || n == 0) return refuse(why, "the class name is empty");
    for (size_t i = 0; i < n; ++i) {
        // The name is modified UTF-8: no zero byte may stand in it.
        if (bytes[i] == 0) return refuse(why, "the class name holds a zero byte");
        name->push_back(bytes[i] == '/' ? '.' : static_cast<char>(bytes[i]));
    }
    return true;
}
