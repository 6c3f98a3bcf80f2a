// The tools' own support object: the page-access interface (qv_tools.h)
// over the older layout of database files, whose page rules live in
// db_header.h, db_page.h and db_compress.h. Here those rules meet the
// per-file state: the header's fields go into DBFileState, the state's
// settings drive the page rules, and the log names, the current header of a
// write file and the row directory are read from pages the callback object
// hands over.
#pragma once
#include <cstdint>

#include "vostras/qv_tools.h"

// The built-in factory: a new QVToolSupport serving the tools' own callback
// object (tool_support.h's QVTools); null when memory is short.
IQVToolSupport* NewBuiltInToolSupport(IQVTools* tools);

// The page word each step of the current-header walk reads a page with.
constexpr uint32_t QVChainPageBits = 0x20000000u;
