// Packet dumps: when a connection names a dump directory, every packet the
// session connection (strm_sconn.h) sends or receives is appended to a
// binary file "conn_<n>.dmp" in that directory, with text records about
// stream events and an information line about the connection. Each record
// is a 23-byte little-endian header (payload length, 6, kind, local date and
// time, link code, packet sequence number) and its payload. A dump never
// affects the session's traffic: every failure leaves the session without
// one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "utils/ut_base.h"

class c_strm_sconn;
class c_strm_buffer;

constexpr uint8_t STRM_DUMP_SENT = 0;
constexpr uint8_t STRM_DUMP_RECEIVED = 1;
constexpr uint8_t STRM_DUMP_DISCONNECT = 3;
constexpr uint8_t STRM_DUMP_TEXT = 4;
constexpr uint8_t STRM_DUMP_VALUE = 5;

constexpr size_t STRM_DUMP_HEADER = 23;
constexpr uint8_t STRM_DUMP_MARK = 6;
constexpr size_t STRM_DUMP_NAME_MAX = 4096;

class c_strm_dump : public c_utils_base {
public:
    explicit c_strm_dump(c_strm_sconn* owner) : session(owner) {}
    c_strm_dump(const c_strm_dump&) = delete;
    c_strm_dump& operator=(const c_strm_dump&) = delete;
    ~c_strm_dump() { close(); }

    c_strm_sconn* session;
    FILE* file = nullptr;
    uint8_t open = 0;
    char name[STRM_DUMP_NAME_MAX + 1] = {};

    // One record: nothing unless the dump is open. The payload is cut at
    // 65535 bytes (the header's length field).
    void write_record(uint8_t kind, const void* data, size_t length);
    void packet(uint8_t kind, const uint8_t* bytes, size_t length) { write_record(kind, bytes, length); }
    // A kind-4 text record with its NUL.
    void text(const char* text);
    void disconnect() { write_record(STRM_DUMP_DISCONNECT, nullptr, 0); }
    void value(uint8_t v);
    void close();
};

// Gives the session a dump when the setting names (or can be made into) a
// directory: called once the session is connected.
void open_dump(c_strm_sconn* session, const char* setting);

// Message `id` formatted with the two arguments (at most 255 characters) as
// a text record, when the session has a dump.
void StrmDumpMessage(c_strm_sconn* session, int32_t id, const char* first, const char* second);

// The 23-byte header for a record; `now` fields from the local time.
struct strm_dump_time {
    uint16_t year;
    uint8_t month;  // 0 to 11
    uint8_t weekday;
    uint16_t yday;
    uint8_t day;
    uint8_t hour, minute, second;
    uint32_t microseconds;
};
void strm_dump_now(strm_dump_time* out);
void strm_dump_header(uint8_t* out, size_t payload, uint8_t kind, const strm_dump_time& when, uint8_t link_code,
                      uint32_t sequence);
// The dump's link code for a port's link type: 2 gives 0, 6 gives 3, 4 gives
// 2, 5 gives 5, any other 0.
uint8_t strm_dump_link_code(uint8_t link_type);

// Test seams: the process-wide file-name counter and packet sequence number.
void strm_dump_reset_counters(long file_number, uint32_t sequence);
