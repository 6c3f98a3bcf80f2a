// Fuzz target for the stand-in server's reading of a store's stamp from the
// header of a SQLite file found beside a database (outside/engine/
// engine_store_takeover.h): any bytes of a file in the folder. The reader
// must stay within them and give a stamp only for a SQLite header long
// enough to hold it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "outside/engine/engine_store_takeover.h"

#include "fuzz/fuzz_entry.h"

namespace engine_store_stamp_fuzz {

ZRV_FUZZ_ENTRY(engine_store_stamp)(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the bytes is caught.
    uint8_t* bytes = static_cast<uint8_t*>(calloc(size > 0 ? size : 1, 1));
    if (bytes == nullptr) return 0;
    if (size > 0) memcpy(bytes, data, size);
    uint32_t stamp = 0;
    if (engine_store_stamp_of(bytes, size, &stamp)) {
        const uint32_t at60 = size >= 64 ? (uint32_t)bytes[60] << 24 | (uint32_t)bytes[61] << 16 |
                                               (uint32_t)bytes[62] << 8 | bytes[63]
                                         : 0;
        if (size < 64 || memcmp(bytes, "SQLite format 3", 16) != 0 || stamp != at60) abort();
    }
    free(bytes);
    return 0;
}

}  // namespace engine_store_stamp_fuzz
