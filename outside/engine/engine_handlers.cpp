// The operation table and its handlers (see engine_handlers.h).
#include "outside/engine/engine_handlers.h"

namespace {

// The items of the request, back in the same order and form.
bool echo(const a_engine_request& request, c_engine_reply* reply) {
    size_t cursor = 0;
    a_engine_item item;
    while (request.message->next(&cursor, &item))
        if (!reply->item(item.tag, item.data, item.length, item.is_long)) return false;
    return reply->send();
}

// A ping is answered by the ping item alone, without a reply header.
bool ping(const a_engine_request&, c_engine_reply* reply) {
    return reply->tag(kOpPing) && reply->send();
}

// A disconnect: no error, the end item, and the connection ends.
bool disconnect(const a_engine_request&, c_engine_reply* reply) {
    return reply->tag(kReplyNoError) && reply->tag(kItemEnd) && reply->send() && reply->close();
}

const a_engine_handler kHandlers[] = {
    {kOpPing, "ping", ping},
    {kOpDisconnect, "disconnect", disconnect},
};

const a_engine_handler kEcho = {0, "echo", echo};

}  // namespace

const a_engine_handler& engine_find_handler(int tag) {
    for (const a_engine_handler& h : kHandlers)
        if (h.tag == tag) return h;
    return kEcho;
}
