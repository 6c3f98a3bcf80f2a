// A rebuild's reload without a reload file: the section files the writers
// filled are read back one by one, split into statements at the lines that
// hold only "go", and executed on the target connection; the table data is
// copied straight from the source instead of section 8. The script's own
// CONNECT statements switch the target's user with a connection string made
// from the target's. A rebuild runs this under its error trap once the
// unload sequence has filled the sections.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_charlen.h"
#include "vostras/grow_buffer.h"
#include "vostras/unload/reload_script_scan.h"
#include "vostras/unload/unload_context.h"

// The read buffer of one run, shared by every section; halved until it can
// be allocated.
constexpr size_t kReloadReadBufferSize = 32768;

// One section file read as statements by the script's reading rules
// (reload_script_scan.h). The statement comes whole into a GrowBuffer:
// comments and quoted texts as they stand, a quoted text or a comment that
// the file ends inside ends with the file. Characters by the charset the
// writers wrote the section in (the connection's). Line from 1, column 0
// at the start of a line and counting every byte taken.
class StatementReader {
public:
    // Reads through the caller's buffer of `size` bytes (at least 1).
    StatementReader(UnloadContext* context, char* buffer, size_t size);
    ~StatementReader() { close(); }
    StatementReader(const StatementReader&) = delete;
    StatementReader& operator=(const StatementReader&) = delete;

    // 1 when open; 0 after a report (the file, kind 0), the reader then at
    // its end with the error flag.
    int open(const char* file_name);
    // 1 with the next statement in the buffer (terminated, its length
    // counted), its literals read under the backslash rule in force; 0 at
    // the end, also when a read failed after the last one.
    int next(GrowBuffer* statement, reload_script::Escapes escapes = reload_script::Escapes::on);
    void close();

    bool failed() const { return error_; }
    int32_t line() const { return line_; }
    int32_t column() const { return column_; }

private:
    // The next byte, -1 at the end; refills when the buffer is used up.
    int peek();
    // Consumes the byte peek() gives, counting line and column.
    int take();
    // The unread bytes to the front and the rest read; false at the end of
    // the file or after a read error (5548, the error flag set).
    bool refill();

    UnloadContext* context_;
    const char* file_name_ = nullptr;
    int fd_ = -1;
    char* data_;
    size_t size_;
    size_t position_ = 0;  // the next unread byte
    size_t end_ = 0;       // the end of the valid bytes
    bool eof_ = false;
    bool error_ = false;
    int32_t line_ = 1;
    int32_t column_ = 0;
    CharLengths lengths_{};
};

// Runs every section on context->target (section 8 by the data copy): 1, or
// 0 when a section could not be read, a CONNECT could not be made, the
// target does not read the script's charset (a report) or the copy
// failed. The target is put in the script's charset and under the script's
// own backslash rule first, and again after each CONNECT. A failing statement raises the error trap (status 1); with
// no trap frame it ends the run with 0.
int ExecuteReloadSections(UnloadContext* context);

// The target's connection string with the user and password of the CONNECT
// statement's quoted connection string (read by character of the script's
// charset, under the backslash rule in force) and Charset the script's
// (NONE when it states none): a new text (i_cs_FreeConnString), or null
// when the statement holds no quoted text, a string does not parse or
// memory is short.
char* ConnectStatementToConnString(UnloadContext* context, const char* statement,
                                   reload_script::Escapes escapes = reload_script::Escapes::on);

// The table data of a rebuild, copied from the source to the target: 1 when
// every table was copied, 0 when any failed (reload_copy.cpp).
int CopyTableData(UnloadContext* context);

// Test seams: the first size tried for the read buffer (0: the default),
// and the data copy that stands for section 8 (null: CopyTableData).
using ReloadDataCopy = int (*)(UnloadContext* context);
void ReloadSetReadBufferSize(size_t size);
void ReloadSetDataCopy(ReloadDataCopy copy);
