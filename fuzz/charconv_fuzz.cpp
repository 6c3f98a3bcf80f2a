// Fuzz target for the charset converter over outside bytes. Input: one byte
// choosing the source charset, one the target, one the output capacity, one
// the stream window, then the text. The text is converted into a block of
// exactly the capacity (a write past it is caught), into a wide block, and
// through streams with small windows over an input that gives a few bytes at
// a time; the statuses must be known ones, the wide and the stream results
// must agree, and the cut result must be the start of the wide one.
//
// The Unicode library is taken from the build's library folder beside the
// program's when LD_LIBRARY_PATH does not name one; without it the library
// pairs copy, which is checked the same way.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "utils/ut_charconv.h"
#include "utils/ut_stream.h"

namespace charconv_fuzz {

namespace {

// Names the check that failed, for the crash report.
[[noreturn]] void fail_at(int line) {
    fprintf(stderr, "check at line %d failed\n", line);
    abort();
}
#define fail() fail_at(__LINE__)

// Charsets of every kind; BIG5-HKSCS only as a source, since its encoder
// joins a letter and a following accent only when both arrive in one piece.
const int kSources[] = {0, 2, 3, 7, 8, 9, 11, 21, 27, 28, 29, 43, 44, 47, 48, 55, 56};
const int kTargets[] = {0, 2, 3, 8, 9, 25, 28, 29, 43, 47, 48, 55, 56};

void use_build_library_folder() {
    if (getenv("LD_LIBRARY_PATH") != nullptr) return;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    dir = dir.substr(0, dir.rfind('/')) + "/lib";
    setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
}

CharsetContext* context() {
    static CharsetContext* ctx = [] {
        use_build_library_folder();
        return new CharsetContext;
    }();
    return ctx;
}

void check_status(int s) {
    if (s != UT_CONV_OK && s != UT_CONV_NO_ROOM && s != UT_CONV_REPLACED && s != UT_CONV_RAW &&
        s != UT_CONV_ERROR && s != UT_CONV_FATAL)
        fail();
}

class Trickle : public UTIStream {
public:
    Trickle(const uint8_t* data, size_t size, uint8_t step) : data_(data), size_(size), step_(step % 7 + 1) {}
    size_t read(void* buffer, size_t n) override {
        const size_t take = std::min({n, size_t(step_), size_ - at_});
        if (take > 0) memcpy(buffer, data_ + at_, take);
        at_ += take;
        return take;
    }
    size_t at_ = 0;

private:
    const uint8_t* data_;
    size_t size_;
    size_t step_;
};

class Sink : public UTOStream {
public:
    size_t write(const void* data, size_t n) override {
        bytes.append(static_cast<const char*>(data), n);
        return n;
    }
    std::string bytes;
};

}  // namespace

ZRV_FUZZ_ENTRY(charconv)(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int source = kSources[data[0] % std::size(kSources)];
    const int target = kTargets[data[1] % std::size(kTargets)];
    const size_t capacity = data[2];
    const size_t window = data[3] % 16 + 1;
    const uint8_t* text = data + 4;
    const size_t length = size - 4;

    CharsetConverter conv(context(), target, source);
    if (conv.kind() < UT_CONV_KIND_NONE || conv.kind() > UT_CONV_KIND_IDENTITY) fail();

    // Wide enough for anything: raw bytes and replacements included.
    const size_t wide = 4 * length + 8;
    std::vector<uint8_t> full(wide);
    size_t full_count = 0;
    const int full_status = conv.convert(full.data(), wide, &full_count, text, length);
    check_status(full_status);
    if (full_count > wide || full_status == UT_CONV_NO_ROOM) fail();

    std::vector<uint8_t> cut(capacity);
    size_t cut_count = 0;
    const int cut_status = conv.convert(cut.data(), capacity, &cut_count, text, length);
    check_status(cut_status);
    if (cut_count > capacity) fail();
    if (cut_count > full_count || (cut_count > 0 && memcmp(cut.data(), full.data(), cut_count) != 0)) fail();
    if (cut_count < full_count && cut_status < UT_CONV_NO_ROOM) fail();

    Trickle in(text, length, data[3] >> 4);
    Sink sink;
    std::vector<uint8_t> buffer(window);
    UTOStreamBuffer out(&sink, buffer.data(), buffer.size());
    size_t stream_count = 0;
    const int stream_status = conv.convertStream(&out, &stream_count, &in, length);
    out.flush();
    check_status(stream_status);
    if (stream_status != full_status || stream_count != full_count) fail();
    if (sink.bytes.size() != full_count || memcmp(sink.bytes.data(), full.data(), full_count) != 0) fail();
    if (in.at_ != length) fail();
    return 0;
}

}  // namespace charconv_fuzz

#undef fail
