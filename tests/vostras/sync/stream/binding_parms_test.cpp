// Choosing and binding a stream library by its keyword, and the stream
// parameter list: parsing, taking, splitting and writing it back.
#include <dlfcn.h>

#include "tests/vostras/sync/stream/stream_rig.h"
#include "utils/ut_alloc.h"

namespace stream_test {
namespace {

// Covers two parts of opening a stream: turning a keyword into a library file and that file into a
// table of entry points, and the parameter list held in an address string. The binding tests pass
// what StreamLibraryForProtocol returns to LoadSyncStreamLibrary, and a table they get goes back
// through UnloadSyncStreamLibrary. The parameter tests parse a list, work on it and compare it as
// text through dump. Flags on the parameters carry the state between those calls: not yet taken,
// or a repeat of a name already taken. A list is released with FreeStreamParms, while built text
// is its own allocation for ut_free.
TEST(StreamProtocol, KeywordsNameTheirLibraries) {
    struct Case {
        const char* keyword;
        const char* file;  // null: none
        int http;
    } cases[] = {
        {"TCPIP", "libqormsock9.so", 0},       {"tcpip", "libqormsock9.so", 0},
        {"HTTP", "libqormhttp9.so", 1},        {"https", "libqormhttps9.so", 1},
        {"https_fips", "libqormhttpsfips9.so", 1}, {"dh-cast", "libqormsec9.so", 0},
        {"ecc_tls", "libqormtls9.so", 0},      {"TLS_ECC", "libqormtls9.so", 0},
        {"rsa_tls", "libqormrsa9.so", 0},      {"rsa_tls_fips", "libqormrsafips9.so", 0},
        {"dll=libmine.so", "libmine.so", 0},   {"DLL=/x/Y.so", "/x/Y.so", 0},
        {"dll=", nullptr, 0},                  {"tcp", nullptr, 0},
        {"", nullptr, 0},                      {"desktop_sync", nullptr, 0},
    };
    for (const Case& c : cases) {
        // No row expects 7, so the last check shows that the flag is written even when the result
        // is null, as for "tcp".
        int http = 7;
        const char* file = StreamLibraryForProtocol(nullptr, c.keyword, &http);
        if (c.file == nullptr) {
            EXPECT_EQ(file, nullptr) << c.keyword;
        } else {
            ASSERT_NE(file, nullptr) << c.keyword;
            EXPECT_STREQ(file, c.file);
        }
        EXPECT_EQ(http, c.http) << c.keyword;
    }
}

class StreamBinding : public StreamTest {};

TEST_F(StreamBinding, DesktopSyncIsRefusedWithItsMessage) {
    // The http output may be null here. The same keyword in the table above has no callback and so
    // shows just the null result.
    EXPECT_EQ(StreamLibraryForProtocol(on_error, "Desktop_Sync", nullptr), nullptr);
    EXPECT_EQ(received().errors, std::vector<std::string>{id_text(14426)});
}

TEST_F(StreamBinding, BothTlsKeywordsLoadOneFile) {
    SyncStreamTable* a = LoadSyncStreamLibrary(StreamLibraryForProtocol(nullptr, "ecc_tls", nullptr));
    SyncStreamTable* b = LoadSyncStreamLibrary(StreamLibraryForProtocol(nullptr, "tls_ecc", nullptr));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // dlopen gives the same handle for a file that is already loaded, so equal handles mean one
    // file behind both keywords. It also counts references, hence one unload for each load.
    EXPECT_EQ(a->handle, b->handle);
    EXPECT_EQ(a->entries.Open, b->entries.Open);
    EXPECT_NE(a->entries.StatsInit, nullptr);
    UnloadSyncStreamLibrary(a);
    UnloadSyncStreamLibrary(b);
}

TEST_F(StreamBinding, DllWithAPathInAnyCase) {
    const std::string path = syncserv::library_dir() + "/libqormsock9.so";
    // The prefix may change case, but what follows is a file name and has to arrive as written,
    // like "/x/Y.so" in the keyword table.
    for (const char* prefix : {"dll=", "DLL=", "Dll="}) {
        const std::string keyword = prefix + path;
        SyncStreamTable* t = LoadSyncStreamLibrary(StreamLibraryForProtocol(nullptr, keyword.c_str(), nullptr));
        ASSERT_NE(t, nullptr) << keyword;
        UnloadSyncStreamLibrary(t);
    }
    // Not searched for: a path is opened as given.
    EXPECT_EQ(LoadSyncStreamLibrary("./libqormsock9.so"), nullptr);
}

TEST_F(StreamBinding, AMissingRequiredNameRefusesAndUnloads) {
    syncserv::VariantLibraryDir lib("libqormsock9_noflush.so", "libqormsock9.so");
    // The dynamic loader reads LD_LIBRARY_PATH once at program start, so a change made here counts
    // only if LoadSyncStreamLibrary looks at the variable itself.
    testing_util::ScopedEnv path("LD_LIBRARY_PATH", lib.path().c_str());
    EXPECT_EQ(LoadSyncStreamLibrary("libqormsock9.so"), nullptr);
    // RTLD_NOLOAD loads nothing and gives a handle only for a file already in the process, so null
    // shows that the refused library was closed again.
    EXPECT_EQ(dlopen(lib.file().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(StreamBinding, MissingStatisticsNamesAreAccepted) {
    syncserv::VariantLibraryDir lib("libqormsock9_nostats.so", "libqormsock9.so");
    testing_util::ScopedEnv path("LD_LIBRARY_PATH", lib.path().c_str());
    SyncStreamTable* t = LoadSyncStreamLibrary("libqormsock9.so");
    ASSERT_NE(t, nullptr);
    // The two statistics entries are optional and stay null, so code that calls them has to test
    // them first.
    EXPECT_EQ(t->entries.StatsInit, nullptr);
    EXPECT_EQ(t->entries.StatsFini, nullptr);
    EXPECT_NE(t->entries.GetValue, nullptr);
    UnloadSyncStreamLibrary(t);
    // One unload must drop the last reference; a handle here would mean that loading had kept an
    // extra one.
    EXPECT_EQ(dlopen(lib.file().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(StreamBinding, ALibraryNotOnTheSearchPathIsNotFound) {
    testing_util::TempDir empty;
    testing_util::ScopedEnv path("LD_LIBRARY_PATH", empty.path().c_str());
    EXPECT_EQ(LoadSyncStreamLibrary("libqormsock9.so"), nullptr);
}

// ---- Parameters ----

struct ParseError {
    // Stays -1 as long as the callback has not run.
    int kind = -1;
    size_t position = 0;
};
void record_error(void* user, int kind, size_t position) {
    *static_cast<ParseError*>(user) = {kind, position};
}

std::string dump(const StreamParmList* list) {
    std::string out;
    for (const StreamParm* p = list->first; p != nullptr; p = p->next) {
        if (!out.empty()) out += " | ";
        // Trailing blanks of a value stay visible: "x " gives two blanks before the bar. The value
        // is appended without a null test, so an empty one has to be stored as "".
        out += std::string(p->name) + "=" + p->value;
    }
    return out;
}

// In these rows the first bracket decides which kind counts. After "(a)" a brace is plain text, so
// "s=(a);t=x{y;u=}" ends t at the semicolon with "x{y" and gives u the value "}".
TEST(StreamParms, ParseCases) {
    struct Case {
        const char* text;
        const char* pairs;  // null: an error
        // Kind 0 goes with a bad name or a missing equals sign, kind 1 with brackets that do not
        // balance.
        int kind;
        // An unclosed bracket is noticed at the end, so "s={a" gives its length, 4. A stray
        // bracket is reported where it stands, 3 in "s=a)".
        size_t position;
    } cases[] = {
        {"", "", -1, 0},
        {" ;; \t", "", -1, 0},
        {"host=localhost;port=2439", "host=localhost | port=2439", -1, 0},
        {"  a1 =  x ;b_2=", "a1=x  | b_2=", -1, 0},
        {"security=dh-cast(key=5;x=1);port=1", "security=dh-cast(key=5;x=1) | port=1", -1, 0},
        {"s={a;{b;c}};t=2", "s={a;{b;c}} | t=2", -1, 0},
        {"s=(a;{b;c);t=2", "s=(a;{b;c) | t=2", -1, 0},
        {"s=(a);t=x{y;u=}", "s=(a) | t=x{y | u=}", -1, 0},
        {"s=(a};t=1", nullptr, 1, 9},
        {"s=a)", nullptr, 1, 3},
        {"s={a", nullptr, 1, 4},
        {"s=((a)", nullptr, 1, 6},
        {"=x", nullptr, 0, 0},
        {"1a=x", nullptr, 0, 0},
        {"name x", nullptr, 0, 5},
        {"a=1;b", nullptr, 0, 5},
    };
    for (const Case& c : cases) {
        ParseError e;
        StreamParmList* list = ParseStreamParms(c.text, record_error, &e);
        if (c.pairs == nullptr) {
            EXPECT_EQ(list, nullptr) << c.text;
            EXPECT_EQ(e.kind, c.kind) << c.text;
            EXPECT_EQ(e.position, c.position) << c.text;
            continue;
        }
        ASSERT_NE(list, nullptr) << c.text;
        EXPECT_EQ(dump(list), c.pairs) << c.text;
        for (StreamParm* p = list->first; p != nullptr; p = p->next) EXPECT_EQ(p->flags, STREAM_PARM_NOT_TAKEN);
        EXPECT_EQ(e.kind, -1);
        FreeStreamParms(list);
    }
    // Without a callback an error is only the null result.
    EXPECT_EQ(ParseStreamParms("x=(", nullptr, nullptr), nullptr);
}

TEST(StreamParms, TakeMarksLaterDuplicates) {
    StreamParmList* list = ParseStreamParms("Port=1;host=h;PORT=2;port=3", nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    // Names match in any case. Taking clears the flag of the first match and marks the later ones
    // as duplicates, while host keeps its own flag.
    EXPECT_STREQ(TakeStreamParm(list, "port"), "1");
    std::vector<uint32_t> flags;
    for (StreamParm* p = list->first; p != nullptr; p = p->next) flags.push_back(p->flags);
    EXPECT_EQ(flags, (std::vector<uint32_t>{0, STREAM_PARM_NOT_TAKEN, STREAM_PARM_DUPLICATE, STREAM_PARM_DUPLICATE}));
    // Taken again: the first one still answers.
    EXPECT_STREQ(TakeStreamParm(list, "PORT"), "1");
    EXPECT_EQ(TakeStreamParm(list, "none"), nullptr);
    FreeStreamParms(list);
}

TEST(StreamParms, SplitWithAndWithoutABracket) {
    StreamParmList* list = ParseStreamParms("security=dh-cast(key=5);other=tls_ecc", nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    // The value is cut at its bracket: "dh-cast(key=5)" leaves "dh-cast", and "(key=5)" goes,
    // brackets included, into a new parameter at the end of the list.
    ASSERT_TRUE(SplitStreamParm(list, "SECURITY", "security_parms"));
    // Without a bracket the value stays whole and the new parameter is still added, empty.
    ASSERT_TRUE(SplitStreamParm(list, "other", "other_parms"));
    EXPECT_FALSE(SplitStreamParm(list, "missing", "x"));
    EXPECT_EQ(dump(list), "security=dh-cast | other=tls_ecc | security_parms=(key=5) | other_parms=");
    FreeStreamParms(list);
}

TEST(StreamParms, BuildWithAndWithoutTheClient) {
    StreamParmList* list = ParseStreamParms("host=h;port=(1;2)", nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(AddStreamParm(list, "empty", nullptr));
    char* plain = BuildStreamParmText(list, 0);
    // The argument 1 puts the client mark in front of the text alone; the list does not gain a
    // parameter.
    char* client = BuildStreamParmText(list, 1);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_STREQ(plain, "host=h;port=(1;2);empty=");
    EXPECT_STREQ(client, ";_client_=1;host=h;port=(1;2);empty=");
    // Building the text clears this flag on every parameter, so anyone who wants to know what went
    // unused has to look before building.
    for (StreamParm* p = list->first; p != nullptr; p = p->next) EXPECT_EQ(p->flags & STREAM_PARM_NOT_TAKEN, 0u);
    // What it wrote parses back to the same pairs.
    StreamParmList* again = ParseStreamParms(plain, nullptr, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(dump(again), dump(list));
    FreeStreamParms(again);
    ut_free(plain);
    ut_free(client);
    FreeStreamParms(list);
}

}  // namespace
}  // namespace stream_test
