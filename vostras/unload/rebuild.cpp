// The rebuild (rebuild.h): the new database's CREATE DATABASE text made
// from the source's properties, the database created and started on the
// source's server, the target connection, the dbspaces, the reload
// sections, and in place the swap. A failure before the swap stops the
// database this run started and, in place, removes the files it made.
#include "vostras/unload/rebuild.h"

#include <unistd.h>

#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_locale_defaults.h"
#include "utils/ut_path.h"
#include "utils/ut_str.h"
#include "vostras/error_trap.h"
#include "vostras/tool_common.h"
#include "vostras/tool_files.h"
#include "vostras/tool_output.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"
#include "vostras/unload/rebuild_swap.h"
#include "vostras/unload/reload_execute.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"

namespace {

// BuildTargetString puts this name in the connection string and TakeBack names the same one in its
// stop request, so both must go on using this constant.
constexpr const char* kNewDatabaseName = "replacement";
constexpr const char* kPassThroughCharset = "NONE";
// Used when there is neither an engine page size nor a description of the source database.
constexpr uint16_t kDefaultPageSize = 1024;

// Null when no charset is current. The result goes as it is to the property reads, the conversion
// and the charset switches below.
const char* ClientCharset() {
    const ut_charset_entry* current = ut_charset_current();
    return current != nullptr ? current->label : nullptr;
}

// A text of the guarded allocation or of the property reader, freed when
// it goes (also when the error trap unwinds through it).
struct OwnedText {
    char* text = nullptr;
    // Tells reset() which of the two allocators frees the text. A block handed to the wrong take
    // function would go back to the wrong allocator.
    bool db_block = false;  // from DBAlloc
    OwnedText() = default;
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    ~OwnedText() { reset(); }
    void reset() {
        if (text == nullptr) return;
        if (db_block) {
            DBFree(text);
        } else {
            ut_free(text);
        }
        // Cleared so that the destructor, running after an explicit reset(), does not free the
        // block again.
        text = nullptr;
    }
    // The text held before is freed first, so the argument must not be the one already held. Null
    // is accepted and leaves the holder empty.
    void take_db(char* t) {
        reset();
        text = t;
        db_block = true;
    }
    void take(char* t) {
        reset();
        text = t;
        db_block = false;
    }
    const char* get() const { return text; }
};

struct OwnedGrowBuffer {
    GrowBuffer buffer{};
    ~OwnedGrowBuffer() { buffer.release(); }
};

// A null or empty name counts as absent, so callers can ask about a log or mirror the source does
// not have.
bool Exists(const char* path) { return path != nullptr && path[0] != '\0' && access(path, F_OK) == 0; }

// The text with "R" appended, a new block (ut_free); null when memory is
// short (reported).
char* WithR(const char* text, ToolMessageCallback error_callback) {
    const size_t n = std::strlen(text);
    // Two bytes more than the text, for the 'R' and the terminator: "demo.db" has 7 characters, so
    // 9 bytes hold "demo.dbR".
    auto* out = static_cast<char*>(ut_try_alloc(n + 2));
    if (out == nullptr) {
        (void)ToolReportAllocFailure(n + 2, error_callback);
        return nullptr;
    }
    std::memcpy(out, text, n);
    out[n] = 'R';
    out[n + 1] = '\0';
    return out;
}

// What one rebuild holds: the names, the target's string and what it made,
// so a failure can take back what this run did and nothing more.
struct RebuildRun {
    UnloadContext* context = nullptr;
    bool creates = false;  // a new file or in place
    bool in_place = false;
    // As the server takes them (the database's charset).
    OwnedText old_file, old_log, old_mirror, new_file;
    // As the process reads them (the client charset), for the swap and
    // the cleanup; the new ones only in place.
    OwnedText old_file_client, old_log_client, old_mirror_client;
    OwnedText new_file_client, new_log_client, new_mirror_client;
    // Owned here and freed by the destructor. The context's reloadConnectionString points at the
    // same block while the run lasts.
    char* target_string = nullptr;
    // Borrowed from the context, which gets it back when the run ends, whatever the outcome.
    const char* caller_reload_string = nullptr;
    // Stays false when the statement fails, and TakeBack then removes no files.
    bool created = false;  // CREATE DATABASE succeeded
    bool started = false;  // the start request succeeded
    // Set for a file that was absent before CREATE DATABASE and present after it. Outside an
    // in-place run the client names behind the test are null, so both stay false.
    bool new_log_made = false, new_mirror_made = false;
    // Dbspace files this run made, as the target names them, each ended by
    // a NUL.
    GrowBuffer dbspaces_made{};
    // Set just before the swap begins. From then on the new files may be the ones in use, so
    // removing them could lose the database.
    bool swapped = false;  // the swap was reached: nothing is taken back

    ~RebuildRun() {
        if (target_string != nullptr) i_cs_FreeConnString(target_string);
        dbspaces_made.release();
    }
};

// ---- The CREATE DATABASE text ----

bool HasExtension(const char* path) {
    // The path is split first so that a dot in a directory does not count: "/a.b/demo" has no
    // extension, "/a.b/demo.trn" has one.
    char directory[UT_PATH_SIZE], name[UT_PATH_SIZE], extension[UT_PATH_SIZE];
    (void)SplitPath(path, nullptr, 0, directory, sizeof directory, name, sizeof name, extension, sizeof extension);
    return extension[0] != '\0';
}

bool Copy(char* out, size_t size, const char* a, const char* b) {
    // The result is the length the whole text needs, so a cut copy shows as n >= size. "demo" and
    // ".log" make 8 characters and do not fit a buffer of 8, because the terminator needs a ninth
    // byte.
    const int n = ut_snprintf(out, size, "%s%s", a, b != nullptr ? b : "");
    return n >= 0 && static_cast<size_t>(n) < size;
}

// Adds no terminator; the builders call terminate() once, after the last clause.
void Append(GrowBuffer* out, const char* text) { out->appendBytes(std::strlen(text), text); }

// The blank after the closing quote parts this literal from the next clause. Backslashes pass
// through as they are, so a caller whose statement is read with escapes on must double them first.
void Literal(GrowBuffer* out, const char* text) {
    out->appendChar('\'');
    AppendUnescapedLiteral(out, text);
    out->appendBytes(2, "' ");
}

}  // namespace

// Doubles the apostrophe and changes nothing else: O'Neil becomes O''Neil, while a backslash stays
// single. That suits CREATE DATABASE, which runs with ESCAPE_CHARACTER off. A null text adds
// nothing, so Literal then writes an empty literal.
void AppendUnescapedLiteral(GrowBuffer* out, const char* text) {
    if (text == nullptr) return;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\'') out->appendChar('\'');
        out->appendChar(*p);
    }
}

// Derives the log and mirror names for the new database; 0 means a name did not fit. For a new
// file "/data/new.db" and no log name given, the log is "new.log" and the mirror "new.mlg", both
// without the directory. In place, "/d/demo.log" becomes "/d/demo.logR".
int RebuildLogNames(const CreateDatabaseFacts& f, char* log, size_t log_size, char* mirror, size_t mirror_size) {
    // With a size of 0 there is no room even for the terminator written next.
    if (log_size == 0 || mirror_size == 0) return 0;
    log[0] = mirror[0] = '\0';
    // A source without a log gets neither name, even if a mirror is given. That is a success, with
    // both texts empty.
    if (f.oldLog == nullptr) return 1;
    char directory[UT_PATH_SIZE], base[UT_PATH_SIZE], extension[UT_PATH_SIZE];
    if (SplitPath(f.newFile != nullptr ? f.newFile : "", nullptr, 0, directory, sizeof directory, base, sizeof base,
                  extension, sizeof extension) == 0)
        return 0;
    bool fits = true;
    if (f.inPlace != 0) {
        // Must give the same name as OwnWithR does in ReadNames: the server creates the file under
        // this one, and the swap and the cleanup look for it under the other.
        fits = Copy(log, log_size, f.oldLog, "R");
    } else if (f.newLogName != nullptr && f.newLogName[0] != '\0') {
        // The caller's name is completed only when it has no extension: "x" becomes "x.log",
        // "x.trn" stays.
        fits = Copy(log, log_size, f.newLogName, HasExtension(f.newLogName) ? nullptr : ".log");
    } else {
        fits = Copy(log, log_size, base, ".log");
    }
    // Outside an in-place run the mirror follows the new database file's name, not a log name the
    // caller chose.
    if (fits && f.oldMirror != nullptr)
        fits = f.inPlace != 0 ? Copy(mirror, mirror_size, f.oldMirror, "R") : Copy(mirror, mirror_size, base, ".mlg");
    return fits ? 1 : 0;
}

// Writes the clauses one after another, each ending in a blank so that the next can follow
// directly. False means that a log or mirror name did not fit; the buffer is then left as it was,
// since it is emptied after that check.
bool BuildCreateDatabaseText(const CreateDatabaseFacts& f, GrowBuffer* out) {
    char log[UT_PATH_SIZE], mirror[UT_PATH_SIZE];
    if (RebuildLogNames(f, log, sizeof log, mirror, sizeof mirror) == 0) return false;
    out->length = 0;
    Append(out, "CREATE DATABASE ");
    Literal(out, f.newFile != nullptr ? f.newFile : "");
    if (f.oldLog != nullptr) {
        Append(out, "LOG ON ");
        Literal(out, log);
        // MIRROR is part of the LOG ON clause, so a mirror without a log is left out.
        if (f.oldMirror != nullptr) {
            Append(out, "MIRROR ");
            Literal(out, mirror);
        }
    } else {
        Append(out, "LOG OFF ");
    }
    // Without a description of the source the flags in f.info are not looked at, and the clauses
    // that depend on them take their defaults: case ignored, no encryption, no blank padding.
    const bool info = f.hasDatabaseInfo != 0;
    const bool case_respect = info && (f.info.info_flags & UNLOAD_INFO_CASE_SENSITIVE) != 0;
    Append(out, case_respect ? "CASE RESPECT " : "CASE IGNORE ");
    if (info) {
        const bool password_respect = (f.info.info_flags & UNLOAD_INFO_CASE_SENSITIVE_PASSWORDS) != 0;
        // Written when the password rule differs from the general one. With case-sensitive data
        // and case-insensitive passwords the text reads CASE RESPECT PASSWORD CASE IGNORE.
        if (password_respect != case_respect)
            Append(out, password_respect ? "PASSWORD CASE RESPECT " : "PASSWORD CASE IGNORE ");
    }
    // An engine page size in the unload block wins over the source's own: 4096 there and 2048 in
    // the source gives 4096. Zero means none was given.
    const unsigned page = f.enginePageSize != 0 ? f.enginePageSize
                          : info                ? f.info.page_size
                                                : kDefaultPageSize;
    char number[16];
    ut_snprintf(number, sizeof number, "PAGE SIZE %u ", page);
    Append(out, number);
    if (info && f.info.collation[0] != '\0') {
        char collation[kUnloadCollationSize + 1];
        // The precision ends the read after kUnloadCollationSize bytes, even when the field is
        // filled to its end without a terminator.
        ut_snprintf(collation, sizeof collation, "%.*s", static_cast<int>(kUnloadCollationSize), f.info.collation);
        Append(out, "COLLATION ");
        Literal(out, collation);
    }
    // A key given for the new database decides first, and the algorithm counts only together with
    // a key. Without a key the source's encrypted flag chooses between the plain ON and OFF forms.
    if (f.key != nullptr && f.key[0] != '\0') {
        Append(out, "ENCRYPTED ON KEY ");
        Literal(out, f.key);
        if (f.algorithm != nullptr && f.algorithm[0] != '\0') {
            Append(out, "ALGORITHM ");
            Literal(out, f.algorithm);
        }
    } else if (info && (f.info.info_flags & UNLOAD_INFO_ENCRYPTED) != 0) {
        Append(out, "ENCRYPTED ON ");
    } else {
        Append(out, "ENCRYPTED OFF ");
    }
    Append(out, info && (f.info.info_flags & UNLOAD_INFO_BLANK_PADDING) != 0 ? "BLANK PADDING ON "
                                                                             : "BLANK PADDING OFF ");
    // Three cases: no Java, Java with the JDK version the source reports, and plain JAVA ON when
    // that property could not be read.
    if (f.java == 0) {
        Append(out, "JAVA OFF ");
    } else if (f.jdk != nullptr) {
        Append(out, "JAVA JDK ");
        Literal(out, f.jdk);
    } else {
        Append(out, "JAVA ON ");
    }
    Append(out, f.jorvalde != 0 ? "JORVALDE ON " : "JORVALDE OFF ");
    if (f.zke != 0) Append(out, "ZKE COMPATIBLE ");
    // The property's value goes in unquoted, just as the source reported it. When the property is
    // null the clause is left out.
    if (f.checksum != nullptr) {
        Append(out, "CHECKSUM ");
        Append(out, f.checksum);
        Append(out, " ");
    }
    out->terminate();
    return true;
}

namespace {

ToolMessageCallback Errors(const UnloadContext* c) { return c->parms->error_callback; }

// Raises the trap with status 1 when there is a frame: the rebuild's own.
[[noreturn]] void Fail() { RaiseErrorTrap(1); }

// A database property, trailing blanks removed: in the connection's
// charset (the database's, the source's being NONE) or the one given.
char* DatabaseProperty(UnloadConnection* s, const char* name, const char* charset) {
    // The first argument selects the database's properties; the calls that ask for the server's
    // name pass 0. The caller owns the result and hands it to take_db.
    char* text = s->getPropertyText(1, name, charset);
    if (text != nullptr) (void)TrimTrailingBlanks(text);
    return text;
}

void OwnCopy(OwnedText* out, const char* text, ToolMessageCallback error_callback) {
    char* copy = ToolStrdup(text, error_callback);
    if (copy == nullptr) Fail();
    out->take(copy);
}

void OwnWithR(OwnedText* out, const char* text, ToolMessageCallback error_callback) {
    // A source without a log or mirror leaves the new name null, which Exists, RemoveMade and the
    // swap call are all given as it is.
    if (text == nullptr) return;
    char* r = WithR(text, error_callback);
    if (r == nullptr) Fail();
    out->take(r);
}

// The names of the old and the new database, as the server takes them and
// as the process reads them.
void ReadNames(RebuildRun* run) {
    UnloadContext* c = run->context;
    UnloadConnection* s = c->source;
    const ToolMessageCallback errors = Errors(c);
    run->old_log.take_db(DatabaseProperty(s, "LogName", nullptr));
    run->old_mirror.take_db(DatabaseProperty(s, "LogMirrorName", nullptr));
    if (run->in_place) {
        run->old_file.take_db(DatabaseProperty(s, "File", nullptr));
        run->old_file_client.take_db(DatabaseProperty(s, "File", ClientCharset()));
        // The file name is required in both charsets. A missing log or mirror name is no failure,
        // since the source may run without them.
        if (run->old_file.get() == nullptr || run->old_file_client.get() == nullptr) Fail();
        run->old_log_client.take_db(DatabaseProperty(s, "LogName", ClientCharset()));
        run->old_mirror_client.take_db(DatabaseProperty(s, "LogMirrorName", ClientCharset()));
        OwnWithR(&run->new_file, run->old_file.get(), errors);
        OwnWithR(&run->new_file_client, run->old_file_client.get(), errors);
        OwnWithR(&run->new_log_client, run->old_log_client.get(), errors);
        OwnWithR(&run->new_mirror_client, run->old_mirror_client.get(), errors);
        return;
    }
    const char* file = c->newDatabaseFile != nullptr ? c->newDatabaseFile : "";
    // The caller gave the name in the client charset, while CREATE DATABASE is sent in the
    // database's, so the server's copy is converted and the process keeps the original.
    char* converted = s->convertCharset(file, std::strlen(file), "db_charset", ClientCharset());
    if (converted == nullptr) Fail();
    run->new_file.take_db(converted);
    // A copy, because the holder frees what it holds while the context keeps its own text.
    OwnCopy(&run->new_file_client, file, errors);
}

// The source's properties behind the CREATE DATABASE text; the texts stay
// owned by the caller's holders.
void ReadFacts(RebuildRun* run, CreateDatabaseFacts* f, OwnedText* jdk, OwnedText* checksum) {
    UnloadContext* c = run->context;
    UnloadParms* p = c->parms;
    UnloadConnection* s = c->source;
    const UnloadBlockView view = ReadUnloadBlock(p);
    // Reads the description from the source when the block does not carry a valid one. It is
    // stored in the caller's block as well, and the facts below are then taken from there in
    // either case.
    if ((p->database_info.info_flags & DB_UNLOAD_INFO_VALID) == 0 && c->hasDatabaseInfo != 0) {
        UnloadDatabaseInfo info{};
        (void)s->readDatabaseInfo(&info);
        p->database_info.info_flags = info.info_flags;
        std::memcpy(p->database_info.collation, info.collation, sizeof p->database_info.collation);
        p->database_info.page_size = info.page_size;
    }
    *f = CreateDatabaseFacts{};
    f->newFile = run->new_file.get();
    f->inPlace = run->in_place ? 1 : 0;
    f->oldLog = run->old_log.get();
    f->oldMirror = run->old_mirror.get();
    f->newLogName = c->newLogName;
    f->hasDatabaseInfo = c->hasDatabaseInfo;
    f->info.info_flags = p->database_info.info_flags;
    std::memcpy(f->info.collation, p->database_info.collation, sizeof f->info.collation);
    f->info.page_size = p->database_info.page_size;
    f->enginePageSize = view.enginePageSize;
    f->key = view.encryptionKey;
    f->algorithm = view.encryptionAlgorithm;
    // Java is installed when the source has Java classes and the caller did not switch it off.
    f->java = c->hasJavaClasses != 0 && (view.moreOptions & DB_UNLOAD_NO_JAVA) == 0 ? 1 : 0;
    if (f->java != 0) {
        jdk->take_db(DatabaseProperty(s, "jdkversion", nullptr));
        f->jdk = jdk->get();
    }
    // The source's own tables show which options it was created with: this table stands for
    // JORVALDE, and the absence of SYS.SYSCOLUMNS below for ZKE COMPATIBLE.
    f->jorvalde = TableExists(c, "dbo", "jdbc_function_escapes") ? 1 : 0;
    f->zke = TableExists(c, "SYS", "SYSCOLUMNS") ? 0 : 1;
    checksum->take_db(DatabaseProperty(s, "checksum", nullptr));
    f->checksum = checksum->get();
}

// Carries the connection and the text through the single pointer that RunUnderErrorTrap passes on.
struct SourceStatement {
    UnloadConnection* source;
    const char* text;
};

// Step 1: the new database made by the source's server, with the escapes
// off for the statement only, whatever became of it.
void CreateNewDatabase(RebuildRun* run) {
    UnloadContext* c = run->context;
    UnloadConnection* s = c->source;
    // Has to come before ReadFacts, which takes the new file, old log and old mirror names from
    // the run.
    ReadNames(run);
    CreateDatabaseFacts facts;
    OwnedText jdk, checksum;
    ReadFacts(run, &facts, &jdk, &checksum);
    OwnedGrowBuffer text;
    if (!BuildCreateDatabaseText(facts, &text.buffer)) {
        (void)ToolReportAllocFailure(UT_PATH_SIZE, Errors(c));
        Fail();
    }
    // The PUBLIC setting is made when the query finds no row for it, so a setting that exists
    // stays as it is.
    if (!QueryHasRowOn(c, UNLOAD_CURSOR_OPTIONS,
                       "SELECT \"setting\" FROM SYS.SYSOPTIONS WHERE USER_NAME='PUBLIC' AND "
                       "\"option\"='Escape_character'"))
        (void)s->execute("SET OPTION PUBLIC.ESCAPE_CHARACTER='ON'");
    // Files there before the statement are not this run's to remove.
    const bool log_there = Exists(run->new_log_client.get());
    const bool mirror_there = Exists(run->new_mirror_client.get());
    (void)s->execute("SET TEMPORARY OPTION ESCAPE_CHARACTER='OFF'");
    (void)s->execute("SET TEMPORARY OPTION NON_KEYWORDS=''");
    SourceStatement create{s, text.buffer.data};
    // The statement gets a trap of its own so that an error raised inside it comes back here. The
    // escape option can then be switched on again before the failure travels further.
    const int trapped = RunUnderErrorTrap(
        [](void* a) {
            auto* st = static_cast<SourceStatement*>(a);
            // A failure needs both a zero result and a negative code; a zero result with a code of
            // 0 or above is let through.
            if (st->source->execute(st->text) == 0 && st->source->sqlca()->code < 0) RaiseErrorTrap(1);
        },
        &create);
    run->created = trapped == 0;
    if (run->created) {
        run->new_log_made = !log_there && Exists(run->new_log_client.get());
        run->new_mirror_made = !mirror_there && Exists(run->new_mirror_client.get());
    }
    (void)s->execute("SET TEMPORARY OPTION ESCAPE_CHARACTER='ON'");
    // Raised last, after the option is back on, and ends in TakeBack through the trap in
    // RebuildDatabase.
    if (!run->created) Fail();
}

// The value in the row's slot, the slot's old value freed.
void SetParm(a_cs_parms* parms, uint16_t row, const char* value, ToolMessageCallback error_callback) {
    // A null value stays null and so clears the row.
    char* copy = nullptr;
    if (value != nullptr) {
        copy = ToolStrdup(value, error_callback);
        if (copy == nullptr) {
            // The parsed block is a plain structure that no destructor frees, so it must be
            // released before the trap unwinds.
            i_cs_FreeParms(parms);
            Fail();
        }
    }
    // The old value goes only once the copy exists, so the row does not point at freed memory in
    // between.
    ut_free(parms->values[row]);
    parms->values[row] = copy;
}

constexpr uint16_t kIntegratedRow = 11;  // Integrated (INT)

// The new database's connection string, made from the source's.
void BuildTargetString(RebuildRun* run) {
    UnloadContext* c = run->context;
    UnloadConnection* s = c->source;
    const ToolMessageCallback errors = Errors(c);
    OwnedText server;
    server.take_db(s->getPropertyText(0, "Name", ClientCharset()));
    a_cs_parms parsed{};
    const int rc = i_cs_ParseConnParmsStart(s->connectionString() != nullptr ? s->connectionString() : "", &parsed);
    if (rc != 0) {
        char message[512] = "";
        // The message is made from the parsed block, so this has to happen before the block is
        // freed.
        i_cs_ParmErrorMessage(rc, &parsed, ToolMessages(), message, sizeof message);
        (void)ToolPrintf(errors, "%1!s!", message);
        if (rc != 1) i_cs_FreeParms(&parsed);
        Fail();
    }
    // These rows describe how the source was started and logged in to. They are cleared before the
    // new values go in, so the DBA login set below stands alone and the source's key survives only
    // if the block supplies one.
    static constexpr uint16_t kRemoved[] = {CS_CONN_DATABASE_SWITCHES, CS_CONN_START_LINE, kIntegratedRow,
                                            CS_CONN_ENCRYPTED_PASSWORD, CS_CONN_DATABASE_KEY};
    for (uint16_t row : kRemoved)
        SetParm(&parsed, row, nullptr, errors);
    const char* key = ReadUnloadBlock(c->parms).encryptionKey;
    SetParm(&parsed, CS_CONN_USERID, "DBA", errors);
    SetParm(&parsed, CS_CONN_PASSWORD, c->dbaPassword, errors);
    SetParm(&parsed, CS_CONN_DATABASE_NAME, kNewDatabaseName, errors);
    // The client charset form, because StartTarget switches the source connection to that charset
    // before it sends the string.
    SetParm(&parsed, CS_CONN_DATABASE_FILE, run->new_file_client.get(), errors);
    SetParm(&parsed, CS_CONN_SERVER_NAME, server.get(), errors);
    if (key != nullptr && key[0] != '\0') SetParm(&parsed, CS_CONN_DATABASE_KEY, key, errors);
    run->target_string = i_cs_BuildConnString(&parsed);
    // Freed before the result is checked, so the failure path has nothing left to release.
    i_cs_FreeParms(&parsed);
    if (run->target_string == nullptr) {
        (void)ToolReportAllocFailure(1, errors);
        Fail();
    }
    // Borrowed by the context; RebuildDatabase must replace it before the run's destructor frees
    // the string.
    c->reloadConnectionString = run->target_string;
}

// Step 2: the new database started on the source's server and connected,
// the source's client charset the process's meanwhile.
void StartTarget(RebuildRun* run) {
    UnloadContext* c = run->context;
    const UnloadParms* p = c->parms;
    UnloadConnection* s = c->source;
    char old[kUnloadCharsetNameSize] = "";
    (void)s->changeCharset(ClientCharset(), old, sizeof old);
    run->started = s->startDatabase(run->target_string) == 1;
    // The failure is reported before the next call on this connection, the charset switch, and
    // raised only after the source has its old charset back.
    if (!run->started) {
        s->report();
    } else {
        c->target = UnloadConnection::create(p->error_callback, p->message_callback, UnloadEchoesStatements(p),
                                             run->target_string, 1);
    }
    (void)s->changeCharset(old[0] != '\0' ? old : kPassThroughCharset, nullptr, 0);
    if (c->target == nullptr) Fail();
    (void)c->target->changeCharset(kPassThroughCharset, nullptr, 0);
}

// A dbspace file as this process reaches it: a bare name lies beside the
// new database.
void RecordDbspace(void* state, const char* file) {
    auto* run = static_cast<RebuildRun*>(state);
    char path[UT_PATH_SIZE];
    // With the new file "/data/demo.dbR", the bare name "extra.dbR" is recorded as
    // "/data/extra.dbR". A name that holds a '/' is kept as given, and a path that does not fit is
    // not recorded.
    if (std::strchr(file, '/') == nullptr && run->new_file_client.get() != nullptr) {
        char directory[UT_PATH_SIZE], name[UT_PATH_SIZE], extension[UT_PATH_SIZE];
        (void)SplitPath(run->new_file_client.get(), nullptr, 0, directory, sizeof directory, name, sizeof name,
                        extension, sizeof extension);
        if (MakePath(path, sizeof path, nullptr, directory, file, nullptr) == 0) return;
    } else if (!Copy(path, sizeof path, file, nullptr)) {
        return;
    }
    // The extra byte stores the terminator, which parts the entries; TakeBack walks the list by
    // it.
    run->dbspaces_made.appendBytes(std::strlen(path) + 1, path);
}

// The order matters: the database must exist before it can be started, its dbspaces must exist
// before the reload puts objects in them, and the swap has to wait until the reload has succeeded.
void RunRebuild(void* argument) {
    auto* run = static_cast<RebuildRun*>(argument);
    UnloadContext* c = run->context;
    if (run->creates) {
        CreateNewDatabase(run);
        BuildTargetString(run);
    }
    if (c->target == nullptr) StartTarget(run);
    // The file names are recorded for an in-place run, the one case where TakeBack removes them.
    CreateDbspaces(c, run->in_place ? RecordDbspace : nullptr, run);
    if (ExecuteReloadSections(c) == 0) Fail();
    if (!run->in_place) return;
    // Must be set before the call, not after: a swap that fails halfway may already have moved the
    // old files away, and the cleanup would then delete the new ones.
    run->swapped = true;
    if (ReplaceDatabaseFiles(c, run->old_file_client.get(), run->new_file_client.get(), run->old_log_client.get(),
                             run->new_log_client.get(), run->old_mirror_client.get(),
                             run->new_mirror_client.get()) == 0)
        Fail();
}

void RemoveMade(const char* path, ToolMessageCallback errors) {
    if (path != nullptr) (void)DeleteFileOnce(path, errors, 1);
}

// What a failed run started and made, taken back: the new database
// stopped and, in place, its files removed so a later run can make them.
void TakeBack(RebuildRun* run) {
    UnloadContext* c = run->context;
    const ToolMessageCallback errors = Errors(c);
    // The run's own connection is closed first, so that it does not keep the database in use when
    // the stop request arrives. A connection made from the caller's string is left alone.
    if (run->creates) {
        UnloadConnection::destroy(c->target);
        c->target = nullptr;
    }
    if (run->started && c->source != nullptr) {
        UnloadConnection* s = c->source;
        OwnedText server;
        server.take_db(s->getPropertyText(0, "Name", ClientCharset()));
        size_t size = 0;
        char* text = BuildStopDatabaseText(run->target_string, server.get() != nullptr ? server.get() : "",
                                           kNewDatabaseName, &size);
        if (text != nullptr) {
            // A failed stop is reported, but the cleanup goes on to the files.
            if (s->stopDatabase(text) != 1) s->report();
            // The text is built from the target string, which carries the DBA password and perhaps
            // the key, so it is wiped before it is freed. Unlike memset, explicit_bzero is not
            // dropped as a store nobody reads.
            explicit_bzero(text, size);
            ut_free(text);
        }
    }
    // A new database outside an in-place run keeps its files. If the statement failed, a file
    // found under the new name may not be this run's.
    if (!run->in_place || !run->created) return;
    RemoveMade(run->new_file_client.get(), errors);
    if (run->new_log_made) RemoveMade(run->new_log_client.get(), errors);
    if (run->new_mirror_made) RemoveMade(run->new_mirror_client.get(), errors);
    // Steps from one terminator to the next. Two entries, "/d/a.dbR" and "/d/b.dbR", take 9 bytes
    // each; at goes 0, 9, 18 and stops at the length of 18.
    for (int32_t at = 0; at < run->dbspaces_made.length;) {
        const char* path = run->dbspaces_made.data + at;
        RemoveMade(path, errors);
        at += static_cast<int32_t>(std::strlen(path)) + 1;
    }
}

}  // namespace

void CreateDbspaces(UnloadContext* context, RebuildFileMade made, void* state) {
    if (context->parms->unload_type == DB_UNLOAD_DATA_ONLY || !TableExists(context, "SYS", "SYSFILE")) return;
    UnloadConnection* s = context->source;
    if (s->openCursor(UNLOAD_CURSOR_DBSPACES,
                      "SELECT file_name, dbspace_name FROM SYS.SYSFILE WHERE SYSFILE.file_id > 0 ORDER BY "
                      "SYSFILE.file_id") == 0)
        return;
    OwnedGrowBuffer text, file;
    while (s->fetch(UNLOAD_CURSOR_DBSPACES) == 1) {
        file.buffer.length = 0;
        file.buffer.appendText(s->columnText(UNLOAD_CURSOR_DBSPACES, 0));
        // The 'R' is added in every kind of rebuild: the source's dbspace still occupies the old
        // name while its server creates the new file.
        file.buffer.appendChar('R');
        file.buffer.terminate();
        OwnedText doubled;
        // Literal leaves backslashes single, but this statement is read with escapes on, so
        // a\b.dbR has to be written a\\b.dbR to reach the server unchanged.
        doubled.take(DoubleBackslashes(file.buffer.data));
        if (doubled.get() == nullptr) {
            (void)ToolReportAllocFailure(static_cast<size_t>(file.buffer.length) * 2 + 1, context->parms->error_callback);
            // Fail does not return, so the cursor has to be closed first.
            s->closeCursor(UNLOAD_CURSOR_DBSPACES);
            Fail();
        }
        text.buffer.length = 0;
        Append(&text.buffer, "CREATE DBSPACE ");
        AppendSqlIdentifier(&text.buffer, s->columnText(UNLOAD_CURSOR_DBSPACES, 1));
        Append(&text.buffer, " AS ");
        Literal(&text.buffer, doubled.get());
        text.buffer.terminate();
        if (context->target->execute(text.buffer.data) == 0 && context->target->sqlca()->code < 0) {
            s->closeCursor(UNLOAD_CURSOR_DBSPACES);
            Fail();
        }
        // Called after the statement has passed, and with the name before its backslashes were
        // doubled, which is the one the file has on disk.
        if (made != nullptr) made(state, file.buffer.data);
    }
    s->closeCursor(UNLOAD_CURSOR_DBSPACES);
}

void RebuildDatabase(UnloadContext* context) {
    RebuildRun run;
    run.context = context;
    run.in_place = context->replaceDatabase != 0;
    // An in-place run makes its own database even when the caller supplied a reload string.
    run.creates = context->reloadConnectionString == nullptr || run.in_place;
    run.caller_reload_string = context->reloadConnectionString;
    const int trapped = RunUnderErrorTrap(RunRebuild, &run);
    // A step can also record a failure in the context's status without raising the trap, so both
    // are checked.
    const bool failed = trapped != 0 || context->status != TOOL_OK;
    if (failed && !run.swapped) TakeBack(&run);
    // Put back after TakeBack and before run goes out of scope, whose destructor frees the string
    // the context may still point at.
    context->reloadConnectionString = run.caller_reload_string;
    if (failed) context->status = TOOL_FAILED;
}
