// The reload script's 25 sections: each a temporary file of its own while
// the writers fill it, so that statements come out in the order a reload
// runs them; the statement formatting buffer; and the assembly of the
// sections behind the script's header into the caller's reload file.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

#include "vostras/unload/unload_context.h"

// The sections in the order the reload script holds them.
enum UnloadSectionId : int {
    UNLOAD_SECTION_USERS = 0,            // users, groups and authorities
    UNLOAD_SECTION_SYSTEM_SCRIPTS = 1,   // system scripts run before the schema
    UNLOAD_SECTION_DOMAINS = 2,          // domains (user types)
    UNLOAD_SECTION_JAVA = 3,             // Java classes and jars
    UNLOAD_SECTION_MEMBERSHIPS = 4,      // group memberships
    UNLOAD_SECTION_REMOTE_SERVERS = 5,   // remote servers and external logins
    UNLOAD_SECTION_TABLES = 6,           // dbspaces, tables, unique constraints, table permissions
    UNLOAD_SECTION_STATISTICS = 7,       // column statistics
    UNLOAD_SECTION_DATA = 8,             // table data
    UNLOAD_SECTION_INDEXES = 9,          // indexes and foreign keys
    UNLOAD_SECTION_FUNCTIONS = 10,       // functions
    UNLOAD_SECTION_VIEWS = 11,           // views and their permissions
    UNLOAD_SECTION_MESSAGES = 12,        // messages
    UNLOAD_SECTION_PROCEDURES = 13,      // procedures
    UNLOAD_SECTION_TRIGGERS = 14,        // triggers
    UNLOAD_SECTION_REPLICATION = 15,     // remote types, publications, remote users, subscriptions
    UNLOAD_SECTION_UNUSED_16 = 16,
    UNLOAD_SECTION_UNUSED_17 = 17,
    UNLOAD_SECTION_SYNC_PROPERTIES = 18, // synchronisation server properties
    UNLOAD_SECTION_INTEGRATED_LOGINS = 19,
    UNLOAD_SECTION_EVENTS = 20,
    UNLOAD_SECTION_SERVICES = 21,        // web services
    UNLOAD_SECTION_PASSWORDS = 22,       // user passwords and the final connect
    UNLOAD_SECTION_OPTIONS = 23,         // database options
    UNLOAD_SECTION_MESSAGING = 24,       // messaging repository rows
};
static_assert(UNLOAD_SECTION_MESSAGING + 1 == kUnloadSectionCount);

// A row of the section table.
struct UnloadSectionInfo {
    uint8_t data;        // kept in a data-only unload
    uint8_t tableList;   // kept in a table-list unload
    const char* inlineText;  // written after the title, or null
    int32_t titleId;
};
const UnloadSectionInfo& UnloadSectionTable(int section);

// Whether the assembled script holds the section, by the block's unload type
// and table-list bit.
bool UnloadSectionIncluded(const UnloadContext* context, int section);

// printf-style text in the context's formatting buffer, valid until the next
// formatting; an encoding error gives the empty text.
const char* FormatText(UnloadContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* FormatTextV(UnloadContext* context, const char* format, va_list args);

// printf-style output into the section's stream: 0 when the section is not
// open, else what vfprintf answers. Write errors are kept by the stream and
// found when the sections are closed.
int WriteSection(UnloadContext* context, int section, const char* format, ...) __attribute__((format(printf, 3, 4)));
// "setuser \"user\" \ngo\n".
void WriteSetuser(UnloadContext* context, int section, const char* user);
// Each byte as \xHH (upper-case) into the section when it is open, without
// quotes: the caller writes the quote text around it.
void WriteHexValue(UnloadContext* context, int section, const void* bytes, size_t length, const char* quote);
// "\n\n--\n--", the text escaped as a literal's body (no line break, no
// control byte), "\n--\n\n".
void WriteCommentBlock(UnloadContext* context, int section, const char* text);
// The section's open stream for raw bytes; null when it is not written.
FILE* SectionStream(UnloadContext* context, int section);
// A file for the data writers (ut_fopen).
FILE* OpenFile(const char* path, const char* mode);

// Creates the section files (the unload type's sections), each new and
// private (mode 0600): 1, or 0 after reporting (the run's status is then 3).
int OpenSectionFiles(UnloadContext* context);
// Flushes and closes every open stream: 1 when every section's bytes reached
// its file, else 0 after reporting 5603 with the file (a rebuild or an
// assembly must not go on with a short section).
int FinishSectionFiles(UnloadContext* context);
// Closes every open stream, deletes every section file and frees its name.
void CloseSectionFiles(UnloadContext* context);
// Before any file is written: 1 when the block's reload file can be
// created (or exists and is no directory: the question whether to replace
// it comes at the end), else 0 after the report the assembly would make.
int CheckReloadFile(const UnloadContext* context);
// Joins the included sections behind the header into the block's reload
// file: 1, or 0 after reporting (the section files are gone either way).
int AssembleReloadScript(UnloadContext* context);

// Test seams: the allocator of the assembly's copy buffer (null: the
// library's; a block it gives must come from ut_try_alloc), and a write function that stands for write(2) on the reload
// file (null: the real one).
using UnloadAllocHook = void* (*)(size_t size);
using UnloadWriteHook = ssize_t (*)(int fd, const void* data, size_t count);
void UnloadSetAssemblyHooks(UnloadAllocHook alloc, UnloadWriteHook write);
// The number of vsnprintf calls FormatText made since the last reset.
size_t UnloadFormatCount(bool reset);
