// The op listing of a scan: a heading, then one line per op read (its
// offset in the scan's offset format, its name, its byte count, its
// connection and table) and, when the scan keeps the ops' first bytes, a
// hexadecimal and a character dump of them. Users who inspect a damaged
// log read it beside the corruption check's patch suggestion.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "vostras/logscan/log_scanner.h"
#include "vostras/tool_output.h"

namespace {

constexpr uint8_t kHexDump = 1;
constexpr uint8_t kCharDump = 2;

// The dump lines of the bytes kept: "Hex:  " with "%02X " a byte, "Char: "
// with " %c " for a letter and " . " for anything else, " ..." when the op
// had more bytes than were kept.
void dump(LogScan* scan, uint64_t bytes) {
    const LogScanParms& p = scan->parms;
    LogScanner* s = scan->scanner;
    const LogPageCursor& r = scan->reader;
    if (p.quiet || s->dump_text == nullptr || r.dump_used == 0) return;
    const bool more = bytes > r.dump_used;
    for (uint8_t kind : {kHexDump, kCharDump}) {
        if ((kind == kHexDump ? p.hex_dump : p.char_dump) == 0) continue;
        // The buffer holds 3 x the dump length + 100 bytes.
        char* line = s->dump_text;
        size_t n = static_cast<size_t>(snprintf(line, 8, "%s", kind == kHexDump ? "Hex:  " : "Char: "));
        for (uint32_t i = 0; i < r.dump_used; ++i) {
            const unsigned char c = r.dump[i];
            if (kind == kHexDump) n += static_cast<size_t>(snprintf(line + n, 4, "%02X ", c));
            else n += static_cast<size_t>(snprintf(line + n, 4, isalpha(c) ? " %c " : " . ", c));
        }
        if (more) memcpy(line + n, " ...", 5);
        ToolPrintf(p.message_callback, "%1", static_cast<const char*>(line));
    }
}

}  // namespace

void LogScanListHeading(LogScan* scan) {
    const LogScanParms& p = scan->parms;
    ToolPrintf(p.information_callback, "Position   Operation\t\t Len CID TID");
    ToolPrintf(p.information_callback, "========   =========\t\t === === ===");
}

void LogScanListOp(LogScan* scan, uint64_t at, uint8_t op_byte, uint16_t connection, int32_t table,
                   uint64_t bytes) {
    char offset[LOG_OFFSET_TEXT_SIZE + 64];
    LogScanOffsetText(scan, at, offset, sizeof offset);
    const char* name = LogOpName(op_byte);
    if (name == nullptr) name = "";
    // The name's column: tabs, or blanks where the texts already reach past
    // the tab stops.
    const size_t width = strlen(offset) + strlen(name);
    const char first = width + 1 > 15 ? ' ' : '\t';
    const char second = first == ' ' && width + 2 > 23 ? ' ' : '\t';
    char line[LOG_OFFSET_TEXT_SIZE + 160];
    snprintf(line, sizeof line, "%s %s%c%c%c%4d %3d %3d", offset, name, first, second, '\t',
             static_cast<int>(bytes), static_cast<int>(connection), static_cast<int>(table));
    ToolPrintf(scan->parms.information_callback, "%1", static_cast<const char*>(line));
    dump(scan, bytes);
    scan->reader.op_length = 0;
    scan->reader.dump_used = 0;
}
