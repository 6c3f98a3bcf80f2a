// The activity log of a database: a text file beside the database file,
// named like it with the extension "alg", to which a tool that changes an
// auditing database appends who changed it, with what and when. The file is
// kept read-only for its owner between appends.
#pragma once
#include <cstddef>

// The current local time by the date-time picture (ut_dt_format's letters,
// English names) into the buffer, cut to it and terminated: its length.
size_t FormatDateTimePicture(const char* picture, char* buffer, size_t size);

// Appends "<time> - <line>\n" to the database's activity log: the time by
// the picture of message 8596, the line message 9343 with the login name and
// the tool name. 1 when the line was written and the file closed; 0 when the
// process has no login name (nothing is written) or the file cannot be
// opened or written. The file ends read-only for its owner (0400).
int AppendActivityLog(const char* tool_name, const char* database_file);
