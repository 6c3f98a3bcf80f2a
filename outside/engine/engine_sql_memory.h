// SQLite's memory on the stand-in server: SQLite's own allocations (pages,
// parse trees, prepared programs, lookaside) come from size classes whose
// freed blocks are kept and handed out again, so that the thousands of
// small blocks each statement and connection asks for skip the process
// allocator (under AddressSanitizer its stack recording, quarantine and
// fill are most of their cost). The server's own allocations stay where
// they are. Bounded: at most kEngineSqlMemoryKept bytes wait in the classes,
// beyond that a freed block goes back to the process allocator. Under
// AddressSanitizer a kept block is poisoned, and a handed-out one is
// addressable only up to its size, so use after free and overruns of
// SQLite's blocks are still reported.
#pragma once
#include <cstddef>

constexpr size_t kEngineSqlMemoryKept = size_t{16} << 20;

// Installs the allocator; only before SQLite starts (false when SQLite
// refused it, which leaves SQLite on its default one).
bool engine_sql_memory_install();

// Bytes waiting in the classes now (for tests).
size_t engine_sql_memory_kept();
// The allocator's methods as SQLite is given them (for tests, which run in
// a process whose SQLite is already started).
const struct sqlite3_mem_methods* engine_sql_memory_methods();
