// An independent peer for the client/server wire protocol, written from the
// byte layouts alone and sharing no code with the client's streams or the
// stand-in server: TCP and UDP sockets whose every read has a deadline,
// stream packets (header, scrambling), presentation items (long items
// included) as values and as the bytes they travel in, zlib streams with the
// session settings, the app-connect record, location packets in both forms,
// command-sequence requests and replies (encoded, and decoded with their
// layouts checked), and a Session that speaks either side of a connection.
// Tests of the stand-in server use it as the client over TCP (Listener for
// the other side); the session tests (tests/strm/session_wire.h) use it as
// the server on the far end of a socket pair.
//
// This header is the whole surface; each section below is one file, and
// the files share only wire_peer_internal.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace wire {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text);
std::string hex(const Bytes& bytes);

// ---------------------------------------------------------------- sockets: wire_peer_sockets.cpp

// An owned descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

enum class Read { ok, timeout, closed, error };
const char* to_string(Read r);
inline void PrintTo(Read r, std::ostream* os) { *os << to_string(r); }

// A TCP connection to 127.0.0.1:port; invalid when refused or timed out.
Fd tcp_connect(uint16_t port, int timeout_ms = 5000);
bool send_all(int fd, const Bytes& bytes);
// Reads exactly n bytes (appended to out) before the deadline.
Read read_exact(int fd, size_t n, Bytes* out, int timeout_ms);
// True when the peer closes (end of stream or reset) within the time; data
// that arrives meanwhile is counted into *drained when given.
bool wait_closed(int fd, int timeout_ms, size_t* drained = nullptr);
// True when nothing at all arrives within the time (the peer stays silent
// and keeps the connection open).
bool stays_silent(int fd, int timeout_ms);
// True when something (data or the end of the stream) waits to be read.
bool readable(int fd, int timeout_ms);

// A UDP socket bound to an ephemeral port, broadcasting allowed.
Fd udp_socket();
bool send_datagram(int fd, const std::string& address, uint16_t port, const Bytes& bytes);
// One datagram, or timeout; the sender's port when asked.
Read read_datagram(int fd, Bytes* out, int timeout_ms, uint16_t* from_port = nullptr);

// Server role: a listening socket on a free loopback port.
class Listener {
public:
    Listener();
    uint16_t port() const { return port_; }
    Fd accept(int timeout_ms = 5000);

private:
    Fd fd_;
    uint16_t port_ = 0;
};

// ---------------------------------------------------------------- packets: wire_peer_packets.cpp

enum : uint8_t {
    kData = 24,
    kDataLong = 15,
    kCancel = 16,
    kAppConnect = 25,
    kLiveness = 26,
    kLocation = 27,
};
enum : uint8_t {
    kEnd = 0x01,
    kAttnAck = 0x02,
    kAttn = 0x04,
    kScrambled = 0x20,
    kCompressed = 0x40,
};

size_t header_length(uint8_t type);  // 4 for 24, 25, 26; else 8

struct Packet {
    Packet() = default;
    Packet(uint8_t t, uint8_t f, Bytes p) : type(t), flags(f), payload(std::move(p)) {}
    uint8_t type = kData;
    uint8_t flags = 0;
    Bytes payload;
    Bytes raw;  // read: the whole packet as it came
};

// Header (big-endian length, header included) and payload.
Bytes frame(const Packet& packet);
// Scrambles or restores the payload of a framed packet, keyed by its header.
void scramble(Bytes* framed, bool forward);
// Reads one packet: 4 header bytes, then the rest of its announced length.
// A length below the header's size is an error. The payload is as it came
// (still scrambled, still compressed), and so is raw.
Read read_packet(int fd, Packet* out, int timeout_ms);

// ---------------------------------------------------------------- items: wire_peer_items.cpp

struct Item {
    uint8_t tag = 0;
    Bytes data;
    bool is_long = false;  // the long form (always for more than 250 bytes)
    bool operator==(const Item& o) const { return tag == o.tag && data == o.data && is_long == o.is_long; }
};
// Shown in test failures as tag, form and data in hex.
void PrintTo(const Item& item, std::ostream* os);
Item item(uint8_t tag, const Bytes& data = {});
Item text_item(uint8_t tag, const std::string& text);
Item long_item(uint8_t tag, const Bytes& data);

// The bytes items travel in: a short item, or a long one's marker, total,
// chunks of at most 250 bytes and end, one after the other.
Bytes encode_item(const Item& item);
Bytes encode_items(const std::vector<Item>& items);
// The item's bytes, in the short form up to 250 data bytes.
Bytes item_bytes(uint8_t tag, const Bytes& data = {});
// Cuts a run of items into payloads of at most `room` bytes, each item
// whole (an item larger than `room` travels alone); false when the bytes
// are not items.
bool cut_items(const Bytes& items, size_t room, std::vector<Bytes>* payloads);

// One item as it travels, long-item parts each on their own.
struct RawItem {
    uint8_t length_byte = 0;  // 252: the marker of a long item (no data)
    uint8_t tag = 0;
    Bytes data;
};
// Walks the items of one payload; false when one is malformed or runs past
// its end, with the reason when asked.
bool split_items(const Bytes& payload, std::vector<RawItem>* out, std::string* why = nullptr);
// Joins long items back into whole values; other items as they are. False
// with the reason when a long item's framing is wrong.
bool join_items(const std::vector<RawItem>& raw, std::vector<Item>* out, std::string* why = nullptr);
// Both of the above over consecutive payloads: an item may not straddle two.
bool decode_items(const std::vector<Bytes>& payloads, std::vector<Item>* out, std::string* why);

// Test data: words and a few odd bytes (fairly compressible), and bytes
// that do not compress; the same for the same seed.
Bytes pattern(size_t n, uint32_t seed);
Bytes random_bytes(size_t n, uint32_t seed);

// ---------------------------------------------------------------- zlib: wire_peer_zlib.cpp

// One direction of a session's compression: level 9, window bits 12, memory
// level 5, partial flushes, the stream running on across packets. The
// system's "libz.so.1" is loaded on first use (std::runtime_error when it
// cannot be).
class Deflater {
public:
    Deflater();
    ~Deflater();
    // The compressed form when it fits `space` bytes; false otherwise.
    bool deflate(const Bytes& in, size_t space, Bytes* out);
    void reset();

private:
    struct State;
    std::unique_ptr<State> s_;
};

class Inflater {
public:
    Inflater();
    ~Inflater();
    bool inflate(const Bytes& in, Bytes* out);
    void reset();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// ---------------------------------------------------------------- app-connect: wire_peer_appconnect.cpp

struct AppConnect {
    uint16_t size = 106;
    uint8_t major = 2;
    uint8_t status = 0;
    uint16_t api = 2;
    uint8_t dbversion = 9;
    uint8_t dbminor = 0;
    int16_t liveness = 0;
    uint16_t encryption = 0;
    uint32_t echo1 = 0;
    uint32_t echo2 = 0;
    uint16_t minor = 8;
    uint16_t maxpacket = 1460;
    uint32_t flags = 0x02;
    uint16_t threshold = 120;
    uint16_t idle = 0;
    uint16_t build = 3648;
    uint8_t patch = 2;
    std::string charset = "utf-8";
    std::string language = "en";
    Bytes raw;  // decode: the record as received

    // The record: `length` bytes (the size field when 0), zero-filled past 106.
    Bytes encode(size_t length = 0) const;
    // Reads what is there (at least 75 bytes for the fields up to the charset).
    static bool decode(const Bytes& record, AppConnect* out);
};

// The type-25 payload of a record: its size's low byte, then the record.
Bytes appconnect_payload(const AppConnect& rec, size_t length = 0);

// ---------------------------------------------------------------- location: wire_peer_location.cpp

struct Location {
    int kind = 1;  // 1 request, 2 response, 3 TDS request, 4 TDS response
    bool old_tags = false;
    uint16_t version = 1;
    uint32_t mask = 0;  // items present, bit per id
    std::string name;
    std::string address;
    std::string item8;
    uint16_t port = 0;
    uint8_t item3 = 1;
    Bytes item4 = Bytes(8, 0);
    uint16_t item5 = 0;
    uint32_t tds_value = 0;
    bool has(int id) const { return (mask >> id) & 1u; }
};

// A client's requests: by name (tagged form, items 0, 1, 3, 4), a listing
// (TDS form without a name) and a name verification (TDS form, item 8).
Location location_request(const std::string& name, bool old_tags = false);
Location listing_request();
Location verify_request(const std::string& name);
Bytes encode_location(const Location& pkt);
// from_stream: the 8 header bytes of a TDS-form packet were taken off.
bool parse_location(const Bytes& bytes, bool from_stream, Location* out);

// ---------------------------------------------------------------- command sequences: wire_peer_cmdseq.cpp

// Tags of the request protocol: the operations and queued items of
// requests, and the items of replies.
enum : uint8_t {
    kOpTimeChange = 3,
    kOpPing = 10,
    kOpConnect = 16,
    kOpDisconnect = 19,
    kOpDropStatement = 23,
    kOpPositionNotice = 37,
    kOpSetOption = 49,
    kOpGetOption = 50,
    kOpDeleteFile = 53,
    kOpNeedsQuotes = 56,
    kEndItem = 0,
    kCallback = 2,        // in-band server message: kind byte, 32-bit value; a data item follows
    kFinal = 64,          // '@': the server ends the connection; a record list follows
    kConnNumber = 133,    // 4 bytes
    kText = 134,
    kMessageText = 135,
    kNoValue = 101,       // 'e'
    kNull = 103,          // 'g'
    kVarValue = 107,      // 'k'
    kNoDescription = 73,  // 'I'
    kError = 'A',         // 19 bytes
    kNoError = 'B',
    kValue32 = 'C',       // 5 bytes
    kValue64 = 'D',       // 9 bytes
};

Item u32_item(uint8_t tag, uint32_t value);

// Requests, as a client writes them.
std::vector<Item> connect_request(const std::string& text, uint32_t current = 0);
std::vector<Item> set_option_request(bool temporary, const std::string& name,
                                     const std::string& user,
                                     const std::optional<std::string>& value);
std::vector<Item> get_option_request(const std::string& name, const std::string& user,
                                     const Item& description);
// The description item of a receiving variable: data by the class of the
// type ('I' none; fixed 2 bytes; decimal 4; variable 6 with the length).
Item description(uint8_t tag, uint32_t length = 0, uint8_t precision = 0, uint8_t scale = 0);
Item drop_statement(uint32_t handle);
Item position_notice(uint32_t cursor, uint16_t rows);
Item time_change(int32_t minutes);

// One server error record with what follows it.
struct ErrorRecord {
    int32_t code = 0;
    std::string states[3] = {"00000", "00000", "00000"};
    std::optional<std::string> text;
    std::vector<std::string> parms;
    bool operator==(const ErrorRecord& o) const;
};
std::ostream& operator<<(std::ostream& os, const ErrorRecord& r);
ErrorRecord error_record(int32_t code, const std::string& state, std::optional<std::string> text = {},
                   std::vector<std::string> parms = {});

struct Numbered {
    uint8_t slot = 0;
    uint64_t value = 0;
    bool wide = false;  // 'D'
    bool operator==(const Numbered& o) const {
        return slot == o.slot && value == o.value && wide == o.wide;
    }
};
std::ostream& operator<<(std::ostream& os, const Numbered& n);

struct InBand {
    uint8_t kind = 0;
    uint32_t value = 0;
    Item data;
};

// Replies, as a server writes them: the header ('B' for no records), the
// numbered values with their end item, an in-band message, and the '@' end
// of a connection with its record list.
std::vector<Item> header_items(const std::vector<ErrorRecord>& records = {});
std::vector<Item> numbered_items(const std::vector<Numbered>& values);
std::vector<Item> inband_items(const InBand& message);
std::vector<Item> final_items(const std::vector<ErrorRecord>& records);
std::vector<Item> concat(std::initializer_list<std::vector<Item>> parts);

// A reply read back: `leading` items before the header, the header, the
// numbered values when the reply has them, and what is left. In-band
// messages are taken out wherever they stand; an '@' item ends the reply
// and its record list is read into `final_records`.
struct Reply {
    std::vector<Item> leading;
    std::vector<InBand> messages;
    bool has_header = false;
    std::vector<ErrorRecord> records;  // none with a header: 'B'
    std::vector<Numbered> values;
    bool final = false;
    std::vector<ErrorRecord> final_records;
    std::vector<Item> rest;
};
// Every item is checked against its layout ('A' 19 bytes, 'C' 5, 'D' 9, a
// record's items and ends, the tag-2 item 5 bytes); false with the reason.
bool decode_reply(const std::vector<Item>& items, size_t leading, bool with_values, Reply* out,
                  std::string* why);

// A request read back: the queued items in front of the operation, the
// operation item and its further items, each checked against the layout of
// the operations the codec knows; false with the reason.
struct Request {
    std::vector<Item> queued;
    Item op;
    std::vector<Item> further;
};
bool decode_request(const std::vector<Item>& items, Request* out, std::string* why);

// ---------------------------------------------------------------- cursor requests: wire_peer_cursor.cpp

// Statements and cursors: the operations, the items that only they carry,
// and requests as a client writes them.
enum : uint8_t {
    kOpPrepare = 22,
    kOpExecuteImmediate = 25,
    kOpOpen = 33,
    kOpClose = 34,
    kOpPrefetch = 36,
    kOpPut = 39,
    kOpUpdate = 40,
    kOpDelete = 41,
    kOpResume = 42,
    kOpExplain = 43,
    kOpDescribeCursorInput = 45,
    kOpDescribeCursorOutput = 46,
    kOpCursorCheck = 47,
    kOpCloseByName = 48,
    kOpCommit = 58,
    kOpRollback = 59,
    kCursorHandle = 44,     // reply: 4 bytes
    kStatementHandle = 29,  // reply: 4 bytes
    kPrepareTail = 136,     // 2 bytes
    kOutputHeader = 69,     // 6 bytes: cursor, 0
    kOutputColumn = 70,     // 2 bytes: column index
    kFullLength = 102,      // 4 bytes: the full length of the value behind it
    kRowEnd = 132,          // 1 byte: 0, or 1 with a record behind it
};
constexpr uint32_t kInRequest = 0xFFFFFFFF;

std::vector<Item> prepare_request(const std::string& sql);
std::vector<Item> immediate_request(const std::string& sql);

// An open: the statement, open word, options, name, one row of input values
// (their row end added); with `columns`, the output descriptions of an open
// with first rows (69 for the cursor of the request, then 70 and the
// description per column, then 0); with rows, the prefetch item.
struct OpenRequest {
    uint32_t statement = 0;
    uint16_t open_word = 0;
    uint16_t options = 0;
    std::string name;
    std::vector<Item> values;
    std::vector<std::pair<uint16_t, Item>> columns;
    bool describe = false;
    uint16_t prefetch_rows = 0;
    uint16_t purpose = 5;
};
std::vector<Item> open_request(const OpenRequest& r);
// An operation item of a cursor handle (4 bytes).
Item cursor_item(uint8_t op, uint32_t cursor);
// The rows of values, each closed by a row end, and the list's end.
std::vector<Item> value_rows(const std::vector<std::vector<Item>>& rows);
std::vector<Item> put_request(uint32_t cursor, const std::vector<Item>& descriptions,
                              const std::vector<std::vector<Item>>& rows);
std::vector<Item> update_request(uint32_t cursor, const std::vector<Item>& values);
std::vector<Item> delete_request(uint32_t cursor, const std::optional<std::string>& table,
                                 const std::optional<std::string>& table2 = {});
std::vector<Item> explain_request(uint32_t cursor, const Item& description);
std::vector<Item> describe_cursor_request(uint32_t cursor, bool result, bool input, uint16_t word = 0);
std::vector<Item> check_request(const std::vector<uint32_t>& cursors);
Item close_by_name(const std::string& name);

// Whether a tag is a value item's (no value, NULL, or a type's value tag).
bool is_value_tag(uint8_t tag);

// A value row as a server sends it: the items of each value (a 102 prefix
// with the one after it) and the row's end; a row end with a record ends
// the rows. Reads rows from `items` at *at up to the list's end item, which
// it takes; false with the reason for anything out of that form.
struct ValueRow {
    std::vector<Item> values;
    std::vector<uint32_t> full;  // per value: its 102 prefix, else its length
    bool end_record = false;     // a row end that carried a record
    int32_t code = 0;            // that record's code
};
bool decode_rows(const std::vector<Item>& items, size_t* at, std::vector<ValueRow>* rows, std::string* why);

// Checks the further items of a cursor request against its layout.
bool check_cursor_request(const Request& request, std::string* why);

// ---------------------------------------------------------------- sessions: wire_peer_session.cpp

// One connection with the settings both ends agreed on.
class Session {
public:
    explicit Session(Fd fd) : fd_(std::move(fd)) {}
    int fd() const { return fd_.get(); }
    void close() { fd_ = Fd(); }

    bool compress = false;
    uint16_t threshold = 120;
    bool simple = false;       // payloads scrambled
    size_t room = 1460 - 9;    // payload bytes per data packet sent

    // Client role: name verification (sends the request, reads the reply).
    Read verify(const std::string& name, Location* reply, int timeout_ms = 5000);
    // Client role: sends the record, reads the type-25 answer; `reply_payload`
    // is its payload unscrambled (lead byte first).
    Read app_connect(const Bytes& payload, Bytes* reply_payload, int timeout_ms = 5000,
                     Packet* reply_packet = nullptr);
    // Takes compression, threshold and scrambling from a reply record.
    void adopt(const AppConnect& reply);
    // Client role, the whole handshake: name verification when `name` is
    // not empty, the app-connect exchange with `request`, and the reply's
    // settings adopted, the packet room included.
    Read handshake(const std::string& name, const AppConnect& request, AppConnect* reply,
                   int timeout_ms = 5000);
    // One request message out and one reply message back.
    Read ask(const std::vector<Item>& request, std::vector<Item>* reply, int timeout_ms = 5000);
    // Compression on from now on, with the threshold (0: the default 120).
    void start_compression(uint16_t compression_threshold);

    // One message: packed, compressed and scrambled as agreed, end flag last.
    [[nodiscard]] bool send_message(const std::vector<Item>& items);
    // A run of items as one message in plain data packets of at most
    // `max_payload` bytes each, cut at item boundaries; end flag last.
    [[nodiscard]] bool send_items(const Bytes& items, size_t max_payload = 1456, uint8_t extra_flags = 0);
    [[nodiscard]] bool send_packet(const Packet& packet);  // framed as given, scrambled when flagged
    [[nodiscard]] bool send_packet(uint8_t type, uint8_t flags, const Bytes& payload, bool scrambled = false);
    // A data packet whose payload is deflated on this end's stream.
    [[nodiscard]] bool send_compressed(uint8_t flags, const Bytes& payload);
    [[nodiscard]] bool send_raw(const Bytes& bytes);  // any bytes at all
    [[nodiscard]] bool send_cancel();

    // One packet: payload unscrambled and inflated; raw as it came. A plain
    // data packet of at least the threshold restarts the inflate stream, as
    // the sender restarted its deflate stream when it gave up on it. A
    // compressed packet without compression agreed is an error.
    Read read_packet(Packet* out, int timeout_ms = 5000);
    // Data packets up to one with the end flag, their items decoded; other
    // packets are passed over. The packets go to `packets` when given.
    Read read_message(std::vector<Item>* items, int timeout_ms = 5000,
                      std::vector<Packet>* packets = nullptr, std::string* why = nullptr);
    // Packets of any type up to one with the end flag, their payloads joined.
    Read read_payload(std::vector<Packet>* packets, Bytes* payload, int timeout_ms = 5000);
    // Whether anything waits to be read.
    bool readable(int timeout_ms = 0) { return wire::readable(fd(), timeout_ms); }

    // Starts both compression streams afresh (as after a cancel), or one.
    void reset_compression();
    void reset_deflate();
    void reset_inflate();

private:
    Fd fd_;
    Deflater deflater_;
    Inflater inflater_;
};

}  // namespace wire
