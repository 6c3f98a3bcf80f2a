// The output streams through which long object values are rebuilt from a
// log (the op decoder) and handed on (the synchronisation client): an
// abstract StoreOutStream with two implementations, one collecting the
// bytes in a heap buffer that starts with their 32-bit length, one
// appending them to a record of a temporary-store stream; and the replay
// callback that pours a stream's records into a StoreOutStream.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostras/temp_store.h"

class StoreOutStream {
public:
    virtual ~StoreOutStream() = default;
    virtual void write(const void* bytes, uint32_t length) = 0;

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);
};

// The buffer: a little-endian u32 length, then the bytes. It grows as
// needed; a write after a failed growth does nothing (failed() then), so
// what is kept is always a whole prefix of what was written.
class StoreStrOutStream final : public StoreOutStream {
public:
    StoreStrOutStream() = default;
    ~StoreStrOutStream() override;
    void write(const void* bytes, uint32_t length) override;

    // The buffer (null before the first write); with the caller-owned flag
    // set the destructor leaves it to the caller (ut_free).
    uint8_t* buffer() const { return buffer_; }
    uint32_t length() const { return length_; }
    bool failed() const { return failed_; }
    void setCallerOwned(bool on) { caller_owned_ = on; }

private:
    uint8_t* buffer_ = nullptr;
    uint32_t length_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
    bool caller_owned_ = false;
};

// Appends to the record begun last in the stream.
class VStoreOutStream final : public StoreOutStream {
public:
    explicit VStoreOutStream(TempStream* stream) : stream_(stream) {}
    void write(const void* bytes, uint32_t length) override;

private:
    TempStream* stream_;
};

// A replay callback: the record's bytes into the StoreOutStream given as
// the context; the record's length.
int StoreOutStreamReplay(void* context, void* extra, TempRecordInfo* record);
