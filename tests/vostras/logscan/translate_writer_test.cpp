// The pieces of log translation apart from a scan: the include-source
// lists, the writer fed records by hand (origins, the table filter's
// pending text, separators), and the progress percentages.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/started_tools.h"
#include "vostras/error_trap.h"
#include "vostras/logscan/include_sources.h"
#include "vostras/logscan/log_to_sql.h"
#include "vostras/logscan/translate_writer.h"

namespace {

// Checks three pieces of log translation with no scan behind them. The list cases parse two
// strings into one IncludeSources and compare its mask, user numbers and names. The writer cases
// pass single records to TranslateWriterCallback, mostly through feed and under the error trap,
// and compare the whole output file; written() closes that file, so it comes after the last feed.
// The progress cases call TranslateProgressCallback with 0 to set a range, then with 1 for each
// offset, and look at what the status callback was given.
class IncludeSourcesTest : public vostras_test::StartedTools {};

// The first list fills the low 16 bits of the mask and the second the high 16, and a null list
// sets its whole half: "LOCAL,Dastrel" gives 0x0003 and "mw,Corrivox" 0x000C, together 0x000C0003.
// User numbers come out sorted and without repeats, so 5;3;5 becomes 3, 5. Both 0 and 4294967296
// fail the parse, while 4294967295 still passes.
TEST_F(IncludeSourcesTest, KeywordsAndTheirLists) {
    struct Case {
        const char* list1;
        const char* list2;
        bool ok;
        uint32_t mask;
        std::vector<uint32_t> users;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, nullptr, true, 0xFFFFFFFF, {}, {}},
        {"local", nullptr, true, 0xFFFF0001, {}, {}},
        {" Local , dt ", "none", false, 0, {}, {}},
        {"LOCAL,Dastrel", "mw,Corrivox", true, 0x000C0003, {}, {}},
        {"local, DT( 5 ; 3;5 )", "local", true, 0x00010003, {3, 5}, {}},
        {"CV(anna; bo),mirrowend", "all", true, 0xFFFF000C, {}, {"anna", "bo"}},
        {"DT(0)", nullptr, false, 0, {}, {}},
        {"DT(4294967296)", nullptr, false, 0, {}, {}},
        {"DT(4294967295)", nullptr, true, 0xFFFF0002, {4294967295u}, {}},
        {"DT(3", nullptr, false, 0, {}, {}},
        {"DT(3)x", nullptr, false, 0, {}, {}},
        {"DT()", nullptr, false, 0, {}, {}},
        {"MW(3)", nullptr, false, 0, {}, {}},
        {"local", "DT(3)", false, 0, {}, {}},
        {"local,", nullptr, false, 0, {}, {}},
        {"", nullptr, false, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list1 ? c.list1 : "(null)") + " / " + (c.list2 ? c.list2 : "(null)"));
        // Each case needs an empty record, because the checks below expect no text after success
        // and exactly one after failure.
        vostras_test::callback_record().texts.clear();
        IncludeSources s;
        // Both calls add to the same s, and the && leaves the second list unparsed once the first
        // has failed, so a bad case reports one error.
        const bool ok = ParseIncludeSources(c.list1, false, &s, vostras_test::record_text) &&
                        ParseIncludeSources(c.list2, true, &s, vostras_test::record_text);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(s.mask, c.mask);
            EXPECT_EQ(std::vector<uint32_t>(s.remote_users, s.remote_users + s.remote_user_count), c.users);
            std::vector<std::string> names;
            for (const NameList* n = s.sync_users; n != nullptr; n = n->next) names.push_back(n->name());
            EXPECT_EQ(names, c.names);
            EXPECT_TRUE(log_.texts().empty());
        } else {
            ASSERT_EQ(log_.calls(), 1u);
            EXPECT_EQ(log_.only().rfind("ID 8055: ", 0), 0u) << log_.only();
        }
        s.clear();
    }
}

// The writer over a file of its own, fed records by hand.
class TranslateWriterTest : public vostras_test::StartedTools {
protected:
    void SetUp() override {
        StartedTools::SetUp();
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(w.out.attach(fd, 64));
        w.file_name = path.c_str();
        w.error_callback = vostras_test::record_text;
    }
    // One record of one piece: the callback's result.
    int feed(uint8_t type, uint32_t value, const std::string& text, int32_t owner = -1, const char* owner_name = "") {
        TempRecordInfo r{};
        r.data = reinterpret_cast<const uint8_t*>(text.data());
        r.length = static_cast<uint32_t>(text.size());
        r.type = type;
        r.value = value;
        r.owner_id = owner;
        r.owner_name = owner_name;
        // Stays -1 if an error is raised before the callback returns; the raised status then goes
        // to the status member, which each feed overwrites.
        int taken = -1;
        status = RunUnderErrorTrap(
            [](void* a) {
                auto* args = static_cast<std::pair<TempRecordInfo*, std::pair<TranslateWriter*, int*>>*>(a);
                *args->second.second = TranslateWriterCallback(args->second.first, nullptr, args->first);
            },
            new_args(&r, &taken));
        return taken;
    }
    // Closing pushes out what the buffer still holds; without it the file read back could lack its
    // tail.
    std::string written() {
        EXPECT_TRUE(w.out.close());
        return testing_util::read_file(path);
    }

    testing_util::TempDir dir;
    std::string path = dir.file("w.sql");
    TranslateWriter w;
    int status = 0;

private:
    // A member and not a local of new_args, since the trapped lambda uses its address after
    // new_args has returned.
    std::pair<TempRecordInfo*, std::pair<TranslateWriter*, int*>> args_;
    void* new_args(TempRecordInfo* r, int* taken) {
        args_ = {r, {&w, taken}};
        return &args_;
    }
};

// Owner -1 with no name is local work, a number is matched against DT and a name against CV. The
// records of user 4 and bob still return their full lengths, 7 and 8, but leave nothing in the
// file: the result counts bytes accepted, not bytes written.
TEST_F(TranslateWriterTest, OriginsAgainstTheLists) {
    IncludeSources s;
    ASSERT_TRUE(ParseIncludeSources("local,DT(3;5),CV(anna)", false, &s, nullptr));
    w.origin_filter = true;
    w.sources = &s;
    EXPECT_EQ(feed(LOG_SQL_STATEMENT, 0, "local"), 5);
    EXPECT_EQ(feed(LOG_SQL_STATEMENT, 0, "remote3", 3), 7);
    EXPECT_EQ(feed(LOG_SQL_STATEMENT, 0, "remote4", 4), 7);
    EXPECT_EQ(feed(LOG_SQL_STATEMENT, 0, "sync-anna", -1, "anna"), 9);
    EXPECT_EQ(feed(LOG_SQL_STATEMENT, 0, "sync-bob", -1, "bob"), 8);
    EXPECT_EQ(written(), "local\ngo\nremote3\ngo\nsync-anna\ngo\n");
    s.clear();
}

TEST_F(TranslateWriterTest, LocalWorkAloneTakesItsCommentsAndListedRemoteComments) {
    IncludeSources s;
    ASSERT_TRUE(ParseIncludeSources("CV,DT(5)", false, &s, nullptr));
    w.origin_filter = true;
    w.sources = &s;
    // Local work is left out, but a comment about remote user 5 (kind 2
    // with the user's number) is not.
    EXPECT_EQ(feed(LOG_SQL_STATEMENT, 0, "local"), 5);
    EXPECT_EQ(feed(LOG_SQL_COMMENT, 5, "--REMOTE-5\n"), 11);
    EXPECT_EQ(feed(LOG_SQL_COMMENT, 6, "--REMOTE-6\n"), 11);
    // CV without a name list lets this unlisted owner name through, where CV(anna) above kept out
    // bob.
    EXPECT_EQ(feed(LOG_SQL_STATEMENT, 0, "sync", -1, "anyone"), 4);
    EXPECT_EQ(written(), "--REMOTE-5\nsync\ngo\n");
    s.clear();
}

TEST_F(TranslateWriterTest, PendingTextPastSixtyFourKibibytesIsKeptWhole) {
    w.table_filter = true;
    // Comments are held back until the fate of their row is known, so the pending store is set up
    // before the first record.
    ASSERT_TRUE(w.startPending());
    std::string expected;
    // Each comment is 2 + 60 + 1 = 63 bytes, so 1200 of them make 75,600, past the 65,536 checked
    // below.
    for (int i = 0; i < 1200; ++i) {
        const std::string comment = "--" + std::string(60, static_cast<char>('a' + i % 26)) + "\n";
        feed(LOG_SQL_COMMENT, UINT32_MAX, comment);
        expected += comment;
    }
    ASSERT_GT(expected.size(), 65536u);
    // Without a matched value the row would be dropped, along with the comments held for it.
    feed(LOG_SQL_SUBSCRIBE_BY, 7, "v");
    EXPECT_EQ(feed(LOG_SQL_ROW, 0, "INSERT"), 6);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(written(), expected + "INSERT\ngo\n");
}

// A trace: --c1 goes when its unmatched row ends. The old and new values let "both" through and
// are then spent, so the first "lose" is dropped. A fresh old value lets the second "lose"
// through, but neither "gain" nor "group" reaches the file.
TEST_F(TranslateWriterTest, TheTableFilterTakesRowsTheirValuesMatched) {
    w.table_filter = true;
    w.verify = true;
    ASSERT_TRUE(w.startPending());
    struct Step {
        uint8_t type;
        const char* text;
    } steps[] = {
        {LOG_SQL_COMMENT, "--c1\n"},
        {LOG_SQL_ROW, "dropped"},  // no value matched
        {LOG_SQL_ROW_END, ""},     // its comment goes with it
        {LOG_SQL_OLD_SUBSCRIBE_BY, "old"},
        {LOG_SQL_NEW_SUBSCRIBE_BY, "new"},
        {LOG_SQL_ROW, "both"},  // old and new: taken, and they are used up
        {LOG_SQL_OLD_SUBSCRIBERS, "lose"},
        {LOG_SQL_ROW_END, ""},
        {LOG_SQL_OLD_SUBSCRIBE_BY, "old"},
        {LOG_SQL_OLD_SUBSCRIBERS, "lose"},  // old alone
        {LOG_SQL_NEW_SUBSCRIBERS, "gain"},  // needs new without old
        {LOG_SQL_ROW_GROUP, "group"},
    };
    for (const Step& s : steps) feed(s.type, 7, s.text);
    EXPECT_EQ(written(), "old\nnew\nboth\ngo\nold\nlose\ngo\n");
}

TEST_F(TranslateWriterTest, AFailedWriteEndsTheScanWithStatusThree) {
    // A descriptor that takes no bytes: the buffer's first flush fails.
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    TranslateWriter full;
    // The 40 bytes cannot fit in a 16-byte buffer, so the write fails inside the callback and not
    // later at the close.
    ASSERT_TRUE(full.out.attach(fd, 16));
    full.file_name = "/dev/full";
    full.error_callback = vostras_test::record_text;
    TempRecordInfo r{};
    const std::string text(40, 'x');
    r.data = reinterpret_cast<const uint8_t*>(text.data());
    r.length = 40;
    r.type = LOG_SQL_STATEMENT;
    r.owner_id = -1;
    std::pair<TranslateWriter*, TempRecordInfo*> a{&full, &r};
    // Called directly because feed is tied to w. The result is ignored: the raised error leaves
    // the callback before it returns.
    const int raised = RunUnderErrorTrap(
        [](void* p) {
            auto* a = static_cast<std::pair<TranslateWriter*, TempRecordInfo*>*>(p);
            (void)TranslateWriterCallback(a->first, nullptr, a->second);
        },
        &a);
    EXPECT_EQ(raised, 3);
    ASSERT_EQ(log_.calls(), 1u);
    EXPECT_EQ(log_.only().rfind("ID 5565: /dev/full|", 0), 0u) << log_.only();
    EXPECT_FALSE(full.out.close());
}

TEST(TranslateProgress, PercentagesOfTheRange) {
    static std::vector<std::string> seen;
    seen.clear();
    TranslateProgress p;
    p.status_callback = [](const char* t) {
        seen.push_back(t != nullptr ? t : "(null)");
        return 0;
    };
    // 1000 bytes from 2000: 505 bytes in is 50 percent, reported once.
    TranslateProgressCallback(&p, 0, 2000, 3000);
    TranslateProgressCallback(&p, 1, 2000, 0);
    TranslateProgressCallback(&p, 1, 2505, 0);
    // 509 bytes is 50.9 percent, cut to 50 again, so there is no second report; the 7000 bytes of
    // the next call are held at 100.
    TranslateProgressCallback(&p, 1, 2509, 0);
    TranslateProgressCallback(&p, 1, 9000, 0);
    EXPECT_EQ(seen.size(), 2u);
    // An empty range reports nothing.
    TranslateProgressCallback(&p, 0, 2000, 2000);
    TranslateProgressCallback(&p, 1, 2000, 0);
    TranslateProgressCallback(&p, 1, 2600, 0);
    EXPECT_EQ(seen.size(), 2u);
}

// Derives from StartedTools because these cases read the message's text, where the plain TEST
// above only counts calls.
class ProgressTexts : public vostras_test::StartedTools {};

// Random ranges and rising offsets (repeats and steps back among them):
// the percentages reported are those of the share computed afresh at every
// offset, each once, whatever offsets the callback skips without it.
TEST_F(ProgressTexts, SameReportsAsTheShareAtEveryOffset) {
    static std::vector<int> seen;
    std::mt19937_64 rng(110);
    for (int round = 0; round < 300; ++round) {
        seen.clear();
        TranslateProgress p;
        // The percentage ends the message's text.
        p.status_callback = [](const char* t) {
            const char* space = t != nullptr ? strrchr(t, ' ') : nullptr;
            seen.push_back(space != nullptr ? atoi(space + 1) : -1);
            return 0;
        };
        const uint64_t start = rng() % (1ull << 40);
        // One round in three has a span of at most 300 bytes, where a single byte may be worth
        // more than one percent; the others can reach 2^43.
        const uint64_t span = 1 + rng() % (round % 3 == 0 ? 300 : 1ull << (rng() % 44));
        TranslateProgressCallback(&p, 0, start, start + span);
        // Multiplying by this rounded factor can land on the other side of a whole percent than
        // dividing each time, so the expected values keep to this form.
        const double scale = 100.0 / static_cast<double>(span);
        std::vector<int> want;
        int last = 0;
        // May begin up to two bytes before the range; the min keeps the unsigned offset from
        // wrapping below 0.
        uint64_t at = start - std::min<uint64_t>(start, rng() % 3);
        for (int step = 0; step < 2000; ++step) {
            const uint64_t r = rng();
            if (r % 50 == 0) {
                at -= std::min<uint64_t>(at, r % (span / 10 + 1));
            } else if (r % 5 == 0) {
                // Right at the next percentage's edge, or a byte either side.
                at = start + (static_cast<uint64_t>(last + 1) * span) / 100 + (r >> 8) % 3;
                if (at > 0) --at;
            } else {
                at += r % (span / 400 + 2);
            }
            TranslateProgressCallback(&p, 1, at, 0);
            if (at < start) continue;
            double share = scale * static_cast<double>(at - start);
            if (share > 100) share = 100;
            if (static_cast<int>(share) > last) want.push_back(last = static_cast<int>(share));
        }
        ASSERT_EQ(seen, want) << "round " << round << " span " << span;
    }
}

TEST_F(ProgressTexts, TheMessageCarriesThePercentage) {
    TranslateProgress p;
    p.status_callback = vostras_test::record_text;
    TranslateProgressCallback(&p, 0, 0, 1000);
    TranslateProgressCallback(&p, 1, 505, 0);
    TranslateProgressCallback(&p, 1, 2000, 0);
    ASSERT_EQ(log_.calls(), 2u);
    EXPECT_EQ(*log_.texts()[0], "ID 9388: 50");
    EXPECT_EQ(*log_.texts()[1], "ID 9388: 100");
}

}  // namespace
