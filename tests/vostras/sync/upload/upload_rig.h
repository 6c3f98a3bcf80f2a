// The upload tests' set-up over the stream tests' rig: the sections written
// into an upload file (no stream) and read back, a builder of expected bytes
// written from the layout itself, and uploads sent through the stand-in
// library to a real syncserv that decodes them.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/vostras/sync/stream/stream_rig.h"
#include "utils/ut_hide.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_upload_format.h"

namespace upload_test {

using Bytes = std::vector<uint8_t>;

// Expected bytes, field by field.
struct Expect {
    Bytes b;
    Expect& u8(uint8_t v) { return b.push_back(v), *this; }
    Expect& be16(uint16_t v) { return u8((uint8_t)(v >> 8)).u8((uint8_t)v); }
    Expect& be32(uint32_t v) { return be16((uint16_t)(v >> 16)).be16((uint16_t)v); }
    Expect& be64(uint64_t v) { return be32((uint32_t)(v >> 32)).be32((uint32_t)v); }
    Expect& raw(const std::string& s) { return b.insert(b.end(), s.begin(), s.end()), *this; }
    Expect& raw(const Bytes& s) { return b.insert(b.end(), s.begin(), s.end()), *this; }
    Expect& text(const std::string& s) { return be16((uint16_t)s.size()).raw(s); }
    // L, then the keystream over the length byte, the text and zero padding.
    Expect& scrambled(const std::string& s) {
        const size_t l = (s.size() + 1 + 7) & ~size_t{7};
        Bytes r(l, 0);
        r[0] = (uint8_t)s.size();
        std::copy(s.begin(), s.end(), r.begin() + 1);
        ut_hide_state st;
        ut_hide_state_init(&st);
        ut_hide_keystream_xor(r.data(), r.size(), &st);
        return u8((uint8_t)l).raw(r);
    }
};

class UploadTest : public stream_test::StreamTest {
protected:
    // What the body writes when the stream output goes only to a file;
    // `result` gets the body's result.
    template <typename F>
    Bytes written(F body, int* result = nullptr) {
        testing_util::TempDir dir;
        const std::string path = dir.file("upload.bin");
        block_.connection_flags = 0;
        connection_.upload_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(connection_.upload_fd, 0);
        const int r = body();
        if (result != nullptr) *result = r;
        close(connection_.upload_fd);
        connection_.upload_fd = -1;
        const std::string s = testing_util::read_file(path);
        return Bytes(s.begin(), s.end());
    }
};

}  // namespace upload_test
