// The message system over the stand-in link libraries (file, filebin, and
// builds lacking an entry point) and the stand-in base64 encoder, all loaded
// from bin/ by the product-file search: messages of every level back in
// order over each kind of link, frames on the link as Python's zlib and
// coreutils' base64 read them, received frames of every kind, the receive
// cache, the dump lines, the loading failures and their messages, statuses
// of the links passed on, memory running out at each allocation in turn,
// and processes ended in the middle of a send or a delete.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>

#include "tests/vostras/msg/msg_rig.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/started_tools.h"
#include "utils/ut_zlib.h"
#include "vostras/remote/msg_system.h"

using namespace msg_test;
using testing_util::ScopedEnv;
using vostras_test::CallbackLog;
using vostras_test::id_text;
using vostras_test::record_text;
using vostras_test::NthAllocation;

namespace {

// The largest message size that create gets unless a test passes its own.
// ReceivedFramesOfEveryKind names a total of kMax + 1 = 32769 to stand just above it.
constexpr uint32_t kMax = 32768;
// -1 selects plain framing and 0 to 9 compressed framing; level 0 still counts as compressing, as
// CompressionLevelsChooseTheFraming checks.
const int kLevels[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// Systems come from MsgSystem::create, so they go back through destroy and not delete. unique_ptr
// skips the deleter for null, so a refused create simply gives an empty System.
struct SystemDeleter {
    void operator()(MsgSystem* s) const { MsgSystem::destroy(s); }
};
using System = std::unique_ptr<MsgSystem, SystemDeleter>;

struct Link {
    std::string type, address;
};

// Each test keeps its systems as locals of the test body, so they are destroyed before the
// directory, the settings factory and the generator they were built on. Keep it that way: a System
// stored as a member would have to be declared after factory_ and root_.
class MsgSystemTest : public vostras_test::StartedTools {
protected:
    // A directory under the links' root (made when missing): its path.
    std::string dir(const std::string& name) {
        const std::string path = root_.file(name);
        // The result is ignored because the directory may already exist. mkdir makes one level
        // only, so the parent of a nested name has to be made first, as "a" is before "a/bbb...".
        mkdir(path.c_str(), 0755);
        return path;
    }

    // Relative addresses lie under the root for every link type the test names.
    System create(const std::vector<Link>& links, int level, uint32_t max = kMax, size_t cache = 1u << 20,
                  bool dump = false) {
        // The specs only borrow the characters of links. For a braced list at the call, those
        // strings live until the end of the calling statement, which covers the create call.
        std::vector<MsgLinkSpec> specs;
        for (const Link& l : links) {
            specs.push_back({l.type.c_str(), l.address.c_str()});
            auto& settings = factory_.settings[l.type];
            // A directory the test has set itself stays. The key is the type exactly as the link
            // spells it, and the factory looks it up by exact spelling too.
            if (settings.find("directory") == settings.end()) settings["directory"] = root_.path();
        }
        // An empty list of links is allowed and passes a count of 0, which
        // LinksAreAskedInOrderAndSendsNeedALink uses.
        return System(MsgSystem::create(record_text, record_text, &factory_, specs.data(), (int)specs.size(), max,
                                        cache, "cons", level, dump));
    }

    // Writes the operations into a new writer and sends it: the status.
    int send(MsgSystem* s, const std::string& type, const std::string& address, const Bytes& header,
             const std::vector<Op>& ops, uint32_t number = 1) {
        // The writer is released whatever send answers, so a failing send leaks nothing here. A
        // refused write is reported as a test failure but the message still goes out; -1 stands
        // for no writer at all and is none of the statuses the tests expect.
        MsgWriter* w = s->begin();
        EXPECT_NE(w, nullptr);
        if (w == nullptr) return -1;
        for (const Op& op : ops) EXPECT_EQ(w->write(op.letter, op.data.data(), op.data.size(), op.checkpoint), 0);
        const int status = s->send("rem1", type.c_str(), address.c_str(), header.data(), w, number);
        MsgSystem::releaseWriter(w);
        return status;
    }

    // Every waiting message's content in the order received, each deleted.
    std::vector<Bytes> receive_all(MsgSystem* s) {
        std::vector<Bytes> out;
        MsgHandle* h = nullptr;
        int status;
        // Any status but 0 ends the loop. The bytes are copied into out before remove, because
        // data points to memory that belongs to the system and not to the caller.
        while ((status = s->receive(&h)) == 0) {
            const uint8_t* data = nullptr;
            size_t length = 0;
            EXPECT_EQ(s->content(h, &data, &length), 0);
            out.emplace_back(reinterpret_cast<const char*>(data), length);
            EXPECT_EQ(s->remove(h), 0);
        }
        // 3 is the answer when no link has a message left. Any other status means that the loop
        // stopped on an error, and the list may then be short.
        EXPECT_EQ(status, 3);
        return out;
    }

    // The message files of a directory, in name order.
    static std::vector<std::string> files(const std::string& path) {
        // A directory iterator gives no particular order, so the names are sorted. Names starting
        // with '.' are listed as well, which the last test relies on.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // This says something about leftovers only while no System is alive, since an open link keeps
    // its library loaded. Callers therefore end the scope of their systems first.
    static bool libraries_unloaded() {
        for (const char* name : {"libsevrofile9.so", "libsevrofilebin9.so", "libbrevika9.so"}) {
            if (library_loaded(name)) return false;
        }
        return true;
    }

    testing_util::TempDir root_;
    TestSettingsFactory factory_;
    // The seed is fixed and each test gets a new fixture, so a failing random message comes back
    // on the next run of the same build.
    std::mt19937 rng_{75};
};

// Writes random operations until the message is full: those written.
std::vector<Op> fill_to_the_limit(MsgWriter* w, std::mt19937& rng) {
    // A full writer answers 9 and must keep what it had, so a smaller operation may still fit
    // after a larger one was refused. Only accepted operations are recorded, and the loop ends
    // after 40 refusals in total, not in a row.
    std::vector<Op> written;
    for (int misses = 0; misses < 40;) {
        // Half of the lengths run up to 1999 and fill the message quickly; the other half stay
        // below 40 and close the gap that is left near the limit.
        const size_t n = rng() % 2 ? rng() % 2000 : rng() % 40;
        const Op op{'V', rng() % 2 ? random_bytes(rng, n) : sql_text(rng, n), rng() % 2 == 0};
        const int status = w->write(op.letter, op.data.data(), op.data.size(), op.checkpoint);
        if (status == 9) {
            ++misses;
            continue;
        }
        EXPECT_EQ(status, 0);
        written.push_back(op);
    }
    return written;
}

}  // namespace

TEST_F(MsgSystemTest, MessagesOfEveryLevelComeBackInOrderOverEachKindOfLink) {
    // encoded says whether a compressed frame is expected to pass through an encoder on that link.
    // The "file" type is encoded without any setting from the test, while "filebin" is only when
    // encode_dll is given.
    const struct {
        const char* type;
        const char* encode_dll;
        bool encoded;
    } setups[] = {{"file", nullptr, true}, {"filebin", nullptr, false}, {"filebin", "libbrevika9.so", true}};
    for (int level : kLevels) {
        for (const auto& setup : setups) {
            // Without this, the encode_dll of the third setup would still be there when the next
            // level reaches the plain "filebin" setup, and its frames would be encoded.
            factory_.settings.clear();
            if (setup.encode_dll != nullptr) factory_.settings[setup.type]["encode_dll"] = setup.encode_dll;
            // Each combination has a directory of its own, so leftovers of one cannot be received
            // by another. Level 6 over "filebin" with the encoder gives "in7filebine"; the + 1
            // keeps a minus sign out of the name.
            const std::string inbox = "in" + std::to_string(level + 1) + setup.type + (setup.encode_dll ? "e" : "");
            dir(inbox);
            System s = create({{setup.type, inbox}}, level);
            ASSERT_TRUE(s) << level << " " << setup.type;
            // An encoder's growth lowers what a compressed message may hold.
            if (level >= 0) {
                EXPECT_EQ(s->contentLimit() < MsgCompressedContentLimit(kMax), setup.encoded) << level;
            }

            std::vector<Bytes> sent;
            for (int m = 0; m < 2; ++m) {
                const Bytes header = random_header(rng_);
                const std::vector<Op> ops = random_ops(rng_, 4, 200);
                ASSERT_EQ(send(s.get(), setup.type, inbox, header, ops, m), 0);
                sent.push_back(content_of(header, ops));
            }
            MsgWriter* w = s->begin();
            // The third message is filled until the writer refuses more, so the largest message
            // the writer accepts must also pass through the framing, the encoder and the link.
            const std::vector<Op> full = fill_to_the_limit(w, rng_);
            const Bytes header = random_header(rng_);
            ASSERT_EQ(s->send("rem1", setup.type, inbox.c_str(), header.data(), w, 9), 0);
            MsgSystem::releaseWriter(w);
            sent.push_back(content_of(header, full));
            // Both ways of sending above release their writers, so no message memory may still be
            // counted.
            EXPECT_EQ(s->heldBytes(), 0u);

            // What lies on the link: base64 lines for an encoded compressed
            // frame, text for a plain one, else the binary frame.
            const Bytes on_link = testing_util::read_file(root_.file(inbox) + "/" + files(root_.file(inbox))[0]);
            const bool text = level < 0 || setup.encoded;
            // The comparison works both ways: a text frame may hold nothing but newlines and bytes
            // from '!' to 0x7F, and a binary frame must have at least one byte outside them.
            EXPECT_EQ(std::all_of(on_link.begin(), on_link.end(),
                                  [](unsigned char c) { return c == '\n' || (c >= '!' && c < 0x80); }),
                      text)
                << level << " " << setup.type;

            const std::vector<Bytes> received = receive_all(s.get());
            ASSERT_EQ(received.size(), sent.size()) << level << " " << setup.type;
            for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(received[i], sent[i]) << level << " " << i;
            EXPECT_TRUE(files(root_.file(inbox)).empty());
        }
    }
}

TEST_F(MsgSystemTest, FramesOnTheLinkReadByPythonsZlibAndCoreutilsBase64) {
    dir("bin_in");
    dir("text_in");
    System s = create({{"filebin", "bin_in"}, {"file", "text_in"}}, 6);
    ASSERT_TRUE(s);
    const Bytes header = random_header(rng_);
    const std::vector<Op> ops = random_ops(rng_, 20, 300);
    ASSERT_EQ(send(s.get(), "filebin", "bin_in", header, ops), 0);
    ASSERT_EQ(send(s.get(), "FILE", "text_in", header, ops), 0);  // link types in any case

    // A link that takes binary frames gets them as they are.
    const std::string raw = root_.file("bin_in") + "/" + files(root_.file("bin_in"))[0];
    // The encoded one, through coreutils' reading of base64.
    const std::string encoded = root_.file("text_in") + "/" + files(root_.file("text_in"))[0];
    const std::string decoded = root_.file("decoded");
    // The shell prints "done" only when base64 ends with success, so a decoding error shows up in
    // the compared text.
    EXPECT_EQ(vostras_test::command_output("base64 -d " + encoded + " > " + decoded + " && echo done"), "done\n");
    const Bytes lines = testing_util::read_file(encoded);
    // A full line takes 76 characters and a newline, 77 bytes. For a file of 200 bytes the lines
    // start at 0, 77 and 154, and the bytes checked are 76, 153 and 199: min takes the last byte
    // for a short last line, which must end in a newline too.
    for (size_t at = 0; at < lines.size(); at += 77) {
        EXPECT_EQ(lines[std::min(at + 76, lines.size() - 1)], '\n') << "lines of 76 characters";
    }
    // Both sends had the same header, operations and number, so once the base64 is off, the two
    // frames must agree byte for byte.
    EXPECT_EQ(testing_util::read_file(decoded), testing_util::read_file(raw));
    EXPECT_EQ(python_check({{testing_util::read_file(raw), content_of(header, ops)},
                            {testing_util::read_file(decoded), content_of(header, ops)}}),
              oks(2));
}

TEST_F(MsgSystemTest, ReceivedFramesOfEveryKind) {
    const Bytes header = random_header(rng_);
    // This is the decoded form of the two operations that the plain writer gets further down: 'S'
    // with 29 characters and 'M' with none, each closed by '?'. It is 33 bytes long, and both
    // kinds of frame must decode to it.
    const Bytes content = "Sinsert into t values (1, 'x')?M?";
    // A compressed frame with the checksum right over whatever total it names.
    const auto compressed = [&](uint32_t total) {
        // n goes in as the room in the buffer and comes back as the length compress2 used, so the
        // stream has to be cut to n at the end.
        uLongf n = ut_zlib()->compress_bound(content.size());
        Bytes stream(n, '\0');
        EXPECT_EQ(ut_zlib()->compress2(reinterpret_cast<Bytef*>(stream.data()), &n,
                                       reinterpret_cast<const Bytef*>(content.data()), content.size(), 6),
                  Z_OK);
        Bytes f = header;
        // The total is stored lowest byte first: 97 becomes 61 00 00 00 in hexadecimal.
        for (int i = 0; i < 4; ++i) f += (char)(total >> (8 * i));
        // The checksum covers the 64 header bytes and the 4 bytes of the total, so it has to be
        // taken when f holds exactly those 68 bytes. 1 is the usual starting value of Adler-32,
        // which Python's zlib takes by default.
        const uLong adler = ut_zlib()->adler32(1, reinterpret_cast<const Bytef*>(f.data()), 68);
        for (int i = 0; i < 4; ++i) f += (char)(adler >> (8 * i));
        return f + stream.substr(0, n);
    };
    // A plain frame of the same message, made by a plain writer.
    Bytes plain;
    {
        dir("plain_out");
        System p = create({{"filebin", "plain_out"}}, -1);
        ASSERT_EQ(send(p.get(), "filebin", "plain_out", header,
                       {{'S', "insert into t values (1, 'x')", true}, {'M', "", true}}),
                  0);
        plain = testing_util::read_file(root_.file("plain_out") + "/" + files(root_.file("plain_out"))[0]);
    }
    // The plain frame is cut into pieces of 10 bytes with CR LF after each, as a relay that wraps
    // lines might leave it. The decoder has to skip the line ends as well as the lines put in
    // front.
    Bytes broken_plain;
    for (size_t i = 0; i < plain.size(); i += 10) broken_plain += plain.substr(i, 10) + "\r\n";
    // The total counts the header too: 64 + 33 = 97.
    const uint32_t whole = (uint32_t)(64 + content.size());
    const struct {
        const char* what;
        Bytes frame;
        int status;
    } cases[] = {
        {"compressed", compressed(whole), 0},
        // Checksum right, total above the maximum: taken for text, and bad.
        {"total above the maximum", compressed(kMax + 1), 8},
        {"total below the header", compressed(63), 8},
        {"plain in lines behind junk", "Received: by relay\r\n\r\n" + broken_plain, 0},
        {"plain", plain, 0},
        {"garbage", "hello there, this is no frame of any kind", 8},
        {"empty", "", 8},
    };
    const std::string inbox = dir("frames");
    // Starting at 10 gives every name two digits, so name order is table order. The loop below
    // depends on it, since it pairs each received message with the case at the same position.
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        testing_util::write_file(inbox + "/m" + std::to_string(10 + i), cases[i].frame);
    }
    System s = create({{"filebin", "frames"}}, 6);
    // A bad frame is still received with 0. Only content decodes it and answers 8, and the handle
    // can be removed afterwards, so a bad message does not block the ones behind it.
    for (const auto& c : cases) {
        MsgHandle* h = nullptr;
        ASSERT_EQ(s->receive(&h), 0);
        const uint8_t* data = nullptr;
        size_t length = 0;
        EXPECT_EQ(s->content(h, &data, &length), c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(Bytes(reinterpret_cast<const char*>(data), length), header + content) << c.what;
        }
        EXPECT_EQ(s->remove(h), 0);
    }

    // Over a link with an encoder, a frame is first base64 to take off; a
    // plain frame is text as it stands, a raw compressed frame is no frame.
    const std::string text_inbox = dir("text_frames");
    testing_util::write_file(text_inbox + "/m1", plain);
    testing_util::write_file(text_inbox + "/m2", compressed(whole));
    System t = create({{"file", "text_frames"}}, 6);
    // The expected statuses follow the order m1, m2: the plain frame is read, the raw compressed
    // one is refused.
    for (int expected : {0, 8}) {
        MsgHandle* h = nullptr;
        ASSERT_EQ(t->receive(&h), 0);
        const uint8_t* data;
        size_t length;
        EXPECT_EQ(t->content(h, &data, &length), expected);
        EXPECT_EQ(t->remove(h), 0);
    }
}

TEST_F(MsgSystemTest, ReleasesOverTheCacheSizeFreeTheOldestFirst) {
    // The fifth content call reaches the link again: only an evicted
    // message needs it.
    ScopedEnv fail("SEVRO_FILEBIN_FAIL_CONTENT", "5:7");
    dir("cache");
    const std::vector<Op> ops = {{'U', "rem1", true}, {'S', sql_text(rng_, 500), true}};
    // The message takes 64 + 6 + 502 = 572 bytes: the header, "Urem1?" and the 500 characters
    // between 'S' and '?'. The cache of 572 * 5 / 2 = 1430 bytes then holds two of them (1144) but
    // not three (1716).
    const size_t length = content_of(Bytes(64, '0'), ops).size();
    System s = create({{"filebin", "cache"}}, 6, kMax, length * 5 / 2);
    // The headers are filled with '1' to '4', so the first byte of a content tells which message
    // it is.
    for (int m = 0; m < 4; ++m) ASSERT_EQ(send(s.get(), "filebin", "cache", Bytes(64, (char)('1' + m)), ops), 0);

    MsgHandle* h[4];
    for (int m = 0; m < 4; ++m) {
        ASSERT_EQ(s->receive(&h[m]), 0);
        const uint8_t* data;
        size_t n;
        ASSERT_EQ(s->content(h[m], &data, &n), 0);
        EXPECT_EQ(data[0], '1' + m);
        s->release(h[m]);
        // The third and fourth releases each push the oldest out.
        EXPECT_EQ(s->cachedBytes(), length * std::min(m + 1, 2)) << m;
    }
    const uint8_t* data;
    size_t n;
    // The link has answered four content calls so far, and this one must not become the fifth. A
    // content handed out again no longer counts as cached: the count goes from 1144 to 572 here,
    // and to 0 once h[3] is taken as well.
    ASSERT_EQ(s->content(h[2], &data, &n), 0);  // from the cache
    EXPECT_EQ(data[0], '3');
    EXPECT_EQ(s->cachedBytes(), length);
    EXPECT_EQ(s->content(h[0], &data, &n), 7);  // evicted: fetched from the link again
    ASSERT_EQ(s->content(h[3], &data, &n), 0);
    EXPECT_EQ(data[0], '4');
    EXPECT_EQ(s->cachedBytes(), 0u);
    // This is the sixth call that reaches the link, past the one set to fail.
    ASSERT_EQ(s->content(h[1], &data, &n), 0);  // evicted, fetched and decoded again
    EXPECT_EQ(data[0], '2');
    for (MsgHandle* handle : h) EXPECT_EQ(s->remove(handle), 0);
}

TEST_F(MsgSystemTest, TheDumpFlagShowsEachFrameInLinesOfText) {
    dir("dump");
    System s = create({{"filebin", "dump"}}, 6, kMax, 1u << 20, true);
    // The log starts after create, so the texts in it come from the send alone.
    CallbackLog log;
    ASSERT_EQ(send(s.get(), "filebin", "dump", random_header(rng_), random_ops(rng_, 30, 100)), 0);
    const Bytes frame = testing_util::read_file(root_.file("dump") + "/" + files(root_.file("dump"))[0]);
    // The dump leaves out bytes outside '!' to 0x7F, so the shown lines are compared with the
    // frame after the same filter. The heading still gives the full size of the frame.
    Bytes kept;
    for (unsigned char c : frame) {
        if (c >= '!' && c <= 0x7F) kept += (char)c;
    }
    const auto& texts = log.texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(*texts.front(), "\nMessage (" + std::to_string(frame.size()) + " bytes)");
    EXPECT_EQ(*texts.back(), "");
    Bytes shown;
    for (size_t i = 1; i + 1 < texts.size(); ++i) {
        EXPECT_LE(texts[i]->size(), 80u);
        if (i + 2 < texts.size()) {
            EXPECT_EQ(texts[i]->size(), 80u);
        }
        shown += *texts[i];
    }
    EXPECT_EQ(shown, kept);
}

TEST_F(MsgSystemTest, CompressionLevelsChooseTheFraming) {
    dir("levels");
    // Every negative level tried gives plain framing, not just -1. Levels above 9 are refused with
    // a record that names the level.
    const struct {
        int level;
        bool made, compressing;
    } cases[] = {{-5, true, false}, {-1, true, false},  {0, true, true},
                 {9, true, true},   {10, false, false}, {99, false, false}};
    for (const auto& c : cases) {
        CallbackLog log;
        System s = create({{"filebin", "levels"}}, c.level);
        ASSERT_EQ(s != nullptr, c.made) << c.level;
        if (!c.made) {
            EXPECT_EQ(log.only(), id_text(6731, {std::to_string(c.level)}));
            continue;
        }
        EXPECT_EQ(s->compressing(), c.compressing);
        EXPECT_EQ(log.calls(), 0u);
        // The library is looked for while s is alive; the check after the loop then shows that
        // destroying the last system unloaded it.
        EXPECT_TRUE(library_loaded("libsevrofilebin9.so"));
    }
    EXPECT_TRUE(libraries_unloaded());
}

TEST_F(MsgSystemTest, LoadingFailuresAreReportedAndUndone) {
    dir("a");
    const std::string long_name(40, 'f');
    // env, when given, is a variable set to "1" for that case only, and report is the last text
    // the system must give.
    struct Case {
        std::vector<Link> links;
        const char* env;
        std::string report;
    };
    // Where a working "filebin" link stands in front of the failing one, the case also shows that
    // a link already open is closed again. The address of "a/" and 38 letters has 40 characters,
    // one more than the longest accepted.
    std::vector<Case> cases = {
        {{{"nosuch", "a"}}, nullptr, id_text(6658, {"libsevronosuch9.so"})},
        {{{"filebin", "a"}, {"NoSuch", "a"}}, nullptr, id_text(6658, {"libsevronosuch9.so"})},
        {{{"filebin", "a"}, {"file", "a"}}, "SEVRO_FILE_FAIL_INIT", id_text(6660, {"file"})},
        {{{"file", "no such directory"}}, nullptr, id_text(6660, {"file"})},
        // Names longer than their fields are refused, never cut into another.
        {{{long_name, "a"}}, nullptr, id_text(6658, {"libsevro" + long_name + "9.so"})},
        {{{"file", "a/" + Bytes(38, 'b')}}, nullptr, id_text(6660, {"file"})},
    };
    for (const char* entry : {"finilink", "initlinkv2", "queryvalue", "verifysetting", "supportedsettings", "send",
                              "receive", "content", "delete"}) {
        const std::string type = std::string("fileno") + entry;
        cases.push_back({{{"filebin", "a"}, {type, "a"}}, nullptr, id_text(6659, {type})});
    }
    for (const Case& c : cases) {
        // A ScopedEnv is made on every pass, so a case without a variable sets a name that is of
        // no consequence.
        ScopedEnv env(c.env != nullptr ? c.env : "ZRV_UNUSED_SWITCH", "1");
        CallbackLog log;
        System s = create(c.links, 6);
        EXPECT_FALSE(s) << c.report;
        // The stand-in may say why before the system does.
        ASSERT_GE(log.calls(), 1u);
        EXPECT_EQ(log.texts().back().value_or("(null)"), c.report);
        EXPECT_TRUE(libraries_unloaded()) << c.report;
    }
    // A 39-character address and type are whole fields.
    const std::string longest = "a/" + Bytes(37, 'b');
    // The directory has to exist, or create would fail for that reason and say nothing about the
    // length. Its parent "a" was made at the start of the test.
    dir("a/" + Bytes(37, 'b'));
    EXPECT_TRUE(create({{"filebin", longest}}, 6));
}

TEST_F(MsgSystemTest, AnEncoderThatFailsToStartFailsItsLink) {
    ScopedEnv fail("BREVIKA_FAIL_INIT", "1");
    dir("a");
    CallbackLog log;
    // The "filebin" link comes first and needs no encoder, so the failure strikes with one link
    // already open, and that one has to be undone as well.
    EXPECT_FALSE(create({{"filebin", "a"}, {"file", "a"}}, 6));
    EXPECT_EQ(log.texts().back().value_or(""), id_text(6658, {"libbrevika9.so"}));
    EXPECT_TRUE(libraries_unloaded());
    // A binary link names no encoder and needs none.
    EXPECT_TRUE(create({{"filebin", "a"}}, 6));
}

TEST_F(MsgSystemTest, AnEncoderNamedInOtherLettersIsShared) {
    // Every second encoding of one encoder fails: the second send shows that
    // both links use the same one (a file "LIBBREVIKA9.SO" exists nowhere).
    ScopedEnv fail("BREVIKA_FAIL_ENCODE", "2");
    dir("a");
    dir("b");
    factory_.settings["filebin"]["encode_dll"] = "LIBBREVIKA9.SO";
    System s = create({{"file", "a"}, {"filebin", "b"}}, 6);
    ASSERT_TRUE(s);
    const std::vector<Op> ops = {{'U', "rem1", true}};
    // This is the first encoding and succeeds. The next send goes over the other link and fails
    // with 1, which can only be the second encoding if both links count on one encoder.
    EXPECT_EQ(send(s.get(), "file", "a", Bytes(64, '0'), ops), 0);
    CallbackLog log;
    EXPECT_EQ(send(s.get(), "filebin", "b", Bytes(64, '0'), ops), 1);
    EXPECT_EQ(log.only(), id_text(6732, {"rem1"}));
    EXPECT_TRUE(files(root_.file("b")).empty());
    // A plain frame is never encoded.
    System p = create({{"file", "b"}}, -1);
    // Two sends are needed: if plain frames were encoded, one of two in a row would be an
    // even-numbered encoding and fail.
    EXPECT_EQ(send(p.get(), "file", "b", Bytes(64, '0'), ops), 0);
    EXPECT_EQ(send(p.get(), "file", "b", Bytes(64, '0'), ops), 0);
}

TEST_F(MsgSystemTest, StatusesOfTheLinksArePassedOn) {
    dir("a");
    {
        System seed = create({{"filebin", "a"}}, 6);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(send(seed.get(), "filebin", "a", Bytes(64, '0'), {{'U', "x", true}}), 0);
    }
    // "1:" and the status make the first call of the named kind fail with that status. Each pass
    // opens a new system, so the call made below is that first one.
    for (int status = 2; status <= 12; ++status) {
        const std::string value = "1:" + std::to_string(status);
        for (const char* call : {"SEND", "RECEIVE", "CONTENT", "DELETE"}) {
            ScopedEnv fail((std::string("SEVRO_FILEBIN_FAIL_") + call).c_str(), value.c_str());
            System s = create({{"filebin", "a"}}, 6);
            MsgHandle* h = nullptr;
            const uint8_t* data;
            size_t n;
            int got = -1;
            if (strcmp(call, "SEND") == 0) {
                got = send(s.get(), "filebin", "a", Bytes(64, '0'), {{'U', "x", true}});
            } else if (strcmp(call, "RECEIVE") == 0) {
                got = s->receive(&h);
            } else {
                // Content and delete need a message in hand, so the receive before them has to
                // succeed.
                ASSERT_EQ(s->receive(&h), 0);
                if (strcmp(call, "CONTENT") == 0) {
                    got = s->content(h, &data, &n);
                } else {
                    ASSERT_EQ(s->content(h, &data, &n), 0);
                    // The handle is gone either way; the message stays.
                    got = s->remove(h);
                }
            }
            EXPECT_EQ(got, status) << call;
        }
    }
    // The three seeded messages are all still there: a failed send adds none, a failed delete
    // takes none, and receiving alone does not remove a message.
    EXPECT_EQ(files(root_.file("a")).size(), 3u);
}

TEST_F(MsgSystemTest, EachLinkGetsAStoreOfItsTypeWithDialogsSuppressed) {
    dir("a");
    // The name is set in capitals and read back in small letters, so the test also needs the store
    // to match names in any case.
    factory_.settings["filebin"]["SUPPRESS_DIALOGS"] = "Off";
    System s = create({{"file", "a"}, {"filebin", "a"}}, 6);
    ASSERT_TRUE(s);
    ASSERT_EQ(factory_.stores.size(), 2u);
    char value[8];
    // Stores are listed in the order they were made, which is that of the links: 0 is "file", for
    // which the test set no value, and 1 is "filebin".
    factory_.stores[0]->get("suppress_dialogs", value, sizeof value);
    EXPECT_STREQ(value, "On");
    factory_.stores[1]->get("suppress_dialogs", value, sizeof value);
    EXPECT_STREQ(value, "Off") << "a value the store has stays";
}

TEST_F(MsgSystemTest, LinksAreAskedInOrderAndSendsNeedALink) {
    dir("a");
    dir("b");
    dir("c");
    System s = create({{"filebin", "a"}, {"file", "b"}, {"filebin", "c"}}, -1);
    MsgHandle* h = nullptr;
    EXPECT_EQ(s->receive(&h), 3) << "every link answered 3";
    EXPECT_EQ(s->linkCount(), 3);
    // The message for "c" goes out before the one for "b", yet 'B' has to be received first: the
    // order of the links decides before the order of sending.
    ASSERT_EQ(send(s.get(), "filebin", "c", Bytes(64, 'C'), {{'U', "x", true}}), 0);
    ASSERT_EQ(send(s.get(), "file", "b", Bytes(64, 'B'), {{'U', "x", true}}), 0);
    // A link type no link was opened for: nothing is sent.
    EXPECT_EQ(send(s.get(), "mail", "a", Bytes(64, 'M'), {{'U', "x", true}}), 1);
    EXPECT_TRUE(files(root_.file("a")).empty());
    System again = create({{"filebin", "a"}, {"file", "b"}, {"filebin", "c"}}, -1);
    const std::vector<Bytes> got = receive_all(again.get());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][0], 'B');
    EXPECT_EQ(got[1][0], 'C');

    // Without links a system can still be made, but receive answers 1 rather than the 3 of empty
    // links, and there is no writer to be had.
    System none = create({}, 6);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->receive(&h), 1);
    EXPECT_EQ(none->begin(), nullptr);
}

TEST_F(MsgSystemTest, EachAllocationFailingInCreateLeavesNothingBehind) {
    dir("a");
    dir("b");
    factory_.settings["filebin"]["encode_dll"] = "libbrevika9.so";
    // Each pass lets a later allocation fail, until create finishes without reaching the n-th one;
    // by then every allocation has had its turn. The limit of 300 stops the test if that never
    // happens.
    for (int n = 1;; ++n) {
        bool reached;
        {
            NthAllocation fail(n);
            // s is declared after fail, so it is destroyed first, and both are gone before the
            // libraries are checked. A system that comes out despite a failed allocation is
            // accepted, but a null one must have a failed allocation behind it.
            System s = create({{"file", "a"}, {"filebin", "b"}}, 6);
            reached = fail.reached();
            if (s == nullptr) {
                EXPECT_TRUE(reached);
            }
        }
        EXPECT_TRUE(libraries_unloaded()) << n;
        if (!reached) break;
        ASSERT_LT(n, 300);
    }
}

TEST_F(MsgSystemTest, EachAllocationFailingInReceiveAndContentLeavesNothingBehind) {
    dir("a");
    for (int level : {-1, 6}) {
        {
            System seed = create({{"file", "a"}}, level);
            ASSERT_EQ(send(seed.get(), "file", "a", Bytes(64, 'A'), random_ops(rng_, 10, 300)), 0);
        }
        for (int n = 1;; ++n) {
            // The system is made before the failing allocation is set up, so only receive, content
            // and release run under it.
            System s = create({{"file", "a"}}, level);
            bool reached;
            {
                NthAllocation fail(n);
                MsgHandle* h = nullptr;
                const int received = s->receive(&h);
                // Each call may either succeed or answer 2; no other status is accepted for a
                // failed allocation.
                ASSERT_TRUE(received == 0 || received == 2);
                if (received == 0) {
                    const uint8_t* data;
                    size_t length;
                    const int status = s->content(h, &data, &length);
                    ASSERT_TRUE(status == 0 || status == 2) << status;
                    if (status == 0) s->release(h);
                }
                reached = fail.reached();
            }
            s.reset();  // frees the handle left on it
            if (!reached) break;
            ASSERT_LT(n, 100);
        }
        // After all the failed attempts the message must still be on the link, whole enough to be
        // received once.
        System clean = create({{"file", "a"}}, level);
        EXPECT_EQ(receive_all(clean.get()).size(), 1u);
    }
}

TEST_F(MsgSystemTest, AProcessEndedInASendOrDeleteLeavesWholeMessagesOrNone) {
    // Sending cases send two messages and end in the second send, so one or two remain. Deleting
    // cases start with one seeded message and end in its removal, so one or none remains.
    const struct {
        const char* variable;
        const char* value;
        size_t messages_after;  // left on the link
    } cases[] = {
        {"SEVRO_FILEBIN_EXIT_SEND", "2:before", 1},
        {"SEVRO_FILEBIN_EXIT_SEND", "2:after", 2},
        {"SEVRO_FILEBIN_EXIT_DELETE", "1:before", 1},
        {"SEVRO_FILEBIN_EXIT_DELETE", "1:after", 0},
    };
    int k = 0;
    for (const auto& c : cases) {
        const std::string inbox = "crash" + std::to_string(k++);
        dir(inbox);
        const bool deleting = strstr(c.variable, "DELETE") != nullptr;
        if (deleting) {
            System seed = create({{"filebin", inbox}}, 6);
            ASSERT_EQ(send(seed.get(), "filebin", inbox, Bytes(64, '1'), {{'U', "x", true}}), 0);
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Set in the child only, so the parent can later open the same directory without being
            // ended itself.
            setenv(c.variable, c.value, 1);
            System s = create({{"filebin", inbox}}, 6);
            if (deleting) {
                MsgHandle* h = nullptr;
                if (s->receive(&h) == 0) (void)s->remove(h);
            } else {
                for (int m = 0; m < 2; ++m) {
                    (void)send(s.get(), "filebin", inbox, Bytes(64, (char)('1' + m)), {{'U', Bytes(5000, 'x'), true}});
                }
            }
            // _exit leaves without running destructors or exit handlers, which belong to the
            // parent's test run. Getting here means the ending point was missed, and the parent
            // sees 0 instead of 71.
            _exit(0);
        }
        int wstatus = 0;
        ASSERT_EQ(waitpid(child, &wstatus, 0), child);
        ASSERT_TRUE(WIFEXITED(wstatus));
        EXPECT_EQ(WEXITSTATUS(wstatus), 71) << c.value;
        System s = create({{"filebin", inbox}}, 6);
        const std::vector<Bytes> left = receive_all(s.get());
        EXPECT_EQ(left.size(), c.messages_after) << c.variable << " " << c.value;
        // A whole message has 64 + 3 = 67 bytes when deleting ("Ux?") and 64 + 5002 = 5066 when
        // sending ('U', 5000 characters and '?'). A cut one would differ in size or fail to
        // decode.
        for (const Bytes& m : left) EXPECT_EQ(m.size(), 64u + (deleting ? 3 : 5002)) << "whole";
    }
}

TEST_F(MsgSystemTest, TheFileLinkHandsEachMessageOncePerSessionInSendingOrder) {
    dir("q");
    System s = create({{"filebin", "q"}}, -1);
    for (int m = 0; m < 5; ++m) {
        ASSERT_EQ(send(s.get(), "filebin", "q", Bytes(64, (char)('0' + m)), {{'U', "x", true}}), 0);
    }
    // Unfinished sends of others lie under names that start with '.'.
    testing_util::write_file(root_.file("q") + "/.tmp-unfinished", "half a message");
    // All handles are collected before any is used, so several messages are open at once and
    // deleting some must not disturb the others.
    std::vector<MsgHandle*> handles;
    MsgHandle* h = nullptr;
    while (s->receive(&h) == 0) handles.push_back(h);
    ASSERT_EQ(handles.size(), 5u);
    for (size_t m = 0; m < handles.size(); ++m) {
        const uint8_t* data;
        size_t n;
        ASSERT_EQ(s->content(handles[m], &data, &n), 0);
        EXPECT_EQ(data[0], '0' + m);
        // Messages 0, 2 and 4 are deleted, which leaves 1 and 3 for the next session.
        if (m % 2 == 0) {
            EXPECT_EQ(s->remove(handles[m]), 0);
        }
    }
    EXPECT_EQ(s->receive(&h), 3) << "handed out once per session";
    // Ending the session also frees the two handles that were never removed; their messages must
    // stay on the link.
    s.reset();
    // A new session finds what was not deleted, again in order.
    System next = create({{"filebin", "q"}}, -1);
    const std::vector<Bytes> left = receive_all(next.get());
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0][0], '1');
    EXPECT_EQ(left[1][0], '3');
    // The unfinished file was neither handed out as a message nor cleared away.
    EXPECT_EQ(files(root_.file("q")), std::vector<std::string>{".tmp-unfinished"});
}
