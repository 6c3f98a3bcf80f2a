// Stream buffer pools: session lists and their environment lists, lists by
// size, the transport-held mark, trimming, heap blocks and carving, shared
// buffers that a peer process reads through their location, exhaustion, and
// every allocation failing in turn.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "strm/strm_buffer.h"
#include "strm/strm_client_name.h"
#include "tests/support/test_util.h"
#include "utils/ut_alloc.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ipc/ut_shm.h"

using testing_util::ScopedEnv;
using testing_util::TempDir;

namespace {

// Counts the exhaustion reports and keeps the list named in the latest one, so a test can check
// both how often the pool reported and for which list. The pool holds a pointer to it, so the
// object has to outlive the pool.
class Events : public c_strm_pool_events {
public:
    int calls = 0;
    c_strm_buff_frlist* last = nullptr;
    void buffers_exhausted(c_strm_buff_frlist* list) override {
        ++calls;
        last = list;
    }
};

// The chain is circular with heap->blocks as its head, so the walk stops on coming back to the
// head, and a heap without blocks gives 0.
size_t blocks_of(const c_strm_buffer_heap* heap) {
    size_t n = 0;
    for (const c_utils_link* l = heap->blocks.next; l != &heap->blocks; l = l->next) ++n;
    return n;
}

// Sizes are collected in chain order and not sorted here, so comparing them also checks that the
// pool keeps its lists in ascending size.
std::vector<uint16_t> sizes_of(const c_strm_buffer_pool& pool) {
    std::vector<uint16_t> sizes;
    for (const c_utils_link* l = pool.lists.next; l != &pool.lists; l = l->next)
        sizes.push_back(static_cast<const c_strm_buff_frlist*>(l)->size);
    return sizes;
}

class Buffers : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir because its initializer reads dir.path(); on destruction QNTMP is
    // therefore restored before the directory goes.
    ScopedEnv env{"QNTMP", dir.path().c_str()};
    void SetUp() override {
        // The members are constructed before SetUp runs, so QNTMP already names this test's
        // directory at this point.
        ut_tmp_forget_for_tests();
        ut_shm_list_init();
        ut_shm_set_remove_files(1);
    }
    // Undoes SetUp in reverse, while dir and env still exist. The client name is freed first,
    // before the shared memory list it may depend on is closed.
    void TearDown() override {
        StrmFreeClientName();
        ut_shm_set_remove_files(0);
        ut_shm_list_fini();
        ut_tmp_forget_for_tests();
    }
};

TEST(BufferHeap, BlockSizes) {
    size_t page = (size_t)getpagesize();
    struct Case {
        // A request of exactly one page already takes two. With pages of 4096 bytes, 4095 gives
        // 4096, 4096 gives 8192 and 8197 gives 12288, that is (request / page + 1) pages.
        size_t request, size;
    } cases[] = {{1, page}, {page - 1, page}, {page, 2 * page}, {2 * page + 5, 3 * page}};
    for (const Case& c : cases) EXPECT_EQ(strm_heap_block_size(c.request), c.size) << c.request;
}

TEST_F(Buffers, SessionListKeepsFourAndGivesTheRestToItsParent) {
    c_strm_buffer_pool pool(1000);
    c_strm_buff_frlist* env_list = pool.default_list;
    ASSERT_NE(env_list, nullptr);
    EXPECT_EQ(env_list->size, 1000);
    c_strm_buffer* out[5];
    {
        // The inner scope ends the session list while the pool is still alive, so the parent's
        // count can be read after the session has handed its buffers back.
        c_strm_buff_frlist session(env_list);
        EXPECT_EQ(session.root_list(), env_list);
        for (auto& b : out) {
            b = session.get_buffer(STRM_BUFFER_PRIVATE);  // misses go to the parent, which grows
            ASSERT_NE(b, nullptr);
            // 1000 bytes of data plus the 5-byte record header in front of them.
            EXPECT_EQ(b->capacity, 1005);
            EXPECT_EQ(b->kind, STRM_BUFFER_PRIVATE);
        }
        EXPECT_EQ(env_list->private_list.count, 5);  // grown by 10, 5 taken
        for (auto* b : out) session.release_buffer(b);
        // Five come back: the session keeps four and passes the fifth up, which takes the parent
        // from 5 to 6.
        EXPECT_EQ(session.private_list.count, 4);
        EXPECT_EQ(env_list->private_list.count, 6);
        // The session's own buffers come first.
        c_strm_buffer* again = session.get_buffer(STRM_BUFFER_PRIVATE);
        EXPECT_EQ(session.private_list.count, 3);
        // Back to four kept, which the session's end adds to the parent's six to make the ten
        // checked below.
        session.release_buffer(again);
    }
    // The session's end gave everything back.
    EXPECT_EQ(env_list->private_list.count, 10);
}

TEST_F(Buffers, ListsBySize) {
    c_strm_buffer_pool pool(1000);
    ASSERT_NE(pool.find_list(500, 1), nullptr);
    ASSERT_NE(pool.find_list(2000, 1), nullptr);
    EXPECT_EQ(sizes_of(pool), (std::vector<uint16_t>{500, 1000, 2000}));
    // With 0 as second argument nothing is made and a larger list will do, so 1500 is served by
    // 2000. With 1, as below, the size must match exactly and a missing list is added.
    c_strm_buff_frlist* larger = pool.find_list(1500, 0);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(larger->size, 2000);
    c_strm_buff_frlist* made = pool.find_list(1500, 1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->size, 1500);
    EXPECT_EQ(pool.last_used, made);
    EXPECT_EQ(sizes_of(pool), (std::vector<uint16_t>{500, 1000, 1500, 2000}));
    EXPECT_EQ(pool.find_list(1500, 1), made);
    // No list reaches 3000 and none may be made, so the answer is null.
    EXPECT_EQ(pool.find_list(3000, 0), nullptr);
    // The upper limit holds even when making a list is allowed.
    EXPECT_EQ(pool.find_list(STRM_BUFFER_SIZE_MAX + 1, 1), nullptr);
    EXPECT_EQ(pool.find_list(1000, 0), pool.default_list);

    c_strm_buffer_pool defaulted(0);
    EXPECT_EQ(defaulted.default_size, STRM_BUFFER_DEFAULT_SIZE);
    EXPECT_EQ(defaulted.default_list->size, STRM_BUFFER_DEFAULT_SIZE);
}

TEST_F(Buffers, ABufferGoesBackToTheListOfItsOwnSize) {
    c_strm_buffer_pool pool(1000);
    c_strm_buff_frlist* small = pool.find_list(300, 1);
    c_strm_buffer* b = small->get_buffer(STRM_BUFFER_PRIVATE);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size_class, 300);
    int before = small->private_list.count;
    // Released through the wrong list on purpose: the buffer's size_class of 300, not the list it
    // is handed to, decides where it goes.
    pool.default_list->release_buffer(b);
    EXPECT_EQ(small->private_list.count, before + 1);

    // Its list gone missing: made again, never a larger list.
    c_strm_buffer_pool other(1000);
    // This buffer's memory belongs to pool's heap although `other` is about to hold it, so it has
    // to be taken out again before `other` ends.
    c_strm_buffer* odd = small->get_buffer(STRM_BUFFER_PRIVATE);
    other.default_list->release_buffer(odd);
    EXPECT_EQ(sizes_of(other), (std::vector<uint16_t>{300, 1000}));
    EXPECT_EQ(other.find_list(300, 0)->private_list.count, 1);
    // (the buffer now lives in `other`, whose end deletes it first)
    c_strm_buff_frlist* moved = other.find_list(300, 0);
    c_strm_buffer* back = moved->get_buffer(STRM_BUFFER_PRIVATE);
    // The list holds a single buffer, so the get must return that very one; the release below then
    // puts it back under the pool that made it.
    ASSERT_EQ(back, odd);
    small->release_buffer(back);
}

TEST_F(Buffers, AHeldBufferIsNeverHandedOut) {
    c_strm_buffer_pool pool(200);
    c_strm_buff_frlist* env_list = pool.default_list;
    c_strm_buff_frlist session(env_list);
    c_strm_buffer* b = session.get_buffer(STRM_BUFFER_PRIVATE);
    ASSERT_NE(b, nullptr);
    // Only this one buffer in the session's list, and it is held.
    b->set_held(true);
    session.release_buffer(b);
    EXPECT_TRUE(b->held());
    // A held buffer is listed like any other when released; the mark only keeps get_buffer from
    // choosing it.
    EXPECT_EQ(session.private_list.count, 1);
    std::vector<c_strm_buffer*> others;
    // Thirty gets are more than one growth of ten supplies, so the held buffer is passed over both
    // when the parent has buffers and when it must grow.
    for (int i = 0; i < 30; ++i) {
        c_strm_buffer* other = session.get_buffer(STRM_BUFFER_PRIVATE);
        ASSERT_NE(other, nullptr);
        EXPECT_NE(other, b);
        others.push_back(other);
    }
    // Given straight to the parent, so that b stays the session's only buffer and the next get has
    // no other to prefer.
    for (auto* other : others) env_list->release_buffer(other);
    b->set_held(false);
    EXPECT_EQ(session.get_buffer(STRM_BUFFER_PRIVATE), b);
    session.release_buffer(b);
    // Moving a session's buffers clears the marks.
    b->set_held(true);
    c_strm_buff_frlist::move_buffers(&session, env_list);
    EXPECT_FALSE(b->held());
    EXPECT_EQ(session.private_list.count, 0);
}

TEST_F(Buffers, CarvingAndBlocksGivenBackByTrim) {
    c_strm_buffer_pool pool(100);
    c_strm_buff_frlist* l = pool.default_list;
    ASSERT_EQ(l->grow(10, STRM_BUFFER_PRIVATE), 10);
    c_shared_heapblk* block = static_cast<c_shared_heapblk*>(l->heap->blocks.next);
    EXPECT_EQ(blocks_of(l->heap), 1u);
    EXPECT_EQ(block->size, (size_t)getpagesize());
    // A buffer's 105 bytes (100 of data, 5 of header) are rounded up to a multiple of 4, giving
    // 108; ten of them use 1080 bytes of the block.
    EXPECT_EQ(block->used, 10u * 108);  // (100 + 8) & ~3 each
    // live counts the buffers carved from the block, free or handed out: none has been taken yet.
    EXPECT_EQ(block->live, 10u);
    std::vector<c_strm_buffer*> taken;
    for (int i = 0; i < 10; ++i) {
        c_strm_buffer* b = l->get_buffer(STRM_BUFFER_PRIVATE);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->data(), block->base + b->offset);
        EXPECT_EQ(b->offset % 108, 0u);
        // The five header bytes are ORed together, so a single nonzero one fails the check; a new
        // buffer starts with length 0 and unheld.
        EXPECT_EQ(b->data()[0] | b->data()[1] | b->data()[2] | b->data()[3] | b->data()[4], 0);
        memset(b->data(), 0xAB, b->capacity);  // the whole capacity is the buffer's
        // The fill above also wrote 0xAB into the held byte. Without this the buffer would go back
        // marked as held, and trim would pass over it.
        b->set_held(false);
        taken.push_back(b);
    }
    // Buffers until the first block is used up and a second one is made.
    size_t per_block = (size_t)getpagesize() / 108;
    while (blocks_of(l->heap) < 2) {
        c_strm_buffer* more = l->get_buffer(STRM_BUFFER_PRIVATE);
        ASSERT_NE(more, nullptr);
        taken.push_back(more);
    }
    EXPECT_EQ(block->live, per_block);  // the first block is full
    // The last growth may have made more buffers than the loop took, so those still free are
    // counted before the rest come back.
    int free_before = l->private_list.count;
    for (auto* b : taken) l->release_buffer(b);
    EXPECT_EQ(l->private_list.count, free_before + (int)taken.size());

    // Trim frees half of what is free (not what the transport holds), and an
    // old block whose buffers are all gone goes with them.
    int freed_rounds = 0;
    while (pool.trim()) ++freed_rounds;
    EXPECT_GT(freed_rounds, 0);
    // Half of one rounds down to none, so the rounds stop with one buffer left rather than an
    // empty list.
    ASSERT_EQ(l->private_list.count, 1);
    // Left: the block still being carved, and the one the last buffer uses.
    auto* last_buffer = static_cast<c_strm_buffer*>(l->private_list.head.next);
    // blocks.prev is the newest block, the one still being carved. If the last buffer lies there,
    // one block remains; otherwise its older block stays as well.
    bool in_last_block = last_buffer->block == l->heap->blocks.prev;
    EXPECT_EQ(blocks_of(l->heap), in_last_block ? 1u : 2u);
    c_strm_buffer* held = l->get_buffer(STRM_BUFFER_PRIVATE);
    ASSERT_NE(held, nullptr);
    held->set_held(true);
    l->release_buffer(held);
    // Made directly by the heap, since a get on this list would skip the held buffer and grow by a
    // whole batch; the test needs exactly one held and one free.
    c_strm_buffer* free_one = l->heap->make_buffer(100, STRM_BUFFER_PRIVATE);
    l->release_buffer(free_one);
    EXPECT_EQ(l->private_list.count, 2);
    // The list counts two, half of which is one, and the one freed must be free_one; that pointer
    // is dead from here on.
    EXPECT_EQ(pool.trim(), 1);
    EXPECT_EQ(l->private_list.count, 1);
    EXPECT_EQ(static_cast<c_strm_buffer*>(l->private_list.head.next), held);
    EXPECT_EQ(pool.trim(), 0);
}

TEST_F(Buffers, SharedBuffersAreReadByAPeerThroughTheirLocation) {
    c_strm_buffer_pool pool(500);
    c_strm_buff_frlist* l = pool.default_list;
    c_strm_buffer* b = l->get_buffer(STRM_BUFFER_SHARED);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, STRM_BUFFER_SHARED);
    EXPECT_EQ(b->capacity, 505);
    ASSERT_NE(StrmClientName(), nullptr);
    strm_buffer_location where;
    b->location(&where);
    EXPECT_STREQ(where.area, StrmClientName());
    EXPECT_NE(where.key, 0u);
    EXPECT_EQ(where.block_size, (uint32_t)getpagesize());
    // The packet: length, header offset, held byte, data.
    uint8_t* d = b->data();
    // The length takes bytes 0 and 1, low byte first, the header offset bytes 2 and 3, and the
    // held mark byte 4; the data starts at byte 5.
    d[0] = 5;
    d[1] = 0;
    d[2] = 0;
    d[3] = 0;
    memcpy(d + STRM_BUFFER_RECORD_HEADER, "hello", 5);
    b->set_held(true);

    // Taken before the fork because the peer must name the buffer's owner, and getpid() in the
    // child would give the child's own id.
    pid_t me = getpid();
    int to_parent[2];
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The peer maps the block, copies the packet and clears the mark.
        void* block = AttachToSharedMem(me, where.area, where.key, nullptr, where.block_offset, where.block_size, 1);
        // _exit rather than a return, so that the child runs neither the destructors nor TearDown
        // on the parent's shared memory. Status 2 means the block could not be attached, 3 that
        // the record read wrong.
        if (block == nullptr) _exit(2);
        uint8_t* rec = static_cast<uint8_t*>(block) + where.offset;
        int ok = rec[0] == 5 && memcmp(rec + 5, "hello", 5) == 0 && rec[4] == 1;
        // Cleared only after the packet has been checked: once the mark is gone, the owner may
        // hand the buffer out again.
        rec[4] = 0;
        (void)!write(to_parent[1], "x", 1);
        _exit(ok ? 0 : 3);
    }
    char c;
    ASSERT_EQ(read(to_parent[0], &c, 1), 1);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The child's write shows up here, so both processes really work on the same memory.
    EXPECT_FALSE(b->held());
    close(to_parent[0]);
    close(to_parent[1]);

    // Private buffers have no location.
    c_strm_buffer* p = l->get_buffer(STRM_BUFFER_PRIVATE);
    p->location(&where);
    // `where` still held the shared buffer's values, so location() must overwrite them for a
    // private buffer, not leave them alone.
    EXPECT_EQ(where.key, 0u);
    EXPECT_STREQ(where.area, "");
    l->release_buffer(p);
    l->release_buffer(b);
}

TEST_F(Buffers, RecordsWithoutDataBorrowThePeersBlock) {
    c_strm_buffer_pool pool(500);
    // Size 0 asks for records that carry no data area of their own, not even a header, hence the
    // capacity of 0 rather than 5.
    c_strm_buff_frlist* records = pool.find_list(0, 1);
    ASSERT_NE(records, nullptr);
    c_strm_buffer* r = records->get_buffer(STRM_BUFFER_SHARED);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->capacity, 0);
    EXPECT_EQ(r->data(), nullptr);
    uint8_t peer_record[16] = {3, 0, 0, 0, 1, 'a', 'b', 'c'};
    r->set_data(peer_record);
    // held() now reads byte 4 of the peer's record, which is 1.
    EXPECT_TRUE(r->held());
    records->release_buffer(r);
    EXPECT_EQ(peer_record[4], 0);  // given back to the peer
    EXPECT_EQ(r->data(), nullptr);
    // All ten records of one growth are free again, kept in a list of their own apart from the
    // private one.
    EXPECT_EQ(records->record_list.count, 10);
}

TEST_F(Buffers, ExhaustionIsReportedOnceAfterFiveGrowths) {
    c_strm_buffer_pool* pool;
    Events events;
    {
        // No IPC area can be made under a refused root: shared growth fails.
        std::string long_root = "/" + std::string(90, 'x');
        ScopedEnv bad("QNTMP", long_root.c_str());
        ut_tmp_forget_for_tests();
        // On the heap because it must be built under the refused root yet outlive that setting: it
        // is deleted after QNTMP has been restored.
        pool = new c_strm_buffer_pool(500, &events);
        c_strm_buff_frlist session(pool->default_list);
        EXPECT_EQ(session.get_buffer(STRM_BUFFER_SHARED), nullptr);
        // One failed get makes one report however many growths were tried, and it names the parent
        // list, where growth happens, not the session's.
        EXPECT_EQ(events.calls, 1);
        EXPECT_EQ(events.last, pool->default_list);
        // Private buffers still come.
        c_strm_buffer* b = session.get_buffer(STRM_BUFFER_PRIVATE);
        ASSERT_NE(b, nullptr);
        session.release_buffer(b);
    }
    delete pool;
    ut_tmp_forget_for_tests();
}

// Fails exactly the n-th allocation from now.
int g_calls = 0;
int g_fail_at = 0;
// Counts before comparing, so g_fail_at = 1 fails the very first call. It shares the counter with
// fail_nth_re, which numbers both kinds of allocation in one sequence.
void* fail_nth(size_t size) { return ++g_calls == g_fail_at ? nullptr : malloc(size); }
void* fail_nth_re(void* block, size_t size) { return ++g_calls == g_fail_at ? nullptr : realloc(block, size); }

TEST_F(Buffers, EveryAllocationFailingInTurn) {
    static const ut_sys_allocator sys = {fail_nth, fail_nth_re};
    // The limit of 200 is only a stop for a runaway loop; the break at the end is the normal way
    // out.
    for (int n = 1; n < 200; ++n) {
        c_strm_buffer_pool pool(700);
        c_strm_buff_frlist* extra = pool.find_list(300, 1);
        ASSERT_NE(extra, nullptr);
        c_strm_buff_frlist session(pool.default_list);
        g_calls = 0;
        g_fail_at = n;
        // Installed after the pool and its lists exist, so the failure can only hit the three
        // gets, and removed before anything is checked or released.
        ut_alloc_set_system(&sys);
        c_strm_buffer* a = session.get_buffer(STRM_BUFFER_PRIVATE);
        c_strm_buffer* b = session.get_buffer(STRM_BUFFER_SHARED);
        c_strm_buffer* c = extra->get_buffer(STRM_BUFFER_SHARED);
        ut_alloc_set_system(nullptr);
        int calls = g_calls;
        // The results are not checked first, so a get that failed passes its null on to
        // release_buffer.
        for (c_strm_buffer* x : {a, b}) session.release_buffer(x);
        extra->release_buffer(c);
        // Everything was given back whole: a fresh round works.
        c_strm_buffer* again = session.get_buffer(STRM_BUFFER_SHARED);
        EXPECT_NE(again, nullptr) << n;
        session.release_buffer(again);
        // The failure never came due. If an undisturbed round makes 12 allocations, n = 12 fails
        // the last one and n = 13 ends the loop.
        if (n > calls) break;  // no allocation was left to fail
    }
}

}  // namespace
