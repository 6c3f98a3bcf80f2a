// The server's end of the shared-memory transport, at the level of bytes in
// shared memory: written on this side from the layouts alone (it shares no
// code with the client's streams), so a layout fault on either side shows.
//
// c_eshm_server is what a server shows to clients on its host: its IPC area
// (locked for as long as it runs), the Unix-domain socket "lrm_socket" there
// on which clients ask to connect, its bit-signal block (a keyed file of the
// area: 16-bit 1, 16-bit 256, 32-bit posted word, 256 32-bit signal words)
// and a SysV semaphore that clients post to wake it. A helper thread waits on
// the semaphore; with a post handler it serves each post itself (the
// handler takes the server's lock), otherwise it turns each post into a byte
// on a pipe so that the server's one poll() loop sees it beside its sockets.
//
// c_eshm_link is one client's connection: the client's queue block (two rings
// of five 56-byte entries; layout 0 or 1) and bit-signal block, mapped here
// from the descriptors of the client's connect message, and a heap file of
// the server's own into whose slots outgoing packets are written for the
// client to copy. Everything the client left in shared memory is checked
// before it is used. engine_shm.h runs sessions over it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sys/types.h>

#include "outside/engine/engine_bytes.h"
#include "utils/ut_base.h"

namespace eshm {

// Sizes and offsets, in bytes, host byte order.
constexpr size_t kDescSize = 72;        // pid, area[32] at 4, key at 36, name[32] at 40
constexpr size_t kRequestHeader = 20;   // type, pid, payload length, reply length, version
constexpr size_t kReplyHeader = 16;     // status, -, body length, -
constexpr size_t kConnect = 172;
constexpr size_t kConnectL1 = 176;
constexpr size_t kSignalBlock = 1032;   // signal words from offset 8
constexpr size_t kEntry = 56;           // ref: area[32], key, block offset, block size, record offset; pid; port key
constexpr uint32_t kRingEntries = 5;
constexpr uint16_t kSlots = 256;
constexpr size_t kRecordHeader = 5;     // 16-bit length, 16-bit header offset, in-use byte
constexpr uint32_t kBlockMax = 16u << 20;

// Where a queue block's words lie for one layout.
struct a_queue_layout {
    size_t size;      // of the block
    size_t ring[2];   // ring 1 (client to server), ring 2 (server to client)
    size_t count;     // within a ring
    size_t read;
    size_t write;
    size_t entries;
};
// Layout 0 or 1; null for another.
const a_queue_layout* queue_layout(uint8_t layout);

}  // namespace eshm

// A segment descriptor as it travels.
struct a_eshm_desc {
    int32_t pid = 0;
    char area[32] = {};
    uint32_t key = 0;
    char name[32] = {};
};
// False when a name is not terminated in its field.
[[nodiscard]] bool eshm_read_desc(const uint8_t* at, a_eshm_desc* out);
void eshm_write_desc(uint8_t* at, const a_eshm_desc& desc);

// A connect message (either direction).
struct a_eshm_connect {
    uint16_t size = eshm::kConnect;
    uint16_t slot = 0;
    int32_t sem_id = 0;
    int32_t sem_index = 0;
    a_eshm_desc signals;
    int32_t pid = 0;
    uint32_t port_key = 0;
    a_eshm_desc queue;
};
// Reads and checks a client's message: false with the reason.
[[nodiscard]] bool eshm_read_connect(const uint8_t* bytes, size_t length, a_eshm_connect* out, char* why,
                                     size_t why_size);
void eshm_write_connect(uint8_t* out, const a_eshm_connect& msg);  // kConnect bytes

// A rendezvous request as read from the socket.
struct a_eshm_request {
    int fd = -1;  // kept for the reply
    uint32_t type = 0;
    uint32_t pid = 0;
    uint32_t reply_length = 0;
    uint32_t version = 0;
    c_engine_buf payload;
};

// A range of a file in an IPC area's shared-memory folder, mapped only when
// the file really is that long (a range past its end would fault on use).
// Null when it cannot be mapped.
[[nodiscard]] uint8_t* eshm_map(const char* area, uint32_t key, const char* name, uint64_t offset, size_t size);

// Called by the waker thread after each post; true when the poll() loop
// must still be woken through the pipe.
using eshm_post_handler = bool (*)(void* context);

class c_eshm_server : public c_utils_base {
public:
    c_eshm_server() = default;
    ~c_eshm_server();
    c_eshm_server(const c_eshm_server&) = delete;
    c_eshm_server& operator=(const c_eshm_server&) = delete;

    // Area, socket, bit-signal block, semaphore and waker; with `make_alias`
    // the default alias is pointed here when there is none. False with a
    // message.
    [[nodiscard]] bool open(const char* name, bool make_alias, char* error, size_t error_size);
    int listen_fd() const { return listen_fd_; }
    int wake_fd() const { return wake_read_; }
    // Set before open(): the waker calls it for every post.
    void set_post_handler(eshm_post_handler handler, void* context) {
        handler_ = handler;
        handler_context_ = context;
    }
    // Ends the waker thread (the semaphore goes with it); nothing posts the
    // server after it.
    void stop_waker();
    // Empties the wake pipe and the posted word; true when anything was posted.
    bool take_wake();
    // The posted word alone (the pipe is the loop's to empty).
    bool take_posted();
    // Empties the wake pipe.
    void drain_pipe();
    // The next rendezvous request waiting on the socket: 1 with it, 0 when
    // none waits, -1 when one was refused (answered, or dropped). A probe is
    // answered here.
    int next_request(a_eshm_request* out, char* why, size_t why_size);
    // Answers a request and closes its socket.
    static void reply(a_eshm_request* request, uint32_t status, const uint8_t* body, size_t length);

    uint16_t take_slot();
    void give_slot(uint16_t slot);
    // Whether the slot's signal word was set (it is cleared).
    bool take_signal(uint16_t slot);

    const char* area() const { return area_; }
    uint32_t signals_key() const { return signals_key_; }
    int sem_id() const { return sem_id_; }
    uint32_t port_key() const { return 0x5eed0000u | (uint32_t)(pid_ & 0xFFFF); }
    int32_t pid() const { return pid_; }

private:
    static void* waker(void* self);
    void close_all();

    char area_[32] = {};
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    int sem_id_ = -1;
    uint32_t signals_key_ = 0;
    uint8_t* signals_ = nullptr;
    bool slot_used_[eshm::kSlots] = {};
    bool thread_started_ = false;
    pthread_t thread_{};
    eshm_post_handler handler_ = nullptr;
    void* handler_context_ = nullptr;
    bool made_alias_ = false;
    int32_t pid_ = 0;
};

// Results of a link's ring operations.
enum class e_eshm : int { ok, none, full, damaged };

class c_eshm_link : public c_utils_link {
public:
    static constexpr uint32_t kHeapSlots = 8;
    static constexpr uint32_t kHeapSlotSize = 16384;

    c_eshm_link() = default;
    // Closes the queue, detaches everything, removes the heap file and gives
    // the slot back.
    ~c_eshm_link() override;

    // Maps the client's blocks for the layout and makes the heap: false with
    // the reason. The server's half of the reply is written into `reply`.
    [[nodiscard]] bool open(c_eshm_server* server, const a_eshm_connect& client, uint8_t layout,
                            a_eshm_connect* reply, char* why, size_t why_size);

    bool closed() const;
    // Sets the closed word and wakes the client.
    void close();
    // The next packet of ring 1 copied into `out` (the client's in-use byte
    // cleared): ok, none, or damaged with the reason.
    e_eshm take_packet(c_engine_buf* out, char* why, size_t why_size);
    // A whole packet into a free heap slot and ring 2: ok, full (no room in
    // the ring or the heap: later), damaged.
    e_eshm put_packet(const uint8_t* packet, size_t length, char* why, size_t why_size);
    // An entry as it stands into ring 2 (tests: damaged references).
    e_eshm put_raw_entry(const uint8_t entry[eshm::kEntry]);
    void wake_client();
    bool client_alive() const;

    uint8_t* queue() const { return queue_; }
    uint8_t layout() const { return layout_; }
    uint16_t slot() const { return slot_; }
    int32_t client_pid() const { return client_.pid; }
    // The heap file's first byte, its key and size (tests).
    uint8_t* heap() const { return heap_; }
    uint32_t heap_key() const { return heap_key_; }

private:
    class c_mapping;
    uint32_t word(size_t ring, size_t field) const;
    void set_word(size_t ring, size_t field, uint32_t value);
    // The ring's indices when they lie inside it.
    bool indices(size_t ring, uint32_t* read, uint32_t* write) const;
    uint8_t* client_block(const uint8_t* ref, char* why, size_t why_size);

    c_eshm_server* server_ = nullptr;
    a_eshm_connect client_;
    const eshm::a_queue_layout* lay_ = nullptr;
    uint8_t layout_ = 0;
    uint8_t* queue_ = nullptr;
    uint8_t* client_signals_ = nullptr;
    uint8_t* heap_ = nullptr;
    uint32_t heap_key_ = 0;
    uint16_t slot_ = 0xFFFF;
    c_utils_link mappings_;  // of the client's heap blocks
};
