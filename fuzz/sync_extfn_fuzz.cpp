// Fuzz target for the in-server synchronisation entry: the argument records
// come from the server's side of the external-function interface, here a
// fake one handing over whatever the input says - any type, any piece and
// total lengths, any bytes, a read that fails, an argument that is missing -
// with a recording driver in place of the run. Every input must end with
// exactly one result value of type 452 whose lengths match its text, the
// driver must see only whole, terminated texts, and the library must be
// stopped again.
//
// Input: byte 0 options (bits 0-1 the driver's code: 0, 5, 1 or 248; bit 2
// a log file, else no log file name), then up to five records, one per
// argument (0 the result, 1 to 4), each: a flag byte (bit 0 the read
// fails, bit 1 no data pointer), the type, the piece length and the total
// length (16-bit little-endian each), then the piece's bytes (zeros where
// the input ends). An argument without a record cannot be read. The log
// file's name is the target's own: argument 4's bytes are replaced by it,
// or by nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "vostra9.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/tools_start.h"

#include "fuzz/fuzz_entry.h"

namespace sync_extfn_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

constexpr char kProblem[] = "Please provide four parameters with var";

std::string g_dir, g_log;

void remove_files() {
    unlink(g_log.c_str());
    rmdir(g_dir.c_str());
}

void make_dir() {
    if (!g_dir.empty()) return;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/sync_extfn_fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail();
    g_dir = pattern;
    g_log = g_dir + "/sync.log";
    atexit(remove_files);
}

struct Record {
    bool present = false;
    bool fails = false;
    bool null_data = false;
    uint16_t type = 0;
    uint32_t piece = 0, total = 0;
    std::unique_ptr<char[]> bytes;  // exactly `piece` bytes
};

struct Server {
    Record args[5];
    int sets = 0;
    SyncExtFnValue value{};
    std::string text;
};

int get_value(void* handle, uint32_t n, SyncExtFnValue* v) {
    auto* s = static_cast<Server*>(handle);
    if (n >= 5) fail();
    const Record& r = s->args[n];
    if (!r.present || r.fails) return 0;
    v->data = r.null_data ? nullptr : r.bytes.get();
    v->piece_length = r.piece;
    v->total_length = r.total;
    v->type = r.type;
    return 1;
}

int get_piece(void*, uint32_t, SyncExtFnValue*, uint32_t) { fail(); }

int set_value(void* handle, uint32_t n, SyncExtFnValue* v) {
    auto* s = static_cast<Server*>(handle);
    if (n != 0 || v->type != SYNC_EXTFN_CHAR || v->piece_length != v->total_length) fail();
    if (v->data == nullptr) fail();
    ++s->sets;
    s->text.assign(static_cast<const char*>(v->data), v->piece_length);
    if (s->text.find('\0') != std::string::npos) fail();
    return 1;
}

const int32_t kCodes[4] = {0, 5, 1, 248};
int32_t g_code = 0;
bool g_ran = false;

void driver(SyncDriverContext* c) {
    g_ran = true;
    const SyncParms* b = c->block;
    if (b->version != VOSTRAS_INTERFACE_VERSION || b->old_arguments == nullptr) fail();
    if (strcmp(b->old_arguments[0], "morvetta") != 0) fail();
    for (const char* text : {b->connect_string, b->extended_options, b->publication_list->publication}) {
        if (strlen(text) > SYNC_EXTFN_ARGUMENT_LIMIT) fail();
    }
    if (b->publication_list->next != nullptr) fail();
    c->result = g_code;
}

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

ZRV_FUZZ_ENTRY(sync_extfn)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    make_dir();
    const uint8_t options = data[0];
    g_code = kCodes[options & 3];
    g_ran = false;
    Server server;
    size_t at = 1;
    for (Record& r : server.args) {
        if (size - at < 7) break;
        r.present = true;
        r.fails = (data[at] & 1) != 0;
        r.null_data = (data[at] & 2) != 0;
        r.type = u16(data + at + 1);
        r.piece = u16(data + at + 3);
        r.total = u16(data + at + 5);
        at += 7;
        r.bytes.reset(new char[r.piece]());
        const size_t take = r.piece < size - at ? r.piece : size - at;
        memcpy(r.bytes.get(), data + at, take);
        at += take;
    }
    Record& log = server.args[4];
    if (log.present && !log.null_data) {
        const std::string name = (options & 4) ? g_log : "";
        log.bytes.reset(new char[name.size() + 1]);
        memcpy(log.bytes.get(), name.c_str(), name.size() + 1);
        log.piece = log.total = static_cast<uint32_t>(name.size());
    }

    SetSyncDriverForTests(driver);
    static const SyncExtFnApi api = {get_value, get_piece, set_value};
    if (InternalDBSynchronizeLog(&api, &server) != 0) fail();
    SetSyncDriverForTests(nullptr);
    unlink(g_log.c_str());

    if (server.sets != 1 || ToolStartCount() != 0) fail();
    const bool problem = server.text.compare(0, sizeof kProblem - 1, kProblem) == 0;
    if (g_ran && (problem || server.text.empty())) fail();
    if (!g_ran && !problem && !server.text.empty()) fail();
    return 0;
}

}  // namespace sync_extfn_fuzz
