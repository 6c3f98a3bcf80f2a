// Request handling: one handler per operation, chosen by the tag of the
// request's first item, each filling the reply for one request message. A
// request whose operation has no handler is echoed back item for item. A
// reply script, when the server has one, answers before any handler (see
// engine_session.cpp). Later operations (command sequences, SQL) are added as
// rows of the table in engine_handlers.cpp.
#pragma once
#include <cstdint>

#include "outside/engine/engine_items.h"
#include "outside/engine/engine_reply.h"

struct a_engine_config;

struct a_engine_request {
    const c_engine_message* message = nullptr;
    const a_engine_config* config = nullptr;
    uint32_t connection = 0;
};

// Fills the reply (ending it with send(), and close() when the connection
// ends); false only when memory is short.
using engine_handler_fn = bool (*)(const a_engine_request& request, c_engine_reply* reply);

struct a_engine_handler {
    uint8_t tag;
    const char* name;
    engine_handler_fn handle;
};

// The handler of an operation tag, or the echo handler when there is none.
const a_engine_handler& engine_find_handler(int tag);

enum : uint8_t {
    kOpPing = 10,
    kOpDisconnect = 19,
    kReplyNoError = 'B',
    kItemEnd = 0,
};
