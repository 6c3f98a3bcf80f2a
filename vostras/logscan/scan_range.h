// The offset range a tool is given as text: "<start>,<end>", each part
// decimal with white space around it allowed, and either part empty or
// blank. A missing start is 0 and a missing end all ones; a number too large
// for 64 bits reads as 0. The range is shown
// through the callback as one line.
#pragma once
#include <cstdint>

#include "vostra9.h"

// False when a part given is not a decimal number that fits 64 bits (what
// it read is still given back and shown), for callers that refuse such a
// range rather than scan from what it happened to read.
bool LogScanParseRange(ToolMessageCallback callback, const char* text, uint64_t* start, uint64_t* end);
