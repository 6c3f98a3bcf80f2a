// What the server sends back, as a list of steps: items of the reply
// message, raw bytes, whole hand-made packets or stream bytes, pauses, the end
// of a message and closing the connection. Request handlers fill one per
// request; a reply script (engine_options.h) is one long list that
// connections replay in order: each request takes the steps up to the next
// send (and a close right after it) or close. The session turns the steps
// into packets.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_items.h"

enum class e_reply_step : uint8_t {
    item,    // tag and data; the long form when forced or above 250 bytes
    items,   // a run of items, as a c_engine_message stores them
    raw,     // bytes put into the message payload as they are
    packet,  // a whole packet (type, flags, payload) framed as given
    stream,  // bytes written to the connection as they are (any framing)
    delay,   // what follows goes out this many milliseconds later
    send,    // ends the message: its last packet carries the end flag
    close,   // closes the connection once everything before it is out
};

struct a_engine_reply_step {
    e_reply_step step = e_reply_step::send;
    uint8_t tag = 0;     // item
    bool is_long = false;
    uint8_t type = 0;    // packet
    uint8_t flags = 0;   // packet
    uint32_t ms = 0;     // delay
    const uint8_t* data = nullptr;
    size_t length = 0;
};

class c_engine_reply : public c_utils_base {
public:
    [[nodiscard]] bool item(uint8_t tag, const void* data, size_t length, bool force_long = false);
    [[nodiscard]] bool tag(uint8_t tag) { return item(tag, nullptr, 0); }
    // Every item of the message, in one step (one copy of them all).
    [[nodiscard]] bool items(const c_engine_message& message);
    [[nodiscard]] bool u32(uint8_t tag, uint32_t value);
    [[nodiscard]] bool raw(const void* data, size_t length);
    [[nodiscard]] bool packet(uint8_t type, uint8_t flags, const void* payload, size_t length);
    [[nodiscard]] bool stream(const void* bytes, size_t length);
    [[nodiscard]] bool delay(uint32_t ms);
    [[nodiscard]] bool send();
    [[nodiscard]] bool close();

    // Walks the steps: start with *cursor = 0; false after the last one.
    bool next(size_t* cursor, a_engine_reply_step* out) const;
    bool empty() const { return store_.empty(); }
    void clear() { store_.clear(); }

private:
    [[nodiscard]] bool add(const a_engine_reply_step& step);
    c_engine_buf store_;
};
