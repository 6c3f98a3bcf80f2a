// Fuzz target for the message system's receive side (vostras/remote/
// msg_system.h) over a link held in memory: the bytes a link delivers go
// through receive, content (the encoder's decoding, the unframing, the plain
// decoding), release into a small receive cache, content again and delete.
// The link and the encoder are found through the library-access seam; the
// encoder is the stand-in base64 library's own code (outside/encode).
// Input: one byte m, then the bytes the link delivers.
// - m % 3 == 0: a link that takes binary frames: no encoder;
// - m % 3 == 1: a link that does not: the bytes go through the encoder;
// - m % 3 == 2: the same, with the bytes base64-encoded by the harness first,
//   so the decoded frame reaches the unframing.
// A content of 0 is no longer than the maximum and comes back the same after
// the release, from the cache or decoded again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/memory_library.h"
#include "vostras/remote/msg_system.h"

#include "fuzz/fuzz_entry.h"

namespace msg_content_fuzz {

extern "C" {
void* EncodeInit(uint32_t, uint32_t*, MsgTextCallback, const char*);
void EncodeFini(void*);
int EncodeMessage(void*, const char*, const void*, uint32_t, void*, uint32_t, uint32_t*, void*);
int DecodeMessage(void*, const void*, uint32_t, void*, uint32_t, uint32_t*);
}

namespace {

[[noreturn]] void fail() { abort(); }

constexpr uint32_t kMax = 1u << 16;

std::string g_message;  // what the link delivers
bool g_waiting = false;
bool g_binary = false;
int g_link = 0;

void* init_link(const char*, MsgTextCallback, LinkSettingsCallbacks*, const char*) { return &g_link; }
void fini_link(void* link) {
    if (link != &g_link) fail();
}
const char* query_value(const char* name) { return strcmp(name, "Accepts Binary") == 0 && g_binary ? "YES" : "no"; }
int verify_setting(const char*, const char*) { return 1; }
const char* supported_settings() { return ""; }
uint16_t send_frame(void*, const char*, const void*, uint32_t, uint32_t, uint32_t) { return 0; }
int receive(void*, void** id) {
    if (!g_waiting) return 3;
    g_waiting = false;
    *id = &g_message;
    return 0;
}
int content(void*, void* id, const void** data, uint32_t* length) {
    if (id != &g_message) fail();
    *data = g_message.data();
    *length = (uint32_t)g_message.size();
    return 0;
}
int remove_message(void*, void* id) { return id == &g_message ? 0 : 1; }

const memory_library::LinkSymbols kLink =
    memory_library::link_symbols((void*)init_link, (void*)fini_link, (void*)query_value, (void*)verify_setting,
                                 (void*)supported_settings, (void*)send_frame, (void*)receive, (void*)content,
                                 (void*)remove_message);
const memory_library::Symbol kEncoder[] = {{"EncodeInit", (void*)EncodeInit},
                                           {"EncodeFini", (void*)EncodeFini},
                                           {"EncodeMessage", (void*)EncodeMessage},
                                           {"DecodeMessage", (void*)DecodeMessage},
                                           {nullptr, nullptr}};
const memory_library::Library kLibraries[] = {
    {"libsevromem9.so", kLink.entries}, {"libbrevika9.so", kEncoder}, {nullptr, nullptr}};
const MsgLibraryAccess kInMemory = memory_library::InMemory<kLibraries>::access;

int quiet(const char*) { return 0; }

std::string base64(const uint8_t* data, size_t size) {
    std::string out(size * 2 + 8, '\0');
    uint32_t limit = 0, length = 0;
    void* e = EncodeInit(kMax * 2, &limit, quiet, "fuzz");
    if (EncodeMessage(e, "x", data, (uint32_t)size, out.data(), (uint32_t)out.size(), &length, nullptr) != 0) fail();
    EncodeFini(e);
    return out.substr(0, length);
}

}  // namespace

ZRV_FUZZ_ENTRY(msg_content)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int mode = data[0] % 3;
    g_binary = mode == 0;
    g_message = mode == 2 ? base64(data + 1, size - 1) : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    g_waiting = true;

    MsgSetLibraryAccessForTests(&kInMemory);
    RegistrySettingsFactory factory;
    const MsgLinkSpec link = {"MEM", "here"};
    MsgSystem* system = MsgSystem::create(quiet, quiet, &factory, &link, 1, kMax, 16, "fuzz", 6, false);
    if (system == nullptr) fail();
    MsgHandle* handle = nullptr;
    if (system->receive(&handle) != 0) fail();
    const uint8_t* first = nullptr;
    size_t length = 0;
    const int status = system->content(handle, &first, &length);
    if (status != 0 && status != 2 && status != 8 && status != 9) fail();
    if (status == 0) {
        // A compressed frame may name the maximum itself; decoded text stays below it.
        if (length > kMax) fail();
        const std::string kept(reinterpret_cast<const char*>(first), length);
        system->release(handle);  // over the cache's 16 bytes: freed at once
        const uint8_t* again = nullptr;
        size_t again_length = 0;
        if (system->content(handle, &again, &again_length) != 0) fail();
        if (std::string(reinterpret_cast<const char*>(again), again_length) != kept) fail();
    }
    if (system->remove(handle) != 0) fail();
    if (system->receive(&handle) != 3) fail();
    MsgSystem::destroy(system);
    MsgSetLibraryAccessForTests(nullptr);
    return 0;
}

}  // namespace msg_content_fuzz
