// The recording stand-in driver (recording_driver.cpp, built as
// libzrv_recorder.so, and as libzrv_recorder_nobulk.so without
// SQLBulkOperations): an ODBC driver that exports every name the front binds,
// writes each call with its arguments into a log and answers with scripted
// results and outputs. The tests reach it through the front or a driver
// manager and drive it through its control calls, bound here by Recorder.
//
// A log line is the function name and its arguments as the driver received
// them: integers in decimal at their C type, pointers in hexadecimal.
#pragma once

#include <dlfcn.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace recorder {

// One argument as the log writes it.
template <typename T>
std::string render(T v) {
    char buf[32];
    if constexpr (std::is_pointer_v<T>)
        snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(v));
    else if constexpr (std::is_signed_v<T>)
        snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    else
        snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
    return buf;
}

template <typename... A>
std::string call_line(const char* name, A... args) {
    std::string line = std::string(name) + "(";
    bool first = true;
    ((line += (first ? "" : ", ") + render(args), first = false), ...);
    return line + ")";
}

// The control calls, bound from a loaded recorder. Loading it by the path the
// front loads gives the same instance the front calls.
class Recorder {
public:
    explicit Recorder(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) throw std::runtime_error(std::string("recorder: ") + dlerror());
        reset_ = bind<void (*)()>("zrvrec_reset");
        recording_ = bind<void (*)(int)>("zrvrec_set_recording");
        filling_in_ = bind<void (*)(int)>("zrvrec_set_filling_in");
        result_ = bind<void (*)(const char*, long)>("zrvrec_script_result");
        output_ = bind<void (*)(const char*, int, const void*, size_t)>("zrvrec_script_output");
        log_ = bind<size_t (*)(char*, size_t)>("zrvrec_log");
        reset();
    }
    ~Recorder() { dlclose(handle_); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void reset() { reset_(); }
    void recording(bool on) { recording_(on ? 1 : 0); }
    // Whether unscripted calls fill in their usual outputs (a made-up handle,
    // the list of functions); they do after every reset.
    void filling_in(bool on) { filling_in_(on ? 1 : 0); }
    // Every later call of `function` returns `result`.
    void result(const char* function, long result) { result_(function, result); }
    // Every later call of `function` copies the bytes to where argument
    // `index` points (when it is not null).
    void output(const char* function, int index, const void* bytes, size_t n) { output_(function, index, bytes, n); }
    template <typename T>
    void output_value(const char* function, int index, T value) {
        output(function, index, &value, sizeof value);
    }
    void output_text(const char* function, int index, const std::string& text) {
        output(function, index, text.c_str(), text.size() + 1);
    }

    std::string log() const {
        std::string text(log_(nullptr, 0), '\0');
        log_(text.data(), text.size() + 1);
        return text;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::string text = log();
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(text.substr(start, nl - start));
        return out;
    }

private:
    template <typename F>
    F bind(const char* name) {
        void* f = dlsym(handle_, name);
        if (f == nullptr) throw std::runtime_error(std::string("recorder: no ") + name);
        return reinterpret_cast<F>(f);
    }

    void* handle_;
    void (*reset_)();
    void (*recording_)(int);
    void (*filling_in_)(int);
    void (*result_)(const char*, long);
    void (*output_)(const char*, int, const void*, size_t);
    size_t (*log_)(char*, size_t);
};

}  // namespace recorder
