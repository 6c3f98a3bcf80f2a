// The engine's argument vector built from connection parameters: the
// options each parameter adds, the program's own markers ("%d", "-n", the
// engine number that takes "-ha"), and that names holding blanks or quotes,
// and parameters far longer than any line, stay exactly one word each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdseq/cs_engine.h"
#include "cmdseq/cs_request.h"
#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"

namespace {

using Words = std::vector<std::string>;

// Owned copies of what one build produced, so a test can compare them after the line and the
// parameters are freed.
struct Built {
    Words words;
    int dbn_used = 0;
    int too_many = 0;
};

// Parses the text as connection parameters, builds the line, copies the result out and frees both
// structures. The call must succeed even for an overlong line, since only too_many tells the two
// apart. The checks here are EXPECT because ASSERT cannot be used in a function that returns a
// value.
Built build(const std::string& text, const char* candidate, int whole, int no_ha, const char* server) {
    a_cs_parms parms{};
    EXPECT_EQ(i_cs_ParseParmsOfKind(text.c_str(), &parms, CS_KIND_CONNECTION, 0), CS_PARSE_OK) << text;
    a_cs_engine_line line;
    Built out;
    EXPECT_EQ(i_cs_BuildEngineLine(&parms, candidate, whole, no_ha, server, &line, &out.dbn_used), CS_REQ_OK);
    for (int i = 0; i < line.count; ++i) out.words.emplace_back(line.words[i]);
    // The slot after the last word must be null, as an argument vector needs. This also runs when
    // the line is full, so the array needs one slot beyond CS_ENGINE_WORDS_MAX.
    EXPECT_EQ(line.words[line.count], nullptr);
    out.too_many = line.too_many;
    i_cs_FreeEngineLine(&line);
    i_cs_FreeParms(&parms);
    return out;
}

// One start and the exact words it must give. With whole set the candidate is a single word even
// if it holds blanks; otherwise it is split at blanks outside quotes. no_ha keeps "-ha" off, and
// server may be null. dbn_used is 1 only when the DBN value itself went on the line.
struct LineCase {
    const char* what;
    std::string parms;
    const char* candidate;
    int whole;
    int no_ha;
    const char* server;  // the name the start would give the engine
    Words expected;
    int dbn_used;
};

TEST(EngineLine, OptionsFromTheParameters) {
    // Word order is checked too: program words, "-ha", "-ga", server "-n", file, "-ek" with the
    // key, switches, then database "-n". In the third case AutoStop=NO drops "-ga", and DBN=mine
    // stays off with dbn_used 0 because the switches already hold "-n other".
    const LineCase cases[] = {
        {"the program with a file whose path holds a blank", "DBF=/data/my db/sales.db", "fenro9", 1, 0, nullptr,
         {"fenro9", "-ha", "-ga", "/data/my db/sales.db"}, 0},
        {"the same start by the start-engine call: no -ha", "DBF=/data/my db/sales.db", "fenro9", 1, 1, nullptr,
         {"fenro9", "-ga", "/data/my db/sales.db"}, 0},
        {"a start line with server, switches that name the database, no auto-stop",
         "DBF=/d/a.db;DBS=-n other -c 8m;AutoStop=NO;DBN=mine", "/opt/bin/fenro9 -c 4m", 0, 0, "my eng",
         {"/opt/bin/fenro9", "-c", "4m", "-ha", "-n", "my eng", "/d/a.db", "-n", "other", "-c", "8m"}, 0},
        {"engine 8 takes no -ha", "DBF=a.db", "fenro8", 0, 0, nullptr, {"fenro8", "-ga", "a.db"}, 0},
        {"a program of neither name takes no -ha", "DBF=a.db", "myengine", 0, 0, nullptr,
         {"myengine", "-ga", "a.db"}, 0},
        {"the other program name with a number above 8", "DBF=a.db", "gorla12", 0, 0, nullptr,
         {"gorla12", "-ha", "-ga", "a.db"}, 0},
        {"-ha needs a database file", "ENG=x", "fenro9", 0, 0, "x", {"fenro9", "-ga", "-n", "x"}, 0},
        {"-n anywhere in the start line keeps the server name off", "DBF=a.db", "fenro9 -zr-no-udp", 0, 0, "srv",
         {"fenro9", "-zr-no-udp", "-ha", "-ga", "a.db"}, 0},
        {"only the first %d is left out", "ASTOP=NO", "fen%dro9 %d -x", 0, 1, "e", {"fenro9", "%d", "-x", "-n", "e"}, 0},
        {"database name, key and switches go with the file", "DBF=a.db;DBN=sales;DBKEY=se cret;DBS=-c 1m",
         "fenro9", 1, 1, nullptr, {"fenro9", "-ga", "a.db", "-ek", "se cret", "-c", "1m", "-n", "sales"}, 1},
        {"a switch search stops at a word that is no switch", "DBF=a.db;DBN=s;DBS=-c 1m x -n y", "p", 0, 1,
         nullptr, {"p", "-ga", "a.db", "-c", "1m", "x", "-n", "y", "-n", "s"}, 1},
        {"without a file the name, key and switches are not used", "DBN=s;DBKEY=k;DBS=-c 1m", "p", 0, 1, nullptr,
         {"p", "-ga"}, 0},
        {"quotes in a file name stay in the one word", "DBF='/d/it''s \"x\".db'", "fenro9", 1, 1, nullptr,
         {"fenro9", "-ga", "/d/it's \"x\".db"}, 0},
        {"a quoted part of the start line is one word", "ASTOP=NO", "\"/opt/my bin/fenro9\" -x tcpip", 0, 1,
         nullptr, {"/opt/my bin/fenro9", "-x", "tcpip"}, 0},
        {"a located program path with blanks is one word", "ASTOP=NO", "/opt/my bin/fenro9", 1, 1, nullptr,
         {"/opt/my bin/fenro9"}, 0},
    };
    for (const LineCase& c : cases) {
        const Built b = build(c.parms, c.candidate, c.whole, c.no_ha, c.server);
        EXPECT_EQ(b.words, c.expected) << c.what;
        EXPECT_EQ(b.dbn_used, c.dbn_used) << c.what;
        EXPECT_EQ(b.too_many, 0) << c.what;
    }
}

TEST(EngineLine, SwitchesThatNameTheDatabase) {
    // "-x-n" counts because "-n" is found inside a word, while "-cn" has no dash right before its
    // n. Leading blanks and tabs are skipped.
    const std::pair<const char*, int> cases[] = {
        // A switch's value is not a switch: the search ends there.
        {"-n x", 1},  {"  \t-c -n x", 1}, {"-c 8m -n x", 0}, {"x -n y", 0}, {"-", 0},
        {"-c 8m", 0}, {"", 0},            {"-c -", 0},       {"-cn", 0},   {"-x-n", 1},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(i_cs_SwitchesNameDatabase(text), expected) << text;
    // Null text gives the same answer as an empty one.
    EXPECT_EQ(i_cs_SwitchesNameDatabase(nullptr), 0);
}

// A line with too many words is marked, never overrun; a parameter far
// longer than any path still becomes one whole word.
TEST(EngineLine, LongAndManyWordsAreBounded) {
    // The program and w0 to w79 make 81 words, more than the limit; the line then holds exactly
    // the maximum.
    std::string many = "p";
    for (int i = 0; i < 80; ++i) many += " w" + std::to_string(i);
    Built b = build("ASTOP=NO", many.c_str(), 0, 1, nullptr);
    EXPECT_EQ(b.too_many, 1);
    EXPECT_EQ(b.words.size(), static_cast<size_t>(CS_ENGINE_WORDS_MAX));

    // Here the switches overflow the line instead of the start line: the program, the file and 60
    // switches make 62 words.
    std::string switches = "DBF=a.db;ASTOP=NO;DBS=";
    for (int i = 0; i < 60; ++i) switches += "-c" + std::to_string(i) + " ";
    b = build(switches, "p", 0, 1, nullptr);
    EXPECT_EQ(b.too_many, 1);

    // 70000 characters are more than a 16-bit length can hold. The server name, file and key all
    // get this size, giving p, -n, name, file, -ek, key.
    const std::string huge(70000, 'f');
    b = build("ASTOP=NO;DBF=/d/" + huge + ".db;DBKEY=" + huge, "p", 0, 1, huge.c_str());
    // Stops the test on a wrong count, because the checks below index up to word 5.
    ASSERT_EQ(b.words.size(), 6u);
    EXPECT_EQ(b.words[2], huge);
    EXPECT_EQ(b.words[3], "/d/" + huge + ".db");
    EXPECT_EQ(b.words[5], huge);
    EXPECT_EQ(b.too_many, 0);
}

// The words joined by single blanks, with quotes only around the one that holds a blank. The text
// is an allocation of its own, released with ut_free apart from the line.
TEST(EngineLine, TextOfTheWords) {
    a_cs_parms parms{};
    ASSERT_EQ(i_cs_ParseParmsOfKind("DBF=/my db/a.db;DBKEY=k", &parms, CS_KIND_CONNECTION, 0), CS_PARSE_OK);
    a_cs_engine_line line;
    int dbn = 0;
    ASSERT_EQ(i_cs_BuildEngineLine(&parms, "fenro9", 1, 0, nullptr, &line, &dbn), CS_REQ_OK);
    char* text = i_cs_EngineLineText(&line);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "fenro9 -ha -ga \"/my db/a.db\" -ek k");
    ut_free(text);
    i_cs_FreeEngineLine(&line);
    i_cs_FreeParms(&parms);
}

}  // namespace
