// Fuzz target for decoding transaction-log op streams: the op header with
// its carried ids, every op code's payload, definitions kept between ops and
// the row images, call arguments and object values that depend on them.
// Input: byte 0 the id widths (bit 0 wide ids and counts, bit 1 wide
// procedure ids), bytes 1-2 the format version (little-endian), then the op
// bytes, decoded from memory to their end.
#include <cstdint>
#include <cstring>

#include "vostras/logscan/log_format.h"

#include "fuzz/fuzz_entry.h"

namespace log_ops_fuzz {

ZRV_FUZZ_ENTRY(log_ops)(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    LogFormat format;
    format.wide_ids = format.wide_counts = (data[0] & 1) != 0;
    format.wide_procs = (data[0] & 2) != 0;
    format.version = static_cast<uint16_t>(data[1] | data[2] << 8);
    // The ops in a block of their own, so a read past them is seen.
    const size_t n = size - 3;
    uint8_t* ops = new uint8_t[n ? n : 1];
    if (n) memcpy(ops, data + 3, n);
    GrowBuffer dump{};
    {
        LogDecoder decoder(format, nullptr, &dump);
        LogMemorySource source(ops, n, 4096 + 20);
        uint32_t count = 0;
        const LogStatus status = decoder.run(&source, &count);
        if (status == LOG_STATUS_OK) __builtin_trap();  // run() ends only at a failure or the end
    }
    dump.release();
    delete[] ops;
    return 0;
}

}  // namespace log_ops_fuzz
