// Fuzz target for the cutting of an error or statement text into the
// pieces the Replication_error procedures take (NextTextPiece,
// vostras/remote/agent_sql_text.h): the first byte picks the charset (bit
// 0) and the piece size (the rest: 1 to 128, or 255, the procedures' own,
// when 0); then any text. The pieces follow each other from the start to
// the end, so they rejoin to the text; each is at most the piece size
// unless it is one character longer than that; each ends on a character
// boundary; nothing past the text is read.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/remote/agent_sql_text.h"

namespace agent_pieces_fuzz {

using tool_fuzz::fail;

ZRV_FUZZ_ENTRY(agent_pieces)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    tool_fuzz::use_charset((data[0] & 1) != 0);
    const size_t limit = (data[0] >> 1) != 0 ? (data[0] >> 1) : AGENT_REPLICATION_ERROR_PIECE;
    const size_t n = size - 1;
    std::vector<char> block(data + 1, data + size);
    const char* text = n != 0 ? block.data() : "";
    size_t at = 0;
    size_t pieces = 0;
    do {
        const size_t end = NextTextPiece(text, n, at, limit);
        if (end > n || (at < n && end <= at) || (at == n && end != n)) fail();
        // Longer than the piece size only as one character that is.
        if (end - at > limit) {
            const size_t one = static_cast<size_t>(ut_char_len(static_cast<unsigned char>(text[at])));
            if (end - at != (one <= n - at ? one : n - at)) fail();
        }
        if (!tool_fuzz::on_boundary(text, n, end)) fail();
        at = end;
        if (++pieces > n + 1) fail();
    } while (at < n);
    return 0;
}

}  // namespace agent_pieces_fuzz
