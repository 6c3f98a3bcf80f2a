// The interface a synchronisation stream library offers its client, as the
// stand-ins see it: the parameter list the client hands over, the error
// record it reads, the entry points of a sub-stream a layered library
// drives, and the frames the stand-in libraries and syncserv exchange.
// Written on the stand-ins' side; the client has its own declarations.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

struct QormParm {
    char* name;
    char* value;
    uint32_t flags;  // bit 0: not yet taken; bit 3: a later duplicate
    QormParm* next;
};
struct QormParmList {
    QormParm* first;
    QormParm* last;
    uint32_t count;
};

struct QormError {
    uint16_t stream_type;
    uint16_t context;
    uint16_t code;
    uint16_t reserved;
    uint32_t system_code;
    char* parameter;
    size_t capacity;
};

// A sub-stream's entry points, from register on, in the client's order.
struct QormEntries {
    void* (*reg)(QormError*);
    void (*unreg)(void*);
    QormError* (*get_error)(void*, void*);
    void* (*create)(QormError*, QormParmList*);
    void* (*create_sub)(QormError*, QormParmList*, const QormEntries*, QormParmList*);
    void (*destroy)(void*);
    void* (*open)(QormError*, void*);
    void (*close)(void*);
    uint16_t (*read)(void*, void*, uint16_t);
    uint16_t (*write)(void*, const void*, uint16_t);
    int (*end_write)(void*);
    int (*end_read)(void*);
    uint32_t (*get_flags)(void*);
    int (*flush)(void*);
    int (*yield)(void*);
    int (*soft_shutdown)(void*);
    int (*get_value)(void*, const char*, char*, uint32_t);
};

}  // extern "C"

// Stream types the stand-ins report.
constexpr uint16_t QORM_TYPE_TCPIP = 0;
constexpr uint16_t QORM_TYPE_HTTP = 7;
constexpr uint16_t QORM_TYPE_DH_CAST = 9;
constexpr uint16_t QORM_TYPE_TLS_ECC = 14;
// Error contexts and codes the stand-ins use (the client turns them into
// messages).
constexpr uint16_t QORM_CONTEXT_CREATE = 1;
constexpr uint16_t QORM_CONTEXT_OPEN = 2;
constexpr uint16_t QORM_CONTEXT_READ = 3;
constexpr uint16_t QORM_CONTEXT_WRITE = 4;
constexpr uint16_t QORM_CONTEXT_END = 5;
constexpr uint16_t QORM_CODE_NO_MEMORY = 1;
constexpr uint16_t QORM_CODE_BAD_PARAMETER = 2;
constexpr uint16_t QORM_CODE_NO_SUBSTREAM = 3;
constexpr uint16_t QORM_CODE_CONNECT = 9;
constexpr uint16_t QORM_CODE_READ = 10;
constexpr uint16_t QORM_CODE_WRITE = 11;
constexpr uint16_t QORM_CODE_TIMEOUT = 12;

// Frames: a type byte, a big-endian 32-bit length, the payload. The client
// side sends one hello first (payload "kind\0parameters"), then data frames
// and an end frame closing each message; the server answers with data and
// end frames the same way.
constexpr uint8_t QORM_FRAME_HELLO = 'H';
constexpr uint8_t QORM_FRAME_DATA = 'D';
constexpr uint8_t QORM_FRAME_END = 'E';
constexpr size_t QORM_FRAME_HEADER = 5;
// Longest payload either side accepts.
constexpr uint32_t QORM_FRAME_MAX = 1u << 20;
