// The answers of a scripted outside library, for the fuzz programs that
// stand in for one (a directory server's client library, a TLS library):
// every call the system makes takes what it answers from the next bytes of
// the input, so counts, lengths, result codes and texts are whatever the
// fuzzer makes them. Once the input is used up every answer is zero or
// empty, which ends every loop of the callers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_script {

class Script {
public:
    Script(const uint8_t* data, size_t size) : p_(data), left_(size) {}

    bool empty() const { return left_ == 0; }

    uint8_t byte() {
        if (left_ == 0) return 0;
        --left_;
        return *p_++;
    }

    uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }

    // A number from 0 to max.
    size_t upto(size_t max) { return byte() % (max + 1); }

    // A text of up to `max` bytes: a length byte, or 255 and two more for a
    // long one, then its bytes (fewer when the input ends). With `nul`, the
    // text may hold NUL bytes.
    std::string text(size_t max, bool nul = false) {
        size_t n = byte();
        if (n == 255) n = u16();
        if (n > max) n = max;
        if (n > left_) n = left_;
        std::string out(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        left_ -= n;
        if (!nul) out = out.c_str();
        return out;
    }

private:
    const uint8_t* p_;
    size_t left_;
};

}  // namespace fuzz_script
