// The online log read through backup requests (engine_backup.cpp): with
// "-zr-log-online", request 100 answers the log's page size (value 7), agent
// value (value 9) and the log start and four truncation offsets (64-bit
// values 12, 13, 14, 20, 22), and starts the connection's read; 101 and 105
// for file 0xFFFE answer page n of the connection's database's log as it
// lies on disk (page 0 the header), 100 past the pages written, and 101 (or
// -244 with "-zr-log-gone-244") once the log the read began on was
// restarted; 105 answers -242 with "-zr-log-alt-refuse" and carries the
// "-zr-log-alt-text" text as its name value once; 103 ends the read.
#pragma once

class c_engine_answer;
struct a_engine_backup_cmd;
struct a_engine_request;

// True when the request is the log read's (the reply then stands, its
// header written when *header_done); ok is false only when memory is short.
bool engine_log_read(const a_engine_request& r, const a_engine_backup_cmd& cmd, c_engine_answer* a, bool* ok,
                     bool* header_done);
