// Fuzz target for the driver front's trace record writer: any export, level,
// direction and return code, and for each parameter an argument decoded from
// the input: any word for an integer or a pointer the trace never follows,
// and for a pointer it follows either null or a buffer of its own holding
// exactly the pointed-to type, or for a text any bytes and one NUL at its
// end, whatever length or size the other arguments claim. The writer must
// read nothing past a buffer (the sanitizer's red zones around each one),
// and a record it writes is whole: it ends with a line feed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "odbcfront/front_trace.h"
#include "utils/ut_reader.h"

#include "fuzz/fuzz_entry.h"

namespace front_record_fuzz {

namespace {

[[noreturn]] void fail(const char* why) {
    fprintf(stderr, "front_record_fuzz: %s\n", why);
    abort();
}

size_t pointee_size(FrontArg a) {
    switch (a) {
        case FrontArg::PtrI16:
        case FrontArg::PtrU16: return 2;
        case FrontArg::PtrI32: return 4;
        case FrontArg::PtrI64:
        case FrontArg::PtrU64:
        case FrontArg::PtrPtr: return 8;
        default: return 0;
    }
}

// Whether the trace may read through the argument at all.
bool followed(const FrontParam& p) {
    return p.arg == FrontArg::Text || (p.pointee != FrontPointee::None && pointee_size(p.arg) > 0);
}

unsigned long some_thread() { return 0x7f0011223344; }

}  // namespace

ZRV_FUZZ_ENTRY(front_record)(const uint8_t* data, size_t size) {
    ut_reader in(data, size);
    uint8_t which = 0, flags = 0;
    uint16_t level = 0, rc = 0;
    (void)in.u8(&which);
    (void)in.u16le(&level);
    (void)in.u8(&flags);
    (void)in.u16le(&rc);
    const FrontExport& ex = kFrontExports[which % kFrontEntryCount];

    std::vector<std::vector<uint8_t>> buffers;  // each one exactly its size
    buffers.reserve(size_t(ex.count));
    uintptr_t args[16] = {};
    for (int i = 0; i < ex.count; ++i) {
        const FrontParam& p = ex.params[i];
        uint64_t word = 0;
        if (!followed(p)) {
            (void)in.u64le(&word);
            args[i] = uintptr_t(word);
            continue;
        }
        uint8_t tag = 0;
        (void)in.u8(&tag);
        if (tag & 1) continue;  // null
        if (p.arg == FrontArg::Text) {
            uint8_t n = 0;
            (void)in.u8(&n);
            const size_t take = n < in.left() ? n : in.left();
            std::vector<uint8_t> text;
            if (take > 0) text.assign(in.position(), in.position() + take);
            (void)in.skip(take);
            text.push_back(0);
            buffers.push_back(std::move(text));
        } else {
            std::vector<uint8_t> value(pointee_size(p.arg), 0);
            const size_t take = value.size() < in.left() ? value.size() : in.left();
            if (take > 0) memcpy(value.data(), in.position(), take);
            (void)in.skip(take);
            buffers.push_back(std::move(value));
        }
        args[i] = reinterpret_cast<uintptr_t>(buffers.back().data());
    }

    char* out = nullptr;
    size_t out_size = 0;
    FILE* file = open_memstream(&out, &out_size);
    if (file == nullptr) fail("open_memstream");
    FrontTraceTarget target;
    target.file = file;
    target.level = level;
    target.pid = 4242;
    target.ppid = 1;
    target.thread_self = (flags & 2) ? &some_thread : nullptr;
    const FrontDirection direction = (flags & 1) ? FrontDirection::Exit : FrontDirection::Entry;
    front_trace_write(target, direction, ex, int16_t(rc), args);
    fclose(file);

    const bool written = level > 0 && (direction == FrontDirection::Exit || (level & kTraceEntries));
    if (written != (out_size > 0)) fail("a record where none belongs, or none where one does");
    if (written && out[out_size - 1] != '\n') fail("a record that does not end its line");
    free(out);
    return 0;
}

}  // namespace front_record_fuzz
