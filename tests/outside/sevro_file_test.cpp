// The stand-in file link (libsevrofile9.so) loaded from bin/ and called as
// the message system calls it: over a long session it holds no more than
// its folder does, whether the caller deletes its messages, leaves them
// there, or others clear the folder; a message id that outlives its message
// finds nothing; a file is handed once while it lies in the folder, and
// what a caller left is read again after the pass over the folder ended.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process_memory.h"
#include "tests/support/test_util.h"
#include "vostras/remote/msg_link_abi.h"

namespace sevro_test {
namespace {

std::vector<std::string>& reports() {
    static std::vector<std::string> r;
    return r;
}
int record(const char* text) {
    reports().emplace_back(text);
    return 0;
}

// The settings record the link starts with: "directory" is the test's root.
struct Settings {
    std::string directory;
    LinkSettingsCallbacks record{this, get, nullptr, nullptr};

    static int get(void* store, const char* name, char* buffer, size_t size) {
        const std::string& value = static_cast<Settings*>(store)->directory;
        if (strcmp(name, "directory") != 0 || value.empty() || size == 0) return 0;
        snprintf(buffer, size, "%s", value.c_str());
        return 1;
    }
};

class FileLink : public testing::Test {
protected:
    void SetUp() override {
        reports().clear();
        const std::string path = std::string(ZRV_BIN_DIR) + "/libsevrofile9.so";
        library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        bind(init_, "MsgInitLinkV2");
        bind(fini_, "MsgFiniLink");
        bind(send_, "MsgSend");
        bind(receive_, "MsgReceive");
        bind(content_, "MsgContent");
        bind(delete_, "MsgDelete");
        settings_.directory = root_.path();
        mkdir(folder().c_str(), 0755);
        link_ = init_("inbox", record, &settings_.record, path.c_str());
        ASSERT_NE(link_, nullptr);
    }
    void TearDown() override {
        if (link_ != nullptr) fini_(link_);
        if (library_ != nullptr) dlclose(library_);
    }
    template <typename Fn>
    void bind(Fn& fn, const char* name) {
        fn = reinterpret_cast<Fn>(dlsym(library_, name));
        ASSERT_NE(fn, nullptr) << name;
    }

    std::string folder() const { return root_.file("inbox"); }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    void send(const std::string& bytes, uint32_t number = 1) {
        ASSERT_EQ(send_(link_, "inbox", bytes.data(), (uint32_t)bytes.size(), number, 0), 0);
    }
    // The message's bytes as MsgContent gives them ("" and the status on a
    // failure).
    std::string content(void* id, int* status = nullptr) {
        const void* data = nullptr;
        uint32_t length = 0;
        const int s = content_(link_, id, &data, &length);
        if (status != nullptr) *status = s;
        return s == 0 ? std::string(static_cast<const char*>(data), length) : std::string();
    }
    // The ids of one pass over the folder, up to its end (3).
    std::vector<void*> pass() {
        std::vector<void*> ids;
        void* id = nullptr;
        int status;
        while ((status = receive_(link_, &id)) == 0) ids.push_back(id);
        EXPECT_EQ(status, MSG_STATUS_NO_MORE);
        return ids;
    }

    testing_util::TempDir root_;
    Settings settings_;
    void* library_ = nullptr;
    void* link_ = nullptr;
    MsgInitLinkV2Fn init_ = nullptr;
    MsgFiniLinkFn fini_ = nullptr;
    MsgSendFn send_ = nullptr;
    MsgReceiveFn receive_ = nullptr;
    MsgContentFn content_ = nullptr;
    MsgDeleteFn delete_ = nullptr;
};

// Rounds as the agent runs them in one session: a message of 32 KB comes
// in, a pass reads it, and the caller deletes it or leaves it. The heap
// after the first rounds and after the last: the link lets go of a
// message's bytes once the pass is over and of its record once its file is
// gone, so only messages piling up in the folder cost it anything, and
// then far less than a message.
TEST_F(FileLink, ALongSessionHoldsNoMoreThanItsFolder) {
    const struct {
        const char* name;
        bool deletes;
        int cleared_every;  // rounds; 0: never
        size_t most_per_round;
    } cases[] = {
        {"deleted", true, 0, 0},
        {"left, the folder cleared by others", false, 10, 0},
        {"left, piling up", false, 0, 512},
    };
    std::string message(32 * 1024, '\0');
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 131 + i / 7);
    constexpr int kWarm = 10, kRounds = 200;
    // Blocks a memory allocator keeps at hand may differ by a few between
    // two readings.
    constexpr size_t kSlack = 4096;
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t first = 0;
        for (int round = 1; round <= kWarm + kRounds; ++round) {
            // Put there as a sender would, without its syncs.
            char name[32];
            snprintf(name, sizeof name, "/m-%06d.msg", ++number);
            testing_util::write_file(folder() + name, message);
            for (void* id : pass()) {
                ASSERT_EQ(content(id).size(), message.size());
                if (c.deletes) {
                    ASSERT_EQ(delete_(link_, id), 0);
                }
            }
            if (c.cleared_every != 0 && round % c.cleared_every == 0) {
                for (const std::string& name : files()) std::filesystem::remove(folder() + "/" + name);
            }
            if (round == kWarm) first = process_memory::heap_in_use();
        }
        const size_t last = process_memory::heap_in_use();
        EXPECT_LE(last, first + c.most_per_round * kRounds + kSlack)
            << "first " << first << ", last " << last << ", " << (double)(last - first) / kRounds << " a round";
        for (const std::string& name : files()) std::filesystem::remove(folder() + "/" + name);
        EXPECT_TRUE(pass().empty());
    }
    EXPECT_TRUE(reports().empty()) << reports().front();
}

// An id that outlives its message (deleted, or its file removed by others
// and the folder read since) finds nothing: content fails with a report,
// delete counts it as deleted.
TEST_F(FileLink, AnIdOutlivingItsMessageFindsNothing) {
    send("deleted");
    send("removed by others");
    const std::vector<void*> ids = pass();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(content(ids[0]), "deleted");
    EXPECT_EQ(content(ids[1]), "removed by others");
    ASSERT_EQ(delete_(link_, ids[0]), 0);
    std::filesystem::remove(folder() + "/" + files().at(0));
    EXPECT_TRUE(pass().empty());
    for (void* id : ids) {
        reports().clear();
        int status = 0;
        EXPECT_EQ(content(id, &status), "");
        EXPECT_EQ(status, MSG_STATUS_FAILED);
        ASSERT_EQ(reports().size(), 1u);
        EXPECT_EQ(reports()[0].rfind("file link: no message ", 0), 0u) << reports()[0];
        EXPECT_EQ(delete_(link_, id), 0);
    }
}

// A file is handed once while it lies in the folder; what the caller left
// is read again, whole, after the pass that handed it ended; a file that
// comes under the name of one that went is a new message.
TEST_F(FileLink, AFileIsHandedOnceWhileItLiesInTheFolder) {
    send("first");
    send("second");
    std::vector<void*> ids = pass();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(content(ids[0]), "first");
    EXPECT_TRUE(pass().empty()) << "handed out once";
    EXPECT_EQ(content(ids[0]), "first") << "read again after the pass";
    EXPECT_EQ(content(ids[1]), "second");
    EXPECT_TRUE(pass().empty());

    const std::string name = files().at(0);
    std::filesystem::remove(folder() + "/" + name);
    EXPECT_TRUE(pass().empty());
    testing_util::write_file(folder() + "/" + name, "a new message");
    const std::vector<void*> again = pass();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(content(again[0]), "a new message");
    EXPECT_EQ(content(ids[1]), "second") << "the message left is still there";
    EXPECT_EQ(delete_(link_, ids[1]), 0);
    EXPECT_EQ(files(), std::vector<std::string>{name});
}

}  // namespace
}  // namespace sevro_test
