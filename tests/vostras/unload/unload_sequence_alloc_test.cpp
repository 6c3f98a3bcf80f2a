// Each allocation of an unload's sequence and assembly failing in turn, on
// a connection made before (the connect's own loops are the connection's
// tests): each run in a forked child ends either with its script or with
// a clean failure, reported, with nothing leaked (the child's leak check),
// no section file left behind and the caller's block as it was. Where the
// guarded allocator ends the process by design (the client's and the
// formatting buffer's exhaustion), the child's exit says so.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "tests/cmdseq/fail_at.h"
#include "tests/esql/fail_loop.h"
#include "tests/vostras/unload/table_list_nodes.h"
#include "tests/vostras/unload/unload_rig.h"
#include "vostras/unload/unload_context.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"

namespace unload_test {
namespace sequence_alloc {

enum RunVerdict : int {
    kRunWhole = 0,
    kRunReported = 2,  // one report, no script, nothing left
    kRunWrong = 10,
};

// Files a child left: one that ended through the fatal exit by design
// leaves its section files; each run checks only its own.
void empty_directory(const std::string& directory) {
    if (DIR* d = opendir(directory.c_str()); d != nullptr) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink((directory + "/" + e->d_name).c_str());
        closedir(d);
    }
}

size_t files_in(const std::string& directory) {
    size_t n = 0;
    if (DIR* d = opendir(directory.c_str()); d != nullptr) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
        closedir(d);
    }
    return n;
}

class UnloadSequenceAlloc : public UnloadTest {};

TEST_F(UnloadSequenceAlloc, EachAllocationOfARunFailing) {
    start();
    sql("CREATE TABLE EXCLUDEOBJECT (name VARCHAR(128), type CHAR(1))");
    sql("INSERT INTO EXCLUDEOBJECT VALUES ('p1', 'P'), ('v1', 'V'), ('u1', 'U'), ('e1', 'E'), ('t1', 'T')");
    const std::string text = server().dba();
    // The section files' directory: the test's alone.
    const std::string temp = sandbox_.dir().path() + "/tmp";
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    testing_util::ScopedEnv tmpdir("QNTMP", temp.c_str());
    const std::string reload = sandbox_.dir().path() + "/reload.sql";
    unload_test::TableList name{"DBA.EXCLUDEOBJECT"};
    // The sequence takes some 2,400 allocations (the table's definition among
    // them) and a run most of a second in its child: the soak fails every
    // one, an ordinary run every nineteenth.
    const int stride = testing_util::loop_count(19, 1);
    const auto codes = esqltest::each_failed_allocation(8000, [&](int at) {
        empty_directory(temp);
        UnloadConnection* c = UnloadConnection::create(vostras_test::record_text, record_echo, 0, text.c_str(), 0);
        if (c == nullptr) return int(kRunWrong);
        (void)reports();
        UnloadParms block{};
        block.version = VOSTRAS_INTERFACE_VERSION;
        block.error_callback = vostras_test::record_text;
        block.message_callback = vostras_test::record_text;
        block.reload_file_name = reload.c_str();
        block.unload_type = DB_UNLOAD_NO_DATA;
        block.options = DB_UNLOAD_NO_CONFIRM | DB_UNLOAD_TABLES_INCLUDE;
        block.table_list = name.head();
        bool whole = false;
        bool reached = false;
        {
            UnloadContext context;
            FillUnloadContextHead(&context, &block);
            context.source = c;
            {
                cmdseq_test::FailAt fail(at);
                const int trapped_status =
                    trapped([&] { RunUnloadSequence(&context); });
                if (trapped_status != 0 && context.status == 0) context.status = 1;
                if (context.status == 0) whole = AssembleReloadScript(&context) != 0;
                reached = fail.reached();
            }
            CleanupUnloadContext(&context);
        }
        if (!reached) {
            unlink(reload.c_str());
            return esqltest::kNotReached;
        }
        const auto r = reports();
        const bool script = unlink(reload.c_str()) == 0;
        // A converted list stays in the block; either way it names the one table.
        const bool clean = files_in(temp) == 0 && unload_test::release_converted(&block, name.head()) ==
                                                      std::vector<std::string>{"DBA.EXCLUDEOBJECT"};
        const int verdict = whole ? (script && clean && r.empty() ? int(kRunWhole) : int(kRunWrong))
                                  : (!script && clean && r.size() == 1 ? int(kRunReported) : int(kRunWrong));
        if (verdict == kRunWrong)
            std::fprintf(stderr, "allocation %d: whole %d script %d files %zu reports %s\n", at, whole, script,
                         files_in(temp), ::testing::PrintToString(r).c_str());
        return verdict;
    }, stride);
    const std::set<int> seen(codes.begin(), codes.end());
    EXPECT_EQ(seen.count(kRunWrong), 0u) << ::testing::PrintToString(codes);
    EXPECT_EQ(seen.count(esqltest::kLeaked), 0u) << ::testing::PrintToString(codes);
    EXPECT_EQ(seen.count(kRunReported), 1u) << ::testing::PrintToString(codes);
}

}  // namespace sequence_alloc
}  // namespace unload_test
