// What the front's tests share: the paths of the front, the drivers and the
// helpers in this build, a load of the real libcardel9.so in this process
// with the environment it reads at load, and the system-log lines the front
// wrote (syslog is interposed by this test program, syslog_capture.cpp).
#pragma once

#include <dlfcn.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_util.h"

namespace front_test {

inline std::string lib(const std::string& name) { return std::string(ZRV_LIB_DIR) + "/" + name; }
inline std::string front_path() { return lib("libcardel9.so"); }
inline std::string recorder_path() { return lib("libzrv_recorder.so"); }
inline std::string recorder_nobulk_path() { return lib("libzrv_recorder_nobulk.so"); }

// The system-log lines written since the last clear, with their priority.
std::vector<std::pair<int, std::string>> syslog_lines();
void clear_syslog();

// The front loaded with these variables set (a null value unsets) while it
// loads; unloaded at the end, which closes its trace file.
class FrontLoad {
public:
    explicit FrontLoad(std::initializer_list<std::pair<const char*, const char*>> environment,
                       int mode = RTLD_NOW | RTLD_LOCAL) {
        std::vector<testing_util::ScopedEnv> scoped;
        scoped.reserve(environment.size());
        for (const auto& [name, value] : environment) scoped.emplace_back(name, value);
        handle_ = dlopen(front_path().c_str(), mode);
        if (handle_ == nullptr) throw std::runtime_error(dlerror());
    }
    ~FrontLoad() { unload(); }
    FrontLoad(const FrontLoad&) = delete;
    FrontLoad& operator=(const FrontLoad&) = delete;

    void unload() {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = nullptr;
    }
    void* handle() const { return handle_; }

    template <typename F>
    F fn(const char* name) const {
        void* f = dlsym(handle_, name);
        if (f == nullptr) throw std::runtime_error(std::string("the front does not export ") + name);
        return reinterpret_cast<F>(f);
    }

private:
    void* handle_ = nullptr;
};

}  // namespace front_test

// A front export called by name with its prototype from the ODBC headers.
#define FRONT_CALL(load, name, ...) (load).fn<decltype(&::name)>(#name)(__VA_ARGS__)
