// Fuzz target for syncserv's upload reader (outside/syncstream/
// syncserv_upload.h): whatever a client sends as its upload. The input is
// the upload, copied to a buffer of its exact size so a read past it is
// seen. The reader either decodes it or refuses it at an offset inside it
// with a reason; it never reads past the end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "outside/syncstream/syncserv_upload.h"

namespace syncserv_upload_fuzz {

using tool_fuzz::fail;

ZRV_FUZZ_ENTRY(syncserv_upload)(const uint8_t* data, size_t size) {
    std::vector<uint8_t> exact(data, data + size);
    static const std::map<std::string, std::string> users = {{"u1", "secret"}};
    const UploadDecode d = DecodeUpload(exact.data(), exact.size(), users);
    if (!d.ok && (d.offset > size || d.reason.empty())) fail();
    if (d.ok && d.lines.empty()) fail();
    return 0;
}

}  // namespace syncserv_upload_fuzz
