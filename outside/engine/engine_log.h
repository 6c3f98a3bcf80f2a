// The item log: one text line per item the server received and per event of
// a connection (verification, app-connect, message end, cancel, errors,
// close), appended to the file named by "-zr-item-log" with one write per
// line, so tests can read it while the server runs. Words are separated by
// blanks; texts are %XX-escaped and data is hex. Without a file nothing is
// written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_appconnect.h"
#include "outside/engine/engine_items.h"
#include "utils/ut_base.h"

class c_engine_log : public c_utils_base {
public:
    // Data of one item logged in full up to this many bytes, then "...".
    static constexpr size_t kDataMax = 65536;

    c_engine_log() = default;
    ~c_engine_log();
    c_engine_log(const c_engine_log&) = delete;
    c_engine_log& operator=(const c_engine_log&) = delete;

    // Opens (creating or appending to) the file; false with errno.
    [[nodiscard]] bool open(const char* path);
    bool enabled() const { return fd_ >= 0; }

    // "<who> <text>": who is "c<id>" for a connection, "udp" or "server".
    void line(const char* who, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void item(const char* who, const a_engine_item& item);
    void appconnect(const char* who, const a_engine_appconnect& rec);
    // "<who> <prefix><escaped text>".
    void text(const char* who, const char* prefix, const char* text);

private:
    void write_line(const uint8_t* bytes, size_t n);
    int fd_ = -1;
};
