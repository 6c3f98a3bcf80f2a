// Fuzz target for the synchronisation client's extended options
// (vostras/sync/sync_options.h): level texts from the catalogue and a hook
// assembled, parsed and applied. Input: one byte of settings (bits 0-1 the
// address's level, 2-3 the type's, 4 the block's continue_download, 5 its
// download_read_size of 40000), then the eight texts of SyncOptionSources
// separated by 0x01 bytes (publication, site, subscription, address, type,
// command line, group, hook). Checks: an address or type alone parses back
// to itself, whatever quotes it holds; an apply answers 0 or 1, reports a
// refusal exactly when it answers 1, and keeps the read size within 32767
// and the buffer size at 0 or 4096 and above.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "utils/ut_alloc.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"

namespace sync_options_fuzz {

using tool_fuzz::fail;

namespace {

int g_errors = 0;
int count_error(const char*) {
    ++g_errors;
    return 1;
}
int ignore(const char*) { return 1; }

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// A text alone as the address (or type): the parse gives it back whole.
void round_trip(const std::string& value, bool address) {
    if (value.empty()) return;
    SyncOptionSources s{};
    (address ? s.address : s.type) = value.c_str();
    (address ? s.address_level : s.type_level) = 1;
    char* text = SyncAssembleOptions(&s);
    if (text == nullptr) return;
    a_cs_parms holder{};
    if (SyncParseOptions(text, &holder, ignore) != 1) fail();
    const char* back = SyncOption(&holder, address ? SYNC_OPT_COMMUNICATION_ADDRESS : SYNC_OPT_COMMUNICATION_TYPE);
    if (back == nullptr || value != back) fail();
    for (uint16_t row = 0; row < CS_SYNC_ROWS; ++row)
        if (row != (address ? SYNC_OPT_COMMUNICATION_ADDRESS : SYNC_OPT_COMMUNICATION_TYPE) &&
            SyncOption(&holder, row) != nullptr)
            fail();
    i_cs_FreeParms(&holder);
    ut_free(text);
}

}  // namespace

ZRV_FUZZ_ENTRY(sync_options)(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t settings = data[0];
    std::vector<std::string> parts(1);
    for (size_t i = 1; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\x01') {
            if (parts.size() == 8) break;
            parts.emplace_back();
        } else if (c != '\0') {
            parts.back() += c;
        }
    }
    parts.resize(8);
    SyncOptionSources s{or_null(parts[0]), or_null(parts[1]), or_null(parts[2]), or_null(parts[3]),
                        settings & 3, or_null(parts[4]), (settings >> 2) & 3, or_null(parts[5]),
                        or_null(parts[6]), or_null(parts[7])};
    round_trip(parts[3], true);
    round_trip(parts[4], false);

    char* text = SyncAssembleOptions(&s);
    if (text == nullptr) return 0;
    a_cs_parms holder{};
    if (SyncParseOptions(text, &holder, ignore) == 1) {
        SyncParms block{};
        if (settings & 0x10) block.download_flags = SYNC_DOWNLOAD_CONTINUE;
        if (settings & 0x20) block.download_read_size = 40000;
        SyncContext context{};
        context.error_callback = count_error;
        context.message_callback = ignore;
        LogScanParms scan{};
        auto* db = new SyncDatabase{};
        g_errors = 0;
        const int rc = ApplyExtendedOptions(&block, &scan, &context, &holder, db);
        if (rc != 0 && rc != 1) fail();
        if ((rc == 1) != (g_errors != 0)) fail();
        if (rc == 0 || SyncOption(&holder, SYNC_OPT_LOCK_TABLES) == nullptr) {
            if (context.DownloadReadSize > 32767) fail();
            if (context.DownloadBufferSize != 0 && context.DownloadBufferSize < 4096) fail();
        }
        delete db;
    }
    i_cs_FreeParms(&holder);
    ut_free(text);
    return 0;
}

}  // namespace sync_options_fuzz
