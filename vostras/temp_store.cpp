// The temporary store as a whole: opening and closing it (callbacks, the
// registry of registered streams, the page store, the I/O hook), making
// streams, and the registered streams' replay and destruction.
#include <cstring>
#include <memory>
#include <new>

#include "utils/ut_alloc.h"
#include "vostras/temp_store.h"

namespace {

// Builds a store part by part in a record its owner has zeroed, makes plain and registered streams
// on it, and takes it apart again. Opening sets up callbacks, registry, page store and hook copy
// in that order; closing undoes whichever of them exist, so it must follow a failed open too.
// Registered streams sit in the registry under their chain identity, where replay finds them and
// closing destroys them, while plain streams must be destroyed by their users beforehand.
struct StreamDiscard {
    void operator()(TempStream* stream) const { (void)TempStream::discard(stream); }
};

}  // namespace

int TempStore::open(UTMsgCatalog* catalog, ToolMessageCallback message, ToolMessageCallback error,
                    ToolMessageCallback info, TempFatalHandler fatal, const TempStoreIo* hook, int statistics,
                    int suppress, int reverse_replay, size_t cache_bytes, const char* prefix) {
    suppression = suppress;
    reverse = reverse_replay;
    // Each part is in the record as soon as it exists, so that close takes
    // apart whatever a failure (or a raised trap) left.
    void* block = ut_try_alloc(sizeof(TempStoreCallbacks));
    if (block == nullptr) {
        // No callbacks record exists yet to report through, so the handler is called directly.
        if (fatal != nullptr) fatal(TEMP_FATAL_MEMORY);
        return 0;
    }
    callbacks = new (block) TempStoreCallbacks();
    callbacks->message = message;
    callbacks->error = error;
    callbacks->info = info;
    callbacks->fatal = fatal;
    callbacks->statistics = statistics;
    callbacks->catalog = catalog;

    block = ut_try_alloc(sizeof(SortedIdTable));
    if (block == nullptr) {
        TempStoreFail(callbacks, TEMP_FATAL_MEMORY);
        return 0;
    }
    registry = new (block) SortedIdTable();
    if (!registry->init(fatal)) {
        TempStoreFail(callbacks, TEMP_FATAL_MEMORY);
        return 0;
    }
    pages = TempPageStore::init(callbacks, cache_bytes, prefix);
    if (pages == nullptr) return 0;

    if (hook != nullptr) {
        io = static_cast<TempStoreIo*>(ut_try_alloc(sizeof(TempStoreIo)));
        if (io == nullptr) {
            TempStoreFail(callbacks, TEMP_FATAL_MEMORY);
            return 0;
        }
        *io = *hook;
        if (io->open != nullptr && io->open(message, &io_handle) == 0) {
            TempStoreFail(callbacks, TEMP_FATAL_FAILED);
            return 0;
        }
    }
    return 1;
}

void TempStore::close() {
    if (io != nullptr && io_handle != nullptr && io->close != nullptr) (void)io->close(io_handle);
    ut_free(io);
    io = nullptr;
    io_handle = nullptr;
    if (callbacks != nullptr) {
        // Closing never raises: what fails on the way is only recorded.
        TempTeardown teardown(callbacks);
        // The streams go while the page store still stands, because destroying one hands its chain
        // back to it.
        destroyRegisteredStreams();
    }
    if (registry != nullptr) {
        registry->~SortedIdTable();
        ut_free(registry);
        registry = nullptr;
    }
    // The page store was given the callbacks record at init, so it goes before that record is
    // freed.
    TempPageStore::destroy(pages);
    pages = nullptr;
    if (callbacks != nullptr) {
        callbacks->~TempStoreCallbacks();
        ut_free(callbacks);
        callbacks = nullptr;
    }
    suppression = reverse = 0;
}

TempStream* TempStore::createStream(int pool) { return TempStream::create(this, pool); }

TempStream* TempStore::createRegisteredStream(uint32_t first, int8_t second) {
    if (registry == nullptr) return nullptr;
    // Until release, every early return discards the stream and its pages without calling the
    // handler.
    std::unique_ptr<TempStream, StreamDiscard> stream(TempStream::create(this, TEMP_POOL_REGISTERED));
    if (stream == nullptr) return nullptr;
    stream->lead_first_ = first;
    // Widened to 32 bits with its sign: -1 becomes four FF bytes in the leading record.
    stream->lead_second_ = second;
    if (!stream->writeLeadingRecord()) return nullptr;
    if (!registry->insert((uint32_t)stream->identity_, stream.get())) return nullptr;
    // Set only once the entry exists, since discard removes the registry entry of a stream with
    // this flag.
    stream->registered_ = true;
    return stream.release();
}

int TempStore::replayStream(uint32_t identity, TempReplayCallback callback, void* context, void* extra) {
    if (registry == nullptr || registry->find(identity) == nullptr) {
        if (callbacks != nullptr) TempStoreFail(callbacks, TEMP_FATAL_FAILED);
        return 0;
    }
    // The successful find above left the registry's current entry on this identity.
    auto* stream = static_cast<TempStream*>(registry->currentValue());
    return stream->run(0, 0, 0, callback, context, extra, true);
}

void TempStore::destroyRegisteredStreams() {
    while (registry != nullptr && registry->rewind() != nullptr) {
        auto* stream = static_cast<TempStream*>(registry->removeCurrent());
        // The entry is already out, so clearing the flag keeps destroy from looking it up again.
        stream->registered_ = false;
        TempStream::destroy(stream);
    }
}
