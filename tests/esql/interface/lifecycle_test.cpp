// Starting and ending the client through the real libtamso9.so: the
// library's own SQLCA and its pointer, forked children (refused when they
// inherit client state, adopting themselves when they do not), and the
// memory calls for blocks that cross the library boundary.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;

// Runs `body` in a forked child; its exit status, or -1 when it did not
// exit normally.
int in_child(const std::function<int()>& body) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(LibrarySqlca, IsReadyForDbInitAndItsPointerPointsAtIt) {
    Sandbox sandbox;
    EXPECT_EQ(sqlcaptr, &sqlca);
    EXPECT_EQ(memcmp(sqlca.id, "SQLCA  \0", 8), 0);
    EXPECT_EQ(sqlca.length, 136);
    EXPECT_EQ(sqlca.code, 0);
    sqlca.counters[1] = 3;
    ASSERT_EQ(db_init(sqlcaptr), 1);
    EXPECT_EQ(sqlca.counters[1], 3);  // it carries its id
    dbpp_setconnect(&sqlca, "none");
    EXPECT_EQ(sqlca.code, -108);
    EXPECT_EQ(db_is_working(&sqlca), 0);
    EXPECT_EQ(db_fini(sqlcaptr), 1);
}

// A forked child of a process that started the client: every call is
// refused with -85, db_init included, and the parent goes on as before.
TEST(Fork, AChildOfAStartedClientIsRefusedEverywhere) {
    Sandbox sandbox;
    Server server("forked");
    ASSERT_TRUE(server.started());
    SQLCA ca{};
    ASSERT_EQ(db_init(&ca), 1);
    ASSERT_EQ(db_string_connect(&ca, server.dba("CON=parent").c_str()), 1);
    const std::string text = server.dba("CON=child");
    const int refused = in_child([&] {
        int bad = 0;
        auto expect_85 = [&](int bit) {
            if (ca.code != -85 || strcmp(ca.state, "08W12") != 0) bad |= bit;
            ca.code = 0;
        };
        if (db_string_connect(&ca, text.c_str()) != 0) bad |= 1;
        expect_85(2);
        db_ping_server(&ca);
        expect_85(4);
        dbpp_commit(&ca, DB_COMMIT);
        expect_85(8);
        dbpp_disconnect(&ca, "parent");
        expect_85(16);
        if (db_fini(&ca) != 0) bad |= 32;
        expect_85(32);
        SQLCA other{};
        if (db_init(&other) != 0 || other.code != -85) bad |= 64;
        if (db_is_working(&ca) != 0) bad |= 128;
        return bad;
    });
    EXPECT_EQ(refused, 0);
    db_ping_server(&ca);
    EXPECT_EQ(ca.code, 0);
    EXPECT_EQ(server.count_log("connected"), 1);
    EXPECT_EQ(db_fini(&ca), 1);
}

// A child of a process with no client state takes the client over.
TEST(Fork, AChildOfAProcessWithoutClientStateAdoptsItself) {
    Sandbox sandbox;
    Server server("adopted");
    ASSERT_TRUE(server.started());
    const std::string text = server.dba();
    const int result = in_child([&] {
        SQLCA ca{};
        if (db_init(&ca) != 1 || ca.code != 0) return 1;
        if (db_string_connect(&ca, text.c_str()) != 1) return 2;
        db_ping_server(&ca);
        if (ca.code != 0) return 3;
        if (db_fini(&ca) != 1) return 4;
        return 0;
    });
    EXPECT_EQ(result, 0);
    // db_fini dropped the child's connection.
    EXPECT_TRUE(server.process().wait_for_log("c1 closed by=peer"));
    // The parent has not become a child by it.
    SQLCA ca{};
    ASSERT_EQ(db_init(&ca), 1);
    EXPECT_EQ(ca.code, 0);
    EXPECT_EQ(db_fini(&ca), 1);
}

TEST(Memory, BlocksCrossTheBoundaryThroughTheLibrary) {
    EXPECT_EQ(DBAlloc(0), nullptr);
    void* block = DBAlloc(24);
    ASSERT_NE(block, nullptr);
    memset(block, 'x', 24);
    block = DBRealloc(block, 4096);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<char*>(block)[23], 'x');
    EXPECT_EQ(DBRealloc(block, 0), nullptr);  // freed: the leak check sees it
    void* fresh = DBRealloc(nullptr, 16);
    ASSERT_NE(fresh, nullptr);
    DBFree(fresh);
    DBFree(nullptr);
    EXPECT_EQ(DBRealloc(nullptr, 0), nullptr);
}

}  // namespace
