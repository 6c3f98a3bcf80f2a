// Ini files: the text format, section copies, writing back, change detection,
// the update lock across real processes, failures that must leave the old
// file whole, hidden and scrambled files, and unixODBC's odbcinst reading
// what we write.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_util.h"
#include "utils/ut_alloc.h"
#include "utils/ut_cfg.h"
#include "utils/ut_hide.h"

using testing_util::read_file;
using testing_util::ScopedEnv;
using testing_util::TempDir;
using testing_util::write_file;

namespace {

// Every section of a file as "[name]k=v,k=v" joined by "|", in file order,
// read through a fresh object.
std::string sections_of(const std::string& path) {
    // The second argument is the limit on sections, given as 0 here and as 100 in the limit test.
    // The fourth turns scrambling on.
    c_cfg_inifile ini(path.c_str(), 0, 0, 0);
    if (!ini.openForRead()) return "<unopened>";
    std::string out;
    c_utils_link* names = ini.listSections();
    // The list is a ring whose head carries no name, so the walk ends when it comes back to names.
    // Following prev gives file order. A file without sections leaves only the head and yields an
    // empty string.
    for (c_utils_link* l = names->prev; l != names; l = l->prev) {
        const char* name = static_cast<c_cfg_name*>(l)->name;
        // Looks the section up by name and returns a copy that the caller has to delete. Were a
        // name listed twice, both entries would show the contents of the first such section.
        c_cfg_section* s = ini.getSection(name);
        if (!out.empty()) out += "|";
        out += "[" + std::string(name) + "]";
        bool first = true;
        for (c_cfg_entry* e = s->firstEntry(); e != nullptr; e = s->nextEntry(e)) {
            out += (first ? "" : ",") + std::string(e->key) + "=" + e->value;
            first = false;
        }
        delete s;
    }
    // The list of names belongs to the caller too and has its own release function.
    ut_cfg_free_name_list(names);
    ini.close();
    return out;
}

// The caller owns the result and deletes it, also after writeSection, which does not take it over.
// Keys keep the order given here, and that is the order in which they are written.
c_cfg_section* make_section(const char* name, std::initializer_list<std::pair<const char*, const char*>> kv) {
    auto* s = new c_cfg_section(name);
    for (auto& p : kv) s->setValue(p.first, p.second);
    return s;
}

// Gives the child's exit code, or 128 plus the signal number if a signal ended it, as a shell
// does; a child killed by SIGKILL gives 137. A failed wait gives -1, so any nonzero result means
// trouble.
int wait_child(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Cfg : public ::testing::Test {
protected:
    TempDir dir;
    // Needs dir to be built already, so it must stay declared after it.
    std::string path = dir.file("test.ini");
    // No install directory: writeSection's Driver default is the bare name.
    ScopedEnv e1{"QERNA9", nullptr};
    // Both variables have to be unset, because either one would put a directory in front of the
    // expected driver name.
    ScopedEnv e2{"QERNA", nullptr};
};

TEST_F(Cfg, TextFormat) {
    struct Case {
        const char* text;
        const char* sections;
    } cases[] = {
        {"[a]\nk=v\n", "[a]k=v"},
        {"[ a b ]\nk=v\n", "[ a b ]k=v"},                 // inner blanks kept
        {"  [a]  \n  k  =  v w  \n", "[a]k=v w"},         // blanks cut around
        {"x=1\n[a]\ny=2\n", "[a]y=2"},                      // before any section
        {"[a]\n = v\nnoeq\n=v\nk=\n", "[a]k="},             // empty key, no "="
        {"[a]\r\nk=v\r\n\r\n[b]\r\nj=w", "[a]k=v|[b]j=w"},  // CR LF, no final end
        {"[a]\nk=a=b\n", "[a]k=a=b"},                       // first "=" splits
        {"[a]\n[b]\nk=v\n", "[a]|[b]k=v"},
        {"[]\nk=v\n[a]\n", "[a]"},                          // a nameless section is not listed
        {"", ""},
        {"[a\nk=v\n", ""},                                  // no closing bracket
    };
    // An empty expected string means the file opened and held no section. A file that could not be
    // opened would give "<unopened>" and fail the case.
    for (const auto& c : cases) {
        write_file(path, c.text);
        EXPECT_EQ(sections_of(path), c.sections) << c.text;
    }
}

// Rewriting normalises the whole file: text before the first section goes, CR LF becomes LF,
// blanks around "=" are cut and an empty line closes each section. The new section is also entered
// in the list of data sources, while the entry already there keeps its value.
TEST_F(Cfg, WritesBackInItsOwnFormat) {
    write_file(path, "junk\r\n[ODBC Data Sources]\r\nfirst=x\r\n[first]\r\nDriver=d\r\nA = 1 \r\n");
    c_cfg_inifile ini(path.c_str(), 0, 0, 0);
    ASSERT_TRUE(ini.openForUpdate());
    c_cfg_section* s = make_section("second", {{"k", "v"}, {"Driver", "lib.so"}});
    ASSERT_TRUE(ini.writeSection(s));
    delete s;
    ini.close();
    EXPECT_EQ(read_file(path),
              "[ODBC Data Sources]\nfirst=x\nsecond=Quenmar Teralwyn 9.0\n\n"
              "[first]\nDriver=d\nA=1\n\n"
              "[second]\nk=v\nDriver=lib.so\n\n");
}

TEST_F(Cfg, DuplicateSectionsFirstWinsAndDeleteRemovesAll) {
    write_file(path, "[ODBC Data Sources]\ndup=x\nother=y\n[dup]\nn=1\n[other]\nn=2\n[DUP]\nn=3\n");
    c_cfg_inifile ini(path.c_str(), 0, 0, 0);
    ASSERT_TRUE(ini.openForUpdate());
    // Section names and keys are matched without regard to case, so "Dup" finds [dup], the first
    // of the two, and "N" finds its n.
    c_cfg_section* s = ini.getSection("Dup");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->getValue("N"), "1");
    delete s;
    // Takes out [dup] and [DUP] together with the dup entry in the list of data sources. The
    // answer is 1 for done, not the number of sections removed; the second call finds nothing and
    // answers 0.
    EXPECT_EQ(ini.deleteSection("dup"), 1);
    EXPECT_EQ(ini.deleteSection("dup"), 0);
    EXPECT_EQ(ini.getSection("dup"), nullptr);
    ini.close();
    EXPECT_EQ(sections_of(path), "[ODBC Data Sources]other=y|[other]n=2");
}

TEST_F(Cfg, SectionCopies) {
    c_cfg_section* s = make_section("s", {{"b", "1"}, {"a", "2"}});
    s->setValue("B", "3");  // replaces, keeps the place
    s->setValue("c", "4");
    // Counts the name line, a line per key and the closing empty line, without a terminator: 4 + 3
    // * 4 + 1 = 17 bytes.
    EXPECT_EQ(s->textSize(), std::string("[s]\nb=3\na=2\nc=4\n\n").size());
    char* keys = s->keyList();
    // Each key ends in a zero byte and one more zero ends the list. The seventh byte compared is
    // that last one, supplied by the literal's own terminator. The key replaced through "B" keeps
    // its first spelling, b.
    EXPECT_EQ(std::string(keys, 7), std::string("b\0a\0c\0", 7));
    ut_free(keys);
    // The copy shares nothing with its source: a key removed from s is still in c, and each is
    // deleted on its own.
    c_cfg_section* c = s->copy();
    EXPECT_EQ(s->removeKey("A"), 1);
    EXPECT_EQ(s->removeKey("A"), 0);
    EXPECT_STREQ(c->getValue("a"), "2");
    c->setName("t");
    EXPECT_STREQ(c->getName(), "t");
    delete s;
    delete c;
}

// QERNA9 goes before QERNA, and an empty value counts as unset. A directory without a final slash
// gets "/lib32/" put between it and the driver's name, while one that ends in a slash gets the
// name straight after it.
TEST_F(Cfg, DriverDefaultAndDataSourceList) {
    struct Case {
        const char* qerna9;
        const char* qerna;
        const char* driver;
    } cases[] = {
        {nullptr, nullptr, "libcardel9.so"},
        {"/opt/q", nullptr, "/opt/q/lib32/libcardel9.so"},
        {"/opt/q/", "/other", "/opt/q/libcardel9.so"},
        {nullptr, "/other", "/other/lib32/libcardel9.so"},
        {"", "/other", "/other/lib32/libcardel9.so"},
    };
    for (const auto& c : cases) {
        ScopedEnv a("QERNA9", c.qerna9);
        ScopedEnv b("QERNA", c.qerna);
        // Each case starts without a file, and openForUpdate creates it. Otherwise the section of
        // the case before would still be there with its Driver.
        unlink(path.c_str());
        c_cfg_inifile ini(path.c_str(), 0, 0, 0);
        ASSERT_TRUE(ini.openForUpdate());
        c_cfg_section* s = make_section("dsn", {{"UID", "dba"}});
        ASSERT_TRUE(ini.writeSection(s));
        delete s;
        ini.close();
        // The section was written with UID alone, so the Driver entry is the default that
        // writeSection adds at the end.
        EXPECT_EQ(sections_of(path),
                  "[ODBC Data Sources]dsn=Quenmar Teralwyn 9.0|[dsn]UID=dba,Driver=" + std::string(c.driver));
    }
    // A value too long for its field is not cut into some other path.
    std::string longdir(300, 'd');
    ScopedEnv a("QERNA9", longdir.c_str());
    char driver[4096];
    // The caller's 4096 bytes would be enough for the path, so the fallback to the bare name comes
    // from a smaller limit on the directory's length.
    ut_cfg_default_driver(driver, sizeof driver);
    EXPECT_STREQ(driver, "libcardel9.so");
}

TEST_F(Cfg, SectionLimitDropsTheOldest) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "[s" + std::to_string(i) + "]\nk=v\n";
    write_file(path, text);
    // The file already holds as many sections as the limit allows, so one more has to push one
    // out.
    c_cfg_inifile ini(path.c_str(), 100, 0, 0);
    ASSERT_TRUE(ini.openForUpdate());
    EXPECT_EQ(ini.sectionCount(), 100);
    c_cfg_section* s = make_section("new", {{"Driver", "x"}});
    ASSERT_TRUE(ini.writeSection(s));
    delete s;
    EXPECT_EQ(ini.sectionCount(), 101);  // 100 and the list of data sources
    ini.close();
    std::string all = sections_of(path);
    // s0 went out; the list of data sources is not counted and stays.
    EXPECT_EQ(all.find("[s0]k"), std::string::npos);
    EXPECT_NE(all.find("[s1]k"), std::string::npos);
    EXPECT_NE(all.find("[new]Driver"), std::string::npos);
    // Position 0 shows that the list is placed before all other sections although the file had
    // none. It names only the section written here, not the ones that were already in the file.
    EXPECT_EQ(all.find("[ODBC Data Sources]new="), 0u);
}

TEST_F(Cfg, WritingThroughAReaderFails) {
    write_file(path, "[a]\nk=v\n");
    c_cfg_inifile ini(path.c_str(), 0, 0, 0);
    ASSERT_TRUE(ini.openForRead());
    c_cfg_section* s = make_section("b", {});
    // An object opened for reading refuses both changes, and the file must stay the same byte for
    // byte.
    EXPECT_FALSE(ini.writeSection(s));
    EXPECT_EQ(ini.deleteSection("a"), 0);
    delete s;
    ini.close();
    EXPECT_EQ(read_file(path), "[a]\nk=v\n");
    c_cfg_inifile missing(dir.file("none.ini").c_str(), 0, 0, 0);
    EXPECT_FALSE(missing.openForRead());
    // Unlike openForUpdate, this does not create a missing file. An object that never opened still
    // answers a lookup, with null.
    EXPECT_FALSE(missing.openForUpdateExisting());
    EXPECT_EQ(missing.getSection("a"), nullptr);
}

// Another process rewrites the file between two reads, within the same second.
TEST_F(Cfg, ReaderSeesAnotherProcessesChange) {
    write_file(path, "[a]\nk=1\n");
    c_cfg_inifile ini(path.c_str(), 0, 0, 0);
    ASSERT_TRUE(ini.openForRead());
    c_cfg_section* s = ini.getSection("a");
    EXPECT_STREQ(s->getValue("k"), "1");
    delete s;
    pid_t pid = fork();
    // The child works through an object of its own and leaves by _exit, so it neither goes on with
    // the test body nor runs the exit handlers inherited from the parent.
    if (pid == 0) {
        c_cfg_inifile w(path.c_str(), 0, 0, 0);
        if (!w.openForUpdate()) _exit(1);
        c_cfg_section* n = make_section("a", {{"k", "2"}});
        int ok = w.writeSection(n);
        delete n;
        w.close();
        _exit(ok ? 0 : 2);
    }
    ASSERT_EQ(wait_child(pid), 0);
    // The same reader is asked again without being reopened, so the lookup itself has to notice
    // that the file has changed.
    s = ini.getSection("a");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->getValue("k"), "2");
    delete s;
    // A file replaced under the same name is followed too.
    std::string other = dir.file("other.ini");
    write_file(other, "[a]\nk=3\n");
    // After the rename the path names another file, while a descriptor opened earlier would still
    // refer to the old one. The reader has to go by the path to find the 3.
    ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    s = ini.getSection("a");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->getValue("k"), "3");
    delete s;
}

// Adds 1 to the counter in section `name`, `rounds` times, each as one update.
int count_up(const std::string& path, const char* name, int rounds) {
    // Reading and writing happen between one openForUpdate and its close. Were the counter read
    // before the lock, two processes could both read 5 and both write 6, losing an update.
    for (int i = 0; i < rounds; ++i) {
        c_cfg_inifile ini(path.c_str(), 0, 0, 0);
        if (!ini.openForUpdate()) return 1;
        c_cfg_section* s = ini.getSection("counter");
        // In the first round there is no section yet, or no n in it, and counting starts from 0.
        long n = s != nullptr && s->getValue("n") != nullptr ? strtol(s->getValue("n"), nullptr, 10) : 0;
        if (s == nullptr) s = new c_cfg_section("counter");
        s->setValue("n", std::to_string(n + 1).c_str());
        s->setValue(name, std::to_string(i + 1).c_str());
        // Given explicitly so that writeSection does not add its default driver.
        s->setValue("Driver", "x");
        int ok = ini.writeSection(s);
        delete s;
        ini.close();
        if (!ok) return 2;
    }
    return 0;
}

TEST_F(Cfg, TwoProcessesUpdatingLoseNothing) {
    constexpr int kRounds = 150;
    pid_t a = fork();
    // The child's exit code is the answer of count_up: 0 when all went well, 1 for a failed open,
    // 2 for a failed write.
    if (a == 0) _exit(count_up(path, "a", kRounds));
    pid_t b = fork();
    if (b == 0) _exit(count_up(path, "b", kRounds));
    EXPECT_EQ(wait_child(a), 0);
    EXPECT_EQ(wait_child(b), 0);
    c_cfg_inifile ini(path.c_str(), 0, 0, 0);
    ASSERT_TRUE(ini.openForRead());
    c_cfg_section* s = ini.getSection("counter");
    ASSERT_NE(s, nullptr);
    // 300 in all, since every round of either process adds exactly 1. The a and b entries show
    // that each process also kept the key written by the other.
    EXPECT_STREQ(s->getValue("n"), std::to_string(2 * kRounds).c_str());
    EXPECT_STREQ(s->getValue("a"), std::to_string(kRounds).c_str());
    EXPECT_STREQ(s->getValue("b"), std::to_string(kRounds).c_str());
    delete s;
}

// An updater that waits for the lock parses what the holder wrote, not what
// the file held when it started waiting.
TEST_F(Cfg, WaitingUpdaterParsesAfterTheLock) {
    write_file(path, "[counter]\nn=1\nDriver=x\n");
    c_cfg_inifile holder(path.c_str(), 0, 0, 0);
    ASSERT_TRUE(holder.openForUpdate());
    // The child writes one byte into the pipe when it is running, and the parent's read blocks
    // until then. The holder took the lock before the fork, so the child cannot get it first.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        char c = 1;
        if (::write(ready[1], &c, 1) != 1) _exit(3);
        _exit(count_up(path, "child", 1));
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // The pause only makes it likely that the child is really waiting. The expected result holds
    // either way, as the child cannot update before the holder closes.
    usleep(200 * 1000);  // the child is now waiting for the lock (or about to)
    // 10 tells the two cases apart: a child that parsed before it got the lock would count on from
    // 1 and write 2, while one that parses afterwards writes 11.
    c_cfg_section* s = make_section("counter", {{"n", "10"}, {"Driver", "x"}});
    ASSERT_TRUE(holder.writeSection(s));
    delete s;
    holder.close();
    EXPECT_EQ(wait_child(pid), 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(sections_of(path),
              "[ODBC Data Sources]counter=Quenmar Teralwyn 9.0|[counter]n=11,Driver=x,child=1");
}

// A write that cannot complete leaves the old text whole: here the file may
// not grow past 64 bytes, and the new text is longer.
TEST_F(Cfg, FailedWriteLeavesTheOldFile) {
    const std::string old = "[a]\nk=v\nDriver=x\n\n";
    write_file(path, old);
    pid_t pid = fork();
    if (pid == 0) {
        // By default a write past the size limit kills the process with this signal. Ignored, the
        // write fails with an error instead, which is the case to be tested.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {64, 64};
        // Set in the child because the limit holds for the whole process and would otherwise
        // affect the parent's later tests.
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
        c_cfg_inifile ini(path.c_str(), 0, 0, 0);
        if (!ini.openForUpdate()) _exit(1);
        // The temporary string lives only until the end of this statement, so the section needs
        // its own copy of the value by the time it is written.
        c_cfg_section* s = make_section("b", {{"long", std::string(200, 'x').c_str()}});
        int ok = ini.writeSection(s);
        delete s;
        ini.close();
        // Here success is the failure: 0 says the write was refused, 2 that it went through in
        // spite of the limit.
        _exit(ok ? 2 : 0);
    }
    ASSERT_EQ(wait_child(pid), 0);
    EXPECT_EQ(read_file(path), old);
}

TEST_F(Cfg, HiddenFiles) {
    const std::string text = "[a]\nk=secret\n";
    // The image covers the text with its terminating zero, 13 + 1 bytes here, and the header.
    std::string image(text.size() + 1 + UT_HIDE_HEADER_SIZE, '\0');
    ASSERT_TRUE(ut_hide_build(text.c_str(), text.size() + 1, image.data()));
    EXPECT_EQ(image[0], '\0');
    EXPECT_EQ(image.find("secret"), std::string::npos);
    write_file(path, image);
    EXPECT_EQ(sections_of(path), "[a]k=secret");
    // Opening a hidden file for update and closing it leaves it alone.
    {
        c_cfg_inifile ini(path.c_str(), 0, 0, 0);
        ASSERT_TRUE(ini.openForUpdate());
        ini.close();
    }
    EXPECT_EQ(read_file(path), image);

    // Damage: a longer image, a cut image, a changed length field.
    std::string bad_len = image + "x";
    std::string cut = image.substr(0, image.size() - 1);
    std::string flipped = image;
    flipped[4] ^= 1;
    for (const std::string& bad : {bad_len, cut, flipped}) {
        write_file(path, bad);
        // Such a file still opens, as "<unopened>" would show otherwise, but it gives no sections.
        EXPECT_EQ(sections_of(path), "");
        c_cfg_inifile ini(path.c_str(), 0, 0, 0);
        ASSERT_TRUE(ini.openForUpdate());
        EXPECT_TRUE(ini.isDamaged());
        c_cfg_section* s = make_section("b", {});
        // The object knows none of the old contents, so whatever it wrote would replace them. The
        // refusal keeps the damaged bytes as they were.
        EXPECT_FALSE(ini.writeSection(s));  // would wipe the file
        delete s;
        ini.close();
        EXPECT_EQ(read_file(path), bad);
    }
}

TEST_F(Cfg, ScrambledText) {
    {
        c_cfg_inifile ini(path.c_str(), 0, 0, 1);
        ASSERT_TRUE(ini.openForUpdate());
        c_cfg_section* s = make_section("sec", {{"password", "hunter2"}, {"Driver", "x"}});
        ASSERT_TRUE(ini.writeSection(s));
        delete s;
        ini.close();
    }
    EXPECT_EQ(read_file(path).find("hunter2"), std::string::npos);
    // The reader is given the same scrambling flag as the writer, so the text is turned back
    // before it is parsed.
    c_cfg_inifile ini(path.c_str(), 0, 0, 1);
    ASSERT_TRUE(ini.openForRead());
    c_cfg_section* s = ini.getSection("sec");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->getValue("password"), "hunter2");
    delete s;
}

TEST_F(Cfg, ShiftTail) {
    std::string data;
    for (int i = 0; i < 3000; ++i) data += static_cast<char>('a' + i % 26);
    write_file(path, data);
    c_cfg_inifile ini(path.c_str(), 0, 0, 0);
    ASSERT_TRUE(ini.openForUpdate());
    // The first argument is where the tail goes and the second where it starts; the answer is the
    // change in size. This call moves everything from offset 5 to offset 10. Source and target
    // overlap, so copying in the wrong order would overwrite bytes not yet moved.
    EXPECT_EQ(ini.shiftTail(10, 5), 5);  // towards the end, overlapping
    EXPECT_EQ(ini.shiftTail(5, 10), -5);  // and back
    // The tail from offset 100 goes to the start and the file becomes 100 bytes shorter, leaving
    // 2900.
    EXPECT_EQ(ini.shiftTail(0, 100), -100);
    ini.close();
    EXPECT_EQ(read_file(path), data.substr(100));
}

// Runs odbcinst with the data-source file at `ini`; its standard output.
std::string odbcinst(const std::string& args, const std::string& ini, const std::string& home) {
    // All three variables point into the test's directory, so the user's own data sources are not
    // picked up. The paths stand in single quotes and must not contain one themselves.
    std::string cmd = "ODBCINI='" + ini + "' ODBCSYSINI='" + home + "' HOME='" + home + "' odbcinst " + args +
                      " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "<popen failed>";
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The exit status is dropped. Callers judge by the text alone, which also holds the error
    // output, so a failed run shows up in the test's message.
    pclose(p);
    return out;
}

TEST_F(Cfg, OdbcinstReadsWhatWeWrite) {
    // The tool is optional, so a machine without it skips the test instead of failing it.
    if (system("command -v odbcinst >/dev/null 2>&1") != 0) GTEST_SKIP() << "odbcinst is not installed";
    std::string ini_path = dir.file(".odbc.ini");
    c_cfg_inifile ini(ini_path.c_str(), 0, 0, 0);
    ASSERT_TRUE(ini.openForUpdate());
    c_cfg_section* s = make_section("first", {{"UID", "dba"}, {"DatabaseFile", "/db/demo.db"}});
    ASSERT_TRUE(ini.writeSection(s));
    delete s;
    s = make_section("second", {{"ServerName", "eng"}});
    ASSERT_TRUE(ini.writeSection(s));
    delete s;
    ini.close();
    std::string listed = odbcinst("-q -s", ini_path, dir.path());
    EXPECT_NE(listed.find("[first]"), std::string::npos) << listed;
    EXPECT_NE(listed.find("[second]"), std::string::npos) << listed;
    std::string first = odbcinst("-q -s -n first", ini_path, dir.path());
    EXPECT_NE(first.find("UID=dba"), std::string::npos) << first;
    EXPECT_NE(first.find("DatabaseFile=/db/demo.db"), std::string::npos) << first;
    // This section was written without a Driver. The bare name is the default, as the fixture has
    // unset both directory variables.
    EXPECT_NE(first.find("Driver=libcardel9.so"), std::string::npos) << first;
}

}  // namespace
