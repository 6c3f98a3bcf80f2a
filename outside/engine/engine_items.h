// Presentation items on the server's side: a message as a list of whole
// items, the decoder that takes them out of received data packets (long items
// reassembled from their marker, total, chunks and end), and the encoder that
// packs a reply's items into packet payloads without letting an item straddle
// two packets. Items are [length byte L = data + 1][tag][data]; L 252 marks a
// long item; integers inside items are little-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "outside/engine/engine_bytes.h"

enum : uint8_t {
    kTagCallback = 2,
    kTagEndConnection = 64,  // '@'
    kTagString = 134,
    kTagLongTotal = 0xC0,
    kTagLongChunk = 0xC1,
    kTagLongEnd = 0xC2,
};
constexpr uint8_t kLongMarker = 252;
constexpr size_t kItemMaxData = 250;
// A long item's announced total becomes an allocation; larger is malformed.
constexpr uint32_t kLongItemMax = 16u << 20;

struct a_engine_item {
    uint8_t tag = 0;
    bool is_long = false;  // arrived (or goes out) in the long form
    bool raw = false;      // reply only: bytes put into the payload as they are
    const uint8_t* data = nullptr;
    size_t length = 0;
};

// An ordered list of items, their data held in one buffer.
class c_engine_message : public c_utils_base {
public:
    [[nodiscard]] bool add(const a_engine_item& item);
    // Room for `count` short plain items of `bytes` bytes in all, each
    // written in place with put_at (6 bytes and its data an item), so a
    // row's values go in with one reservation; null when memory is exhausted
    // or a long item is open.
    [[nodiscard]] uint8_t* reserve(size_t bytes, size_t count) {
        if (open_at_ != kNotOpen) return nullptr;
        uint8_t* at = store_.extend(bytes);
        if (at != nullptr) count_ += count;
        return at;
    }
    static uint8_t* put_at(uint8_t* at, uint8_t tag, const void* data, uint32_t length) {
        at[0] = tag;
        at[1] = 0;
        memcpy(at + 2, &length, 4);
        if (length != 0) memcpy(at + 6, data, length);
        return at + 6 + length;
    }
    // A long item built in place as its chunks arrive, so its bytes are
    // copied once: open, append every chunk, close. Until it is closed the
    // walks and the count do not see it; opening again drops an unclosed one.
    [[nodiscard]] bool open_long(uint8_t tag);
    [[nodiscard]] bool append_long(const uint8_t* data, size_t n) { return store_.append(data, n); }
    size_t long_size() const { return open_at_ == kNotOpen ? 0 : store_.size() - open_at_ - 6; }
    void close_long();
    // Walks the items: start with *cursor = 0; false after the last one.
    bool next(size_t* cursor, a_engine_item* out) const;
    size_t count() const { return count_; }
    // The first item's tag (the request's operation), -1 when empty.
    int first_tag() const;
    // The items as stored, for a copy of them all at once
    // (c_engine_reply::items), and the walk over such a copy.
    const uint8_t* stored() const { return store_.data(); }
    size_t stored_size() const { return open_at_ == kNotOpen ? store_.size() : open_at_; }
    static bool next_stored(const uint8_t* stored, size_t size, size_t* cursor, a_engine_item* out);
    void clear() {
        store_.clear();
        count_ = 0;
        open_at_ = kNotOpen;
    }

private:
    static constexpr size_t kNotOpen = SIZE_MAX;
    c_engine_buf store_;  // per item: tag, flags, u32 length (native), data
    size_t count_ = 0;
    size_t open_at_ = kNotOpen;  // where the long item being built starts
};

// Takes items out of packet payloads, one packet at a time; a long item may
// span packets, a normal item may not.
class c_engine_item_decoder : public c_utils_base {
public:
    enum class e_result { ok, malformed, no_memory };

    // Decodes every item of one payload (a packet's, or the inflated bytes
    // of one compressed packet) into the message; an item may not run past
    // its end.
    e_result feed(const uint8_t* payload, size_t length, c_engine_message* message,
                  char* why, size_t why_size);
    // At the end of a message: a long item still open is malformed.
    bool complete() const { return state_ == e_state::idle; }
    void reset();

private:
    enum class e_state { idle, want_total, chunks };
    e_state state_ = e_state::idle;
    uint8_t long_tag_ = 0;
    uint32_t long_total_ = 0;
};

// Packs items into payloads of at most `room` bytes each (room at least 252,
// enough for the largest item). Each finished payload goes to the sink. The
// sink may ask for a payload to end sooner (its limit): the next item then
// starts a new one, though a payload always takes at least one item.
class c_engine_item_encoder : public c_utils_base {
public:
    class i_sink {
    public:
        // One full payload (not the last of the message). False stops.
        virtual bool payload(const uint8_t* bytes, size_t length) = 0;
        // The most bytes the next payload should hold, at most `room`.
        virtual size_t limit(size_t room) { return room; }

    protected:
        ~i_sink() = default;
    };

    c_engine_item_encoder(i_sink* sink, size_t room)
        : sink_(sink), room_(room < 252 ? 252 : room), limit_(clamped(sink->limit(room_))) {}
    [[nodiscard]] bool put(const a_engine_item& item);
    // Every item of a stored run (c_engine_message::stored), in order.
    [[nodiscard]] bool put_stored(const uint8_t* stored, size_t size);
    // Sends what is pending as a payload of its own now (may be empty).
    [[nodiscard]] bool flush();
    // The bytes not yet handed to the sink (the message's last payload).
    c_engine_buf& pending() { return current_; }

private:
    [[nodiscard]] bool put_one(uint8_t tag, const uint8_t* data, size_t length);
    [[nodiscard]] bool put_bytes(const uint8_t* bytes, size_t length);
    // Whether `n` more bytes end the current payload first.
    bool full_for(size_t n) const { return !current_.empty() && current_.size() + n > limit_; }
    size_t clamped(size_t limit) const { return limit < 2 ? 2 : limit > room_ ? room_ : limit; }
    i_sink* sink_;
    size_t room_;
    size_t limit_;  // of the current payload
    c_engine_buf current_;
};
