// The TLS session wrappers through which the stream layer drives a TLS
// connection. The crypto-library binding owns them and gives them their
// handles and operations; what the stream layer relies on here is only that
// a physical connection can own and delete them.
#pragma once
#include "utils/ut_base.h"

// The outside error object of a TLS session and its text buffer.
class TlsErrorInfo : public c_utils_base {
public:
    virtual ~TlsErrorInfo() = default;
};

// One TLS connection over a physical connection.
class TlsChannel : public c_utils_base {
public:
    virtual ~TlsChannel() = default;
};
