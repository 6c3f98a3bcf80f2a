// The stand-in message link library of type "file" (and, built with
// SEVRO_BINARY, "filebin"): a message is a file, an address a directory.
// Built against vostras/remote/msg_link_abi.h alone; see README.md for the
// addresses, the file names and the test switches.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "vostras/remote/msg_link_abi.h"

#ifndef SEVRO_TYPE
#error "SEVRO_TYPE names the link type"
#endif
#ifndef SEVRO_SWITCHES
#error "SEVRO_SWITCHES is the prefix of the test switches"
#endif

#define SEVRO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The status of a failure of the file system.
constexpr int kIoFailure = 1;
// The exit status of a process a switch ends.
constexpr int kSwitchExit = 71;

// "n:status" or "n:before" / "n:after" of one switch.
struct Switch {
    long at = 0;  // 0: off
    int status = 0;
    bool after = false;

    static Switch read(const char* name) {
        Switch s;
        const std::string var = std::string(SEVRO_SWITCHES) + name;
        const char* text = getenv(var.c_str());
        if (text == nullptr || *text == '\0') return s;
        char* end = nullptr;
        s.at = strtol(text, &end, 10);
        if (end != nullptr && *end == ':') {
            const char* rest = end + 1;
            if (strcmp(rest, "after") == 0) {
                s.after = true;
            } else if (strcmp(rest, "before") != 0) {
                s.status = (int)strtol(rest, nullptr, 10);
            }
        }
        return s;
    }
    bool hits(long count) const { return at > 0 && count == at; }
};

struct FileLink {
    std::string own_dir;
    std::string base_dir;  // of relative addresses
    MsgTextCallback callback = nullptr;
    // The names of the messages handed out and still in the folder, never
    // handed twice, by id. The caller knows a message by that number, never
    // by an address: an id kept after its message went (deleted, or removed
    // from the folder by others) finds nothing instead of freed memory.
    std::map<uintptr_t, std::string> handed;
    uintptr_t last_id = 0;
    // The bytes MsgContent read, until the message is deleted or the pass
    // over the folder ends: a long session holds no more than the folder.
    std::map<uintptr_t, std::vector<uint8_t>> loaded;
    long sends = 0, receives = 0, contents = 0, deletes = 0;
    Switch fail_send, fail_receive, fail_content, fail_delete, exit_send, exit_delete;
};

uintptr_t id_of(void* message_id) { return reinterpret_cast<uintptr_t>(message_id); }

void report(MsgTextCallback callback, const std::string& text) {
    if (callback != nullptr) callback(("file link: " + text).c_str());
}

std::string resolve(const FileLink& link, const char* address) {
    const std::string a = address != nullptr ? address : "";
    if (!a.empty() && a[0] == '/') return a;
    return a.empty() ? link.base_dir : link.base_dir + "/" + a;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_all(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= (size_t)n;
    }
    return true;
}

bool sync_directory(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// A name that sorts after every earlier one of this process: the time in
// nanoseconds (never the same twice here), the process and the number.
std::string next_name(uint32_t number) {
    static unsigned long long last = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long stamp = (unsigned long long)now.tv_sec * 1000000000ull + (unsigned long long)now.tv_nsec;
    if (stamp <= last) stamp = last + 1;
    last = stamp;
    char name[96];
    snprintf(name, sizeof name, "%020llu-%010ld-%010u.msg", stamp, (long)getpid(), number);
    return name;
}

}  // namespace

SEVRO_EXPORT void* MsgInitLinkV2(const char* address, MsgTextCallback callback, LinkSettingsCallbacks* settings,
                                 const char* library_path) {
    (void)library_path;
    if (Switch::read("FAIL_INIT").at > 0) {
        report(callback, "start refused by a test switch");
        return nullptr;
    }
    auto* link = new FileLink;
    link->callback = callback;
    char directory[4096] = "";
    if (settings != nullptr && settings->get != nullptr &&
        settings->get(settings->store, "directory", directory, sizeof directory) != 0) {
        link->base_dir = directory;
    } else {
        char cwd[4096];
        link->base_dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    }
    link->own_dir = resolve(*link, address);
    if (!is_directory(link->own_dir)) {
        report(callback, "no directory " + link->own_dir);
        delete link;
        return nullptr;
    }
    link->fail_send = Switch::read("FAIL_SEND");
    link->fail_receive = Switch::read("FAIL_RECEIVE");
    link->fail_content = Switch::read("FAIL_CONTENT");
    link->fail_delete = Switch::read("FAIL_DELETE");
    link->exit_send = Switch::read("EXIT_SEND");
    link->exit_delete = Switch::read("EXIT_DELETE");
    return link;
}

SEVRO_EXPORT void MsgFiniLink(void* handle) { delete static_cast<FileLink*>(handle); }

SEVRO_EXPORT const char* MsgQueryValue(const char* name) {
    if (name != nullptr && strcasecmp(name, "Accepts Binary") == 0) return SEVRO_BINARY ? "Yes" : "No";
    return "";
}

SEVRO_EXPORT int MsgVerifySetting(const char* name, const char* value) {
    (void)value;
    return name != nullptr && strcasecmp(name, "directory") == 0 ? 1 : 0;
}

SEVRO_EXPORT const char* MsgSupportedSettings(void) { return "directory"; }

SEVRO_EXPORT uint16_t MsgSend(void* handle, const char* address, const void* data, uint32_t length,
                              uint32_t message_number, uint32_t flags) {
    (void)flags;
    auto* link = static_cast<FileLink*>(handle);
    const long n = ++link->sends;
    if (link->fail_send.hits(n)) return (uint16_t)link->fail_send.status;
    const std::string dir = resolve(*link, address);
    const std::string name = next_name(message_number);
    const std::string temporary = dir + "/.tmp-" + name;
    const std::string final_name = dir + "/" + name;

    // Written under a name receivers pass over, made durable, then renamed
    // in: a receiver sees the whole message or none of it.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        report(link->callback, "cannot create " + temporary + ": " + strerror(errno));
        return kIoFailure;
    }
    const bool written = write_all(fd, static_cast<const uint8_t*>(data), length) && fsync(fd) == 0;
    if (close(fd) != 0 || !written) {
        report(link->callback, "cannot write " + temporary + ": " + strerror(errno));
        unlink(temporary.c_str());
        return kIoFailure;
    }
    if (link->exit_send.hits(n) && !link->exit_send.after) _exit(kSwitchExit);
    if (rename(temporary.c_str(), final_name.c_str()) != 0) {
        report(link->callback, "cannot rename " + temporary + ": " + strerror(errno));
        unlink(temporary.c_str());
        return kIoFailure;
    }
    sync_directory(dir);
    if (link->exit_send.hits(n) && link->exit_send.after) _exit(kSwitchExit);
    return 0;
}

SEVRO_EXPORT int MsgReceive(void* handle, void** message_id) {
    auto* link = static_cast<FileLink*>(handle);
    const long n = ++link->receives;
    if (link->fail_receive.hits(n)) return link->fail_receive.status;
    DIR* dir = opendir(link->own_dir.c_str());
    if (dir == nullptr) {
        report(link->callback, "cannot read " + link->own_dir + ": " + strerror(errno));
        return kIoFailure;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());

    // A handed message whose file is gone is forgotten; a name not handed
    // is waiting. Both lists are in name order.
    std::vector<std::pair<const std::string*, uintptr_t>> known;
    known.reserve(link->handed.size());
    for (const auto& [id, name] : link->handed) known.emplace_back(&name, id);
    std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    std::vector<uintptr_t> gone;
    std::vector<const std::string*> waiting;
    auto k = known.begin();
    for (const std::string& name : names) {
        for (; k != known.end() && *k->first < name; ++k) gone.push_back(k->second);
        if (k != known.end() && *k->first == name) {
            ++k;
        } else {
            waiting.push_back(&name);
        }
    }
    for (; k != known.end(); ++k) gone.push_back(k->second);
    for (uintptr_t id : gone) {
        link->handed.erase(id);
        link->loaded.erase(id);
    }

    for (const std::string* name : waiting) {
        struct stat st;
        const std::string path = link->own_dir + "/" + *name;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const uintptr_t id = ++link->last_id;
        link->handed.emplace(id, *name);
        *message_id = reinterpret_cast<void*>(id);
        return 0;
    }
    // The pass over the folder is over: what the caller read of the
    // messages it keeps is read again should it ask.
    link->loaded.clear();
    return MSG_STATUS_NO_MORE;
}

SEVRO_EXPORT int MsgContent(void* handle, void* message_id, const void** data, uint32_t* length) {
    auto* link = static_cast<FileLink*>(handle);
    const long n = ++link->contents;
    if (link->fail_content.hits(n)) return link->fail_content.status;
    const auto message = link->handed.find(id_of(message_id));
    if (message == link->handed.end()) {
        report(link->callback, "no message " + std::to_string(id_of(message_id)));
        return kIoFailure;
    }
    auto bytes = link->loaded.find(message->first);
    if (bytes == link->loaded.end()) {
        const std::string path = link->own_dir + "/" + message->second;
        FILE* f = fopen(path.c_str(), "rbe");
        if (f == nullptr) {
            report(link->callback, "cannot open " + path + ": " + strerror(errno));
            return kIoFailure;
        }
        std::vector<uint8_t> read;
        uint8_t chunk[65536];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) read.insert(read.end(), chunk, chunk + got);
        const bool failed = ferror(f) != 0;
        fclose(f);
        if (failed) {
            report(link->callback, "cannot read " + path);
            return kIoFailure;
        }
        bytes = link->loaded.emplace(message->first, std::move(read)).first;
    }
    static const uint8_t kEmpty = 0;
    *data = bytes->second.empty() ? &kEmpty : bytes->second.data();
    *length = (uint32_t)bytes->second.size();
    return 0;
}

SEVRO_EXPORT int MsgDelete(void* handle, void* message_id) {
    auto* link = static_cast<FileLink*>(handle);
    const long n = ++link->deletes;
    if (link->exit_delete.hits(n) && !link->exit_delete.after) _exit(kSwitchExit);
    if (link->fail_delete.hits(n)) return link->fail_delete.status;
    // A message already gone counts as deleted.
    const auto message = link->handed.find(id_of(message_id));
    if (message == link->handed.end()) return 0;
    const std::string path = link->own_dir + "/" + message->second;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        report(link->callback, "cannot delete " + path + ": " + strerror(errno));
        return kIoFailure;
    }
    if (link->exit_delete.hits(n) && link->exit_delete.after) _exit(kSwitchExit);
    link->loaded.erase(message->first);
    link->handed.erase(message);
    return 0;
}
