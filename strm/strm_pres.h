// The presentation layer: a session connection (strm_sconn.h) seen as a
// stream of tagged items. Requests are written item by item straight into
// the session's output packet and ended with a sync point; replies are read
// item by item in place from its input packets. Values longer than one item
// travel as long items in chunks; in-band server callbacks (tag 2) are
// served while reading; every failure of the session comes back as one
// small presentation status, which the request layer turns into an SQL
// error.
//
// Item on the wire: length byte L (data length + 1, 1 to 251; 252 marks a
// long item), tag, L - 1 data bytes. Items never straddle a packet. A long
// item is the marker with the value's tag, a 0xC0 item with the 32-bit total
// (host order, little-endian), 0xC1 chunks of 250 bytes (the last shorter)
// and an empty 0xC2 item.
#pragma once
#include <cstddef>
#include <cstdint>

class c_strm_sconn;

// Presentation statuses.
constexpr int SQLPRES_OK = 0;
constexpr int SQLPRES_ERROR = 3;      // refused operation, malformed item, refused cancel
constexpr int SQLPRES_ENDED = 6;      // the session's state is set: ask for its event
constexpr int SQLPRES_ABANDONED = 7;  // the notifier's wait gave up
constexpr int SQLPRES_CANCELLED = 9;  // the peer acknowledged a cancel
constexpr int SQLPRES_END_OF_CONN = 10;  // an '@' item was read

// Tags with a meaning in this layer.
constexpr uint8_t PRES_TAG_CALLBACK = 2;
constexpr uint8_t PRES_TAG_END_OF_CONN = '@';
constexpr uint8_t PRES_TAG_STRING = 134;
constexpr uint8_t PRES_TAG_LONG_TOTAL = 0xC0;
constexpr uint8_t PRES_TAG_CHUNK = 0xC1;
constexpr uint8_t PRES_TAG_LONG_END = 0xC2;

constexpr size_t PRES_MAX_SHORT = 250;       // data bytes of a normal item
constexpr size_t PRES_MARKER_LENGTH = 251;   // the data length that means "long item"
constexpr uint8_t PRES_MARKER_BYTE = 252;    // its length byte

struct a_pres_state {
    uint8_t reserved = 0;
    uint8_t long_out = 0;  // a long item is being written
    uint8_t long_in = 0;   // a long item is being read
    uint8_t* out_pos = nullptr;  // write position in the current 0xC1 chunk
    uint32_t out_left = 0;       // bytes of the long item still to be written
    uint32_t out_room = 0;       // bytes left in the current output chunk
    const uint8_t* in_pos = nullptr;  // read position in the current chunk
    uint32_t in_left = 0;        // bytes of the long item still to be read
    uint32_t in_room = 0;        // bytes left in the current received chunk
    int in_result = 0;           // for SQLPresReceiveEnd after a broken long read
    uint8_t in_callback = 0;     // a server callback is being served
};

// The item record of SQLPresGetItemRec.
struct a_pres_item {
    const uint8_t* data;
    uint8_t length_byte;
    uint8_t tag;
};

// Attached when the session is opened or accepted; 1, or 0 when memory is
// exhausted. The state is this layer's: the session does not free it, so
// whoever ends a session frees it first (the environment's acceptor does,
// as its manager retires the session). Freeing is idempotent.
int SQLPresAttachState(c_strm_sconn* session);
void SQLPresFreeState(c_strm_sconn* session);

// ---- Writing ----
// The last argument is the scramble request: 1 makes a packet started for
// this item carry the scramble flag even when the session does not use the
// simple encryption.

// Reserves an item of n data bytes (0 to 250, or 251 for the long marker),
// writes its length byte and tag and hands out where its data goes.
[[nodiscard]] int do_send(c_strm_sconn* session, uint8_t tag, uint8_t** data, size_t n, int scramble);
[[nodiscard]] int SQLPresPutItem(c_strm_sconn* session, uint8_t tag, uint8_t** data, size_t n, int scramble);
[[nodiscard]] int SQLPresPutTag(c_strm_sconn* session, uint8_t tag, int scramble);
[[nodiscard]] int SQLPresPutInt(c_strm_sconn* session, uint8_t tag, uint32_t value, int scramble);
// Up to 250 bytes: one item; longer: a long item.
[[nodiscard]] int SQLPresPutBytes(c_strm_sconn* session, uint8_t tag, const void* data, size_t length, int scramble);
// Tag 134 with the text's bytes (no NUL); NULL gives the empty item.
[[nodiscard]] int SQLPresPutString(c_strm_sconn* session, const char* text, int scramble);
[[nodiscard]] int SQLPresPutLongBegin(c_strm_sconn* session, uint8_t tag, uint32_t total, int scramble);
[[nodiscard]] int SQLPresPutLongData(c_strm_sconn* session, const void* data, size_t count, int scramble);
[[nodiscard]] int SQLPresPutLongEnd(c_strm_sconn* session, int scramble);
// Ends the message (waiting for room when needed).
[[nodiscard]] int SQLPresSyncPoint(c_strm_sconn* session);
// Sends what is written without ending the message.
[[nodiscard]] int SQLPresFlush(c_strm_sconn* session);

// ---- Reading ----

// The next item: tag, data length (251 for the long marker) and where its
// data lies in the input packet. Tag-2 items are served on the way.
[[nodiscard]] int do_recv(c_strm_sconn* session, uint8_t* tag, size_t* length, const uint8_t** data);
// The same; the data pointer is NULL for length 0 and for the marker.
[[nodiscard]] int SQLPresGetItem(c_strm_sconn* session, uint8_t* tag, size_t* length, const uint8_t** data);
[[nodiscard]] int SQLPresGetItemRec(c_strm_sconn* session, a_pres_item* item);
// After a marker: reads the 0xC0 item and starts the long read.
[[nodiscard]] int SQLPresReceiveBegin(c_strm_sconn* session, uint32_t* total);
// Copies up to count bytes of the long item; the number copied (0 when the
// chunk sequence broke off, even when bytes were copied in this call).
size_t SQLPresReceivePiece(c_strm_sconn* session, void* buffer, size_t count);
[[nodiscard]] int SQLPresReceiveEnd(c_strm_sconn* session);
// Drops the rest of the current reply (flag 1) so the next can be read.
[[nodiscard]] int SQLPresReSync(c_strm_sconn* session, int flag);
// 1 when a whole message waits; *status 6 when the session's state is set.
int SQLPresMessageReady(c_strm_sconn* session, int* status);
// 1 when the reply just read ends its message (empty end packets still to
// come are waited for and taken); 0 with *status 0 when items follow it in
// the message, or with the failure's status (6, 7, 3).
int SQLPresEndResponse(c_strm_sconn* session, int* status);
[[nodiscard]] int SQLPresCancel(c_strm_sconn* session);
// Serves a tag-2 item whose data (kind byte and 32-bit value) is given,
// reading the item that carries the callback's data.
[[nodiscard]] int SQLPresServerCallback(c_strm_sconn* session, const uint8_t* data, size_t length);
