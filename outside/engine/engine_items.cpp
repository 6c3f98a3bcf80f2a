// Item messages, decoding and encoding (see engine_items.h).
#include "outside/engine/engine_items.h"

#include <cstring>

#include "utils/ut_str.h"

// Appends one record to the store: a 6-byte header, then the data, copied so the caller's buffer
// can go away. It may not run while a long item is open, because the record would land inside that
// item's bytes; the decoder calls it only when idle.
bool c_engine_message::add(const a_engine_item& item) {
    if (item.length > c_engine_buf::kMax) return false;
    uint8_t* at = store_.extend(6 + item.length);
    if (at == nullptr) return false;
    at[0] = item.tag;
    // Bit 0 means long form and bit 1 means raw, so 0 marks the short plain items that put_stored
    // copies directly.
    at[1] = (uint8_t)((item.is_long ? 1 : 0) | (item.raw ? 2 : 0));
    const uint32_t length = (uint32_t)item.length;
    memcpy(at + 2, &length, 4);
    if (item.length != 0) memcpy(at + 6, item.data, item.length);
    ++count_;
    return true;
}

bool c_engine_message::open_long(uint8_t tag) {
    // Cutting the store back to the unclosed item's header drops its partial bytes and leaves the
    // finished items before it alone.
    if (open_at_ != kNotOpen && !store_.resize(open_at_)) return false;
    const size_t at = store_.size();
    uint8_t* header = store_.extend(6);
    if (header == nullptr) return false;
    header[0] = tag;
    header[1] = 1;
    // The length is unknown until the last chunk, so zero holds its place and close_long writes
    // the real one.
    memset(header + 2, 0, 4);
    open_at_ = at;
    return true;
}

void c_engine_message::close_long() {
    if (open_at_ == kNotOpen) return;
    // Must be read before open_at_ is cleared, since long_size() gives 0 once nothing is open.
    const uint32_t length = (uint32_t)long_size();
    memcpy(store_.data() + open_at_ + 2, &length, 4);
    open_at_ = kNotOpen;
    ++count_;
}

// Passing stored_size() rather than the store's full size ends the walk in front of a long item
// still being built.
bool c_engine_message::next(size_t* cursor, a_engine_item* out) const {
    return next_stored(store_.data(), stored_size(), cursor, out);
}

// Reads the record at *cursor and moves the cursor past it: a 3-byte item at 0 leaves it at 9. At
// the end, or on a record cut short, it returns false with the cursor and *out untouched.
bool c_engine_message::next_stored(const uint8_t* stored, size_t size, size_t* cursor, a_engine_item* out) {
    a_engine_reader r(stored, size);
    if (!r.skip(*cursor)) return false;
    uint8_t tag = 0, flags = 0;
    uint32_t length = 0;
    const uint8_t* raw_length = nullptr;
    const uint8_t* data = nullptr;
    if (!r.u8(&tag) || !r.u8(&flags) || !r.bytes(4, &raw_length)) return false;
    memcpy(&length, raw_length, 4);
    if (!r.bytes(length, &data)) return false;
    out->tag = tag;
    out->is_long = (flags & 1) != 0;
    out->raw = (flags & 2) != 0;
    // An empty item gets a null pointer, so callers must look at the length before using the data.
    out->data = length != 0 ? data : nullptr;
    out->length = length;
    *cursor = size - r.left;
    return true;
}

int c_engine_message::first_tag() const {
    size_t cursor = 0;
    a_engine_item item;
    return next(&cursor, &item) ? item.tag : -1;
}

void c_engine_item_decoder::reset() {
    state_ = e_state::idle;
    long_tag_ = 0;
    long_total_ = 0;
}

// The state outlives the call, so a long item begun in one payload continues in the next; the same
// message must be passed until complete() is true. On failure the items already decoded stay in
// the message, and `why` is written only for malformed input.
c_engine_item_decoder::e_result c_engine_item_decoder::feed(const uint8_t* payload,
                                                            size_t length,
                                                            c_engine_message* message,
                                                            char* why, size_t why_size) {
    a_engine_reader r(payload, length);
    while (r.left > 0) {
        const size_t offset = length - r.left;
        uint8_t len = 0, tag = 0;
        r.u8(&len);
        // The length byte counts the tag, so 0 is impossible; 1 to 251 are normal items, 252 is
        // the marker, and anything above has no meaning.
        if (len == 0 || len > kLongMarker) {
            ut_snprintf(why, why_size, "bad-length-byte=%u at=%zu", len, offset);
            return e_result::malformed;
        }
        if (!r.u8(&tag)) {
            ut_snprintf(why, why_size, "item-runs-past-packet at=%zu", offset);
            return e_result::malformed;
        }
        // The marker is just two bytes, 252 and the long item's tag. No data follows it, so the
        // loop goes straight on to the total.
        if (len == kLongMarker) {
            if (state_ != e_state::idle) {
                ut_snprintf(why, why_size, "long-item-inside-long-item at=%zu", offset);
                return e_result::malformed;
            }
            state_ = e_state::want_total;
            long_tag_ = tag;
            continue;
        }
        const uint8_t* data = nullptr;
        const size_t n = (size_t)len - 1;
        if (!r.bytes(n, &data)) {
            ut_snprintf(why, why_size, "item-runs-past-packet at=%zu", offset);
            return e_result::malformed;
        }
        switch (state_) {
        case e_state::want_total: {
            a_engine_reader d(data, n);
            uint32_t total = 0;
            if (tag != kTagLongTotal || n != 4 || !d.u32le(&total)) {
                ut_snprintf(why, why_size, "long-item-without-total at=%zu", offset);
                return e_result::malformed;
            }
            if (total > kLongItemMax) {
                ut_snprintf(why, why_size, "long-item-too-large total=%u", total);
                return e_result::malformed;
            }
            long_total_ = total;
            state_ = e_state::chunks;
            // The chunks go straight into the message (a total is capped,
            // but room is taken only as the bytes come).
            if (!message->open_long(long_tag_)) return e_result::no_memory;
            break;
        }
        case e_state::chunks:
            if (tag == kTagLongChunk) {
                // The stored size never exceeds the total, so the subtraction cannot wrap. With a
                // total of 600 and 500 bytes stored, a chunk of 100 fits and one of 101 is
                // malformed.
                if (n > long_total_ - message->long_size()) {
                    ut_snprintf(why, why_size, "long-item-overruns-total at=%zu", offset);
                    return e_result::malformed;
                }
                if (!message->append_long(data, n)) return e_result::no_memory;
            } else if (tag == kTagLongEnd && n == 0) {
                if (message->long_size() != long_total_) {
                    ut_snprintf(why, why_size, "long-item-short got=%zu total=%u",
                                message->long_size(), long_total_);
                    return e_result::malformed;
                }
                message->close_long();
                reset();
            } else {
                ut_snprintf(why, why_size, "long-item-broken tag=%u at=%zu", tag, offset);
                return e_result::malformed;
            }
            break;
        case e_state::idle: {
            if (tag == kTagLongTotal || tag == kTagLongChunk || tag == kTagLongEnd) {
                ut_snprintf(why, why_size, "stray-long-item-part tag=%u at=%zu", tag, offset);
                return e_result::malformed;
            }
            a_engine_item item;
            item.tag = tag;
            item.data = data;
            item.length = n;
            if (!message->add(item)) return e_result::no_memory;
            break;
        }
        }
    }
    return e_result::ok;
}

// The buffer is emptied even when the sink refuses the payload. The limit is asked for again
// because it belongs to one payload only.
bool c_engine_item_encoder::flush() {
    const bool ok = sink_->payload(current_.data(), current_.size());
    current_.clear();
    limit_ = clamped(sink_->limit(room_));
    return ok;
}

// Raw bytes have no item boundaries to respect, so they fill payloads up to room_, not limit_, and
// may be split: with room 1000 and 990 pending, 30 bytes go out as 10 and 20.
bool c_engine_item_encoder::put_bytes(const uint8_t* bytes, size_t length) {
    while (length > 0) {
        if (current_.size() >= room_ && !flush()) return false;
        const size_t take = length < room_ - current_.size() ? length : room_ - current_.size();
        if (!current_.append(bytes, take)) return false;
        bytes += take;
        length -= take;
    }
    return true;
}

// The length may be at most kItemMaxData; the length byte then peaks at 251 and cannot be taken
// for the long marker.
bool c_engine_item_encoder::put_one(uint8_t tag, const uint8_t* data, size_t length) {
    // An item never straddles two packets.
    if (full_for(length + 2) && !flush()) return false;
    uint8_t* at = current_.extend(length + 2);
    if (at == nullptr) return false;
    at[0] = (uint8_t)(length + 1);
    at[1] = tag;
    if (length != 0) memcpy(at + 2, data, length);
    return true;
}

bool c_engine_item_encoder::put_stored(const uint8_t* stored, size_t size) {
    // The short plain items (a fetch's values, thousands a reply) go in
    // straight from the run; the others through put().
    size_t at = 0;
    while (size - at >= 6) {
        const uint8_t* p = stored + at;
        uint32_t length = 0;
        memcpy(&length, p + 2, 4);
        // A record that claims more data than the run holds ends the walk, and the call still
        // returns true.
        if (length > size - at - 6) break;
        if (p[1] == 0 && length <= kItemMaxData) {
            if (full_for(length + 2) && !flush()) return false;
            uint8_t* out = current_.extend(length + 2);
            if (out == nullptr) return false;
            out[0] = (uint8_t)(length + 1);
            out[1] = p[0];
            engine_copy_bytes(out + 2, p + 6, length);
        } else {
            a_engine_item item;
            // next_stored moves this copy; `at` advances below by the same amount for both
            // branches.
            size_t cursor = at;
            if (!c_engine_message::next_stored(stored, size, &cursor, &item) || !put(item)) return false;
        }
        at += 6 + length;
    }
    return true;
}

// Data over 250 bytes takes the long form even when is_long is unset. The marker, total, chunks
// and end are separate items, so a payload may end between any two of them.
bool c_engine_item_encoder::put(const a_engine_item& item) {
    if (item.raw) return put_bytes(item.data, item.length);
    if (!item.is_long && item.length <= kItemMaxData) return put_one(item.tag, item.data, item.length);
    const uint8_t marker[2] = {kLongMarker, item.tag};
    if (full_for(2) && !flush()) return false;
    if (!current_.append(marker, 2)) return false;
    uint8_t total[4];
    engine_put_u32le(total, (uint32_t)item.length);
    if (!put_one(kTagLongTotal, total, 4)) return false;
    // Whole chunks go in runs, as many as the packet has room for at once:
    // a large value is thousands of them.
    constexpr size_t kChunk = kItemMaxData + 2;
    size_t done = 0;
    while (item.length - done >= kItemMaxData) {
        // Pending bytes can already exceed limit_, after raw bytes for instance, so they are
        // capped to keep the subtraction from wrapping. With a limit of 1000 and 246 pending, 754
        // / 252 gives 2 chunks.
        size_t fit = (limit_ - (current_.size() < limit_ ? current_.size() : limit_)) / kChunk;
        // A payload takes one chunk at least, whatever its limit.
        if (fit == 0 && current_.empty()) fit = 1;
        // After the flush the payload is empty, so the next pass fits at least one chunk and the
        // loop always advances.
        if (fit == 0) {
            if (!flush()) return false;
            continue;
        }
        const size_t whole = (item.length - done) / kItemMaxData;
        if (fit > whole) fit = whole;
        uint8_t* at = current_.extend(fit * kChunk);
        if (at == nullptr) return false;
        for (size_t i = 0; i < fit; ++i, at += kChunk, done += kItemMaxData) {
            at[0] = (uint8_t)(kItemMaxData + 1);
            at[1] = kTagLongChunk;
            memcpy(at + 2, item.data + done, kItemMaxData);
        }
    }
    // The rest is shorter than a full chunk: 600 bytes leave 100 after two chunks, while 500 leave
    // nothing and skip this. An empty long item is only marker, zero total and end.
    if (done < item.length && !put_one(kTagLongChunk, item.data + done, item.length - done)) return false;
    return put_one(kTagLongEnd, nullptr, 0);
}
