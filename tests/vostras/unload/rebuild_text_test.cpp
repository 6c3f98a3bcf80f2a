// The CREATE DATABASE text of a rebuild, clause by clause, for a table of
// sources and blocks: the log and mirror names of each mode, the page size's
// three sources, case, collation, encryption with and without a key, blank
// padding, Java, the jdbc escapes, the old catalogue and the checksum; and
// names with apostrophes, blanks and backslashes, which go in with only the
// apostrophes doubled (the statement runs with escapes off).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vostras/unload/rebuild.h"

namespace {

// Gives the facts that every case starts from. The braces set the rest to zero or null, so there
// is no mirror, new log name, key, algorithm, Java or checksum until a case asks for one. The
// pointers are to string literals, so they stay good in the returned copy.
CreateDatabaseFacts Base() {
    CreateDatabaseFacts f{};
    f.newFile = "/d/new.db";
    // Outside in-place mode only its being non-null shows in the text: the log then takes the new
    // file's base name, so "/d/new.db" gives 'new.log' without a folder, and "/old/src.log"
    // appears nowhere.
    f.oldLog = "/old/src.log";
    f.hasDatabaseInfo = 1;
    // With no other flag set the text reads CASE IGNORE, ENCRYPTED OFF and BLANK PADDING OFF;
    // cases add flags with |= so that this one stays.
    f.info.info_flags = UNLOAD_INFO_VALID;
    std::strcpy(f.info.collation, "1252LATIN1");
    // Counts only while enginePageSize is zero and hasDatabaseInfo is set.
    f.info.page_size = 4096;
    f.zke = 0;
    return f;
}

// Runs the builder and returns its text, or "(failed)" when it returns false or leaves no data. No
// real text can be mistaken for that, since each begins with CREATE DATABASE.
std::string Text(const CreateDatabaseFacts& f) {
    GrowBuffer out{};
    const bool ok = BuildCreateDatabaseText(f, &out);
    // Copied by length, so no terminator is relied on, and before release() gives up the buffer.
    std::string text = ok && out.data != nullptr ? std::string(out.data, static_cast<size_t>(out.length)) : "(failed)";
    out.release();
    return text;
}

// The clauses after the page size for a case that leaves them as Base() sets them. The closing
// blank belongs to the expected text, as each clause is followed by one. A case that changes one
// of these clauses spells out its whole text instead.
const std::string kTail = "COLLATION '1252LATIN1' ENCRYPTED OFF BLANK PADDING OFF JAVA OFF JORVALDE OFF ";

TEST(RebuildText, GoldenTexts) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and the names they store are
        // literals that outlive the call.
        void (*change)(CreateDatabaseFacts*);
        std::string text;
    };
    const Case cases[] = {
        {"plain new file", [](CreateDatabaseFacts*) {},
         "CREATE DATABASE '/d/new.db' LOG ON 'new.log' CASE IGNORE PAGE SIZE 4096 " + kTail},
        {"log and mirror, no new log name: beside the new file's name",
         [](CreateDatabaseFacts* f) { f->oldMirror = "/old/src.mlg"; },
         "CREATE DATABASE '/d/new.db' LOG ON 'new.log' MIRROR 'new.mlg' CASE IGNORE PAGE SIZE 4096 " + kTail},
        {"new log name without extension", [](CreateDatabaseFacts* f) { f->newLogName = "/l/trail"; },
         "CREATE DATABASE '/d/new.db' LOG ON '/l/trail.log' CASE IGNORE PAGE SIZE 4096 " + kTail},
        {"new log name with extension", [](CreateDatabaseFacts* f) { f->newLogName = "/l/trail.tx"; },
         "CREATE DATABASE '/d/new.db' LOG ON '/l/trail.tx' CASE IGNORE PAGE SIZE 4096 " + kTail},
        {"in place: the old names with R",
         [](CreateDatabaseFacts* f) {
             // In place, log and mirror keep their old folders and names with R added:
             // "/m/src.mlg" becomes '/m/src.mlgR'.
             f->inPlace = 1;
             f->newFile = "/old/src.dbR";
             f->oldMirror = "/m/src.mlg";
             // Set only to show that in-place mode takes no notice of it.
             f->newLogName = "/ignored.log";
         },
         "CREATE DATABASE '/old/src.dbR' LOG ON '/old/src.logR' MIRROR '/m/src.mlgR' CASE IGNORE PAGE SIZE 4096 " +
             kTail},
        {"no log", [](CreateDatabaseFacts* f) { f->oldLog = nullptr; },
         "CREATE DATABASE '/d/new.db' LOG OFF CASE IGNORE PAGE SIZE 4096 " + kTail},
        {"case respect, passwords alike",
         [](CreateDatabaseFacts* f) {
             // The PASSWORD clause appears only when the two flags differ; with both set, CASE
             // RESPECT covers passwords too.
             f->info.info_flags |= UNLOAD_INFO_CASE_SENSITIVE | UNLOAD_INFO_CASE_SENSITIVE_PASSWORDS;
         },
         "CREATE DATABASE '/d/new.db' LOG ON 'new.log' CASE RESPECT PAGE SIZE 4096 " + kTail},
        {"case respect, passwords not",
         [](CreateDatabaseFacts* f) { f->info.info_flags |= UNLOAD_INFO_CASE_SENSITIVE; },
         "CREATE DATABASE '/d/new.db' LOG ON 'new.log' CASE RESPECT PASSWORD CASE IGNORE PAGE SIZE 4096 " + kTail},
        {"passwords respect only",
         [](CreateDatabaseFacts* f) { f->info.info_flags |= UNLOAD_INFO_CASE_SENSITIVE_PASSWORDS; },
         "CREATE DATABASE '/d/new.db' LOG ON 'new.log' CASE IGNORE PASSWORD CASE RESPECT PAGE SIZE 4096 " + kTail},
        {"engine page size wins", [](CreateDatabaseFacts* f) { f->enginePageSize = 8192; },
         "CREATE DATABASE '/d/new.db' LOG ON 'new.log' CASE IGNORE PAGE SIZE 8192 " + kTail},
        {"key without algorithm", [](CreateDatabaseFacts* f) { f->key = "se'cret"; },
         "CREATE DATABASE '/d/new.db' LOG ON 'new.log' CASE IGNORE PAGE SIZE 4096 COLLATION '1252LATIN1' "
         "ENCRYPTED ON KEY 'se''cret' BLANK PADDING OFF JAVA OFF JORVALDE OFF "},
        {"key with algorithm",
         [](CreateDatabaseFacts* f) {
             // The key alone turns encryption on; UNLOAD_INFO_ENCRYPTED stays clear here.
             f->key = "k";
             f->algorithm = "AES";
         },
         "CREATE DATABASE '/d/new.db' LOG ON 'new.log' CASE IGNORE PAGE SIZE 4096 COLLATION '1252LATIN1' "
         "ENCRYPTED ON KEY 'k' ALGORITHM 'AES' BLANK PADDING OFF JAVA OFF JORVALDE OFF "},
        {"encrypted without a key", [](CreateDatabaseFacts* f) { f->info.info_flags |= UNLOAD_INFO_ENCRYPTED; },
         "CREATE DATABASE '/d/new.db' LOG ON 'new.log' CASE IGNORE PAGE SIZE 4096 COLLATION '1252LATIN1' "
         "ENCRYPTED ON BLANK PADDING OFF JAVA OFF JORVALDE OFF "},
        {"blank padding", [](CreateDatabaseFacts* f) { f->info.info_flags |= UNLOAD_INFO_BLANK_PADDING; },
         "CREATE DATABASE '/d/new.db' LOG ON 'new.log' CASE IGNORE PAGE SIZE 4096 COLLATION '1252LATIN1' "
         "ENCRYPTED OFF BLANK PADDING ON JAVA OFF JORVALDE OFF "},
        {"no collation", [](CreateDatabaseFacts* f) { f->info.collation[0] = '\0'; },
         "CREATE DATABASE '/d/new.db' LOG ON 'new.log' CASE IGNORE PAGE SIZE 4096 ENCRYPTED OFF BLANK PADDING OFF "
         "JAVA OFF JORVALDE OFF "},
        {"java with a jdk",
         [](CreateDatabaseFacts* f) {
             f->java = 1;
             // A jdk replaces the ON of the JAVA clause with JDK '1.3'.
             f->jdk = "1.3";
         },
         "CREATE DATABASE '/d/new.db' LOG ON 'new.log' CASE IGNORE PAGE SIZE 4096 COLLATION '1252LATIN1' "
         "ENCRYPTED OFF BLANK PADDING OFF JAVA JDK '1.3' JORVALDE OFF "},
        {"java without a jdk", [](CreateDatabaseFacts* f) { f->java = 1; },
         "CREATE DATABASE '/d/new.db' LOG ON 'new.log' CASE IGNORE PAGE SIZE 4096 COLLATION '1252LATIN1' "
         "ENCRYPTED OFF BLANK PADDING OFF JAVA ON JORVALDE OFF "},
        {"jdbc escapes, old catalogue, checksum",
         [](CreateDatabaseFacts* f) {
             f->jorvalde = 1;
             f->zke = 1;
             // Goes in as a bare word, unlike the quoted names; null leaves the clause out.
             f->checksum = "ON";
         },
         "CREATE DATABASE '/d/new.db' LOG ON 'new.log' CASE IGNORE PAGE SIZE 4096 COLLATION '1252LATIN1' "
         "ENCRYPTED OFF BLANK PADDING OFF JAVA OFF JORVALDE ON ZKE COMPATIBLE CHECKSUM ON "},
        // Without SYS.SYSINFO nothing of the info record counts, even when
        // it says otherwise.
        {"no SYSINFO",
         [](CreateDatabaseFacts* f) {
             f->hasDatabaseInfo = 0;
             // Base()'s collation and page size are still in the record as well, yet the text has
             // no COLLATION and falls back to 1024.
             f->info.info_flags = 0xFF;
         },
         "CREATE DATABASE '/d/new.db' LOG ON 'new.log' CASE IGNORE PAGE SIZE 1024 ENCRYPTED OFF "
         "BLANK PADDING OFF JAVA OFF JORVALDE OFF "},
        {"apostrophes, blanks and backslashes in every name",
         [](CreateDatabaseFacts* f) {
             f->newFile = "/d i r/it's\\new.db";
             // Only its presence matters: the mirror is named after the new file, cut at the last
             // slash and not at the backslash, hence 'it''s\new.mlg'.
             f->oldMirror = "/m";
             f->newLogName = "/l o g/o'k\\x";
             std::strcpy(f->info.collation, "a'b\\c");
             f->key = "k'e\\y";
             f->algorithm = "A'S";
         },
         "CREATE DATABASE '/d i r/it''s\\new.db' LOG ON '/l o g/o''k\\x.log' MIRROR 'it''s\\new.mlg' CASE IGNORE "
         "PAGE SIZE 4096 COLLATION 'a''b\\c' ENCRYPTED ON KEY 'k''e\\y' ALGORITHM 'A''S' BLANK PADDING OFF "
         "JAVA OFF JORVALDE OFF "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh facts each time, so one case's flags and names can't leak into the next.
        CreateDatabaseFacts f = Base();
        c.change(&f);
        EXPECT_EQ(Text(f), c.text);
    }
}

// A name too long for a path gives no text rather than a cut one.
TEST(RebuildText, NameTooLong) {
    CreateDatabaseFacts f = Base();
    // Longer than Linux's PATH_MAX of 4096. It must outlive the Text() call, because the facts
    // hold only a pointer into it.
    const std::string log(5000, 'l');
    f.newLogName = log.c_str();
    EXPECT_EQ(Text(f), "(failed)");
}

}  // namespace
