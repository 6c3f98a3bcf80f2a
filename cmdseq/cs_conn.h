// The client connection object: one per connection, reference counted. This
// header holds the fields that a request's status block reads (whether the
// connection is connected, and its own message catalogue); the session, the
// cursor lists and the request state join it with the connection's own file.
#pragma once
#include <cstdint>

#include "utils/ut_base.h"

struct a_cmdseq_env;
class UTMsgCatalog;

// Bits of a_cmdseq_conn::flags.
constexpr uint8_t CS_CONN_MULTI_ROW_FETCH = 0x01;
constexpr uint8_t CS_CONN_CHARSET_REQUESTED = 0x02;
constexpr uint8_t CS_CONN_CONNECTED = 0x04;

class a_cmdseq_conn : public c_utils_refobj {
public:
    a_cmdseq_env* env = nullptr;
    // The connection's own catalogue, or the environment's message resources
    // when it could not be made.
    UTMsgCatalog* catalog = nullptr;
    uint8_t flags = 0;
};
