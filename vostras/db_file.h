// Database files, transaction logs and write files opened by the tools
// without a server: opening a file and attaching its page access
// (tool_support.h), reading and writing single pages at their places, the
// end of a log, the log names a database or write file records, and its page
// size. Everything works on a caller's DBFileState (qv_tools.h) and goes
// through its support object, so both layouts are read alike; the tools'
// exports on top of this are in db_file_exports.cpp. Failures are reported
// through the caller's error callback by message id (tool_common.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/qv_tools.h"

// The header buffer OpenDBFile fills: the first 1024 bytes of the file.
size_t DBFileHeaderReadSize();

// Open modes: strict asks for everything the header asks for (the key of an
// encrypted file); header-only also opens an encrypted file without its key,
// whose pages then cannot be read.
enum DBFileOpenMode : int { DB_OPEN_STRICT = 0, DB_OPEN_HEADER_ONLY = 2 };

// Opens the file (ut_open with open_flags), reads its header into the
// buffer (DBFileHeaderReadSize bytes), attaches its page access and reads
// the header into the state: 1. Otherwise 0 with *error_code set (-29995
// for a file that cannot be read) after a message unless quiet: 5417 the
// file is not readable, 5412 the open failed or the header was refused (with
// the system's or the code's text), 5438 or 5587 the header read failed or
// was short. The state's descriptor is -1 unless the open succeeded.
[[nodiscard]] int OpenDBFile(const char* path, const char* key_text, int mode, uint8_t* header, int32_t* error_code,
                             DBFileState* state, ToolMessageCallback error_callback, int quiet, int open_flags);
// The attach and header read of OpenDBFile on a header already in memory
// (length bytes); no file is opened. 1 when attached.
[[nodiscard]] int AttachDBFileHeader(uint8_t* header, size_t length, int32_t* error_code, DBFileState* state,
                                     const char* key_text, int mode);
// Closes the descriptor and releases the page access; null is ignored. A
// state that never had page access attached (zero-filled) closes nothing.
void CloseDBFile(DBFileState* state);

// Page n's bytes as stored, from n x page size: 1 when the whole page was
// read; a failure is reported (5438, 5587) when there is a callback.
[[nodiscard]] int ReadDBFilePage(DBFileState* state, uint8_t* page, uint32_t page_number,
                                 ToolMessageCallback error_callback);
// ReadDBFilePage, then the page made ready for use (finishRead). Only the
// read counts for the result: a page that failed its checks is still read.
[[nodiscard]] int ReadDBFilePageChecked(DBFileState* state, uint8_t* page, uint32_t page_number,
                                        ToolMessageCallback error_callback, int validate);
// A copy of the page made ready for disk (prepareWrite) and written at
// n x page size: 1 when the whole page was written; otherwise 0 after 5443
// (with the system's text, or the text of a missing key), 5421 (short), or
// 5524 (no memory for the copy).
[[nodiscard]] int WriteDBFilePage(DBFileState* state, const uint8_t* page, uint32_t page_number,
                                  ToolMessageCallback error_callback, int validate);
// Page n of a compressed database file read through its position table and
// expanded (expandPage); page 0 is stored whole.
[[nodiscard]] bool ReadCompressedPage(int fd, uint8_t* page, uint32_t page_number, DBFileState* state);

// The end of an open transaction log: the last page (from the end) whose
// bytes in use go past the page header. 1 with the end offset (log start +
// page offset + bytes used), the page count, the last page and its bytes in
// use; 0 when a page cannot be read or does not carry its own page word, or
// the log has no pages.
[[nodiscard]] int GetLogEndOffset(DBFileState* state, uint64_t* end_offset, uint32_t* page_count,
                                  uint32_t* last_page, uint32_t* bytes_used);

// The database file a write file belongs to (GetDBNameFromWriteFile with
// the key of an encrypted write file), and the write file's capability bits
// when asked: 1, or 0 after a message.
[[nodiscard]] int ReadWriteFileDatabase(char* database_file, const char* write_file, const char* key_text,
                                        ToolMessageCallback callback, uint32_t* capabilities);

// The log and mirror log names a database file records (for a write file
// those of its current header), each resolved against the file's directory
// into a buffer of UT_PATH_SIZE bytes (empty for a name that is not set).
// A transaction log gives its own path when accepted. 1, or 0 after a
// message.
[[nodiscard]] int GetDatabaseLogNames(const char* path, const char* key_text, char* log_name, char* mirror_name,
                                      ToolMessageCallback error_callback, int accept_log_file,
                                      int accept_write_file);
