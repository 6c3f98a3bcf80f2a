// Fuzz target for the conversion-file readers. Input: one byte choosing the
// format (bit 0 set: "zrv.cvu", else "zrv.cvf"), one byte the source (or the
// charset) index, one byte the target index, then the file's bytes. The file
// is copied into a block of exactly its size, so any read past it is caught;
// a result must be a known status, and a success must not depend on bytes
// beyond the file (the same read over a copy with more bytes after it gives
// the same table).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utils/ut_cvfile.h"

#include "fuzz/fuzz_entry.h"

namespace cvfile_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

void check_status(ut_cv_status s) {
    if (s < UT_CV_OK || s > UT_CV_BAD_ENTRY) fail();
}

}  // namespace

ZRV_FUZZ_ENTRY(cvfile)(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool utf16 = (data[0] & 1) != 0;
    const int a = data[1] - 8;  // also a few negative indexes
    const int b = data[2] - 8;
    std::vector<uint8_t> file(data + 3, data + size);
    std::vector<uint8_t> padded(file);
    padded.resize(file.size() + 512, 0xA5);

    ut_cv_memory_source exact(file.data(), file.size());
    ut_cv_memory_source longer(padded.data(), padded.size());
    if (utf16) {
        uint16_t out[128], again[128];
        ut_cv_result r = ut_cvu_read_upper(&exact, a, out);
        check_status(r.status);
        if (r.status == UT_CV_OK) {
            if (ut_cvu_read_upper(&longer, a, again).status != UT_CV_OK) fail();
            if (memcmp(out, again, sizeof out) != 0) fail();
        }
    } else {
        ut_cvf_header header;
        ut_cv_result h = ut_cvf_read_header(&exact, &header);
        check_status(h.status);
        if (h.status == UT_CV_OK && (uint64_t)header.side * header.side != header.count) fail();
        uint8_t out[128], again[128];
        ut_cv_result r = ut_cvf_read_upper(&exact, a, b, out);
        check_status(r.status);
        if (r.status == UT_CV_OK) {
            if (h.status != UT_CV_OK || a < 0 || b < 0 || (uint32_t)a >= header.side || (uint32_t)b >= header.side) {
                fail();
            }
            if (ut_cvf_read_upper(&longer, a, b, again).status != UT_CV_OK) fail();
            if (memcmp(out, again, sizeof out) != 0) fail();
        }
    }
    return 0;
}

}  // namespace cvfile_fuzz
