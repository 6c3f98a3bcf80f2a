// The shared-memory transport's port, connection, bit-signal blocks and
// rendezvous; the shared records and their checks are in strm_shm_ring.cpp.
// See strm_shm.h.
#include "strm/strm_shm.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "strm/strm_buffer.h"
#include "strm/strm_client_name.h"
#include "strm/strm_packet.h"
#include "strm/strm_procmap.h"
#include "utils/ut_alloc.h"
#include "utils/ut_reader.h"
#include "utils/ut_str.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ipc/ut_shm.h"
#include "utils/unix/ut_sys.h"
#include "utils/unix/ut_time.h"

namespace {

// This is the word that follows the 172 common bytes of a layout 1 connect message. connect_layout
// always writes it, but the length it passes to the rendezvous leaves it out for layout 0.
constexpr uint32_t kLayoutOneWord = 32;
// Both resume and is_peer_alive use this interval, each with its own timestamp, so one check does
// not put off the other.
constexpr uint64_t kPeerCheckMs = 200;

// Multiplied by 3 for every port made; the port key is the port's address
// less it.
uintptr_t g_port_number = 1;

template <typename T>
T* try_new() {
    void* block = ut_try_alloc(sizeof(T));
    return block != nullptr ? new (block) T() : nullptr;
}

// Our own segments go with their last user, whatever the process-wide
// remove flag says: the client owns its area and nothing else uses them.
void remove_own_segment(a_shm_segment_desc* desc) {
    // Unlinking takes away only the name: a mapping that a process still has stays usable until it
    // is detached. A descriptor without a pid or a key has no file to remove and is just reset.
    char path[UT_IPC_PATH_SIZE];
    if (desc->pid != 0 && desc->key != 0 && ut_shm_keyed_path(path, sizeof path, desc->area, desc->key))
        (void)unlink(path);
    *desc = a_shm_segment_desc();
}

// A keyed segment of the size in the client's area, attached: its address,
// or null with nothing left behind.
void* make_segment(a_shm_segment_desc* desc, size_t size) {
    if (!segment_create_or_name(desc, nullptr, size)) return nullptr;
    void* at = segment_attach(desc);
    if (at == nullptr) remove_own_segment(desc);
    return at;
}

// A segment of the server's, attached whole when it holds at least `need`
// bytes.
void* attach_peer_segment(const a_shm_segment_desc* desc, size_t need) {
    uint64_t size = 0;
    // The size is asked before attaching, because touching a mapping past the end of its file
    // faults. A segment that cannot be found and one that is too short both give null.
    const int known = desc->key != 0 ? ut_shm_size_keyed(desc->area, desc->key, &size)
                                     : ut_shm_size_named(desc->area, desc->name, &size);
    if (!known || size < need) return nullptr;
    return segment_attach(desc);
}

// Acquire here pairs with release in store: whoever sees a word's new value also sees what the
// other process wrote before setting it.
uint32_t load(volatile uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void store(volatile uint32_t* word, uint32_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

// A buffer no session will take back goes to the environment list of its
// size.
void return_to_pool(c_strm_buff_frlist* list, c_strm_buffer* buffer) {
    // Null is accepted, so the destructor can pass its pending buffer without a test. The in-use
    // mark is cleared before the buffer goes back, because no reader will clear it for a packet
    // that was never queued.
    if (buffer == nullptr) return;
    buffer->unlink();
    buffer->set_held(false);
    if (list != nullptr) list->root_list()->release_buffer(buffer);
    else delete buffer;
}

}  // namespace

// One block of the server's heap, mapped for one connection.
class c_strm_shm_block : public c_utils_link {
public:
    char area[STRM_SHM_AREA_FIELD] = {};
    uint32_t key = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint8_t* base = nullptr;
    ~c_strm_shm_block() override {
        // The unmapping needs the same length as the mapping, so size must not change once base is
        // set.
        if (base != nullptr) (void)ut_shm_unmap(base, size);
    }
};

// ---- Bit-signal blocks -----------------------------------------------------------------------

c_ptshm_bitsignal* c_ptshm_bitsignal::create() {
    c_ptshm_bitsignal* b = try_new<c_ptshm_bitsignal>();
    if (b == nullptr) return nullptr;
    b->slots.init();
    // If this fails, the delete below runs the destructor with a null block, which skips the
    // detach and only resets the descriptor.
    b->block = static_cast<a_shm_signal_block*>(make_segment(&b->desc, sizeof(a_shm_signal_block)));
    if (b->block == nullptr) {
        delete b;
        return nullptr;
    }
    memset(b->block, 0, sizeof *b->block);
    b->block->one = 1;
    b->block->slots = STRM_SHM_SLOTS;
    return b;
}

c_ptshm_bitsignal::~c_ptshm_bitsignal() {
    // The block is detached first, then its file is removed. Connections hold raw pointers to this
    // object in client_block, so it must outlive them.
    if (block != nullptr) DetachFromSharedMem(block);
    block = nullptr;
    remove_own_segment(&desc);
}

uint16_t c_ptshm_bitsignal::take_slot() {
    const uint16_t slot = slots.take();
    if (slot != STRM_SHM_NO_SLOT) {
        // With a null connection, service skips the slot until connect_layout registers the
        // finished connection. The signal word is zeroed so that a mark left for the slot's last
        // user does not reach the next one.
        conns[slot] = nullptr;
        block->signal[slot] = 0;
    }
    return slot;
}

void c_ptshm_bitsignal::release_slot(uint16_t slot) {
    // The pointer is cleared only when the table really took the slot back; a slot that was not in
    // use changes nothing.
    if (slots.give(slot)) conns[slot] = nullptr;
}

// ---- The port ----------------------------------------------------------------------------------

c_strm_shm_port::c_strm_shm_port(c_strm_env_notifier* env_notifier, c_strm_env* environment)
    : c_strm_port(env_notifier, environment), pid((int32_t)getpid()) {
    // The number goes 3, 9, 27 for the first three ports, so it also differs between ports that
    // come to lie at the same address.
    g_port_number *= 3;
    ut_shm_list_init();
}

// Connections keep plain pointers to the port, its message context and its signal blocks, and
// their destructor uses them, so they must be deleted before the port.
c_strm_shm_port::~c_strm_shm_port() {
    while (incoming.next != &incoming) delete static_cast<c_strm_pconn*>(incoming.next);
    while (bitsignals.next != &bitsignals) delete static_cast<c_ptshm_bitsignal*>(bitsignals.next);
    if (msgs != nullptr) {
        // try_new built the context in memory from ut_try_alloc, so it is destroyed by hand and
        // its memory given back with ut_free.
        msgs->~a_strm_msg_context();
        ut_free(msgs);
    }
    ut_shm_list_fini();
}

c_strm_port* strm_shm_create_port(c_strm_env_notifier* notifier, c_strm_env* env, uint8_t* reason) {
    // The reason says failure from the start and turns to 0 only when the port is complete, so the
    // early returns need not set it.
    if (reason != nullptr) *reason = 1;
    void* block = ut_try_alloc(sizeof(c_strm_shm_port));
    if (block == nullptr) return nullptr;
    auto* port = new (block) c_strm_shm_port(notifier, env);
    port->msgs = try_new<a_strm_msg_context>();
    if (port->msgs == nullptr) {
        delete port;
        return nullptr;
    }
    port->msgs->notifier = notifier;
    if (reason != nullptr) *reason = 0;
    return port;
}

void strm_shm_install() { strm_set_shm_port_factory(strm_shm_create_port); }

uint8_t c_strm_shm_port::start(c_strm_buff_frlist* list, strm_log_context* log) {
    // One block is made up front, so a host where shared memory fails shows it at start and not at
    // the first connect. take_slot adds more blocks later.
    c_ptshm_bitsignal* first = c_ptshm_bitsignal::create();
    if (first == nullptr) {
        ctx_log_message_if(msgs, log, CS_MSG_SHM_FAILURE, "NewBitSignal");
        return STRM_FAILED;
    }
    first->linkBefore(&bitsignals);
    // The difference is cut to 32 bits, the width it has in connect messages and ring entries. For
    // example, an address ending in 12345678 (hex) less 3 gives the key 12345675.
    port_key = (uint32_t)((uintptr_t)this - g_port_number);
    free_list = list;
    return STRM_DONE;
}

uint8_t c_strm_shm_port::next_indication(c_strm_pconn** pconn) {
    *pconn = nullptr;
    if (incoming.next == &incoming) return STRM_NOTHING;
    *pconn = static_cast<c_strm_pconn*>(incoming.next->unlink());
    return STRM_DONE;
}

void c_strm_shm_port::service() {
    for (c_utils_link* l = bitsignals.next; l != &bitsignals; l = l->next) {
        auto* b = static_cast<c_ptshm_bitsignal*>(l);
        if (b->block == nullptr || load(&b->block->posted) == 0) continue;
        // posted is cleared before the slots are scanned. A peer that marks a slot during the scan
        // sets posted again, so the next call finds it; clearing it afterwards could wipe out that
        // news. The full fence keeps the signal reads from moving ahead of this store.
        store(&b->block->posted, 0);
        strm_shm_fence();
        for (uint16_t s = b->slots.used_head; s != STRM_SHM_NO_SLOT;) {
            // The next slot is read before the session runs, so the walk does not depend on this
            // slot's links after resume.
            const uint16_t next = b->slots.next[s];
            c_strm_shm_conn* c = b->conns[s];
            if (c != nullptr && load(&b->block->signal[s]) != 0) {
                // The mark is cleared before resume, so a signal that arrives while resume works
                // stays set for the next pass.
                store(&b->block->signal[s], 0);
                // resume may fail the session, never the slot list.
                c->resume();
            }
            s = next;
        }
    }
}

c_ptshm_bitsignal* c_strm_shm_port::take_slot(uint16_t* slot) {
    *slot = STRM_SHM_NO_SLOT;
    // Blocks are tried in list order and a new one goes to the tail. When this returns null, *slot
    // is STRM_SHM_NO_SLOT, because every full block has answered with that value.
    for (c_utils_link* l = bitsignals.next; l != &bitsignals; l = l->next) {
        auto* b = static_cast<c_ptshm_bitsignal*>(l);
        *slot = b->take_slot();
        if (*slot != STRM_SHM_NO_SLOT) return b;
    }
    c_ptshm_bitsignal* b = c_ptshm_bitsignal::create();
    if (b == nullptr) return nullptr;
    b->linkBefore(&bitsignals);
    *slot = b->take_slot();
    return b;
}

uint8_t c_strm_shm_port::connect(const char* server_name, c_strm_pconn** pconn, const char*, char*, size_t,
                                 c_strm_conn_notifier** conn_notifier, char* message, size_t message_size,
                                 strm_log_context* log) {
    *pconn = nullptr;
    *conn_notifier = nullptr;
    // Any failure, not just a refused layout, leads to the second try, and the caller gets that
    // try's result. A server that accepts but stays silent can therefore cost two time-outs, about
    // 10 seconds with the default 5000 ms.
    const uint8_t r = connect_layout(1, server_name, pconn, conn_notifier, message, message_size, log);
    if (r == STRM_DONE) return r;
    return connect_layout(0, server_name, pconn, conn_notifier, message, message_size, log);
}

uint8_t c_strm_shm_port::connect_layout(uint8_t layout, const char* server_name, c_strm_pconn** pconn,
                                        c_strm_conn_notifier** conn_notifier, char* message, size_t message_size,
                                        strm_log_context* log) {
    *pconn = nullptr;
    *conn_notifier = nullptr;
    // 1. The server: the given name, or the one the default alias names.
    char alias_target[UT_IPC_NAME_MAX + 1] = "";
    const bool by_default = server_name == nullptr || server_name[0] == '\0';
    if (by_default) {
        if (!ut_ipc_read_alias(UT_IPC_DEFAULT_AREA, alias_target, sizeof alias_target) || alias_target[0] == '\0')
            return STRM_NOT_FOUND;
        // server_name now points into alias_target, so that array is declared outside this block
        // and must live until the function ends.
        server_name = alias_target;
    }
    // An area name is at most 31 characters: a longer one names no server.
    if (strlen(server_name) > UT_IPC_NAME_MAX) return STRM_NOT_FOUND;

    // 2. The queue block.
    const size_t queue_size = strm_shm_queue_size(layout);
    a_shm_segment_desc queue_desc;
    void* queue = make_segment(&queue_desc, queue_size);
    if (queue == nullptr) return STRM_FAILED;
    // The words are set before the connect message goes out, so the server never finds an
    // unprepared ring.
    strm_shm_queue_init(queue, layout);
    auto drop_queue = [&] {
        // The closed word is set while the queue is still attached. A server that answered the
        // rendezvous may already have mapped the block, and this tells it that the client gave up.
        store(strm_shm_closed_word(queue), 1);
        DetachFromSharedMem(queue);
        remove_own_segment(&queue_desc);
    };

    // 3. The connection notifier, and the semaphore the server is to post.
    c_strm_conn_notifier* made =
        notifier != nullptr ? notifier->create_conn_notifier(log, message, (uintptr_t)message_size) : nullptr;
    if (made == nullptr) {
        drop_queue();
        return STRM_FAILED;
    }
    // A notifier without a semaphore leaves the set id at 0. The server is then sent 0, and close
    // skips its post because it requires an id above 0.
    a_sysv_semaphore wake{0, 0};
    if (const a_sysv_semaphore* s = made->wait_semaphore(); s != nullptr && s->set_id > 0) wake = *s;

    // 4. The connect message.
    uint16_t slot = STRM_SHM_NO_SLOT;
    c_ptshm_bitsignal* signals = take_slot(&slot);
    // This undoes everything taken so far and is right only until the connection object owns the
    // queue and the slot. It also serves the case where take_slot found no block, hence the null
    // test.
    auto fail = [&](uint8_t result) {
        drop_queue();
        if (signals != nullptr) signals->release_slot(slot);
        c_strm_conn_notifier::release(made);
        return result;
    };
    if (signals == nullptr) return fail(STRM_FAILED);
    a_shm_connect_msg msg;
    msg.slot = slot;
    msg.sem = wake;
    msg.signals = signals->desc;
    msg.pid = pid;
    msg.port_key = port_key;
    msg.queue = queue_desc;
    // The array has room for the longer message in both layouts: bytes 0 to 171 are common and 172
    // to 175 hold the extra word.
    uint8_t request[STRM_SHM_CONNECT_SIZE_L1];
    strm_shm_write_connect(&msg, request);
    ut_writer tail(request + STRM_SHM_CONNECT_SIZE, sizeof request - STRM_SHM_CONNECT_SIZE);
    (void)tail.u32le(kLayoutOneWord);

    // 5. The rendezvous.
    uint8_t reply[STRM_SHM_CONNECT_SIZE_L1];
    // The same length serves request and reply: 176 bytes with version 3 for layout 1, 172 with
    // version 1 for layout 0. A reply of another length fails the rendezvous, and every rendezvous
    // failure is reported here as STRM_NOT_FOUND.
    const size_t n = layout == 1 ? STRM_SHM_CONNECT_SIZE_L1 : STRM_SHM_CONNECT_SIZE;
    if (strm_shm_rendezvous(server_name, STRM_SHM_REQ_CONNECT, request, n, reply, n, layout == 1 ? 3 : 1) !=
        STRM_RDV_OK)
        return fail(STRM_NOT_FOUND);

    // 6. The connection, from the reply.
    a_shm_connect_msg server;
    c_strm_shm_conn* conn = nullptr;
    auto new_conn_failed = [&] {
        ctx_log_message_if(msgs, log, CS_MSG_SHM_FAILURE, "newConn");
        return fail(STRM_FAILED);
    };
    // Only the 172 common bytes are read, also for layout 1, whose last reply word is not looked
    // at.
    if (!strm_shm_read_connect_reply(reply, STRM_SHM_CONNECT_SIZE, &server)) return new_conn_failed();
    c_strm_procmap* map = free_list != nullptr && free_list->root_list()->heap != nullptr
                              ? &free_list->root_list()->heap->procmap
                              : nullptr;
    // The reference is held from here on, so each failure path before the connection takes it over
    // has to release it. Without a free list or heap there is no map, and the connect fails.
    c_strm_procref* proc = map != nullptr ? strm_procmap_get(map, server.pid, server.port_key) : nullptr;
    if (proc == nullptr) return new_conn_failed();
    // wake_server later writes signal[slot] for slots up to 255. The last of these ends at 8 + 256
    // * 4 = 1032 bytes, the size demanded here.
    void* server_block = attach_peer_segment(&server.signals, sizeof(a_shm_signal_block));
    if (server_block == nullptr) {
        strm_procmap_release(proc);
        return new_conn_failed();
    }
    uint8_t* peer = strm_make_peer_address(STRM_LINK_SHARED_MEMORY, nullptr);
    conn = peer != nullptr ? try_new<c_strm_shm_conn>() : nullptr;
    if (conn == nullptr) {
        ut_free(peer);
        DetachFromSharedMem(server_block);
        strm_procmap_release(proc);
        return new_conn_failed();
    }
    conn->peer_address = peer;
    conn->server_sem = server.sem;
    conn->server_block = static_cast<a_shm_signal_block*>(server_block);
    conn->server_slot = server.slot;
    conn->server_pid = server.pid;
    conn->server_proc = proc;
    // take_entry compares the area of every received reference with this copy, so packets are
    // accepted only from the area that holds the server's signal block.
    memcpy(conn->server_area, server.signals.area, sizeof conn->server_area);
    conn->queue = queue;
    conn->queue_desc = queue_desc;
    conn->layout = layout;
    (void)strm_shm_ring_of(queue, layout, 1, &conn->send_ring);
    (void)strm_shm_ring_of(queue, layout, 2, &conn->recv_ring);
    conn->client_block = signals;
    conn->client_slot = slot;
    conn->client_sem = wake;
    conn->port = this;
    conn->msgs = msgs;
    conn->free_list = free_list;
    conn->set_log(log);
    // The lambdas above must not be used past this point: the connection's destructor closes the
    // queue, wakes the server and gives back the slot, so calling fail as well would release them
    // twice.
    if (!set_name(conn, server_name)) {
        // The connection owns the queue and the slot from here on.
        delete conn;
        ctx_log_message_if(msgs, log, CS_MSG_SHM_FAILURE, "newConn");
        // The notifier never belonged to the connection, so it is released separately.
        c_strm_conn_notifier::release(made);
        return STRM_FAILED;
    }
    // Registering comes last, because from now on service may call resume, which needs the rings,
    // the port and the free list in place.
    signals->conns[slot] = conn;

    // 7. Done.
    if (by_default) conn->connect_flags |= STRM_PCONN_DEFAULT_SERVER;
    *pconn = conn;
    *conn_notifier = made;
    return STRM_DONE;
}

// ---- The connection ---------------------------------------------------------------------------

c_strm_shm_conn::~c_strm_shm_conn() {
    // close has to run first: it still needs the queue to mark it closed and the server's block to
    // signal it, and both are detached below.
    if (!is_closed()) close();
    // Giving back the slot also clears its connection pointer, so service cannot reach this object
    // any more.
    if (client_block != nullptr) client_block->release_slot(client_slot);
    client_block = nullptr;
    if (queue != nullptr) {
        store(strm_shm_closed_word(queue), 1);
        DetachFromSharedMem(queue);
        queue = nullptr;
    }
    remove_own_segment(&queue_desc);
    if (server_block != nullptr) DetachFromSharedMem(server_block);
    server_block = nullptr;
    while (blocks.next != &blocks) delete static_cast<c_strm_shm_block*>(blocks.next);
    strm_procmap_release(server_proc);
    server_proc = nullptr;
    // The pending buffer never got into the ring, so the server holds no reference to it and it
    // can go back at once.
    return_to_pool(free_list, pending);
    pending = nullptr;
}

bool c_strm_shm_conn::queue_closed() const {
    // A missing queue or an unknown layout counts as closed, so callers that test this first never
    // touch rings they cannot locate.
    return queue == nullptr || layout > 1 || load(strm_shm_closed_word(queue)) != 0;
}

uint8_t c_strm_shm_conn::poll_receive() { return queue_closed() ? STRM_CLOSED : STRM_DONE; }

// The process id alone cannot tell: a killed server stays a zombie until its
// parent reaps it. Its area's lock goes with the process itself.
int c_strm_shm_conn::is_peer_alive() {
    // One received packet spares one question, however many arrived. The answer is the last known
    // lock state, which starts as 1, and the next call tests again.
    if (heard) {
        heard = 0;
        return area_held;
    }
    if (!ut_process_alive(server_pid)) return 0;
    // Without a name there is no area to test, so the process id has to be enough.
    if (server_name == nullptr) return 1;
    // The session asks on every pass of a wait; the lock test is a few
    // system calls, so its answer is kept for a while.
    uint64_t now = 0;
    ut_clock_ms(&now);
    // Zero means never tested. After a test at 1000 ms, a call at 1199 ms gets the kept answer and
    // one at 1200 ms tests the lock again.
    if (area_checked_ms == 0 || now - area_checked_ms >= kPeerCheckMs) {
        area_checked_ms = now;
        area_held = ut_ipc_area_in_use(server_name);
    }
    return area_held;
}

void c_strm_shm_conn::wake_server() {
    // The slot number came from the server, so it is bounded here before it is used as an index
    // into the block.
    if (server_block == nullptr || server_slot >= STRM_SHM_SLOTS) return;
    // The order matters: slot first, then posted, then the semaphore. service reads posted before
    // the slots, so a reader that sees posted set must also find the slot marked, and a woken
    // process must find both.
    store(&server_block->signal[server_slot], 1);
    strm_shm_fence();
    store(&server_block->posted, 1);
    strm_shm_fence();
    if (server_sem.set_id > 0) (void)ut_sem_post(&server_sem);
}

int c_strm_shm_conn::queue_buffer(c_strm_buffer* buffer) {
    strm_buffer_location where;
    buffer->location(&where);
    // A packet the server cannot reach (not in a shared heap block, or past
    // what a 32-bit offset can name) cannot be sent at all.
    if (buffer->data() == nullptr || where.area[0] == '\0' || where.block_offset < 0 ||
        where.block_offset > (int64_t)UINT32_MAX)
        return STRM_RING_DAMAGED;
    a_shm_ring_entry entry;
    memset(&entry, 0, sizeof entry);
    memcpy(entry.ref.area, where.area, sizeof entry.ref.area);
    // The name is terminated here whatever the location held, so the receiver can compare it as a
    // string.
    entry.ref.area[sizeof entry.ref.area - 1] = '\0';
    entry.ref.file_key = where.key;
    entry.ref.block_offset = (uint32_t)where.block_offset;
    entry.ref.block_size = where.block_size;
    entry.ref.record_offset = where.offset;
    entry.sender_pid = (uint32_t)port->pid;
    entry.sender_port_key = port->port_key;
    // The buffer is marked in use before it is queued. Once the entry is in the ring the server
    // may copy the packet and clear the mark at once; marking it afterwards would leave the buffer
    // in use for good.
    buffer->set_held(true);
    const int r = strm_shm_ring_put(&send_ring, &entry);
    // Nothing was queued, so no reader will clear the mark.
    if (r == STRM_RING_FULL || r == STRM_RING_DAMAGED) buffer->set_held(false);
    return r;
}

uint8_t c_strm_shm_conn::send(c_strm_buffer* buffer) {
    if (queue_closed()) return STRM_CLOSED;
    // Only one buffer can wait at a time. A second send before resume has placed the first is
    // refused, but the connection stays up.
    if (buffer == nullptr || pending != nullptr) return STRM_FAILED;
    switch (queue_buffer(buffer)) {
    case STRM_RING_WAKE_READER: wake_server(); return STRM_DONE;
    case STRM_RING_OK: return STRM_DONE;
    // The connection keeps the buffer from here: resume queues it when there is room and then
    // reports it with send_done.
    case STRM_RING_FULL: pending = buffer; return STRM_PENDING;
    default: fail("send"); return STRM_FAILED;
    }
}

void c_strm_shm_conn::fail(const char* reason) {
    ctx_log_message_if(msgs, log, CS_MSG_SHM_FAILURE, reason);
    // The server is woken only by the call that closes the queue, and only after the word is set,
    // so it finds the reason for the wake-up.
    if (queue != nullptr && load(strm_shm_closed_word(queue)) == 0) {
        store(strm_shm_closed_word(queue), 1);
        wake_server();
    }
    if (owner != nullptr) (void)owner->accept_error(STRM_BAD_PACKET);
    // The owner is tested again because accept_error may already have detached it.
    if (owner != nullptr) clear_owner();
}

bool c_strm_shm_conn::take_entry(const a_shm_ring_entry* entry) {
    constexpr const char* kWhy = "reference_rem_data";
    // The packet must come from the server this connection was made to, out
    // of a block that really holds it.
    if (entry->sender_pid != (uint32_t)server_pid || !strm_shm_check_ref(&entry->ref) ||
        strcmp(entry->ref.area, server_area) != 0) {
        fail(kWhy);
        return false;
    }
    uint8_t* block = server_block_of(&entry->ref);
    const uint8_t* packet = nullptr;
    uint16_t length = 0;
    if (block == nullptr || !strm_shm_check_record(block, &entry->ref, &packet, &length)) {
        fail(kWhy);
        return false;
    }
    c_strm_buffer* b = free_list != nullptr ? free_list->get_buffer(STRM_BUFFER_SHARED) : nullptr;
    // A capacity below the 5 header bytes would make the subtraction for room wrap around, so such
    // a buffer is given back and the connection fails.
    if (b == nullptr || b->data() == nullptr || b->capacity < STRM_SHM_RECORD_HEADER) {
        if (b != nullptr) free_list->release_buffer(b);
        fail(kWhy);
        return false;
    }
    b->unlink();
    // Our own record: header offset 0, our in-use byte; a packet longer than
    // the buffer is cut and the session rejects it.
    const size_t room = (size_t)b->capacity - STRM_SHM_RECORD_HEADER;
    // For example, a capacity of 2053 leaves room for 2048 bytes, so a packet of 3000 is cut to
    // 2048. The result never exceeds length, so it fits the 16-bit field.
    const size_t n = length <= room ? length : room;
    strm_block_reset(b, 0);
    memcpy(strm_packet(b), packet, n);
    strm_set_block_length(b, (uint16_t)n);
    // The copy must be complete before the server's in-use byte is cleared, because the server may
    // then reuse the record.
    strm_shm_fence();
    block[entry->ref.record_offset + STRM_BUFFER_HELD_OFFSET] = 0;
    // Zero means that the session is finished with the connection. The result is still true,
    // because the entry was good; the loop in resume ends on the missing owner.
    if (owner->packet_arrived(b) == 0) clear_owner();
    return true;
}

uint8_t* c_strm_shm_conn::server_block_of(const a_shm_buffer_ref* ref) {
    for (c_utils_link* l = blocks.next; l != &blocks; l = l->next) {
        auto* b = static_cast<c_strm_shm_block*>(l);
        if (b->key == ref->file_key && b->offset == ref->block_offset && b->size == ref->block_size &&
            strcmp(b->area, ref->area) == 0)
            return b->base;
    }
    // The limit comes after the search, so a block that is already mapped is still found at the
    // limit. A mapping stays until the connection is destroyed, and a new block past the limit
    // fails the connection.
    if (block_count >= STRM_SHM_BLOCKS_MAX) return nullptr;
    // Mapped only when the file really holds the whole block: a range past
    // its end would fault when read.
    auto* base = static_cast<uint8_t*>(
        ut_shm_map_keyed(ref->area, ref->file_key, (int64_t)ref->block_offset, ref->block_size, nullptr));
    if (base == nullptr) return nullptr;
    c_strm_shm_block* b = try_new<c_strm_shm_block>();
    // No object owns the mapping yet, so it has to be undone here.
    if (b == nullptr) {
        (void)ut_shm_unmap(base, ref->block_size);
        return nullptr;
    }
    memcpy(b->area, ref->area, sizeof b->area);
    b->key = ref->file_key;
    b->offset = ref->block_offset;
    b->size = ref->block_size;
    b->base = base;
    b->linkBefore(&blocks);
    ++block_count;
    return base;
}

void c_strm_shm_conn::resume() {
    if (queue_closed()) {
        // The owner stays attached only when accept_error answers 1. Entries still in the ring are
        // not read once the queue is closed.
        if (owner != nullptr && owner->accept_error(0) != 1) clear_owner();
        return;
    }
    bool received = false;
    // The owner is tested on each round because handing over a packet may detach it.
    while (owner != nullptr) {
        a_shm_ring_entry entry;
        const int r = strm_shm_ring_get(&recv_ring, &entry);
        if (r == STRM_RING_EMPTY) break;
        if (r == STRM_RING_DAMAGED) {
            fail("ring");
            return;
        }
        // The ring was full, so the server may be waiting for room; it is told before the packet
        // is handled.
        if (r == STRM_RING_WAKE_WRITER) wake_server();
        // take_entry has already failed the connection, so there is nothing left to report.
        if (!take_entry(&entry)) return;
        received = true;
        heard = 1;
    }
    if (pending != nullptr) {
        // With no session to notify, the waiting packet is dropped and its buffer goes back to the
        // pool.
        if (owner == nullptr) {
            return_to_pool(free_list, pending);
            pending = nullptr;
        } else {
            const int full = strm_shm_ring_full(&send_ring);
            if (full == STRM_RING_DAMAGED) {
                fail("ring");
                return;
            }
            if (full == STRM_RING_OK) {
                c_strm_buffer* b = pending;
                const int r = queue_buffer(b);
                if (r == STRM_RING_DAMAGED) {
                    fail("send");
                    return;
                }
                // If the ring is full after all, the buffer stays pending and the next resume
                // tries again.
                if (r != STRM_RING_FULL) {
                    if (r == STRM_RING_WAKE_READER) wake_server();
                    // pending is cleared before send_done, so the owner can send its next packet
                    // from inside that call; send refuses while a buffer is pending.
                    pending = nullptr;
                    owner->send_done(b);
                }
            }
        }
    }
    // A server that was killed never closes the queue: its end is seen here,
    // so a waiting client does not wait for the liveness pass. Asked every
    // 200 ms at most: the question costs system calls.
    if (!received && owner != nullptr) {
        uint64_t now = 0;
        ut_clock_ms(&now);
        if (now - peer_checked_ms >= kPeerCheckMs) {
            peer_checked_ms = now;
            (void)owner->check_peer();
        }
    }
}

void c_strm_shm_conn::close() {
    // A second call finds the word set and does not wake the server again. The queue stays
    // attached until the destructor, so later calls can still read the closed word.
    if (queue != nullptr && layout <= 1 && load(strm_shm_closed_word(queue)) == 0) {
        store(strm_shm_closed_word(queue), 1);
        wake_server();
    }
    // This posts the client's own semaphore, so a wait on it ends and the closed state is noticed.
    if (client_sem.set_id > 0) (void)ut_sem_post(&client_sem);
    state |= STRM_PCONN_CLOSED;
}

// ---- The rendezvous ----------------------------------------------------------------------------

namespace {

uint32_t g_rendezvous_ms = STRM_SHM_RENDEZVOUS_MS;

struct socket_guard {
    int fd = -1;
    ~socket_guard() {
        // The descriptor is closed on every return path of the rendezvous; -1 means there is
        // nothing to close.
        if (fd >= 0) (void)ut_close(fd);
    }
};

// Every byte, through signals; false on any failure (a time-out included).
bool send_all(int fd, const uint8_t* bytes, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a peer that has hung up into an error return; without it, SIGPIPE
        // could end the client process. A short write just moves the position on.
        const ssize_t w = send(fd, bytes, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes += w;
        n -= (size_t)w;
    }
    return true;
}

bool recv_all(int fd, uint8_t* bytes, size_t n) {
    while (n > 0) {
        const ssize_t r = recv(fd, bytes, n, 0);
        if (r < 0 && errno == EINTR) continue;
        // Zero means that the peer closed before all bytes came. The time limit applies to each
        // recv call, not to the whole message.
        if (r <= 0) return false;
        bytes += r;
        n -= (size_t)r;
    }
    return true;
}

}  // namespace

void strm_shm_set_rendezvous_timeout(uint32_t ms) { g_rendezvous_ms = ms != 0 ? ms : STRM_SHM_RENDEZVOUS_MS; }

int strm_shm_rendezvous(const char* server_name, uint32_t type, const void* payload, size_t payload_length,
                        void* reply, size_t reply_length, uint32_t version) {
    if (server_name == nullptr || server_name[0] == '\0') return STRM_RDV_NO_NAME;
    // Both lengths travel as 32-bit words, so a larger one could not be stated.
    if (payload_length > UINT32_MAX || reply_length > UINT32_MAX) return STRM_RDV_NOT_SENT;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    char path[UT_IPC_PATH_SIZE];
    // The path must leave room for its terminator, which the copy below includes; on Linux
    // sun_path has 108 bytes, so 107 characters are the most.
    if (!ut_ipc_lrm_socket_path(path, sizeof path, server_name) || strlen(path) >= sizeof address.sun_path)
        return STRM_RDV_UNREACHABLE;
    memcpy(address.sun_path, path, strlen(path) + 1);

    socket_guard s;
    for (;;) {
        s.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s.fd < 0) return STRM_RDV_NO_SOCKET;
        // A server that takes the connection but never answers must not hold
        // the client forever.
        timeval limit{(time_t)(g_rendezvous_ms / 1000), (suseconds_t)((g_rendezvous_ms % 1000) * 1000)};
        (void)setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        (void)setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // The limits are set before this call because on Linux the send limit also bounds connect.
        // A limit of 1500 ms is split into 1 second and 500000 microseconds.
        if (::connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        const int e = errno;
        (void)ut_close(s.fd);
        // The guard must not close the descriptor a second time when the function returns below.
        s.fd = -1;
        // An interrupted connect goes on in the background: start afresh.
        if (e != EINTR) return STRM_RDV_UNREACHABLE;
    }

    // The header is five 32-bit words, 20 bytes, so a layout 1 connect sends 20 + 176 = 196 bytes
    // and a probe just 20.
    const size_t total = STRM_SHM_REQUEST_HEADER + payload_length;
    uint8_t* message = static_cast<uint8_t*>(ut_try_alloc(total));
    if (message == nullptr) return STRM_RDV_NOT_SENT;
    ut_writer w(message, total);
    bool ok = w.u32le(type) && w.u32le((uint32_t)getpid()) && w.u32le((uint32_t)payload_length) &&
              w.u32le((uint32_t)reply_length) && w.u32le(version) &&
              (payload_length == 0 || w.bytes(payload, payload_length));
    ok = ok && send_all(s.fd, message, total);
    ut_free(message);
    if (!ok) return STRM_RDV_NOT_SENT;

    // A caller that wants no reply gets STRM_RDV_OK as soon as the request is sent, whatever the
    // server makes of it.
    if (reply_length > 0) {
        uint8_t header[STRM_SHM_REPLY_HEADER];
        if (!recv_all(s.fd, header, sizeof header)) return STRM_RDV_NO_REPLY;
        ut_reader in(header, sizeof header);
        uint32_t status = 0, unused = 0, body = 0;
        // Three of the four header words are read. The fourth is received too, so that the body
        // starts at the right place.
        if (!in.u32le(&status) || !in.u32le(&unused) || !in.u32le(&body)) return STRM_RDV_NO_REPLY;
        // The server's status shares its numbers with the STRM_RDV_ results: a status of 3 looks
        // to the caller like STRM_RDV_UNREACHABLE.
        if (status != 0) return (int)status;
        // The body length is compared before anything is written to reply, so the caller's buffer
        // is filled exactly or the call fails.
        if (body != reply_length) return STRM_RDV_WRONG_SIZE;
        if (!recv_all(s.fd, static_cast<uint8_t*>(reply), reply_length)) return STRM_RDV_NO_REPLY;
    }
    return STRM_RDV_OK;
}

uint32_t strm_shm_probe(const char* server_name) {
    uint8_t word[4] = {};
    const int r = strm_shm_rendezvous(server_name, STRM_SHM_REQ_PROBE, nullptr, 0, word, sizeof word, 3);
    // No STRM_RDV_ result has the value 6, so it can only be the server's own status: it was
    // reached and it answered.
    if (r == 6) return 1;
    if (r != STRM_RDV_OK) return 0;
    ut_reader in(word, sizeof word);
    uint32_t value = 0;
    return in.u32le(&value) ? value : 0;
}
