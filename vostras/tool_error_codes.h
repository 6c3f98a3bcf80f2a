// The tools' error codes by name. Tool operations that read or check files
// answer one of these (0 for none); tool_output.cpp maps every code to the
// message the user sees. Each name says what the code's message says.
#pragma once
#include <cstdint>

enum ToolErrorCode : int32_t {
    TOOL_ERR_NONE = 0,
    TOOL_ERR_NOT_DATABASE_FILE = -30000,    // wrong page word or signature: not ours, or a damaged header
    TOOL_ERR_VERSION_UNSUPPORTED = -29998,
    TOOL_ERR_UNKNOWN_FILE_KIND = -29995,    // neither layout of the file header
    TOOL_ERR_PAGE_SIZE_UNSUPPORTED = -29992,
    TOOL_ERR_WRONG_KEY = -29974,
    TOOL_ERR_KEY_REQUIRED = -29973,
    TOOL_ERR_CIPHER_UNSUPPORTED = -29972,
    TOOL_ERR_CIPHER_NOT_BUILT = -29971,
    TOOL_ERR_UNKNOWN_PAGE_ZERO = -29969,    // page 0's page word names no kind of file
};
