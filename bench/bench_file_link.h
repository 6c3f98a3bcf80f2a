// What the replication benchmarks share around the stand-in file link: the
// link libraries found in the build's bin/ (the including target defines
// ZRV_BIN_DIR), the messages waiting in a link folder, and the agent's
// parameters: callbacks that stay quiet but count its errors.
#pragma once
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "utils/ut_dl.h"
#include "vostra9.h"
#include "vostras/remote/msg_system.h"

namespace bench_link {

inline size_t FindInBin(const char* file_name, char* path, size_t size) {
    return static_cast<size_t>(snprintf(path, size, "%s/%s", ZRV_BIN_DIR, file_name));
}

// Link libraries from bin/, as an installation finds them beside the agent.
inline void use_bin_libraries() {
    static const MsgLibraryAccess access = {FindInBin, ut_dl_open, ut_dl_sym, ut_dl_close};
    MsgSetLibraryAccessForTests(&access);
}

// The message files of a link folder in name order: the link's sending order.
inline std::vector<std::string> messages_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline size_t files_in(const std::string& dir) { return messages_in(dir).size(); }

// A log offset as a RECEIVED operation gives it.
inline std::string hex16(uint64_t v) {
    char text[17];
    snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(v));
    return text;
}

inline int quiet(const char*) { return 0; }

// The agent's errors in this process; the first few are shown.
inline int g_errors = 0;
inline int count_error(const char* text) {
    if (g_errors++ < 5) fprintf(stderr, "agent: %s\n", text);
    return 0;
}

// A quiet agent run at the connection (kept by the caller) with the flags.
inline AgentParms agent_parms(const std::string& connection, uint16_t flags, uint16_t (*wait)(uint32_t)) {
    AgentParms p{};
    p.version = 9022;
    p.error_callback = count_error;
    p.message_callback = quiet;
    p.log_callback = quiet;
    p.wait_callback = wait;
    p.connect_string = connection.c_str();
    p.flags = flags;
    p.receive_cache_size = 0xA00000;
    return p;
}

}  // namespace bench_link
