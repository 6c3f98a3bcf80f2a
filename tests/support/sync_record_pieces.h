// Hands the replay's operation records to SyncStatementCallback again, cut
// into pieces of at most `size` bytes (0: as the replay cut them), so that
// the stores can be shown not to depend on where a record is cut.
#pragma once

#include <cstdint>
#include <string>

#include "vostras/sync/sync_upload_handler.h"

namespace sync_test {

struct RecordPieces {
    uint32_t size = 0;
    std::string whole;  // the record so far
};

inline int replay_in_pieces(RecordPieces& cut, void* context, void* extra, TempRecordInfo* r) {
    if (cut.size == 0 || r->type != SYNC_RECORD_OPERATION) return SyncStatementCallback(context, extra, r);
    if (!r->continuation) cut.whole.clear();
    cut.whole.append((const char*)r->data, r->length);
    if (r->continued) return (int)r->length;
    const std::string whole = cut.whole;
    size_t at = 0;
    do {
        TempRecordInfo piece = *r;
        const size_t n = whole.size() - at < cut.size ? whole.size() - at : cut.size;
        piece.data = (const uint8_t*)whole.data() + at;
        piece.length = (uint32_t)n;
        piece.continuation = at > 0;
        piece.continued = at + n < whole.size();
        if (SyncStatementCallback(context, extra, &piece) != (int)n) return -1;
        at += n;
    } while (at < whole.size());
    return (int)r->length;
}

}  // namespace sync_test
