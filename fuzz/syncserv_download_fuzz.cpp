// Fuzz target for syncserv's download scripts (outside/syncstream/
// syncserv_download.h): whatever text a test or a -download file gives.
// The script is made into bytes under a small size bound, or refused with
// its line and a reason; a made download stays within the bound and every
// row it marks lies inside its bytes.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "outside/syncstream/syncserv_download.h"

namespace syncserv_download_fuzz {

using tool_fuzz::fail;

ZRV_FUZZ_ENTRY(syncserv_download)(const uint8_t* data, size_t size) {
    constexpr size_t kMax = 1 << 16;
    const std::string text(reinterpret_cast<const char*>(data), size);
    DownloadScript d;
    std::string why;
    if (!ParseDownloadScript(text, &d, &why, kMax)) {
        if (why.rfind("line ", 0) != 0) fail();
        return 0;
    }
    if (d.bytes.size() > kMax) fail();
    for (const DownloadRowMark& m : d.rows) {
        if (m.tag_at >= m.image_at || m.image_at + m.image_length > m.end || m.end > d.bytes.size()) fail();
    }
    for (const DownloadScript::Pause& p : d.pauses) {
        if (p.at > d.bytes.size()) fail();
    }
    return 0;
}

}  // namespace syncserv_download_fuzz
