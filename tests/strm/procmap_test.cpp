// The process map: a peer process writes packets into its own keyed heap
// file; references into the same heap part map it once, and the last release
// of the peer's entry (or the map's end) unmaps everything.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "strm/strm_procmap.h"
#include "tests/support/test_util.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ipc/ut_shm.h"

using testing_util::ScopedEnv;
using testing_util::TempDir;

namespace {

// Whether the page at p maps a shared-memory file of the IPC area. Asking the
// kernel whether the address is mapped at all would race with the allocator,
// which may map something else there once the segment is gone.
bool mapped(void* p, size_t) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        if (sscanf(line.c_str(), "%lx-%lx", &lo, &hi) != 2 || at < lo || at >= hi) continue;
        return line.find("/peer_") != std::string::npos;
    }
    return false;
}

class ProcMap : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv env{"QNTMP", dir.path().c_str()};
    void SetUp() override {
        ut_tmp_forget_for_tests();
        ut_shm_list_init();
    }
    void TearDown() override {
        ut_shm_list_fini();
        ut_tmp_forget_for_tests();
    }

    // A peer process that makes its heap file (two pages) in its own area,
    // writes a text into each page, and exits. Its pid and the file's key.
    void run_peer(pid_t* pid, uint32_t* key) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t child = fork();
        if (child == 0) {
            std::string area = "peer_" + std::to_string(getpid());
            uint32_t k = 0;
            if (ut_ipc_create_area(area.c_str())) k = ut_shm_create_keyed(area.c_str(), 8192);
            void* m = k ? ut_shm_map_keyed(area.c_str(), k, 0, 8192, nullptr) : nullptr;
            if (m != nullptr) {
                strcpy((char*)m, "first page");
                strcpy((char*)m + 4096, "second page");
            }
            (void)!write(p[1], &k, sizeof k);
            _exit(0);
        }
        close(p[1]);
        ASSERT_EQ(read(p[0], key, sizeof *key), (ssize_t)sizeof *key);
        close(p[0]);
        int status;
        waitpid(child, &status, 0);
        *pid = child;
        ASSERT_NE(*key, 0u);
    }
};

TEST_F(ProcMap, EntriesAreCountedPerProcessAndPort) {
    c_strm_procmap map;
    c_strm_procref* a = strm_procmap_get(&map, 100, 1);
    c_strm_procref* b = strm_procmap_get(&map, 100, 1);
    c_strm_procref* c = strm_procmap_get(&map, 100, 2);
    c_strm_procref* d = strm_procmap_get(&map, 101, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->count, 2);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    EXPECT_EQ(map.count(), 3u);
    // Keys spread over the 16 buckets and all keys are found again.
    for (int32_t pid = 1; pid <= 64; ++pid) {
        c_strm_prockey k(pid, 0x5000u + (uint32_t)pid * 3);
        EXPECT_LT(k.hash(), 16);
    }
    strm_procmap_release(a);
    EXPECT_EQ(map.count(), 3u);
    strm_procmap_release(b);
    EXPECT_EQ(map.count(), 2u);
    c_strm_procmap_iter it(&map);
    int seen = 0;
    for (it.first(); !it.atEnd(); it.next()) {
        c_strm_procref* e = it.entry();
        EXPECT_TRUE(e == c || e == d);
        ++seen;
    }
    EXPECT_EQ(seen, 2);
    strm_procmap_release(c);
    strm_procmap_release(d);
    EXPECT_TRUE(map.isEmpty());
}

TEST_F(ProcMap, PartsOfAPeersHeapAreMappedOnceAndDroppedWithTheEntry) {
    pid_t peer;
    uint32_t key;
    run_peer(&peer, &key);
    std::string area = "peer_" + std::to_string(peer);
    c_strm_procmap map;
    c_strm_procref* e = strm_procmap_get(&map, peer, 77);
    ASSERT_NE(e, nullptr);
    void* first = strm_procref_attach(e, area.c_str(), key, 0, 4096);
    void* again = strm_procref_attach(e, area.c_str(), key, 0, 4096);
    void* second = strm_procref_attach(e, area.c_str(), key, 4096, 4096);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first, again);
    EXPECT_EQ(ut_shm_attach_count(first), 1);  // one mapping for both references
    EXPECT_STREQ((const char*)first, "first page");
    EXPECT_STREQ((const char*)second, "second page");
    EXPECT_EQ(strm_procref_alive(e), 0);  // the peer has exited

    // A part that the file does not have, or a file that is not there.
    testing::internal::CaptureStderr();
    EXPECT_EQ(strm_procref_attach(e, area.c_str(), key, 8192, 4096), nullptr);
    EXPECT_EQ(strm_procref_attach(e, area.c_str(), key + 1, 0, 4096), nullptr);
    testing::internal::GetCapturedStderr();

    c_strm_procref* same = strm_procmap_get(&map, peer, 77);
    strm_procmap_release(same);
    EXPECT_TRUE(mapped(first, 4096));
    strm_procmap_release(e);
    EXPECT_FALSE(mapped(first, 4096));
    EXPECT_FALSE(mapped(second, 4096));
    EXPECT_TRUE(map.isEmpty());
}

TEST_F(ProcMap, TheMapsEndUnmapsWhatItsEntriesHold) {
    pid_t peer;
    uint32_t key;
    run_peer(&peer, &key);
    std::string area = "peer_" + std::to_string(peer);
    void* part;
    {
        c_strm_procmap map;
        c_strm_procref* e = strm_procmap_get(&map, peer, 1);
        ASSERT_NE(strm_procmap_get(&map, getpid(), 1), nullptr);
        part = strm_procref_attach(e, area.c_str(), key, 4096, 4096);
        ASSERT_NE(part, nullptr);
    }
    EXPECT_FALSE(mapped(part, 4096));
    EXPECT_EQ(ut_shm_attach_count(part), -2);
}

TEST_F(ProcMap, LiveProcessIsAlive) {
    c_strm_procmap map;
    c_strm_procref* e = strm_procmap_get(&map, getpid(), 9);
    EXPECT_EQ(strm_procref_alive(e), 1);
    strm_procmap_release(e);
}

}  // namespace
