// The shared-memory transport: link type 2 of the stream environment
// (strm_env.h), implementing the port and physical-connection interfaces of
// strm_port.h for a client and a server on the same host. A connection is
// made by a rendezvous over the Unix-domain socket "lrm_socket" of the
// server's IPC area (ut_ipc_area.h): the client describes the shared blocks it
// made (a queue block with two rings, a bit-signal block) in a fixed-size
// connect message and gets the server's counterpart back. Packets then travel
// as references: a ring entry names the sender's shared heap block
// (strm_buffer.h) and the receiver copies the packet out of it, attaching the
// peer's heap through the process map (strm_procmap.h). Each side wakes the
// other by marking its slot in the other's bit-signal block and posting the
// other's SysV semaphore.
//
// Everything in shared memory, and everything the server sends, comes from
// another process: every index, length, slot and block reference is checked
// against the block it points into before it is used, and a bad one fails
// the connection. The checks are plain functions (strm_shm_ring.cpp) so the
// fuzz target reaches them directly.
#pragma once
#include <cstddef>
#include <cstdint>

#include "horvats9.h"
#include "strm/strm_env.h"
#include "strm/strm_port.h"
#include "strm/strm_segment.h"

class c_strm_buffer;
class c_strm_procref;
class c_strm_shm_conn;
class c_strm_shm_block;

// ---- Shared records, exact to the byte (host byte order) -------------------------------

constexpr uint32_t STRM_SHM_RING_ENTRIES = 5;  // n, per ring
constexpr uint16_t STRM_SHM_SLOTS = 256;       // per bit-signal block
constexpr size_t STRM_SHM_AREA_FIELD = 32;

// Where the packet lies: the sender's heap block and the packet record in it.
// An empty area name means that there is no reference.
struct a_shm_buffer_ref {
    char area[STRM_SHM_AREA_FIELD];
    uint32_t file_key;       // of the sender's shared heap file
    uint32_t block_offset;   // of the heap block in that file
    uint32_t block_size;
    uint32_t record_offset;  // of the packet record in the block
};
static_assert(sizeof(a_shm_buffer_ref) == 48);
static_assert(offsetof(a_shm_buffer_ref, file_key) == 32);
static_assert(offsetof(a_shm_buffer_ref, record_offset) == 44);

struct a_shm_ring_entry {
    a_shm_buffer_ref ref;
    uint32_t sender_pid;
    uint32_t sender_port_key;
};
static_assert(sizeof(a_shm_ring_entry) == 56);
static_assert(offsetof(a_shm_ring_entry, sender_pid) == 48);

struct a_shm_signal_block {
    uint16_t one;    // 1
    uint16_t slots;  // 256
    uint32_t posted;
    uint32_t signal[STRM_SHM_SLOTS];
};
static_assert(sizeof(a_shm_signal_block) == 1032);
static_assert(offsetof(a_shm_signal_block, signal) == 8);

// Queue block, layout 0: 700 bytes.
struct a_shm_ring0 {
    uint32_t count;
    uint32_t read;
    uint32_t write;
    a_shm_ring_entry entries[STRM_SHM_RING_ENTRIES];
    uint8_t unused[56];
};
struct a_shm_queue0 {
    uint32_t closed;
    a_shm_ring0 ring1;  // client -> server
    a_shm_ring0 ring2;  // server -> client
};
static_assert(sizeof(a_shm_queue0) == 4 + 2 * (68 + 56 * STRM_SHM_RING_ENTRIES));
static_assert(offsetof(a_shm_queue0, ring1) == 4);
static_assert(offsetof(a_shm_queue0, ring2) == 72 + 56 * STRM_SHM_RING_ENTRIES);
static_assert(offsetof(a_shm_ring0, entries) == 12);

// Queue block, layout 1: 728 bytes, every word of a ring followed by one not
// used.
struct a_shm_ring1 {
    uint32_t count;
    uint32_t unused0;
    uint32_t read;
    uint32_t unused1;
    uint32_t write;
    uint32_t unused2;
    a_shm_ring_entry entries[STRM_SHM_RING_ENTRIES];
    uint8_t unused[56];
};
struct a_shm_queue1 {
    uint32_t closed;
    uint32_t unused;
    a_shm_ring1 ring1;
    a_shm_ring1 ring2;
};
static_assert(sizeof(a_shm_queue1) == 8 + 2 * (80 + 56 * STRM_SHM_RING_ENTRIES));
static_assert(offsetof(a_shm_queue1, ring1) == 8);
static_assert(offsetof(a_shm_queue1, ring2) == 88 + 56 * STRM_SHM_RING_ENTRIES);
static_assert(offsetof(a_shm_ring1, read) == 8);
static_assert(offsetof(a_shm_ring1, write) == 16);
static_assert(offsetof(a_shm_ring1, entries) == 24);

// Bytes of a queue block of the layout (0 or 1); 0 for any other layout.
size_t strm_shm_queue_size(uint8_t layout);

// ---- Rendezvous messages ---------------------------------------------------------------

constexpr size_t STRM_SHM_REQUEST_HEADER = 20;
constexpr size_t STRM_SHM_REPLY_HEADER = 16;
constexpr size_t STRM_SHM_CONNECT_SIZE = 172;
constexpr size_t STRM_SHM_CONNECT_SIZE_L1 = 176;  // layout 1: a word of 32 appended
constexpr uint32_t STRM_SHM_REQ_CONNECT = 0;
constexpr uint32_t STRM_SHM_REQ_PROBE = 1;

// One side of a connect message.
struct a_shm_connect_msg {
    uint16_t size = STRM_SHM_CONNECT_SIZE;
    uint16_t slot = 0;  // in the side's bit-signal block
    a_sysv_semaphore sem{0, 0};
    // Offsets 12 and 16: sent as 0, nothing read from the server's.
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    a_shm_segment_desc signals;  // the side's bit-signal block
    int32_t pid = 0;
    uint32_t port_key = 0;
    a_shm_segment_desc queue;  // the queue block (client to server only)
};

// The 172 bytes of the message (for layout 1 the caller appends the word).
void strm_shm_write_connect(const a_shm_connect_msg* msg, uint8_t out[STRM_SHM_CONNECT_SIZE]);
// Reads the first 172 bytes of a server's reply and checks what the client
// relies on: a semaphore set id above 0, a bit-signal descriptor whose first
// word is not 0 and whose names are terminated in their fields, a slot inside
// a bit-signal block, a process id above 0. 1, or 0 with *msg cleared.
[[nodiscard]] int strm_shm_read_connect_reply(const uint8_t* bytes, size_t length, a_shm_connect_msg* msg);

// ---- Rings ------------------------------------------------------------------------------

// One ring of a queue block, whatever the layout: where its words lie.
struct a_shm_ring {
    volatile uint32_t* count = nullptr;
    volatile uint32_t* read = nullptr;
    volatile uint32_t* write = nullptr;
    a_shm_ring_entry* entries = nullptr;
};

// The rings of an attached queue block (1 or 2); 0 for a layout other than 0
// or 1.
[[nodiscard]] int strm_shm_ring_of(void* queue, uint8_t layout, int which, a_shm_ring* out);
// The closed word of an attached queue block.
volatile uint32_t* strm_shm_closed_word(void* queue);
// A new queue block's words: open, both rings with n entries and indices 0.
void strm_shm_queue_init(void* queue, uint8_t layout);

enum : int {
    STRM_RING_OK = 0,
    STRM_RING_EMPTY = 1,
    STRM_RING_FULL = 2,
    STRM_RING_WAKE_READER = 3,  // put into an empty ring
    STRM_RING_WAKE_WRITER = 4,  // get from a full ring
    // The peer left an entry count or an index outside the ring: nothing was
    // read or written, the connection is to fail.
    STRM_RING_DAMAGED = 5,
};

// Full memory barrier between the shared words.
void strm_shm_fence();
// The ring operations; each reads the peer's index once and checks it first.
[[nodiscard]] int strm_shm_ring_put(const a_shm_ring* ring, const a_shm_ring_entry* entry);
[[nodiscard]] int strm_shm_ring_get(const a_shm_ring* ring, a_shm_ring_entry* entry);
// STRM_RING_FULL, STRM_RING_OK (room left) or STRM_RING_DAMAGED.
[[nodiscard]] int strm_shm_ring_full(const a_shm_ring* ring);

// ---- Buffer references ------------------------------------------------------------------

// The largest heap block a reference may name; a larger one is damage.
constexpr uint32_t STRM_SHM_BLOCK_MAX = 16u << 20;
// The most server blocks one connection maps.
constexpr size_t STRM_SHM_BLOCKS_MAX = 256;
constexpr size_t STRM_SHM_RECORD_HEADER = 5;

// A reference that may be mapped: an area name terminated in its field,
// not empty, that cannot leave the IPC root; a page-aligned block of 1 to
// STRM_SHM_BLOCK_MAX bytes; a record header inside the block. 1 or 0.
[[nodiscard]] int strm_shm_check_ref(const a_shm_buffer_ref* ref);
// The packet record at the reference's offset in the mapped block: its
// 16-bit length and header offset, read once, must leave the packet inside
// the block. 1 with the packet's place and length, or 0.
[[nodiscard]] int strm_shm_check_record(const uint8_t* block, const a_shm_buffer_ref* ref, const uint8_t** packet,
                                        uint16_t* length);

// ---- Bit-signal blocks --------------------------------------------------------------------

constexpr uint16_t STRM_SHM_NO_SLOT = 0xFFFF;

// The slots of one bit-signal block: a free list and a used list over the
// slot numbers.
struct a_shm_slot_table {
    uint32_t in_use[STRM_SHM_SLOTS];
    uint16_t free_head;
    uint16_t used_count;
    uint16_t used_head;
    uint16_t used_tail;
    uint16_t prev[STRM_SHM_SLOTS];
    uint16_t next[STRM_SHM_SLOTS];

    void init();
    // The head of the free list, now in use; STRM_SHM_NO_SLOT when none.
    uint16_t take();
    // Gives an in-use slot back; 0 for a slot not in use.
    int give(uint16_t slot);
};

// One bit-signal block of the client: a keyed segment in its own area.
class c_ptshm_bitsignal : public c_utils_link {
public:
    // Makes, attaches and clears a block; null when it cannot.
    [[nodiscard]] static c_ptshm_bitsignal* create();
    // Detaches the block and removes its segment.
    ~c_ptshm_bitsignal() override;

    a_shm_segment_desc desc;
    a_shm_signal_block* block = nullptr;
    a_shm_slot_table slots;
    c_strm_shm_conn* conns[STRM_SHM_SLOTS] = {};

    // Takes a slot (its connection pointer cleared); STRM_SHM_NO_SLOT.
    uint16_t take_slot();
    // Releases the slot and clears its connection pointer.
    void release_slot(uint16_t slot);
};

// ---- The port ------------------------------------------------------------------------------

class c_strm_shm_port : public c_strm_port {
public:
    c_strm_shm_port(c_strm_env_notifier* env_notifier, c_strm_env* environment);
    ~c_strm_shm_port() override;

    c_utils_link bitsignals;  // c_ptshm_bitsignal, owned
    c_utils_link incoming;    // always empty in the client
    c_strm_buff_frlist* free_list = nullptr;
    uint32_t port_key = 0;
    int32_t pid;
    a_strm_msg_context* msgs = nullptr;

    uint8_t start(c_strm_buff_frlist* list, strm_log_context* log) override;
    uint32_t header_offset() override { return 0; }
    int is_local() override { return 1; }
    uint8_t link_type() override { return STRM_LINK_SHARED_MEMORY; }
    void shutdown() override {}
    // Layout 1 first, then layout 0.
    uint8_t connect(const char* server_name, c_strm_pconn** pconn, const char* link_text, char* cached_address,
                    size_t cached_size, c_strm_conn_notifier** conn_notifier, char* message, size_t message_size,
                    strm_log_context* log) override;
    uint8_t next_indication(c_strm_pconn** pconn) override;
    // Takes in what the server signalled on every slot: nothing waits on a
    // session that the wait loop does not poll itself.
    void service() override;

    // One connect with one queue layout.
    uint8_t connect_layout(uint8_t layout, const char* server_name, c_strm_pconn** pconn,
                           c_strm_conn_notifier** conn_notifier, char* message, size_t message_size,
                           strm_log_context* log);
    // A free slot of one of the port's blocks (a new block when all are
    // full): its block, or null.
    c_ptshm_bitsignal* take_slot(uint16_t* slot);
};

// Makes the port for the environment (installed as the stream layer's
// shared-memory factory); null with reason 1 when memory is exhausted.
c_strm_port* strm_shm_create_port(c_strm_env_notifier* notifier, c_strm_env* env, uint8_t* reason);

// ---- The connection -------------------------------------------------------------------------

class c_strm_shm_conn : public c_strm_pconn {
public:
    c_strm_shm_conn() = default;
    ~c_strm_shm_conn() override;

    a_sysv_semaphore server_sem{0, 0};
    a_shm_signal_block* server_block = nullptr;  // attached
    uint16_t server_slot = 0;
    void* queue = nullptr;  // attached
    a_shm_segment_desc queue_desc;  // the client's segment, removed with it
    uint8_t layout = 0;
    a_shm_ring send_ring;
    a_shm_ring recv_ring;
    c_strm_buffer* pending = nullptr;
    c_strm_procref* server_proc = nullptr;
    int32_t server_pid = 0;
    c_ptshm_bitsignal* client_block = nullptr;
    uint16_t client_slot = STRM_SHM_NO_SLOT;
    a_sysv_semaphore client_sem{0, 0};
    c_strm_shm_port* port = nullptr;
    a_strm_msg_context* msgs = nullptr;
    // The server's area: its heap blocks must lie there.
    char server_area[STRM_SHM_AREA_FIELD] = {};
    // The server's heap blocks mapped here (c_strm_shm_block), each known by
    // all of area, key, offset and size, so a reference is never read
    // through a mapping shorter than the block it claims.
    c_utils_link blocks;
    size_t block_count = 0;
    uint64_t peer_checked_ms = 0;  // when resume last asked whether the server lives
    uint64_t area_checked_ms = 0;  // when the server's area lock was last tested
    int area_held = 1;
    // The server handed over a packet since the liveness was last asked: it
    // lived a moment ago, so the question needs no system call.
    uint8_t heard = 0;

    uint8_t poll_receive() override;
    uint8_t send(c_strm_buffer* buffer) override;
    uint8_t flush(c_strm_buffer*) override { return STRM_FAILED; }
    void resume() override;
    void close() override;
    int is_peer_alive() override;

    // The queue's closed word is set (or the layout unknown).
    bool queue_closed() const;
    // Queues the buffer: a ring result (OK, WAKE_READER, FULL, DAMAGED), or
    // STRM_RING_DAMAGED when the buffer cannot be referenced.
    int queue_buffer(c_strm_buffer* buffer);
    // Wakes the server: its slot's signal word, its posted word, its
    // semaphore.
    void wake_server();
    // Copies one received entry's packet into a buffer of the session's free
    // list and hands it to the owner; false when the entry was bad (the owner
    // has then been failed).
    bool take_entry(const a_shm_ring_entry* entry);
    // Fails the owner session: the reason to the debug log, the queue closed
    // so the server sees it too.
    void fail(const char* reason);
    // The server's block a checked reference names, mapped once; null when
    // it cannot be (or too many are).
    uint8_t* server_block_of(const a_shm_buffer_ref* ref);
};

// ---- The rendezvous ------------------------------------------------------------------------

enum : int {
    STRM_RDV_OK = 0,
    STRM_RDV_NO_NAME = 1,
    STRM_RDV_NO_SOCKET = 2,
    STRM_RDV_UNREACHABLE = 3,
    STRM_RDV_NOT_SENT = 4,
    STRM_RDV_NO_REPLY = 5,
    STRM_RDV_WRONG_SIZE = 9,
};

// One request over the server area's "lrm_socket": the header and payload
// sent as one message, the reply's header and body read whole. A server that
// does not answer within STRM_SHM_RENDEZVOUS_MS gives STRM_RDV_NO_REPLY.
// The result, or the server's nonzero status.
constexpr uint32_t STRM_SHM_RENDEZVOUS_MS = 5000;
// Test seam: another limit (0 restores STRM_SHM_RENDEZVOUS_MS).
void strm_shm_set_rendezvous_timeout(uint32_t ms);
int strm_shm_rendezvous(const char* server_name, uint32_t type, const void* payload, size_t payload_length,
                        void* reply, size_t reply_length, uint32_t version);
// The probe request: 1 when the rendezvous answered 6, the reply word on 0,
// else 0. Nothing in the client calls it.
uint32_t strm_shm_probe(const char* server_name);

// Installs the port factory into the stream environment.
void strm_shm_install();
