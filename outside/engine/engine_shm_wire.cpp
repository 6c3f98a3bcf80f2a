// The server's end of the shared-memory transport in bytes (see
// engine_shm_wire.h).
#include "outside/engine/engine_shm_wire.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "utils/ut_str.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ipc/ut_shm.h"
#include "utils/unix/ut_sys.h"

namespace eshm {

namespace {
// Per layout: block size, the starts of its two rings, then offsets inside a ring. The rings are
// equally long and fill the block: 4 + 348 = 352 and 352 + 348 = 700, or 8 + 360 = 368 and 368 +
// 360 = 728. After the last offset both layouts have 336 bytes left in a ring.
constexpr a_queue_layout kLayouts[2] = {
    {700, {4, 352}, 0, 4, 8, 12},
    {728, {8, 368}, 0, 8, 16, 24},
};
}  // namespace

// Null for an unknown layout, which c_eshm_link::open() turns into a refusal.
const a_queue_layout* queue_layout(uint8_t layout) { return layout < 2 ? &kLayouts[layout] : nullptr; }

}  // namespace eshm

using namespace eshm;

namespace {

constexpr int kRequestTimeoutMs = 2000;
// Limits both the payload and the reply length a client may ask for, before memory is taken for
// the payload.
constexpr size_t kPayloadMax = 4096;
// The server's own refusals of a rendezvous.
constexpr uint32_t kStatusBadRequest = 7;
constexpr uint32_t kStatusNoLayout = 8;

// Acquire and release alone do not stop a store from being passed by a later load of another word.
// The ring code stores its own index and then looks at the other side's, so it needs this full
// barrier to avoid a missed wake-up.
void fence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

// Acquire here pairs with the release in store32(): whoever sees a new index also sees the bytes
// written before it. The address must be a multiple of 4, as the layout offsets are.
uint32_t load32(const uint8_t* at) {
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(at), __ATOMIC_ACQUIRE);
}
void store32(uint8_t* at, uint32_t v) { __atomic_store_n(reinterpret_cast<uint32_t*>(at), v, __ATOMIC_RELEASE); }

// Does nothing without a buffer. Callers join it to their return value with a comma, so a refusal
// fits in one statement.
void say(char* why, size_t size, const char* text) {
    if (why != nullptr && size > 0) ut_snprintf(why, size, "%s", text);
}

// The name becomes part of a file path, so it must be a single path component. strnlen() stops at
// 32, so a field without a terminator gives n = 32 and fails before strcmp() could run past it.
bool name_ok(const char* name) {
    const size_t n = strnlen(name, 32);
    return n > 0 && n < 32 && memchr(name, '/', n) == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// False on end of stream, on an error, and when the receive timeout passes; part of the bytes may
// have been stored by then.
bool read_full(int fd, uint8_t* at, size_t n) {
    while (n > 0) {
        const ssize_t r = recv(fd, at, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        at += r;
        n -= (size_t)r;
    }
    return true;
}

// The index after kRingEntries - 1 is 0. Equal indices mean an empty ring, so a ring counts as
// full when next_index(write) == read, which leaves one entry unused.
uint32_t next_index(uint32_t i) { return i + 1 == kRingEntries ? 0 : i + 1; }

}  // namespace

// ---- Records -----------------------------------------------------------------------------------

bool eshm_read_desc(const uint8_t* at, a_eshm_desc* out) {
    *out = a_eshm_desc();
    // Both 32-byte fields must hold their terminator, so the copies below are proper strings. The
    // record is process id at 0, area at 4, key at 36 and name at 40, 72 bytes in all.
    if (memchr(at + 4, 0, 32) == nullptr || memchr(at + 40, 0, 32) == nullptr) return false;
    out->pid = (int32_t)engine_get_u32le(at);
    memcpy(out->area, at + 4, 32);
    out->key = engine_get_u32le(at + 36);
    memcpy(out->name, at + 40, 32);
    return true;
}

void eshm_write_desc(uint8_t* at, const a_eshm_desc& d) {
    memset(at, 0, kDescSize);
    engine_put_u32le(at, (uint32_t)d.pid);
    // At most 31 bytes are copied, so the last byte of the field keeps the zero from memset().
    memcpy(at + 4, d.area, strnlen(d.area, 31));
    engine_put_u32le(at + 36, d.key);
    memcpy(at + 40, d.name, strnlen(d.name, 31));
}

bool eshm_read_connect(const uint8_t* bytes, size_t length, a_eshm_connect* out, char* why, size_t why_size) {
    *out = a_eshm_connect();
    // Fields are taken in wire order: the signals record at 20 ends where the process id starts,
    // at 20 + 72 = 92, and the queue record starts at 100. The message is built in m, so *out
    // stays blank on a refusal.
    a_engine_reader in(bytes, length);
    uint32_t sem_id = 0, sem_index = 0, w12 = 0, w16 = 0, pid = 0;
    const uint8_t* signals = nullptr;
    const uint8_t* queue = nullptr;
    a_eshm_connect m;
    if (!in.u16le(&m.size) || !in.u16le(&m.slot) || !in.u32le(&sem_id) || !in.u32le(&sem_index) ||
        !in.u32le(&w12) || !in.u32le(&w16) || !in.bytes(kDescSize, &signals) || !in.u32le(&pid) ||
        !in.u32le(&m.port_key) || !in.bytes(kDescSize, &queue))
        return say(why, why_size, "short connect message"), false;
    m.sem_id = (int32_t)sem_id;
    m.sem_index = (int32_t)sem_index;
    m.pid = (int32_t)pid;
    // The size field must be kConnect for both layouts, even though a layout 1 message carries
    // more bytes than that.
    if (m.size != kConnect) return say(why, why_size, "bad message size"), false;
    // wake_client() later uses this slot as an index into the client's signal block.
    if (m.slot >= kSlots) return say(why, why_size, "slot outside the block"), false;
    if (m.sem_id < 0 || m.sem_index < 0) return say(why, why_size, "bad semaphore"), false;
    // client_alive() passes this to kill(), where zero or a negative number would mean a process
    // group instead of one process.
    if (m.pid <= 0) return say(why, why_size, "bad process id"), false;
    if (!eshm_read_desc(signals, &m.signals) || !eshm_read_desc(queue, &m.queue))
        return say(why, why_size, "unterminated name"), false;
    const a_eshm_desc* descs[2] = {&m.signals, &m.queue};
    for (const a_eshm_desc* d : descs) {
        // A key of 0 means the segment is found by name, so the name must then be usable. A queue
        // without a key passes here and is refused by c_eshm_link::open().
        if (d->pid == 0 || !name_ok(d->area) || (d->key == 0 && !name_ok(d->name)))
            return say(why, why_size, "bad segment"), false;
    }
    *out = m;
    return true;
}

// Uses the same offsets as eshm_read_connect(). The words at 12 and 16 are not set and go out as
// zero.
void eshm_write_connect(uint8_t* out, const a_eshm_connect& m) {
    memset(out, 0, kConnect);
    engine_put_u16le(out, m.size);
    engine_put_u16le(out + 2, m.slot);
    engine_put_u32le(out + 4, (uint32_t)m.sem_id);
    engine_put_u32le(out + 8, (uint32_t)m.sem_index);
    eshm_write_desc(out + 20, m.signals);
    engine_put_u32le(out + 92, (uint32_t)m.pid);
    engine_put_u32le(out + 96, m.port_key);
    eshm_write_desc(out + 100, m.queue);
}

// Maps part of a segment file for sharing, found by key, or by name when the key is 0. The caller
// owns the mapping and must munmap() it with the same size; null means it could not be made.
uint8_t* eshm_map(const char* area, uint32_t key, const char* name, uint64_t offset, size_t size) {
    char path[UT_IPC_PATH_SIZE];
    const int named = key == 0;
    if (size == 0 || offset % (uint64_t)getpagesize() != 0) return nullptr;
    if (named ? !ut_shm_named_path(path, sizeof path, area, name) : !ut_shm_keyed_path(path, sizeof path, area, key))
        return nullptr;
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
    const int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    struct stat st;
    void* at = MAP_FAILED;
    // Touching pages past the end of the file would raise SIGBUS, so the whole range must lie
    // inside it. Comparing with offset first keeps the subtraction from wrapping. A file of 8192
    // bytes with offset 4096 has 4096 left, so a size of 8192 is refused.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size >= offset &&
        (uint64_t)st.st_size - offset >= size)
        at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)offset);
    (void)close(fd);
    return at == MAP_FAILED ? nullptr : static_cast<uint8_t*>(at);
}

// ---- The server -----------------------------------------------------------------------------------

c_eshm_server::~c_eshm_server() { close_all(); }

// Can be called repeatedly, since sem_id_ is -1 afterwards. The join waits for a handler call in
// progress, so the caller must not hold a lock the handler needs.
void c_eshm_server::stop_waker() {
    if (sem_id_ >= 0) {
        // Removing the set ends the waker's wait.
        (void)semctl(sem_id_, 0, IPC_RMID);
        if (thread_started_) pthread_join(thread_, nullptr);
        thread_started_ = false;
        // Reset after the join, because the waker reads sem_id_ on each turn.
        sem_id_ = -1;
    }
}

void c_eshm_server::close_all() {
    // First, because the waker writes to the pipe that is closed below.
    stop_waker();
    if (listen_fd_ >= 0) (void)::close(listen_fd_);
    if (wake_read_ >= 0) (void)::close(wake_read_);
    if (wake_write_ >= 0) (void)::close(wake_write_);
    listen_fd_ = wake_read_ = wake_write_ = -1;
    if (signals_ != nullptr) (void)munmap(signals_, kSignalBlock);
    signals_ = nullptr;
    if (made_alias_) {
        char target[32] = {};
        // The alias is removed only while it still names this area; another server may have
        // pointed it elsewhere since.
        if (ut_ipc_read_alias(UT_IPC_DEFAULT_AREA, target, sizeof target) && strcmp(target, area_) == 0)
            (void)ut_ipc_remove_alias(UT_IPC_DEFAULT_AREA);
        made_alias_ = false;
    }
    // The area is removed while its lock is still held, so no other server can take it halfway.
    // Without the lock the area is not ours to remove.
    if (area_[0] != '\0' && lock_fd_ >= 0) ut_ipc_remove_area(area_);
    if (lock_fd_ >= 0) (void)::close(lock_fd_);
    lock_fd_ = -1;
    area_[0] = '\0';
}

// Thread body: waits for a post, lets the handler serve it, and wakes the loop when the handler
// returns true or there is none.
void* c_eshm_server::waker(void* self) {
    auto* s = static_cast<c_eshm_server*>(self);
    for (;;) {
        // Takes 1 from the set's single semaphore and sleeps while its value is 0.
        struct sembuf op = {0, -1, 0};
        if (semop(s->sem_id_, &op, 1) == 0) {
            if (s->handler_ != nullptr && !s->handler_(s->handler_context_)) continue;
            const char b = 1;
            (void)!write(s->wake_write_, &b, 1);  // a full pipe already wakes the loop
            continue;
        }
        // A removed set makes semop() fail with something other than EINTR, which is how
        // stop_waker() ends the thread.
        if (errno != EINTR) return nullptr;
    }
}

bool c_eshm_server::open(const char* name, bool make_alias, char* error, size_t error_size) {
    pid_ = (int32_t)getpid();
    if (name == nullptr || !name_ok(name)) {
        ut_snprintf(error, error_size, "shared memory: the server name must have 1 to 31 characters");
        return false;
    }
    ut_snprintf(area_, sizeof area_, "%s", name);
    if (!ut_ipc_create_area(area_) || !ut_ipc_lock_area(area_, &lock_fd_)) {
        ut_snprintf(error, error_size, "shared memory: the area %s is in use or cannot be made", area_);
        // With the name cleared, close_all() leaves an area alone that may belong to a running
        // server.
        area_[0] = '\0';
        return false;
    }
    auto failed = [&](const char* what) {
        // The message is made before close_all(), whose calls could change errno.
        ut_snprintf(error, error_size, "shared memory: %s: %s", what, strerror(errno));
        close_all();
        return false;
    };
    // Clearing waits until the lock is held, so it removes what an earlier run left and not the
    // files of a server still running.
    ut_ipc_clear_area(area_);
    if (!ut_ipc_create_area(area_)) return failed("area");

    signals_key_ = ut_shm_create_keyed(area_, (size_t)getpagesize());
    if (signals_key_ == 0) return failed("bit-signal block");
    signals_ = eshm_map(area_, signals_key_, nullptr, 0, kSignalBlock);
    if (signals_ == nullptr) return failed("bit-signal block");
    memset(signals_, 0, kSignalBlock);
    engine_put_u16le(signals_, 1);
    engine_put_u16le(signals_ + 2, kSlots);

    // Id 0 is a valid set id (the first of an IPC namespace) but means "no
    // semaphore" to a client, which would then never post it: take another.
    sem_id_ = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    if (sem_id_ == 0) {
        (void)semctl(sem_id_, 0, IPC_RMID);
        sem_id_ = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    }
    if (sem_id_ <= 0) return failed("semaphore");
    int fds[2];
    // Non-blocking at both ends: the waker cannot get stuck on a full pipe, and draining stops
    // when the pipe is empty.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return failed("pipe");
    wake_read_ = fds[0];
    wake_write_ = fds[1];
    // The waker takes no signal: they stay with the loop's thread.
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits the mask of its creator, so signals are blocked around the creation
    // and the old mask is put back after it.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    thread_started_ = pthread_create(&thread_, nullptr, waker, this) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!thread_started_) return failed("waker thread");

    char path[UT_IPC_PATH_SIZE];
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (!ut_ipc_lrm_socket_path(path, sizeof path, area_) || strlen(path) >= sizeof a.sun_path) {
        // No system call failed here, so errno is set by hand for the text failed() builds.
        errno = ENAMETOOLONG;
        return failed("socket path");
    }
    memcpy(a.sun_path, path, strlen(path) + 1);
    (void)unlink(path);
    // Non-blocking, so next_request() returns 0 at once when nobody is waiting.
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_fd_, 64) != 0)
        return failed("lrm_socket");
    if (make_alias) {
        char target[32] = {};
        // The default alias is taken when it is absent or its target is not in use; a running
        // server keeps its alias. Failing to make it does not fail open().
        if (!ut_ipc_read_alias(UT_IPC_DEFAULT_AREA, target, sizeof target) || !ut_ipc_area_in_use(target)) {
            (void)ut_ipc_remove_alias(UT_IPC_DEFAULT_AREA);
            made_alias_ = ut_ipc_make_alias(UT_IPC_DEFAULT_AREA, area_) != 0;
        }
    }
    return true;
}

bool c_eshm_server::take_wake() {
    char sink[64];
    bool any = false;
    while (read(wake_read_, sink, sizeof sink) > 0) any = true;
    // take_posted() stands on the left so that it runs even when the pipe had bytes; the other way
    // round, the posted word could stay set.
    return take_posted() || any;
}

// Clears the word at offset 4, which stands for a post to any slot. The fence puts the clearing
// before the caller's look at the rings, so a post that comes after that look leaves the word set
// again.
bool c_eshm_server::take_posted() {
    bool any = false;
    if (signals_ != nullptr && load32(signals_ + 4) != 0) {
        store32(signals_ + 4, 0);
        any = true;
    }
    fence();
    return any;
}

void c_eshm_server::drain_pipe() {
    char sink[64];
    while (read(wake_read_, sink, sizeof sink) > 0) {
    }
}

uint16_t c_eshm_server::take_slot() {
    for (uint16_t s = 0; s < kSlots; ++s) {
        if (!slot_used_[s]) {
            slot_used_[s] = true;
            // Clears a signal left for the slot's previous owner.
            store32(signals_ + 8 + 4 * (size_t)s, 0);
            return s;
        }
    }
    // No slot is free; give_slot() ignores this value.
    return 0xFFFF;
}

void c_eshm_server::give_slot(uint16_t slot) {
    if (slot < kSlots) slot_used_[slot] = false;
}

bool c_eshm_server::take_signal(uint16_t slot) {
    if (slot >= kSlots || signals_ == nullptr) return false;
    // One word per slot follows the first 8 bytes, so slot 3 has its word at 8 + 4 * 3 = 20.
    uint8_t* word = signals_ + 8 + 4 * (size_t)slot;
    if (load32(word) == 0) return false;
    store32(word, 0);
    return true;
}

// Sends four words (status, 0, body length, 0) and then the body, which goes along only with
// status 0. The socket is closed whether or not sending worked, and fd becomes -1, so a second
// reply does nothing.
void c_eshm_server::reply(a_eshm_request* request, uint32_t status, const uint8_t* body, size_t length) {
    if (request->fd < 0) return;
    c_engine_buf out;
    if (out.put_u32le(status) && out.put_u32le(0) && out.put_u32le(status == 0 ? (uint32_t)length : 0) &&
        out.put_u32le(0) && (status != 0 || length == 0 || out.append(body, length))) {
        const uint8_t* at = out.data();
        size_t left = out.size();
        while (left > 0) {
            // MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE
            // for the process.
            const ssize_t w = send(request->fd, at, left, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            at += w;
            left -= (size_t)w;
        }
    }
    (void)::close(request->fd);
    request->fd = -1;
}

// Returns 1 with the socket open for the caller's reply, 0 when no connection could be accepted,
// and -1 when the request was finished here, with the reason in why.
int c_eshm_server::next_request(a_eshm_request* out, char* why, size_t why_size) {
    out->fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (out->fd < 0) return 0;
    // The client sends its whole request at once; one that stalls is dropped.
    timeval limit{kRequestTimeoutMs / 1000, (kRequestTimeoutMs % 1000) * 1000};
    (void)setsockopt(out->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)setsockopt(out->fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    uint8_t header[kRequestHeader];
    uint32_t payload_length = 0;
    a_engine_reader in(header, sizeof header);
    // read_full() must come first in this chain, since the fields are taken from the header it
    // fills.
    if (!read_full(out->fd, header, sizeof header) || !in.u32le(&out->type) || !in.u32le(&out->pid) ||
        !in.u32le(&payload_length) || !in.u32le(&out->reply_length) || !in.u32le(&out->version)) {
        say(why, why_size, "short request");
        (void)::close(out->fd);
        out->fd = -1;
        return -1;
    }
    if (payload_length > kPayloadMax || out->reply_length > kPayloadMax) {
        say(why, why_size, "request too long");
        reply(out, kStatusBadRequest, nullptr, 0);
        return -1;
    }
    if (!out->payload.resize(payload_length) ||
        (payload_length > 0 && !read_full(out->fd, out->payload.data(), payload_length))) {
        say(why, why_size, "short payload");
        (void)::close(out->fd);
        out->fd = -1;
        return -1;
    }
    // A probe makes no link, so it ends with -1 even when it is answered well. The client must
    // expect exactly the 4 bytes of the answer.
    if (out->type == 1) {
        // A probe: the server is there.
        uint8_t word[4];
        engine_put_u32le(word, 1);
        if (out->reply_length == sizeof word) reply(out, 0, word, sizeof word);
        else reply(out, kStatusBadRequest, nullptr, 0);
        say(why, why_size, "probe");
        return -1;
    }
    if (out->type != 0) {
        say(why, why_size, "unknown request");
        reply(out, kStatusBadRequest, nullptr, 0);
        return -1;
    }
    return 1;
}

// ---- A link -------------------------------------------------------------------------------------

class c_eshm_link::c_mapping : public c_utils_link {
public:
    // Identifies a mapped client block, so that client_block() can find it again for later
    // packets.
    char area[32] = {};
    uint32_t key = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint8_t* base = nullptr;
    ~c_mapping() override {
        if (base != nullptr) (void)munmap(base, size);
    }
};

c_eshm_link::~c_eshm_link() {
    // Done while the queue and the client's signal block are still mapped, since close() writes to
    // both. It is skipped when the closed word is already set.
    if (queue_ != nullptr && !closed()) close();
    while (mappings_.isLinked()) delete static_cast<c_mapping*>(mappings_.next);
    if (queue_ != nullptr && lay_ != nullptr) (void)munmap(queue_, lay_->size);
    if (client_signals_ != nullptr) (void)munmap(client_signals_, kSignalBlock);
    if (heap_ != nullptr) (void)munmap(heap_, (size_t)kHeapSlots * kHeapSlotSize);
    char path[UT_IPC_PATH_SIZE];
    // Removing the file does not disturb a client that still has the heap mapped; the memory goes
    // with the last mapping.
    if (heap_key_ != 0 && server_ != nullptr && ut_shm_keyed_path(path, sizeof path, server_->area(), heap_key_))
        (void)::unlink(path);
    if (server_ != nullptr) server_->give_slot(slot_);
}

// Maps the client's queue and signal block, makes a heap for packets to the client, takes a slot
// and fills the reply. After a failure the object holds what it got so far, and the destructor
// releases it.
bool c_eshm_link::open(c_eshm_server* server, const a_eshm_connect& client, uint8_t layout, a_eshm_connect* reply,
                       char* why, size_t why_size) {
    server_ = server;
    client_ = client;
    layout_ = layout;
    lay_ = queue_layout(layout);
    if (lay_ == nullptr) return say(why, why_size, "unknown layout"), false;
    if (client.queue.key == 0) return say(why, why_size, "queue block not keyed"), false;
    queue_ = eshm_map(client.queue.area, client.queue.key, nullptr, 0, lay_->size);
    if (queue_ == nullptr) return say(why, why_size, "queue block cannot be mapped"), false;
    for (size_t r = 0; r < 2; ++r) {
        uint32_t read = 0, write = 0;
        if (!indices(r, &read, &write)) {
            munmap(queue_, lay_->size);
            // Set to null so that the destructor does not write a closed word into a block that is
            // not a valid queue.
            queue_ = nullptr;
            return say(why, why_size, "queue block not initialised"), false;
        }
    }
    client_signals_ = eshm_map(client.signals.area, client.signals.key, client.signals.name, 0, kSignalBlock);
    if (client_signals_ == nullptr) return say(why, why_size, "bit-signal block cannot be mapped"), false;
    heap_key_ = ut_shm_create_keyed(server->area(), (size_t)kHeapSlots * kHeapSlotSize);
    if (heap_key_ != 0) heap_ = eshm_map(server->area(), heap_key_, nullptr, 0, (size_t)kHeapSlots * kHeapSlotSize);
    if (heap_ == nullptr) return say(why, why_size, "heap cannot be made"), false;
    // Zero in a slot's in-use byte marks it free, so all slots start out available to
    // put_packet().
    memset(heap_, 0, (size_t)kHeapSlots * kHeapSlotSize);
    slot_ = server->take_slot();
    if (slot_ == 0xFFFF) return say(why, why_size, "no slot"), false;

    *reply = a_eshm_connect();
    reply->slot = slot_;
    reply->sem_id = server->sem_id();
    reply->sem_index = 0;
    reply->signals.pid = server->pid();
    ut_snprintf(reply->signals.area, sizeof reply->signals.area, "%s", server->area());
    reply->signals.key = server->signals_key();
    reply->pid = server->pid();
    reply->port_key = server->port_key();
    return true;
}

// In layout 0, offset 8 in ring 1 is at 352 + 8 = 360 in the block.
uint32_t c_eshm_link::word(size_t ring, size_t field) const { return load32(queue_ + lay_->ring[ring] + field); }

void c_eshm_link::set_word(size_t ring, size_t field, uint32_t value) {
    store32(queue_ + lay_->ring[ring] + field, value);
}

// The client can write to this memory at any time, so the indices are checked at each use, before
// they select an entry.
bool c_eshm_link::indices(size_t ring, uint32_t* read, uint32_t* write) const {
    if (word(ring, lay_->count) != kRingEntries) return false;
    *read = word(ring, lay_->read);
    *write = word(ring, lay_->write);
    return *read < kRingEntries && *write < kRingEntries;
}

// The block's first word is the closed flag, which either side may set. An unmapped queue counts
// as closed.
bool c_eshm_link::closed() const { return queue_ == nullptr || load32(queue_) != 0; }

void c_eshm_link::close() {
    if (queue_ != nullptr) store32(queue_, 1);
    // The closed word must be visible before the wake-up, or the client could wake and find the
    // queue still open.
    fence();
    wake_client();
}

// Sets the client's slot word, then its any-post word, then its semaphore, so that a client that
// wakes finds the words already set.
void c_eshm_link::wake_client() {
    if (client_signals_ == nullptr) return;
    store32(client_signals_ + 8 + 4 * (size_t)client_.slot, 1);
    fence();
    store32(client_signals_ + 4, 1);
    fence();
    // SETVAL sets the value to 1 instead of adding, so several wakes before the client runs do not
    // pile up. A set id of 0 means the client gave no semaphore.
    if (client_.sem_id > 0) (void)semctl(client_.sem_id, client_.sem_index, SETVAL, 1);
}

bool c_eshm_link::client_alive() const {
    // Signal 0 only tests that the process exists; EPERM means it exists but may not be signalled
    // by us.
    return kill(client_.pid, 0) == 0 || errno == EPERM;
}

// Turns the area, key, offset and size at the start of an entry into a mapped address. The mapping
// is kept until the link ends, so later packets in the same block need no new one.
uint8_t* c_eshm_link::client_block(const uint8_t* ref, char* why, size_t why_size) {
    char area[32];
    memcpy(area, ref, 32);
    if (!name_ok(area)) return say(why, why_size, "bad area in reference"), nullptr;
    const uint32_t key = engine_get_u32le(ref + 32);
    const uint32_t offset = engine_get_u32le(ref + 36);
    const uint32_t size = engine_get_u32le(ref + 40);
    // Only the client's own area: a reference elsewhere is not its packet.
    if (strcmp(area, client_.queue.area) != 0) return say(why, why_size, "reference outside the client"), nullptr;
    if (key == 0 || size == 0 || size > kBlockMax || offset % (uint32_t)getpagesize() != 0)
        return say(why, why_size, "bad block in reference"), nullptr;
    for (c_utils_link* l = mappings_.next; l != &mappings_; l = l->next) {
        auto* m = static_cast<c_mapping*>(l);
        if (m->key == key && m->offset == offset && m->size == size) return m->base;
    }
    uint8_t* base = eshm_map(area, key, nullptr, offset, size);
    if (base == nullptr) return say(why, why_size, "block cannot be mapped"), nullptr;
    auto* m = new c_mapping;
    memcpy(m->area, area, sizeof m->area);
    m->key = key;
    m->offset = offset;
    m->size = size;
    m->base = base;
    m->linkBefore(&mappings_);
    return base;
}

e_eshm c_eshm_link::take_packet(c_engine_buf* out, char* why, size_t why_size) {
    uint32_t read = 0, write = 0;
    if (!indices(0, &read, &write)) return say(why, why_size, "ring 1 damaged"), e_eshm::damaged;
    if (read == write) return e_eshm::none;
    uint8_t entry[kEntry];
    fence();
    // The entry is copied out before the read index moves, because the client may reuse its place
    // as soon as that happens. The checks below then work on bytes the client cannot change.
    memcpy(entry, queue_ + lay_->ring[0] + lay_->entries + (size_t)read * kEntry, kEntry);
    fence();
    set_word(0, lay_->read, next_index(read));
    fence();
    // The ring was full before this entry was taken, so the client may be waiting for room.
    if (next_index(write) == read) wake_client();

    if ((int32_t)engine_get_u32le(entry + 48) != client_.pid)
        return say(why, why_size, "entry from another process"), e_eshm::damaged;
    uint8_t* block = client_block(entry, why, why_size);
    if (block == nullptr) return e_eshm::damaged;
    const uint32_t size = engine_get_u32le(entry + 40);
    const uint32_t record = engine_get_u32le(entry + 44);
    // Testing record > size first keeps the subtraction from wrapping below zero.
    if (record > size || size - record < kRecordHeader) return say(why, why_size, "record outside the block"), e_eshm::damaged;
    uint8_t header[kRecordHeader];
    // The header is copied once, so the lengths checked are the lengths used even if the client
    // writes to it meanwhile.
    for (size_t i = 0; i < kRecordHeader; ++i) header[i] = static_cast<volatile uint8_t*>(block)[record + i];
    // Low byte first: 0x2C, 0x01 gives 44 + 256 = 300.
    const size_t length = (size_t)header[0] | (size_t)header[1] << 8;
    const size_t offset = (size_t)header[2] | (size_t)header[3] << 8;
    const size_t room = (size_t)size - record - kRecordHeader;
    // With room 1000 and offset 200, a length of 900 is refused because 800 bytes are left. The
    // offset is tested first so that room - offset cannot wrap.
    if (offset > room || length > room - offset) return say(why, why_size, "packet outside the block"), e_eshm::damaged;
    if (!out->resize(length)) return say(why, why_size, "out of memory"), e_eshm::damaged;
    memcpy(out->data(), block + record + kRecordHeader + offset, length);
    fence();
    // Clearing the in-use byte gives the record back to the client, so it must come after the
    // copy.
    static_cast<volatile uint8_t*>(block)[record + 4] = 0;
    return e_eshm::ok;
}

e_eshm c_eshm_link::put_raw_entry(const uint8_t entry[kEntry]) {
    uint32_t read = 0, write = 0;
    if (!indices(1, &read, &write)) return e_eshm::damaged;
    const uint32_t next = next_index(write);
    if (next == read) return e_eshm::full;
    fence();
    memcpy(queue_ + lay_->ring[1] + lay_->entries + (size_t)write * kEntry, entry, kEntry);
    fence();
    // Moving the write index publishes the entry, so the entry's bytes must be in place first.
    set_word(1, lay_->write, next);
    fence();
    // The read index is loaded again after the fence. If it equals the old write index, the client
    // has emptied the ring and may be asleep; otherwise it still has entries to read and will
    // reach this one.
    if (word(1, lay_->read) == write) wake_client();
    return e_eshm::ok;
}

// Puts the packet into a free heap slot and queues an entry that points to it. Full means nothing
// was queued and the caller should try again later.
e_eshm c_eshm_link::put_packet(const uint8_t* packet, size_t length, char* why, size_t why_size) {
    if (length > kHeapSlotSize - kRecordHeader) return say(why, why_size, "packet too long"), e_eshm::damaged;
    uint32_t read = 0, write = 0;
    if (!indices(1, &read, &write)) return say(why, why_size, "ring 2 damaged"), e_eshm::damaged;
    // Tested before a heap slot is filled, so a full ring costs no copy.
    if (next_index(write) == read) return e_eshm::full;
    // A slot the client has copied out (its in-use byte cleared).
    uint32_t slot = kHeapSlots;
    // The in-use byte is read as volatile because the client clears it from its own process.
    for (uint32_t s = 0; s < kHeapSlots && slot == kHeapSlots; ++s)
        if (static_cast<volatile uint8_t*>(heap_)[(size_t)s * kHeapSlotSize + 4] == 0) slot = s;
    if (slot == kHeapSlots) return e_eshm::full;
    uint8_t* record = heap_ + (size_t)slot * kHeapSlotSize;
    engine_put_u16le(record, (uint16_t)length);
    engine_put_u16le(record + 2, 0);
    record[4] = 1;
    memcpy(record + kRecordHeader, packet, length);
    uint8_t entry[kEntry] = {};
    memcpy(entry, server_->area(), strnlen(server_->area(), 31));
    engine_put_u32le(entry + 32, heap_key_);
    // Each entry names the whole heap as one block from offset 0, and the record offset below
    // selects the slot, so the reference is the same for each packet.
    engine_put_u32le(entry + 36, 0);
    engine_put_u32le(entry + 40, kHeapSlots * kHeapSlotSize);
    engine_put_u32le(entry + 44, slot * kHeapSlotSize);
    engine_put_u32le(entry + 48, (uint32_t)server_->pid());
    engine_put_u32le(entry + 52, server_->port_key());
    const e_eshm r = put_raw_entry(entry);
    // An entry that was not queued will not be read, so its slot is freed here; otherwise it would
    // stay taken until the link ends.
    if (r != e_eshm::ok) record[4] = 0;
    return r;
}
