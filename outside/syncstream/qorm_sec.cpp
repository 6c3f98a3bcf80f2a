// The stand-in security library ("dh-cast"): it only layers, over the base
// stream whose entry points the client hands to
// SyncStreamCreateWithSubStream, and XORs every byte both ways with its
// "key" parameter (0 to 255), so that syncserv -key can undo it and a test
// can see that the bytes went through the layer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "outside/syncstream/qorm_stream.h"

// Connection calls are handed down to a base transport through its table of entry points, and only
// the data bytes change on the way. Creating the stream copies that table and builds the base
// stream. Opening it wraps a base connection in a Conn, whose pointer back to the Stream gives
// later calls the table and the key. Close connections before destroying their stream, since
// closing still goes through it.
#define QORM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A null record is ignored. The text goes into the buffer the record's owner supplied, cut to its
// capacity, or nowhere when there is none.
void set_error(QormError* e, uint16_t context, uint16_t code, const char* text) {
    if (e == nullptr) return;
    e->stream_type = QORM_TYPE_DH_CAST;
    e->context = context;
    e->code = code;
    e->system_code = 0;
    if (e->parameter != nullptr && e->capacity > 0) snprintf(e->parameter, e->capacity, "%s", text);
}

// Owns the base registration and base stream until SyncStreamDestroy. Its error record points into
// its own text array, so a Stream must not be copied or moved.
struct Stream {
    QormEntries base;
    void* base_registration;
    void* base_stream;
    uint8_t key;
    QormError error{};
    char text[64] = {};
};

struct Conn {
    Stream* stream;
    void* base;
    // As large as the largest uint16_t count, so one write always fits without a length check.
    uint8_t scratch[65535];
};

}  // namespace

// The int carries nothing: a registration only has to be a non-null pointer, and null tells that
// memory ran out.
QORM_EXPORT void* SyncStreamRegister(QormError*) { return new (std::nothrow) int(0); }
QORM_EXPORT void SyncStreamUnregister(void* registration) { delete static_cast<int*>(registration); }

QORM_EXPORT QormError* SyncStreamGetErrorInfo(void* stream, void* conn) {
    Stream* s = stream != nullptr ? static_cast<Stream*>(stream)
                                  : conn != nullptr ? static_cast<Conn*>(conn)->stream : nullptr;
    if (s == nullptr) return nullptr;
    // The transport's failure is the one to tell.
    QormError* below = s->base.get_error(s->base_stream, conn != nullptr ? static_cast<Conn*>(conn)->base : nullptr);
    // Code 0 means the base has nothing to report, and then the layer's own record is given.
    if (below != nullptr && below->code != 0) return below;
    return &s->error;
}

QORM_EXPORT void* SyncStreamCreate(QormError* error, QormParmList*) {
    set_error(error, QORM_CONTEXT_CREATE, QORM_CODE_NO_SUBSTREAM, "dh-cast");
    return nullptr;
}

QORM_EXPORT void* SyncStreamCreateWithSubStream(QormError* error, QormParmList* base_parms, const QormEntries* base,
                                                QormParmList* own) {
    if (base == nullptr) {
        set_error(error, QORM_CONTEXT_CREATE, QORM_CODE_NO_SUBSTREAM, "dh-cast");
        return nullptr;
    }
    Stream* s = new (std::nothrow) Stream;
    if (s == nullptr) {
        set_error(error, QORM_CONTEXT_CREATE, QORM_CODE_NO_MEMORY, "dh-cast");
        return nullptr;
    }
    // Copied by value, so the caller's table need not outlive this call.
    s->base = *base;
    s->error.parameter = s->text;
    s->error.capacity = sizeof s->text;
    s->key = 0;
    for (QormParm* p = own ? own->first : nullptr; p != nullptr; p = p->next) {
        // Bit 1 marks an entry nobody has taken yet. Clearing it claims the entry, and the loop
        // stops at the first match.
        if ((p->flags & 1) != 0 && strcasecmp(p->name, "key") == 0) {
            p->flags &= ~1u;
            // Base 0 accepts decimal, 0x and octal forms. The cast keeps the low eight bits, so
            // 300 becomes 44, and a key of 0 leaves the bytes unchanged.
            s->key = (uint8_t)strtoul(p->value, nullptr, 0);
            break;
        }
    }
    // The base registers before it creates, and both get the caller's error record, so a failure
    // below is told in the base's own words.
    s->base_registration = s->base.reg(error);
    s->base_stream = s->base_registration != nullptr ? s->base.create(error, base_parms) : nullptr;
    if (s->base_stream == nullptr) {
        // A null base stream can also mean that registering failed, and then there is no
        // registration to give back.
        if (s->base_registration != nullptr) s->base.unreg(s->base_registration);
        delete s;
        return nullptr;
    }
    return s;
}

QORM_EXPORT void SyncStreamDestroy(void* stream) {
    Stream* s = static_cast<Stream*>(stream);
    if (s == nullptr) return;
    // Undone in the reverse order of creation: the stream goes before the registration it was made
    // under.
    s->base.destroy(s->base_stream);
    s->base.unreg(s->base_registration);
    delete s;
}

QORM_EXPORT void* SyncStreamOpen(QormError* error, void* stream) {
    Stream* s = static_cast<Stream*>(stream);
    void* base = s->base.open(error, s->base_stream);
    if (base == nullptr) return nullptr;
    Conn* c = new (std::nothrow) Conn;
    if (c == nullptr) {
        // Nobody else holds the base connection at this point, so it would leak if it were not
        // closed here.
        s->base.close(base);
        set_error(error, QORM_CONTEXT_OPEN, QORM_CODE_NO_MEMORY, "dh-cast");
        return nullptr;
    }
    c->stream = s;
    c->base = base;
    return c;
}

QORM_EXPORT void SyncStreamClose(void* conn) {
    Conn* c = static_cast<Conn*>(conn);
    if (c == nullptr) return;
    c->stream->base.close(c->base);
    delete c;
}

QORM_EXPORT uint16_t SyncStreamReadBytes(void* conn, void* buffer, uint16_t count) {
    Conn* c = static_cast<Conn*>(conn);
    const uint16_t n = c->stream->base.read(c->base, buffer, count);
    // 0xFFFF is the failure mark and not a byte count, so the buffer is left alone. Otherwise only
    // the n bytes delivered are changed: with key 0x20, 0x61 becomes 0x41.
    if (n != 0xFFFF) {
        uint8_t* p = static_cast<uint8_t*>(buffer);
        for (uint16_t i = 0; i < n; ++i) p[i] ^= c->stream->key;
    }
    return n;
}

QORM_EXPORT uint16_t SyncStreamWriteBytes(void* conn, const void* bytes, uint16_t count) {
    Conn* c = static_cast<Conn*>(conn);
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // The caller's bytes are const, so the changed ones go to the scratch buffer. One byte stays
    // one byte, so the base's count is also the count of caller's bytes written.
    for (uint16_t i = 0; i < count; ++i) c->scratch[i] = p[i] ^ c->stream->key;
    return c->stream->base.write(c->base, c->scratch, count);
}

QORM_EXPORT int SyncStreamEndWrite(void* conn) {
    Conn* c = static_cast<Conn*>(conn);
    return c->stream->base.end_write(c->base);
}
QORM_EXPORT int SyncStreamEndRead(void* conn) {
    Conn* c = static_cast<Conn*>(conn);
    return c->stream->base.end_read(c->base);
}
QORM_EXPORT uint32_t SyncStreamGetFlags(void* conn) {
    Conn* c = static_cast<Conn*>(conn);
    return c->stream->base.get_flags(c->base);
}
QORM_EXPORT int SyncStreamFlush(void* conn) {
    Conn* c = static_cast<Conn*>(conn);
    return c->stream->base.flush(c->base);
}
QORM_EXPORT int SyncStreamYield(void* conn) {
    Conn* c = static_cast<Conn*>(conn);
    return c->stream->base.yield(c->base);
}
QORM_EXPORT int SyncStreamSoftShutdown(void* conn) {
    Conn* c = static_cast<Conn*>(conn);
    return c->stream->base.soft_shutdown(c->base);
}
QORM_EXPORT int SyncStreamGetValue(void* conn, const char* name, char* buffer, uint32_t capacity) {
    Conn* c = static_cast<Conn*>(conn);
    return c->stream->base.get_value(c->base, name, buffer, capacity);
}
QORM_EXPORT int SyncStreamStatsInit(void*) { return 1; }
QORM_EXPORT void SyncStreamStatsFini(void*) {}
