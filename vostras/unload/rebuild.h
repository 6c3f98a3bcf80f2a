// A rebuild: the unloaded definitions and data reloaded into another
// database without a reload file. The target is the database the block's
// reload connection string names, a new database file, or, in place, a new
// database made beside the old one (its names with "R" appended) whose
// files then replace the old ones (rebuild_swap.h). This file creates the
// new database with the source's properties, starts it on the source's
// server, connects, makes its dbspaces and runs the reload sections
// (reload_execute.h) on it. A rebuild that fails before the swap stops the
// database it started and removes the files this run made in place, so a
// later in-place run can start again.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostras/grow_buffer.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_context.h"

// What the CREATE DATABASE text is made of, read from the block and the
// source before it is built. Names are as the server takes them (the
// database's charset); null when absent.
struct CreateDatabaseFacts {
    const char* newFile;     // the new database file
    int inPlace;             // the log and mirror keep the old names + "R"
    const char* oldLog;      // the source's log (null: LOG OFF)
    const char* oldMirror;   // the source's log mirror
    const char* newLogName;  // the block's, for a new file
    int hasDatabaseInfo;     // the source has SYS.SYSINFO
    UnloadDatabaseInfo info;
    uint16_t enginePageSize;  // 0: from info (with SYSINFO) or 1024
    const char* key;          // encryptionKey
    const char* algorithm;    // encryptionAlgorithm
    int java;                 // Java classes and not noJava
    const char* jdk;          // the jdkversion property
    int jorvalde;             // dbo.jdbc_function_escapes exists
    int zke;                  // SYS.SYSCOLUMNS does not exist
    const char* checksum;     // the checksum property
};

// The log and mirror names of the CREATE DATABASE text into `log` and
// `mirror` (empty for none). In place the old names with "R"; otherwise
// newLogName (".log" added when it has no extension), else the new file's
// base name with ".log", and the base name with ".mlg" for a mirror.
// 1, or 0 when a name does not fit its buffer.
int RebuildLogNames(const CreateDatabaseFacts& facts, char* log, size_t log_size, char* mirror,
                    size_t mirror_size);

// The whole CREATE DATABASE text, every clause ending in one blank. The
// file, log, mirror, collation, key and algorithm go in with apostrophes
// doubled and backslashes as they are: the statement runs with escapes
// off. False when memory ran out or a name did not fit.
bool BuildCreateDatabaseText(const CreateDatabaseFacts& facts, GrowBuffer* out);

// The text between apostrophes for a statement run with escapes off: each
// apostrophe doubled, every other byte as it is.
void AppendUnescapedLiteral(GrowBuffer* out, const char* text);

// The whole rebuild under the unload's error trap: leaves status 1 on
// failure (reported where it happened).
void RebuildDatabase(UnloadContext* context);

// The new database's dbspaces, each as its source's file name with "R"
// appended. Nothing for a data-only unload or a source without SYS.SYSFILE.
// Raises the trap on an SQL error. `made` (may be null) is called with each
// file made, as the source names it plus "R".
using RebuildFileMade = void (*)(void* state, const char* file);
void CreateDbspaces(UnloadContext* context, RebuildFileMade made, void* state);
