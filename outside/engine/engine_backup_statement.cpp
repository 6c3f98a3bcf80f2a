// The server-side backup statement (engine_backup_statement.h): reading it
// and carrying it out.
#include "outside/engine/engine_backup_statement.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "outside/engine/engine_database.h"
#include "outside/engine/engine_file_statements.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_txlog.h"
#include "outside/engine/engine_words.h"
#include "utils/ut_str.h"

namespace {

// What happens to the transaction log once the copies are made; none leaves it in place.
enum class e_restart { none, rename, truncate };

struct a_backup_statement {
    char directory[kEnginePathMax] = {};
    bool database_only = false;  // DBFILE ONLY
    bool log_only = false;       // TRANSACTION LOG ONLY
    e_restart restart = e_restart::none;
    // Set by RENAME only. A later TRUNCATE clause leaves it as it was, so it counts only while
    // restart is rename.
    bool match = false;
    bool existing_error = false;  // ON EXISTING ERROR
};

// Always gives false, so a caller can store the reason and leave in one return.
bool refuse(char* why, size_t size, const char* text) {
    snprintf(why, size, "%s", text);
    return false;
}

// Clauses may come in any order and may repeat: the last DIRECTORY, ON EXISTING and RENAME or
// TRUNCATE win, while the two ONLY flags add up. TRANSACTION LOG ONLY and TRANSACTION LOG TRUNCATE
// may therefore both stand in one statement. A refusal can leave st partly filled.
bool read_statement(const char* text, size_t length, a_backup_statement* st, char* why, size_t size) {
    c_engine_words w(text, length);
    if (!w.word("BACKUP") || !w.word("DATABASE")) return refuse(why, size, "BACKUP needs DATABASE");
    while (!w.at_end()) {
        if (w.word("DIRECTORY")) {
            if (!w.literal(st->directory, sizeof st->directory))
                return refuse(why, size, "DIRECTORY needs a folder name");
        } else if (w.words("DBFILE", "ONLY")) {
            st->database_only = true;
        } else if (w.words("TRANSACTION", "LOG")) {
            if (w.word("ONLY")) {
                st->log_only = true;
            } else if (w.word("RENAME")) {
                st->restart = e_restart::rename;
                st->match = w.word("MATCH");
            } else if (w.word("TRUNCATE")) {
                st->restart = e_restart::truncate;
            } else {
                return refuse(why, size, "TRANSACTION LOG needs ONLY, RENAME or TRUNCATE");
            }
        } else if (w.words("ON", "EXISTING")) {
            if (w.word("ERROR")) st->existing_error = true;
            else if (w.word("OVERWRITE")) st->existing_error = false;
            else return refuse(why, size, "ON EXISTING needs ERROR or OVERWRITE");
        } else {
            return refuse(why, size, "BACKUP DATABASE: a clause the server does not know");
        }
    }
    // Each flag shuts out the other's file, so with both set there would be nothing left to copy.
    if (st->database_only && st->log_only) return refuse(why, size, "DBFILE ONLY and TRANSACTION LOG ONLY");
    return true;
}

// Points into path itself, so the result lives as long as path does: "/data/a.db" gives "a.db",
// and a path without a slash comes back whole.
const char* file_part(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Returns the code it was given, so a caller can write the record and leave in one step. A missing
// file name as parm and code -602 read "-602 58030 File exists: /b/a.db" after the prefix. A
// record too long for the buffer is cut.
int failed(char* error, size_t size, int32_t code, const char* state, const char* text, const char* parm) {
    snprintf(error, size, "%s%d %s %s%s", kEngineErrorPrefix, code, state, text, parm);
    return code;
}

// One copy the statement makes.
struct a_copy {
    char from[kEnginePathMax] = {};
    char to[kEnginePathMax] = {};
};

// The source's bytes into the target (made, or emptied first, mode 0600).
bool copy_file(const char* from, const char* to) {
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // The mode counts only when the file is made here; a target that was there already is emptied
    // and keeps its own mode.
    const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    char buffer[65536];
    while (ok) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero bytes is the end of the source and the only good way out of the loop; any read
            // error other than an interruption fails the copy.
            ok = n == 0;
            break;
        }
        // A write may take fewer bytes than asked, so the rest of the block is offered again from
        // done. A write that takes nothing counts as a failure, which keeps this loop from
        // spinning.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) done += w;
        }
    }
    close(in);
    // Some file systems report a failed write only at close, so its result decides too. A failed
    // copy leaves the partial target behind.
    if (out >= 0 && close(out) != 0) ok = false;
    return ok;
}

// Adds a slash only where the folder lacks one: "/b" and "/b/" both give "/b/a.db". False means
// the path was cut short and must not be used. An empty folder would give a path at the root, so
// callers rule it out first.
bool join(const char* folder, const char* name, char* out, size_t size) {
    const size_t n = strlen(folder);
    const bool slash = n != 0 && folder[n - 1] == '/';
    const int used = snprintf(out, size, "%s%s%s", folder, slash ? "" : "/", name);
    return used >= 0 && static_cast<size_t>(used) < size;
}

}  // namespace

bool engine_backup_statement_sql(const uint8_t* text, size_t length, char* out, size_t size) {
    c_engine_words w(reinterpret_cast<const char*>(text), length);
    // A NUL would end the SQL text early, inside the literal. A text refused here leaves out
    // untouched.
    if (text == nullptr || !w.word("BACKUP") || memchr(text, 0, length) != nullptr) return false;
    // The text goes as one SQLite literal: a quote doubled.
    static const char kHead[] = "SELECT 1 WHERE zr_backup_database('";
    // The WHERE clause lets the select give its row only when the call returns 0.
    static const char kTail[] = "') = 0";
    size_t used = 0;
    auto put = [&](const char* p, size_t n) {
        // Stopping at used + n == size keeps one byte for the closing NUL: a buffer of 10 takes at
        // most 9 bytes.
        if (used + n >= size) return false;
        memcpy(out + used, p, n);
        used += n;
        return true;
    };
    bool ok = put(kHead, sizeof kHead - 1);
    for (size_t i = 0; ok && i < length; ++i) {
        const char c = static_cast<char>(text[i]);
        // The statement's own quotes are doubled as well, so DIRECTORY '/b' goes in as DIRECTORY
        // ''/b'' and SQLite hands the function the text as it was written.
        ok = put(&c, 1) && (c != '\'' || put(&c, 1));
    }
    ok = ok && put(kTail, sizeof kTail - 1);
    if (!ok) {
        if (size != 0) out[0] = '\0';
        return false;
    }
    out[used] = '\0';
    return true;
}

// Works in a fixed order: read the statement, settle source and target names, check for existing
// files, copy, restart the log. Every failure returns at once, so a failed copy leaves the log as
// it was, though copies already made stay in the folder.
int engine_backup_database(const a_engine_conn* conn, c_engine_log* log, const char* text, size_t length,
                           char* error, size_t error_size) {
    a_backup_statement st;
    char why[256];
    if (!read_statement(text, length, &st, why, sizeof why)) return failed(error, error_size, -131, "42W04", why, "");
    const a_engine_database* db = conn != nullptr ? conn->database : nullptr;
    if (db == nullptr || db->real[0] == '\0')
        return failed(error, error_size, -602, "58030", "The connection's database has no file", "");
    const char* log_path = engine_txlog_path(db);
    if (st.restart != e_restart::none && log_path == nullptr)
        return failed(error, error_size, -602, "58030", "The database has no transaction log", "");

    // What goes where: nothing without a directory.
    a_copy copies[2];
    // At most two are used, the database file and then the log. Without a directory it stays 0 and
    // the loops below do nothing, which leaves only the log restart.
    size_t count = 0;
    if (st.directory[0] != '\0') {
        struct stat folder;
        // Makes the last folder of the path only; its parent must exist.
        if (stat(st.directory, &folder) != 0 && mkdir(st.directory, 0777) != 0)
            return failed(error, error_size, -603, "58030", "Cannot make the folder ", st.directory);
        if (!st.log_only) {
            ut_str_copy(copies[count].from, sizeof copies[count].from, db->real, nullptr, nullptr);
            if (!join(st.directory, file_part(db->real), copies[count].to, sizeof copies[count].to))
                return failed(error, error_size, -603, "58030", "The copy's name is too long: ", db->real);
            ++count;
        }
        if (!st.database_only && log_path != nullptr) {
            char name[PATH_MAX];
            ut_str_copy(name, sizeof name, log_path, nullptr, nullptr);
            if (st.match && st.restart == e_restart::rename) {
                // The name the restart gives the old log: the first free one
                // of its folder, as the restart itself finds it.
                char folder[PATH_MAX];
                ut_str_copy(folder, sizeof folder, log_path, nullptr, nullptr);
                // Cuts the log's path after its last slash: "/data/a.log" becomes "/data/".
                folder[file_part(folder) - folder] = '\0';
                if (!engine_txlog_free_name(folder, name, sizeof name))
                    return failed(error, error_size, -602, "58030", "No free name for the old log in ", folder);
            }
            ut_str_copy(copies[count].from, sizeof copies[count].from, log_path, nullptr, nullptr);
            if (!join(st.directory, file_part(name), copies[count].to, sizeof copies[count].to))
                return failed(error, error_size, -603, "58030", "The copy's name is too long: ", log_path);
            ++count;
        }
    }
    // Nothing is copied when one copy would replace a file it must not.
    for (size_t i = 0; st.existing_error && i < count; ++i) {
        if (access(copies[i].to, F_OK) == 0)
            return failed(error, error_size, -602, "58030", "File exists: ", copies[i].to);
    }
    for (size_t i = 0; i < count; ++i) {
        if (!copy_file(copies[i].from, copies[i].to))
            return failed(error, error_size, -603, "58030", "Cannot write file ", copies[i].to);
        if (log != nullptr) log->text("server", "backup copied file=", copies[i].to);
    }
    // The restart must follow the copies, because it renames or deletes the very file that
    // log_path names as a source.
    if (st.restart != e_restart::none) {
        char old[PATH_MAX];
        if (!engine_txlog_restart(db, st.restart == e_restart::truncate, old, sizeof old, why, sizeof why))
            return failed(error, error_size, -602, "58030", why, "");
    }
    return 0;
}
