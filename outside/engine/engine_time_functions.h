// The server's time functions on SQLite's texts of dates, times and time
// stamps ("YYYY-MM-DD HH:MM:SS[.ffffff]", "HH:MM:SS", "YYYY-MM-DD"):
// hour(t), minute(t) and second(t) of a time or time stamp; seconds(a, b)
// the whole seconds from a to b, days(a, b) the days from a's date to b's.
// Each gives NULL when an argument is NULL or no time.
#pragma once

struct sqlite3;

void engine_time_functions_attach(sqlite3* db);
