// Fuzz target for the stand-in server's class-file reader
// (outside/engine/engine_java_class.h): the input is the bytes a client
// installs with "install java ... from @variable". The reader must stay
// within them, and either name a class (a text without zero bytes, no
// longer than the input) or give a reason.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/engine/engine_java_class.h"

#include "fuzz/fuzz_entry.h"

namespace engine_java_class_fuzz {

ZRV_FUZZ_ENTRY(engine_java_class)(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the bytes is caught.
    uint8_t* bytes = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
    if (size > 0) memcpy(bytes, data, size);
    std::string name, why;
    if (engine_java_class_name(bytes, size, &name, &why)) {
        if (name.empty() || name.size() > size || memchr(name.data(), 0, name.size()) != nullptr) abort();
    } else if (why.empty()) {
        abort();
    }
    free(bytes);
    return 0;
}

}  // namespace engine_java_class_fuzz
