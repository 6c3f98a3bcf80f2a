// The stand-in's allocator for SQLite, called as SQLite calls it: blocks
// of every class keep what is written to them through a resize, a freed
// block is handed out again, what waits stays under its bound when blocks
// come from many threads, and under AddressSanitizer a freed block or the
// bytes past a block's size still fault.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "outside/engine/engine_sql_memory.h"

namespace {

const sqlite3_mem_methods& m() { return *engine_sql_memory_methods(); }

void fill(void* p, int n, uint8_t seed) {
    for (int i = 0; i < n; ++i) static_cast<uint8_t*>(p)[i] = static_cast<uint8_t>(seed + i);
}

bool holds(const void* p, int n, uint8_t seed) {
    for (int i = 0; i < n; ++i)
        if (static_cast<const uint8_t*>(p)[i] != static_cast<uint8_t>(seed + i)) return false;
    return true;
}

TEST(EngineSqlMemory, BlocksOfEveryClassAreAlignedSizedAndHandedOutAgain) {
    // Edges of the classes, a SQLite page with its header, and past the
    // largest class (the process allocator's alone).
    for (int n : {1, 8, 16, 17, 64, 65, 80, 81, 128, 129, 4096, 4400, 65536, 1 << 20, (1 << 20) + 1, 3 << 20}) {
        SCOPED_TRACE(n);
        void* p = m().xMalloc(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(m().xSize(p), m().xRoundup(n));
        EXPECT_GE(m().xSize(p), n);
        fill(p, m().xSize(p), 7);
        EXPECT_TRUE(holds(p, m().xSize(p), 7));
        const size_t before = engine_sql_memory_kept();
        m().xFree(p);
        if (n <= (1 << 20)) {
            EXPECT_GT(engine_sql_memory_kept(), before);
            void* again = m().xMalloc(n);
            EXPECT_EQ(again, p);
            EXPECT_EQ(engine_sql_memory_kept(), before);
            m().xFree(again);
        } else {
            EXPECT_EQ(engine_sql_memory_kept(), before);
        }
    }
    EXPECT_EQ(m().xMalloc(0), nullptr);
    EXPECT_EQ(m().xSize(nullptr), 0);
    m().xFree(nullptr);
}

TEST(EngineSqlMemory, AResizeKeepsTheContentsWithinAClassAndAcrossClasses) {
    void* p = m().xRealloc(nullptr, 100);
    ASSERT_NE(p, nullptr);
    fill(p, 100, 1);
    // Within its class (112): in place.
    void* q = m().xRealloc(p, 110);
    EXPECT_EQ(q, p);
    EXPECT_TRUE(holds(q, 100, 1));
    // Shrunk, then grown across classes and past the largest one.
    q = m().xRealloc(q, 40);
    EXPECT_TRUE(holds(q, 40, 1));
    q = m().xRealloc(q, 5000);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(holds(q, 40, 1));
    fill(q, 5000, 3);
    q = m().xRealloc(q, 2 << 20);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(holds(q, 5000, 3));
    q = m().xRealloc(q, 24);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(holds(q, 24, 3));
    EXPECT_EQ(m().xSize(q), 24);
    m().xFree(q);
}

TEST(EngineSqlMemory, WhatWaitsStaysUnderItsBoundWithManyThreadsFreeing) {
    // Four threads each hold 8 MiB of pages at once and free them: twice
    // the bound, so part of it must go back to the process allocator.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int round = 0; round < 3; ++round) {
                std::vector<void*> held;
                for (int i = 0; i < 2000; ++i) {
                    void* p = m().xMalloc(4096 + (i % 3) * 100);
                    if (p == nullptr) return;
                    fill(p, 64, static_cast<uint8_t>(t + i));
                    held.push_back(p);
                }
                for (size_t i = 0; i < held.size(); ++i) {
                    if (!holds(held[i], 64, static_cast<uint8_t>(t + i))) ADD_FAILURE() << "block " << i;
                    m().xFree(held[i]);
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_LE(engine_sql_memory_kept(), kEngineSqlMemoryKept);
    EXPECT_GT(engine_sql_memory_kept(), kEngineSqlMemoryKept / 2);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(EngineSqlMemoryDeathTest, AFreedBlockAndTheBytesPastABlockStillFault) {
    EXPECT_DEATH(
        {
            auto* p = static_cast<volatile uint8_t*>(m().xMalloc(48));
            m().xFree(const_cast<uint8_t*>(p));
            (void)p[0];
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            // Asked 40 of a 48-byte class: byte 40 is past the block.
            auto* p = static_cast<volatile uint8_t*>(m().xMalloc(40));
            (void)p[40];
        },
        "use-after-poison");
}
#endif

}  // namespace
