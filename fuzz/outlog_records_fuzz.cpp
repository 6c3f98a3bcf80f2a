// Fuzz target for the records of a received output-log message
// (vostras/remote/output_log.h), which came over a link: the origin, the
// received-log file (a file in memory) and the relay (through a link held
// in memory, its frames read back with the plain decoder).
// Input: the records that follow the header.
// - The origin, the file and the relay agree on whether the records are
//   sound; unsound ones write nothing and send nothing.
// - A sound file gets every `L` byte; a relayed message carries the same
//   records, each path with this site's entry in front.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/memory_library.h"
#include "vostras/remote/msg_format.h"
#include "vostras/remote/msg_system.h"
#include "vostras/remote/output_log.h"

#include "fuzz/fuzz_entry.h"

namespace outlog_records_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

int quiet(const char*) { return 0; }

constexpr uint32_t kMax = 1u << 20;

std::vector<std::string> g_sent;  // the frames the link took
int g_link = 0;

void* init_link(const char*, MsgTextCallback, LinkSettingsCallbacks*, const char*) { return &g_link; }
void fini_link(void*) {}
const char* query_value(const char* name) { return strcmp(name, "Accepts Binary") == 0 ? "Yes" : ""; }
int verify_setting(const char*, const char*) { return 1; }
const char* supported_settings() { return ""; }
uint16_t send_frame(void*, const char*, const void* data, uint32_t length, uint32_t, uint32_t) {
    g_sent.emplace_back(static_cast<const char*>(data), length);
    return 0;
}
int receive(void*, void**) { return 3; }
int content(void*, void*, const void**, uint32_t*) { return 1; }
int remove_message(void*, void*) { return 1; }

const memory_library::LinkSymbols kLink =
    memory_library::link_symbols((void*)init_link, (void*)fini_link, (void*)query_value, (void*)verify_setting,
                                 (void*)supported_settings, (void*)send_frame, (void*)receive, (void*)content,
                                 (void*)remove_message);
const memory_library::Library kLibraries[] = {{"libsevromem9.so", kLink.entries}, {nullptr, nullptr}};
const MsgLibraryAccess kInMemory = memory_library::InMemory<kLibraries>::access;

struct Parsed {
    char letter;
    std::string data;
};

// The records as the test reads them; false when they do not all read.
bool walk(const uint8_t* p, size_t left, std::vector<Parsed>* out) {
    char letter = 0;
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    int more;
    while ((more = MsgNextRecord(&p, &left, &letter, &data, &n)) == 1)
        out->push_back({letter, std::string(reinterpret_cast<const char*>(data), n)});
    return more == 0;
}

// A path's entries all lie inside it.
bool path_sound(const std::string& d) {
    size_t at = 0;
    while (at < d.size()) {
        uint64_t n = 0;
        if (d.size() - at < 4 || !MsgHexField(d.data() + at, 4, &n) || n > d.size() - at - 4) return false;
        at += 4 + n;
    }
    return true;
}

struct World {
    int fd = memfd_create("outlog_fuzz", 0);
    char path[64] = "";
    OutputLogReceiver* receiver = nullptr;
    RegistrySettingsFactory factory;
    MsgSystem* system = nullptr;
    OutputLogSender* sender = nullptr;

    World() {
        if (fd < 0) fail();
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        if (CreateOutputLogReceiver(&receiver, false, path, quiet, quiet) != 1) fail();
        MsgSetLibraryAccessForTests(&kInMemory);
        const MsgLinkSpec link = {"MEM", "here"};
        system = MsgSystem::create(quiet, quiet, &factory, &link, 1, kMax, 16, "fuzz", -1, false);
        if (system == nullptr) fail();
        // Nothing asks for a send: the log is never read.
        if (CreateOutputLogSender(&sender, quiet, quiet, system, kMax, -1, &factory, "/nonexistent/log", "me",
                                  "cons", "MEM", "there", nullptr) != 1) {
            fail();
        }
    }
};

}  // namespace

ZRV_FUZZ_ENTRY(outlog_records)(const uint8_t* data, size_t size) {
    static World world;
    std::vector<Parsed> records;
    bool sound = walk(data, size, &records);
    size_t log_bytes = 0;
    for (const Parsed& r : records) {
        if (r.letter == MSG_OOB_USER_PATH && !path_sound(r.data)) sound = false;
        if (r.letter == MSG_OOB_ERR_LOG) log_bytes += r.data.size();
    }

    char origin[129];
    if (GetOutputLogOrigin(data, size, origin, sizeof origin) != sound) fail();
    if (strlen(origin) >= sizeof origin) fail();

    if (ftruncate(world.fd, 0) != 0) fail();
    if (WriteReceivedOutputLog(world.receiver, data, size) != (sound ? 1 : 0)) fail();
    const off_t written = lseek(world.fd, 0, SEEK_END);
    if (!sound && written != 0) fail();
    if (sound && static_cast<size_t>(written) < log_bytes) fail();

    g_sent.clear();
    if (RelayOutputLog(world.sender, data, size) != (sound ? 1 : 0)) fail();
    if (g_sent.size() != (sound ? 1u : 0u)) fail();
    if (sound && size < kMax / 4) {
        std::vector<uint8_t> decoded(kMax);
        size_t n = 0;
        const std::string& frame = g_sent[0];
        if (MsgPlainDecode(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), decoded.data(), kMax, &n) !=
                0 ||
            n < MSG_HEADER_SIZE) {
            fail();
        }
        if (memcmp(decoded.data(), "0203", 4) != 0) fail();
        std::vector<Parsed> relayed;
        if (!walk(decoded.data() + MSG_HEADER_SIZE, n - MSG_HEADER_SIZE, &relayed)) fail();
        size_t i = 0;
        for (const Parsed& r : records) {
            if (r.letter != MSG_OOB_USER_PATH && r.letter != MSG_OOB_ERR_LOG) continue;
            if (i >= relayed.size() || relayed[i].letter != r.letter) fail();
            const std::string expected = r.letter == MSG_OOB_USER_PATH ? "0002me" + r.data : r.data;
            if (relayed[i].data != expected) fail();
            ++i;
        }
        if (i != relayed.size()) fail();
    }
    return 0;
}

}  // namespace outlog_records_fuzz
