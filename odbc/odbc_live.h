// The set of live handle records: every record odbc_handle_new made and
// odbc_handle_free has not freed yet. The entry checks look a pointer up here
// before they read a header, so an application's made-up or freed handle is
// answered without touching its memory.
#pragma once

// false when the set could not grow (nothing added).
[[nodiscard]] bool odbc_live_add(const void* record);
void odbc_live_remove(const void* record);
bool odbc_live_contains(const void* record);
// Records in the set.
unsigned long odbc_live_count();
