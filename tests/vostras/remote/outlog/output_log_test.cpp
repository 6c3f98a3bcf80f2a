// Output-log messages over the stand-in file link: the sender's settings,
// the tail it cuts and sends, send-on-error with its lasting flag, the
// received-log file, the relay through two sites, and damaged records that
// are refused whole. Every text comes from the test resource file, so
// messages are checked by id and arguments.
#include "vostras/remote/output_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/vostras/remote/outlog/outlog_rig.h"
#include "tests/vostras/started_tools.h"

namespace outlog_test {

using vostras_test::id_text;

// Drives senders, receivers and relays of log records, and reads the results back from the link
// folder, the received file and the recorded callback texts. Creating a sender may already send,
// depending on the settings in the shared factory, so tests set those and the log file first.
// Messages taken from "cons" are removed from the link, and texts() empties the record of
// messages, so each check sees only what came since the last one. ReceivedLog adds the receiving
// side to the OutputLog fixture, and its relay test passes one message through both.
struct SenderDeleter {
    void operator()(OutputLogSender* s) const { FreeOutputLogSender(s); }
};
using Sender = std::unique_ptr<OutputLogSender, SenderDeleter>;

struct ReceiverDeleter {
    void operator()(OutputLogReceiver* r) const { FreeOutputLogReceiver(r); }
};
using Receiver = std::unique_ptr<OutputLogReceiver, ReceiverDeleter>;

// Log text of lines of 1 to 120 characters.
std::string log_text(size_t n, unsigned seed) {
    // A fixed seed gives the same text on every run, which the expected sizes below depend on.
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        const size_t line = 1 + rng() % 120;
        for (size_t i = 0; i < line; ++i) s += static_cast<char>('a' + rng() % 26);
        s += '\n';
    }
    // Cuts the last line wherever n falls, so the text as a rule ends without a newline.
    s.resize(n);
    return s;
}

// The model's cut to a line: a leading newline, else through the first
// newline among the first n - 2 bytes.
std::string line_cut(const std::string& s) {
    if (s.empty()) return s;
    if (s[0] == '\n') return s.substr(1);
    // Sizes are unsigned: without the test, a text of one byte would make n - 2 wrap to a huge
    // number.
    const size_t look = s.size() >= 2 ? s.size() - 2 : 0;
    const size_t at = s.find('\n');
    // For "ab\ncd" look is 3 and the newline is at 2, so "cd" is left; for "ab\n" look is 1 and
    // the text stays whole.
    return at != std::string::npos && at < look ? s.substr(at + 1) : s;
}

// The size as 10619 gives it.
std::string size_text(size_t n) { return n <= 1000 ? std::to_string(n) + "b" : std::to_string(n / 1000) + "k"; }

class OutputLog : public vostras_test::StartedTools {
protected:
    void SetUp() override {
        StartedTools::SetUp();
        // The count is a function's static and outlives the fixture, so a test would otherwise
        // start with the errors and calls of the one before.
        error_count() = ErrorCount{};
        // Senders here write to "cons", but open_system makes only the folder of the system's own
        // address.
        mkdir(root_.file("cons").c_str(), 0755);
    }
    void TearDown() override {
        // Also reached when an ASSERT leaves the test early, so a failing link is not carried into
        // the next test.
        unsetenv("SEVRO_FILE_FAIL_SEND");
        StartedTools::TearDown();
    }

    // The site's system, on its own address, sending at the level given.
    MsgSystem* site(const std::string& address, int level = 6, uint32_t max = 1u << 16) {
        // The fixture owns the system and hands out a plain pointer. It stays good while the
        // vector grows, since only the unique_ptr moves, and ends with systems_.clear().
        systems_.push_back(open_system(factory_, address, max, level));
        EXPECT_TRUE(systems_.back());
        return systems_.back().get();
    }

    void write_log(const std::string& text) { testing_util::write_file(log_file(), text); }
    std::string log_file() const { return root_.file("agent.log"); }

    // A sender of site "s1" to "cons" over its own system.
    int create(Sender* out, MsgSystem* system, int level = 6, uint32_t max = 1u << 16,
               LinkSettingsFactory* factory = nullptr) {
        OutputLogSender* s = nullptr;
        const int r = CreateOutputLogSender(&s, record_text, record_text, system, max, level,
                                            factory != nullptr ? factory : &factory_, log_file().c_str(), "s1",
                                            "cons", "file", "cons", take_error_count);
        out->reset(s);
        // A sender is handed back exactly when the result is not 0; a send that fails during
        // creation therefore leaves *out empty.
        EXPECT_EQ(r != 0, s != nullptr);
        return r;
    }

    // The one message waiting for "cons": its records.
    std::vector<Record> sent(int level = 6) {
        const std::vector<Message> m = take_messages(factory_, "cons");
        EXPECT_EQ(m.size(), 1u);
        // EXPECT does not stop the function, so this keeps m[0] from being read when nothing came.
        if (m.size() != 1) return {};
        // The level must be the one the system was made with: 6 expects a header starting "0A03",
        // -1 one starting "0203".
        EXPECT_EQ(m[0].header, oob_header(level));
        return records_of(m[0].records);
    }

    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& t : log_.texts()) out.push_back(t.value_or("(null)"));
        // Clearing makes each call answer only the messages since the last one; tests also call it
        // just to drop them.
        vostras_test::callback_record().texts.clear();
        return out;
    }

    // The order of these members matters: factory_ is built from root_'s path, and systems_, made
    // with a pointer to factory_, must be destroyed before it, which reverse order of destruction
    // gives.
    testing_util::TempDir root_;
    SharedFactory factory_{root_.path()};
    std::vector<System> systems_;
};

// The path of a log that comes straight from s1; its data is "0002s1".
const Record kPathS1{'A', path({"s1"})};

TEST_F(OutputLog, DefaultLimitSendsTheLastLinesOfTheLog) {
    for (int level : {6, -1}) {
        SCOPED_TRACE(level);
        const std::string text = log_text(10000, 1);
        write_log(text);
        factory_.shared.lasting["output_log_send_now"] = "yes";
        Sender s;
        ASSERT_EQ(create(&s, site("s1", level), level), 1);
        // With no limit set, the last 5120 bytes are taken and then cut to a line.
        const std::string expected = line_cut(text.substr(10000 - 5120));
        // Makes sure that this seed's text really loses part of a line; otherwise the comparison
        // would not show the cut.
        ASSERT_LT(expected.size(), 5120u);
        EXPECT_EQ(sent(level), (std::vector<Record>{kPathS1, {'L', expected}}));
        // The reported size is what was sent after the cut, divided by 1000: anything from 5000 to
        // 5119 bytes reads 5k.
        EXPECT_EQ(texts(), std::vector<std::string>{id_text(10619, {"5k"})});
        EXPECT_EQ(factory_.shared.writes, std::vector<std::string>{"output_log_send_now=NO"});
        // Sent once: the flag now reads NO.
        EXPECT_EQ(SendOutputLogIfRequested(s.get()), 1);
        EXPECT_TRUE(take_messages(factory_, "cons").empty());
        factory_.shared.writes.clear();
        // The system goes before the sender, which is freed only at the end of the pass, so
        // freeing a sender must not touch its system.
        systems_.clear();
    }
}

TEST_F(OutputLog, SendLimitSettings) {
    const std::string text = log_text(10000, 2);
    struct Case {
        const char* setting;
        uint32_t max;
        // Offset in the log where the tail starts, before the cut to a line. K counts 1024, an
        // empty setting gives the default 5120, and 50 is the smallest number accepted here, 49
        // being refused. What exceeds the maximum is lowered to it, not refused: 9000 becomes
        // 6000, and so does 3G, which is past a signed 32-bit int.
        int sent_from;  // -1: refused
    } cases[] = {
        {"2K", 1u << 16, 10000 - 2048}, {"2k", 1u << 16, 10000 - 2048}, {"3000", 1u << 16, 10000 - 3000},
        {"50", 1u << 16, 10000 - 50},   {"", 1u << 16, 10000 - 5120},  {"9000", 6000, 10000 - 6000},
        {"3G", 6000, 10000 - 6000},     {"49", 1u << 16, -1},          {"10", 1u << 16, -1},
        {"junk", 1u << 16, -1},
    };
    write_log(text);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        factory_.shared.lasting["output_log_send_limit"] = c.setting;
        // Set again for each case, because a send that works writes NO into the same shared
        // settings.
        factory_.shared.lasting["output_log_send_now"] = "YES";
        // A plain message leaves room for 6000 log bytes in 8000.
        Sender s;
        // The system may carry 2000 bytes more than the sender is told, so header and record
        // frames do not shorten the log and only the limit decides.
        const int r = create(&s, site("s1", -1, c.max + 2000), -1, c.max);
        if (c.sent_from < 0) {
            // A refused limit fails the creation, with the setting quoted as it was written.
            EXPECT_EQ(r, 0);
            EXPECT_EQ(texts(), std::vector<std::string>{id_text(10618, {c.setting})});
            EXPECT_TRUE(take_messages(factory_, "cons").empty());
        } else {
            EXPECT_EQ(r, 1);
            const std::vector<Record> got = sent(-1);
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[1].data, line_cut(text.substr(c.sent_from)));
            texts();
        }
        systems_.clear();
    }
}

TEST(OutputLogLineCut, OnlyBytesThatExistAreLookedAt) {
    struct Case {
        std::string text;
        // How many bytes to drop from the front. For "a\n\nbcd" the first newline is at 1, below 6
        // - 2 = 4, so 2 go and the second newline stays as the start of the rest.
        size_t cut;
    } cases[] = {
        {"", 0},       {"a", 0},     {"\n", 1},   {"ab", 0},        {"\nab", 1},
        {"a\nb", 0},   // the newline is not among the first n - 2 bytes
        {"ab\n", 0},  {"ab\ncd", 3}, {"\n\n", 1}, {"a\n\nbcd", 2}, {"abc\n", 0},
    };
    for (const Case& c : cases) {
        // A copy of its own, so a read past the text is the sanitizer's to see.
        std::vector<uint8_t> bytes(c.text.begin(), c.text.end());
        // For the empty text data() may be null, so a length of 0 must be answered without
        // reading.
        EXPECT_EQ(OutputLogLineCut(bytes.data(), bytes.size()), c.cut) << c.text;
    }
}

TEST_F(OutputLog, TailsAreCutToALineAndWholeLogsAreNot) {
    // The second and third logs stand on either side of the n - 2 bound for a tail of 5120 bytes,
    // which is 5118. With 880 y's the tail has its newline at 5118 and stays whole; with 881 it is
    // at 5117 and only "zz" is left. In the fourth the tail begins with the newline itself, so
    // just that byte goes.
    struct Case {
        std::string log;
        std::string sent;
    } cases[] = {
        {std::string(8000, 'x'), std::string(5120, 'x')},  // no newline: whole from the cut
        {std::string(880, 'y') + std::string(5118, 'x') + "\nz", std::string(5118, 'x') + "\nz"},
        {std::string(881, 'y') + std::string(5117, 'x') + "\nzz", "zz"},
        {std::string(5000, 'y') + "\n" + std::string(5119, 'x'), std::string(5119, 'x')},
        // A whole log starts at a line already.
        {"", ""},
        {"a", "a"},
        {"\n", "\n"},
        {"line one\nline two\n", "line one\nline two\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log.substr(0, 20));
        write_log(c.log);
        factory_.shared.lasting["output_log_send_now"] = "YES";
        Sender s;
        ASSERT_EQ(create(&s, site("s1")), 1);
        // An empty log is still sent, as a record with no data.
        EXPECT_EQ(sent(), (std::vector<Record>{kPathS1, {'L', c.sent}}));
        EXPECT_EQ(texts(), std::vector<std::string>{id_text(10619, {size_text(c.sent.size())})});
        systems_.clear();
    }
}

TEST_F(OutputLog, ARecordThatDoesNotFitIsShortenedFiveHundredBytesAtATime) {
    const std::string text = log_text(20000, 3);
    write_log(text);
    // The limit is lowered to the maximum; the message holds less than that.
    factory_.shared.lasting["output_log_send_now"] = "YES";
    Sender s;
    // Both the system and the sender get 3000, so a tail of nearly 3000 bytes has no room left for
    // the header and the path record.
    ASSERT_EQ(create(&s, site("s1", 6, 3000), 6, 3000), 1);
    const std::vector<Record> got = sent();
    ASSERT_EQ(got.size(), 2u);
    std::vector<std::string> candidates;
    // Repeats the sender's steps: drop 500 bytes, cut to a line again, and go on while more than
    // 500 bytes are left.
    std::string t = line_cut(text.substr(20000 - 3000));
    while (t.size() > 500) {
        candidates.push_back(t);
        t = line_cut(t.substr(500));
    }
    ASSERT_GE(candidates.size(), 2u);
    // Not the first: that did not fit; one of the shortened ones.
    EXPECT_NE(got[1].data, candidates[0]);
    // Which candidate fits depends on how well the text compresses, so any of the shortened ones
    // will do.
    EXPECT_NE(std::find(candidates.begin() + 1, candidates.end(), got[1].data), candidates.end());
}

TEST_F(OutputLog, ARecordWithNoMoreThanFiveHundredBytesLeftIsGivenUp) {
    write_log(log_text(5000, 4));
    factory_.shared.lasting["output_log_send_now"] = "YES";
    Sender s;
    // The limit falls to 400, so the tail is already too short to lose 500 bytes. The log record
    // is left out, but the message goes with its path and the creation still answers 1.
    ASSERT_EQ(create(&s, site("s1", 6, 400), 6, 400), 1);
    EXPECT_EQ(sent(), std::vector<Record>{kPathS1});
    EXPECT_EQ(texts(), std::vector<std::string>{id_text(10619, {"0b"})});
}

TEST_F(OutputLog, SendOnErrorRecordsTheSendFirstAndClearsItAfter) {
    write_log("first\nsecond\n");
    factory_.shared.lasting["output_log_send_on_error"] = "Yes";
    Sender s;
    // Creation already asks for the error count, finds 0 and sends nothing.
    ASSERT_EQ(create(&s, site("s1")), 1);
    // No errors yet: nothing sent, but the count was taken.
    EXPECT_EQ(error_count().calls, 1);
    EXPECT_EQ(texts(), std::vector<std::string>{id_text(10617)});
    EXPECT_TRUE(take_messages(factory_, "cons").empty());

    error_count().pending = 2;
    EXPECT_EQ(SendOutputLogIfRequested(s.get()), 1);
    // YES is stored before the send and NO only after it, so a send that breaks off in between
    // leaves the request standing.
    EXPECT_EQ(factory_.shared.writes, (std::vector<std::string>{"output_log_send_now=YES", "output_log_send_now=NO"}));
    // One call at creation, one that finds the two errors, and one after the send.
    EXPECT_EQ(error_count().calls, 3);  // before, and once more after the send
    EXPECT_EQ(sent(), (std::vector<Record>{kPathS1, {'L', "first\nsecond\n"}}));

    // Errors without send-on-error send nothing.
    factory_.shared.lasting.erase("output_log_send_on_error");
    Sender quiet;
    ASSERT_EQ(create(&quiet, site("s1")), 1);
    error_count().pending = 5;
    EXPECT_EQ(SendOutputLogIfRequested(quiet.get()), 1);
    EXPECT_TRUE(take_messages(factory_, "cons").empty());
}

TEST_F(OutputLog, AFailedSendLeavesTheFlagSoTheNextSenderSendsAtOnce) {
    write_log("only line\n");
    factory_.shared.lasting["output_log_send_on_error"] = "YES";
    error_count().pending = 1;
    // Must be set before the system is made, since the link reads it when it starts.
    setenv("SEVRO_FILE_FAIL_SEND", "1:5", 1);
    MsgSystem* failing = site("s1");
    Sender s;
    EXPECT_EQ(create(&s, failing), 0);
    // No NO follows: the failed send leaves the stored YES.
    EXPECT_EQ(factory_.shared.writes, std::vector<std::string>{"output_log_send_now=YES"});
    const std::vector<std::string> t = texts();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), id_text(10620));
    EXPECT_TRUE(take_messages(factory_, "cons").empty());

    unsetenv("SEVRO_FILE_FAIL_SEND");
    systems_.clear();
    Sender next;
    // The error count went back to 0 when it was taken, so only the stored YES can make this
    // sender send.
    ASSERT_EQ(create(&next, site("s1")), 1);
    EXPECT_EQ(sent(), (std::vector<Record>{kPathS1, {'L', "only line\n"}}));
    EXPECT_EQ(factory_.shared.lasting["output_log_send_now"], "NO");
}

TEST_F(OutputLog, AMissingLogFailsTheSend) {
    factory_.shared.lasting["output_log_send_now"] = "YES";
    Sender s;
    EXPECT_EQ(create(&s, site("s1")), 0);
    EXPECT_EQ(texts(), std::vector<std::string>{id_text(10620)});
    // The flag stays, so the log is asked for again once the file exists.
    EXPECT_EQ(factory_.shared.lasting["output_log_send_now"], "YES");
}

TEST_F(OutputLog, SendNowFromTheEnvironment) {
    write_log("from env\n");
    testing_util::ScopedEnv now("output_log_send_now", "yes");
    // Only the sender's settings come from here; the link still finds its directory through
    // factory_.
    RegistrySettingsFactory registry;
    Sender s;
    ASSERT_EQ(create(&s, site("s1"), 6, 1u << 16, &registry), 1);
    EXPECT_EQ(sent(), (std::vector<Record>{kPathS1, {'L', "from env\n"}}));
}

// ---- The received-log file ----

class ReceivedLog : public OutputLog {
protected:
    std::string file() const { return root_.file("received.log"); }
    Receiver receiver(bool truncate, const std::string& name) {
        OutputLogReceiver* r = nullptr;
        // Creation answers 1 even when the file cannot be opened; the receiver is still usable and
        // each write tries again.
        EXPECT_EQ(CreateOutputLogReceiver(&r, truncate, name.c_str(), record_text, record_text), 1);
        return Receiver(r);
    }
    static int write(OutputLogReceiver* r, const std::string& records) {
        return WriteReceivedOutputLog(r, reinterpret_cast<const uint8_t*>(records.data()), records.size());
    }
    static int mode(const std::string& name) {
        // -1 stands for a file that does not exist, which is how tests check that nothing was
        // made.
        struct stat st {};
        return stat(name.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
};

TEST_F(ReceivedLog, HeadingNamesTheOriginAndDataGetsItsNewline) {
    Receiver r = receiver(false, file());
    EXPECT_EQ(mode(file()), -1);  // not made without the truncate flag
    // Longer than the 128 characters a heading keeps of a name.
    const std::string long_name(200, 'n');
    const std::string records = record('A', path({"s2", "s1"})) + record('L', "one\ntwo") +
                                record('X', "skipped") + record('L', "") + record('L', "three\n") +
                                record('A', path({"s3", long_name}));
    EXPECT_EQ(write(r.get(), records), 1);
    // The '?' inside the data is kept, since a record ends by its length. This second write is
    // added after the first.
    EXPECT_EQ(write(r.get(), record('A', path({"s9"})) + record('L', "again?")), 1);
    // Each path record gives a heading with its last name. "one\ntwo" gets the newline it lacks,
    // "three\n" gets no second one, and the empty log record and the unknown letter X leave no
    // trace.
    EXPECT_EQ(testing_util::read_file(file()), id_text(10625, {"s1"}) + "\none\ntwo\nthree\n" +
                                                    id_text(10625, {long_name.substr(0, 128)}) + "\n" +
                                                    id_text(10625, {"s9"}) + "\nagain?\n");
    EXPECT_EQ(mode(file()), 0700);
    EXPECT_EQ(texts(), std::vector<std::string>{});
}

TEST_F(ReceivedLog, TruncateFlagEmptiesTheFileAtOnce) {
    testing_util::write_file(file(), "old text\n");
    { Receiver keep = receiver(false, file()); }
    EXPECT_EQ(testing_util::read_file(file()), "old text\n");
    { Receiver emptied = receiver(true, file()); }
    // Emptied by the creation alone, as nothing was written through this receiver.
    EXPECT_EQ(testing_util::read_file(file()), "");
    const std::string fresh = root_.file("fresh.log");
    { Receiver made = receiver(true, fresh); }
    EXPECT_EQ(mode(fresh), 0700);
    EXPECT_EQ(texts(), std::vector<std::string>{});
}

TEST_F(ReceivedLog, AnUnwritableFileIsReportedAndTheNextWriteGoesOn) {
    const std::string bad = root_.file("no/such/dir.log");
    Receiver r = receiver(true, bad);
    ASSERT_TRUE(r);  // not fatal
    // With the truncate flag the file is opened at creation, so the error is told there and again
    // at the write.
    EXPECT_EQ(texts(), std::vector<std::string>{id_text(10623, {bad})});
    EXPECT_EQ(write(r.get(), record('L', "x\n")), 0);
    EXPECT_EQ(texts(), std::vector<std::string>{id_text(10623, {bad})});
    Receiver good = receiver(false, file());
    EXPECT_EQ(write(good.get(), record('L', "x\n")), 1);
    // Without a path record there is no heading.
    EXPECT_EQ(testing_util::read_file(file()), "x\n");
}

// Records whose lengths run past their container: refused whole, never read
// past the content, nothing written or relayed.
TEST_F(ReceivedLog, DamagedRecordsAreRefusedWhole) {
    // Sound records placed before or after the damage: if they were handled one by one, part of
    // them would reach the file or the link. The first case claims hexadecimal 10, so 16 bytes,
    // where only 4 follow.
    const std::string good = record('A', path({"s1"})) + record('L', "fine\n");
    const std::string cases[] = {
        good + "L00000010abc?",                          // data past the content
        good + "L0000000",                               // length digits cut off
        good + "L00000003abcX",                          // no terminator
        good + "LZZ000003abc?",                          // length not hexadecimal
        record('A', "0010ab") + good,                    // entry past its record
        record('A', "0002s1" "00") + good,               // entry length cut off
        record('A', "00G1s") + good,                     // entry length not hexadecimal
        std::string("A0000000"),                         // a record shorter than its frame
    };
    MsgSystem* relay_site = site("s2");
    // Keeps the creation from sending; no log file exists here, so a send would fail it.
    factory_.shared.lasting["output_log_send_now"] = "NO";
    Sender relay;
    ASSERT_EQ(create(&relay, relay_site), 1);
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        Receiver r = receiver(false, file());
        EXPECT_EQ(write(r.get(), c), 0);
        EXPECT_EQ(mode(file()), -1);
        EXPECT_EQ(RelayOutputLog(relay.get(), reinterpret_cast<const uint8_t*>(c.data()), c.size()), 0);
        EXPECT_TRUE(take_messages(factory_, "cons").empty());
        // Filled beforehand to show that a refusal empties the buffer too.
        char origin[16] = "unchanged";
        EXPECT_FALSE(GetOutputLogOrigin(reinterpret_cast<const uint8_t*>(c.data()), c.size(), origin, sizeof origin));
        EXPECT_STREQ(origin, "");
        // The origin lookup takes no callback, so these come from the write and the relay. 10621,
        // which a sound relay reports, is missing.
        EXPECT_EQ(texts(), (std::vector<std::string>{id_text(10626), id_text(10626), id_text(10622)}));
    }
}

TEST_F(ReceivedLog, OriginIsTheLastNameCutToTheBuffer) {
    struct Case {
        std::string records;
        size_t size;
        std::string origin;
    } cases[] = {
        {record('A', path({"s3", "s2", "origin"})), 32, "origin"},
        {record('A', path({"s3", "origin"})), 4, "ori"},
        {record('L', "x") + record('A', path({"a"})) + record('A', path({"b", "c"})), 32, "c"},
        {record('L', "no path"), 32, ""},
        {record('A', ""), 32, ""},
        {"", 32, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        // Filled with '?' so that a missing end of string would show. The size counts that end: 4
        // leaves "ori".
        std::vector<char> buffer(c.size, '?');
        // True means that the records could be read, even if no name was found; the last path
        // record decides, so two paths ending in "a" and "c" give "c".
        EXPECT_TRUE(GetOutputLogOrigin(reinterpret_cast<const uint8_t*>(c.records.data()), c.records.size(),
                                       buffer.data(), buffer.size()));
        EXPECT_EQ(std::string(buffer.data()), c.origin);
    }
}

// s1 sends its log to s2, which relays it to s3, which relays it to s4,
// which writes it: three names in the path, the heading names s1.
TEST_F(ReceivedLog, RelayThroughTwoSites) {
    // 3000 bytes stay under the default limit, so the log goes whole.
    const std::string text = log_text(3000, 5);
    write_log(text);
    factory_.shared.lasting["output_log_send_now"] = "YES";
    Sender origin;
    ASSERT_EQ(create(&origin, site("s1")), 1);
    // The relaying senders share these settings and must not send the log file themselves when
    // created.
    factory_.shared.lasting["output_log_send_now"] = "NO";
    std::vector<Message> m = take_messages(factory_, "cons");
    ASSERT_EQ(m.size(), 1u);
    texts();

    for (const char* hop : {"s2", "s3"}) {
        SCOPED_TRACE(hop);
        OutputLogSender* s = nullptr;
        // Called directly because the create helper always names the site "s1", and here the
        // site's name has to be the hop's.
        ASSERT_EQ(CreateOutputLogSender(&s, record_text, record_text, site(hop, -1), 1u << 16, -1, &factory_,
                                        log_file().c_str(), hop, "cons", "file", "cons", take_error_count),
                  1);
        Sender relay(s);
        EXPECT_EQ(RelayOutputLog(relay.get(), reinterpret_cast<const uint8_t*>(m[0].records.data()),
                                 m[0].records.size()),
                  1);
        EXPECT_EQ(texts(), std::vector<std::string>{id_text(10621)});
        m = take_messages(factory_, "cons");
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].header, oob_header(-1));
    }
    const std::vector<Record> got = records_of(m[0].records);
    ASSERT_EQ(got.size(), 2u);
    // Each relay puts its own name in front, so the origin stays last however many sites follow.
    EXPECT_EQ(names_of(got[0].data), (std::vector<std::string>{"s3", "s2", "s1"}));
    EXPECT_EQ(got[1], (Record{'L', text}));  // no hop cuts a line off
    // Room for 128 characters and the end of the string.
    char name[129];
    EXPECT_TRUE(GetOutputLogOrigin(reinterpret_cast<const uint8_t*>(m[0].records.data()), m[0].records.size(), name,
                                   sizeof name));
    EXPECT_STREQ(name, "s1");
    Receiver r = receiver(false, file());
    EXPECT_EQ(write(r.get(), m[0].records), 1);
    // The expected file ends with an added newline, which is right only if the text has none of
    // its own.
    ASSERT_NE(text.back(), '\n');
    EXPECT_EQ(testing_util::read_file(file()), id_text(10625, {"s1"}) + "\n" + text + "\n");
}

TEST_F(ReceivedLog, ARelayThatCannotBeSentIsReported) {
    factory_.shared.lasting["output_log_send_now"] = "NO";
    setenv("SEVRO_FILE_FAIL_SEND", "1:1", 1);  // read when the link starts
    Sender relay;
    ASSERT_EQ(create(&relay, site("s2")), 1);
    const std::string records = record('A', path({"s1"})) + record('L', "x\n");
    EXPECT_EQ(RelayOutputLog(relay.get(), reinterpret_cast<const uint8_t*>(records.data()), records.size()), 0);
    // 10621 comes before the send is tried, so it is told even for a relay that then fails with
    // 10622.
    EXPECT_EQ(texts(), (std::vector<std::string>{id_text(10621), id_text(10622)}));
    EXPECT_TRUE(take_messages(factory_, "cons").empty());
}

}  // namespace outlog_test
