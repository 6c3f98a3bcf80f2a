// Downloads for the client's tests, made by syncserv's own writer
// (outside/syncstream/syncserv_download.h) from the same script text its
// -download switch takes: the bytes a file or scripted input hands the
// client, well formed or damaged (wrong tags, raw bytes, a bit area too
// small, cut short), the script files a syncserv sends them from, and a
// connection through the stand-in stream library as its users open it
// (dlopen, create, open, write the upload, then read the reply).
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "outside/syncstream/qorm_stream.h"
#include "outside/syncstream/syncserv_download.h"
#include "tests/support/sync_server_process.h"

namespace download_fixture {

using Bytes = std::vector<uint8_t>;

// A temporary file holding bytes, open for reading from `at`; removed with
// the object. A restart file or a file-based stream's source.
struct TempFile {
    std::string path;
    int fd = -1;
    explicit TempFile(const Bytes& bytes, size_t at = 0) {
        const char* dir = getenv("TMPDIR");
        path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zrv_dl_XXXXXX";
        fd = mkstemp(path.data());
        if (fd < 0) {
            ADD_FAILURE() << "mkstemp " << path;
            return;
        }
        if (!bytes.empty()) {
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        }
        lseek(fd, (off_t)at, SEEK_SET);
    }
    ~TempFile() {
        if (fd >= 0) close(fd);
        unlink(path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    Bytes contents() const {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// The script made; a script the writer does not take stops the test
// program (a fault of the test itself).
inline DownloadScript make(const std::string& script) {
    DownloadScript d;
    std::string why;
    if (!ParseDownloadScript(script, &d, &why)) {
        fprintf(stderr, "download_fixture: bad script: %s\n", why.c_str());
        abort();
    }
    return d;
}
inline Bytes download(const std::string& script) { return make(script).bytes; }

// The script in a file of the folder, for syncserv's -download.
inline std::string script_file(const testing_util::TempDir& dir, const std::string& name, const std::string& script) {
    const std::string path = dir.file(name);
    std::ofstream(path) << script;
    return path;
}

// A syncserv that gives the k-th reply the k-th script's download (the
// last one for every later reply); `extra`: further switches.
struct DownloadServer {
    testing_util::TempDir dir;
    std::unique_ptr<syncserv::SyncServer> server;
    explicit DownloadServer(const std::vector<std::string>& scripts, std::vector<std::string> extra = {}) {
        syncserv::Options o;
        o.capture = false;
        o.extra = std::move(extra);
        for (size_t k = 0; k < scripts.size(); ++k)
            o.extra.insert(o.extra.end(), {"-download", script_file(dir, "d" + std::to_string(k), scripts[k])});
        server = std::make_unique<syncserv::SyncServer>(o);
    }
    bool started() const { return server->started(); }
    uint16_t port() const { return server->port(); }
};

// A connection to a server through libqormsock9.so of the build.
class LibraryConnection {
public:
    // `parameters`: further name=value pairs for the library (short_read=3).
    explicit LibraryConnection(uint16_t port, const std::vector<std::pair<std::string, std::string>>& parameters = {}) {
        handle_ = dlopen((syncserv::library_dir() + "/libqormsock9.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) return;
        create_ = (void* (*)(QormError*, QormParmList*))dlsym(handle_, "SyncStreamCreate");
        destroy_ = (void (*)(void*))dlsym(handle_, "SyncStreamDestroy");
        open_ = (void* (*)(QormError*, void*))dlsym(handle_, "SyncStreamOpen");
        close_ = (void (*)(void*))dlsym(handle_, "SyncStreamClose");
        read_ = (uint16_t(*)(void*, void*, uint16_t))dlsym(handle_, "SyncStreamReadBytes");
        write_ = (uint16_t(*)(void*, const void*, uint16_t))dlsym(handle_, "SyncStreamWriteBytes");
        end_write_ = (int (*)(void*))dlsym(handle_, "SyncStreamEndWrite");
        std::vector<std::pair<std::string, std::string>> all{{"host", "127.0.0.1"}, {"port", std::to_string(port)}};
        all.insert(all.end(), parameters.begin(), parameters.end());
        texts_ = all;
        nodes_.resize(texts_.size());
        QormParmList list{nullptr, nullptr, 0};
        for (size_t i = 0; i < texts_.size(); ++i) {
            nodes_[i] = QormParm{texts_[i].first.data(), texts_[i].second.data(), 1, nullptr};
            if (list.last != nullptr) list.last->next = &nodes_[i];
            else list.first = &nodes_[i];
            list.last = &nodes_[i];
            ++list.count;
        }
        char text[128] = {};
        QormError error{0, 0, 0, 0, 0, text, sizeof text};
        stream_ = create_(&error, &list);
        if (stream_ != nullptr) connection_ = open_(&error, stream_);
    }
    ~LibraryConnection() {
        if (connection_ != nullptr) close_(connection_);
        if (stream_ != nullptr) destroy_(stream_);
        if (handle_ != nullptr) dlclose(handle_);
    }
    LibraryConnection(const LibraryConnection&) = delete;
    LibraryConnection& operator=(const LibraryConnection&) = delete;

    bool opened() const { return connection_ != nullptr; }
    // The client's message: the bytes, then the end of the message.
    bool send(const Bytes& message) {
        for (size_t at = 0; at < message.size();) {
            const uint16_t n = (uint16_t)(message.size() - at > 0x7FFF ? 0x7FFF : message.size() - at);
            if (write_(connection_, message.data() + at, n) != n) return false;
            at += n;
        }
        return end_write_(connection_) == 1;
    }
    // What the client's direct stream reads through.
    uint16_t (*read_function() const)(void*, void*, uint16_t) { return read_; }
    void* connection() const { return connection_; }

private:
    void* handle_ = nullptr;
    void* (*create_)(QormError*, QormParmList*) = nullptr;
    void (*destroy_)(void*) = nullptr;
    void* (*open_)(QormError*, void*) = nullptr;
    void (*close_)(void*) = nullptr;
    uint16_t (*read_)(void*, void*, uint16_t) = nullptr;
    uint16_t (*write_)(void*, const void*, uint16_t) = nullptr;
    int (*end_write_)(void*) = nullptr;
    std::vector<std::pair<std::string, std::string>> texts_;
    std::vector<QormParm> nodes_;
    void* stream_ = nullptr;
    void* connection_ = nullptr;
};

}  // namespace download_fixture
