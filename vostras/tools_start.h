// The tools library's process-wide state and its explicit, counted start and
// stop (VostrasInit, VostrasFini in vostra9.h): the message resources every
// tool message is looked up in, the default collation and the date names.
// Load-time work is deliberately small (deliverable.cpp); a tool entry point
// may run only while the library is started. The version gate here is the
// first thing every entry point does.
#pragma once
#include <cstdint>

#include "vostra9.h"

class CollationTable;
class UTDateNames;
class UTMsgCatalog;

// The library's message catalogue; null while the library has never been
// started or after the last VostrasFini.
UTMsgCatalog* ToolMessages();
// The plain ASCII collation, case-insensitive; null while not started.
const CollationTable* ToolDefaultCollation();
// The date and time names from the resources; null while not started.
UTDateNames* ToolDateNames();
// The start count: VostrasInit calls less VostrasFini calls.
int32_t ToolStartCount();
// The library's last unload in a process that did not stop it: what the
// first start set up is released as by the last VostrasFini, so that
// nothing it holds (the Unicode library bound to this library's allocator
// among it) outlives the library's code; the count goes back to 0.
void ToolsEndLeftStart();

// 0 for a block version the library accepts (VOSTRAS_INTERFACE_VERSION or
// lower); for a higher one the refusal goes to the error callback and the
// result is TOOL_FAILED, which the entry point returns.
[[nodiscard]] int ToolVersionGate(uint16_t version, ToolMessageCallback error_callback);
