// Reply step lists (see engine_reply.h). Each step is stored as: kind, tag,
// long flag, type, flags, u32 milliseconds, u32 length, data (native order;
// the list never leaves the process).
#include "outside/engine/engine_reply.h"

#include <cstring>

// The builders below store their steps through here, so one record layout serves every kind: 13
// header bytes, then the data. A 4-byte item therefore takes 17 bytes. The data is copied, so a
// caller's buffer may go away once this returns.
bool c_engine_reply::add(const a_engine_reply_step& s) {
    if (s.length > c_engine_buf::kMax) return false;
    uint8_t* at = store_.extend(13 + s.length);
    if (at == nullptr) return false;
    at[0] = (uint8_t)s.step;
    at[1] = s.tag;
    at[2] = (uint8_t)(s.is_long ? 1 : 0);
    at[3] = s.type;
    at[4] = s.flags;
    const uint32_t length = (uint32_t)s.length;
    memcpy(at + 5, &s.ms, 4);
    memcpy(at + 9, &length, 4);
    // A step without data may carry a null pointer, as tag() does, and memcpy must not be given
    // one.
    if (s.length != 0) memcpy(at + 13, s.data, s.length);
    return true;
}

bool c_engine_reply::items(const c_engine_message& message) {
    // An empty message adds no step at all and still counts as success.
    if (message.count() == 0) return true;
    a_engine_reply_step s;
    s.step = e_reply_step::items;
    s.data = message.stored();
    s.length = message.stored_size();
    return add(s);
}

// Reads one record at *cursor and moves the cursor past it; after a first step of 4 data bytes it
// goes from 0 to 17. On false neither the cursor nor *out has changed. The data pointer handed out
// points into the list's own storage, so it must not be kept across a later add or clear.
bool c_engine_reply::next(size_t* cursor, a_engine_reply_step* out) const {
    a_engine_reader r(store_.data(), store_.size());
    const uint8_t* head = nullptr;
    const uint8_t* ms = nullptr;
    const uint8_t* len = nullptr;
    const uint8_t* data = nullptr;
    if (!r.skip(*cursor) || !r.bytes(5, &head) || !r.bytes(4, &ms) || !r.bytes(4, &len))
        return false;
    uint32_t length = 0;
    // The record sits at any byte offset, so numbers are copied out rather than read through a
    // cast pointer.
    memcpy(&length, len, 4);
    if (!r.bytes(length, &data)) return false;
    out->step = (e_reply_step)head[0];
    out->tag = head[1];
    out->is_long = head[2] != 0;
    out->type = head[3];
    out->flags = head[4];
    memcpy(&out->ms, ms, 4);
    out->data = length != 0 ? data : nullptr;
    out->length = length;
    *cursor = store_.size() - r.left;
    return true;
}

bool c_engine_reply::item(uint8_t tag, const void* data, size_t length, bool force_long) {
    a_engine_reply_step s;
    s.step = e_reply_step::item;
    s.tag = tag;
    // Only the forced choice is stored; a length above 250 does not set the flag here.
    s.is_long = force_long;
    s.data = static_cast<const uint8_t*>(data);
    s.length = length;
    return add(s);
}

bool c_engine_reply::u32(uint8_t tag, uint32_t value) {
    uint8_t b[4];
    // The local array is enough because add copies it.
    engine_put_u32le(b, value);
    return item(tag, b, 4);
}

bool c_engine_reply::raw(const void* data, size_t length) {
    a_engine_reply_step s;
    s.step = e_reply_step::raw;
    s.data = static_cast<const uint8_t*>(data);
    s.length = length;
    return add(s);
}

bool c_engine_reply::packet(uint8_t type, uint8_t flags, const void* payload, size_t length) {
    a_engine_reply_step s;
    s.step = e_reply_step::packet;
    s.type = type;
    s.flags = flags;
    s.data = static_cast<const uint8_t*>(payload);
    s.length = length;
    return add(s);
}

bool c_engine_reply::stream(const void* bytes, size_t length) {
    a_engine_reply_step s;
    s.step = e_reply_step::stream;
    s.data = static_cast<const uint8_t*>(bytes);
    s.length = length;
    return add(s);
}

bool c_engine_reply::delay(uint32_t ms) {
    a_engine_reply_step s;
    s.step = e_reply_step::delay;
    s.ms = ms;
    return add(s);
}

bool c_engine_reply::send() {
    a_engine_reply_step s;
    s.step = e_reply_step::send;
    return add(s);
}

bool c_engine_reply::close() {
    a_engine_reply_step s;
    s.step = e_reply_step::close;
    return add(s);
}
