// Texts by message id for the parameter parsers of this layer: the one place
// where they reach the message catalogue. A formatter takes the catalogue, the
// id and an array of text arguments (never a caller's text as a format).
#pragma once
#include <cstddef>
#include <cstdint>

class UTMsgCatalog;

using i_cs_message_formatter = size_t (*)(UTMsgCatalog* catalog, uint32_t id, char* buffer, size_t size,
                                          const char* const* args);

// Message `id` with one text argument (NULL: none) into buffer, always
// terminated when size > 0; the length written.
size_t i_cs_FormatMessage(UTMsgCatalog* catalog, uint32_t id, char* buffer, size_t size, const char* arg);
// Replaces the formatter (tests record ids through this); NULL restores the
// default.
void i_cs_SetMessageFormatter(i_cs_message_formatter formatter);
