// The log decoder's tests' rig: bytes built field by field, an op stream
// decoded from memory or from a log file's pages into its dump and the
// messages the error callback received ("ID <n>: arguments" from the test
// resource file), and a page reader over a file image.
#pragma once
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/vostras/started_tools.h"
#include "vostras/logscan/log_format.h"

namespace logscan_test {

using Bytes = std::vector<uint8_t>;

// Bytes from a list of pieces: numbers of a given width, texts, marks.
class Builder {
public:
    Builder& u8(uint32_t v) {
        b_.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Builder& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Builder& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Builder& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Builder& text(const std::string& t) {
        b_.insert(b_.end(), t.begin(), t.end());
        return *this;
    }
    // A name of 1-127 bytes (longer ones are built by hand).
    Builder& name(const std::string& t, bool quoted = false) {
        return u8(static_cast<uint32_t>(t.size()) | (quoted ? 0x80 : 0)).text(t);
    }
    Builder& value(const std::string& t) {
        if (t.size() >= 255) u8(255).u32(static_cast<uint32_t>(t.size()));
        else u8(static_cast<uint32_t>(t.size()));
        return text(t);
    }
    // Remembers where the next op begins.
    Builder& mark() {
        marks_.push_back(b_.size());
        return *this;
    }
    const Bytes& bytes() const { return b_; }
    size_t at(size_t i) const { return marks_.at(i); }

private:
    Bytes b_;
    std::vector<size_t> marks_;
};

struct Decoded {
    LogStatus status = LOG_STATUS_OK;
    std::string dump;
    std::vector<std::string> messages;
    uint32_t ops = 0;
    std::vector<LogOpInfo> infos;
};

inline Decoded run_decoder(LogByteSource* source, const LogFormat& format) {
    vostras_test::CallbackLog log;
    GrowBuffer dump{};
    Decoded d;
    {
        LogDecoder decoder(format, vostras_test::record_text, &dump);
        LogOpInfo info;
        while ((d.status = decoder.next(source, &info)) == LOG_STATUS_OK) {
            d.infos.push_back(info);
            ++d.ops;
        }
    }
    if (dump.data) d.dump.assign(dump.data, dump.length);
    dump.release();
    for (const auto& t : log.texts()) d.messages.push_back(t ? *t : "(null)");
    return d;
}

inline Decoded decode(const Bytes& bytes, const LogFormat& format, uint64_t start = 0) {
    LogMemorySource source(bytes.data(), bytes.size(), start);
    return run_decoder(&source, format);
}

inline LogFormat narrow(uint16_t version = 41) {
    LogFormat f;
    f.version = version;
    return f;
}

inline LogFormat wide(uint16_t version = 41) {
    LogFormat f;
    f.version = version;
    f.wide_ids = f.wide_counts = f.wide_procs = true;
    return f;
}

// The pages of a log image as they lie, read through the tools' page rules
// by the caller or taken as they are (plain logs).
class ImagePages final : public LogPageReader {
public:
    ImagePages(const Bytes& image, uint32_t page_size) : image_(image), page_size_(page_size) {}
    bool readPage(uint32_t index, uint8_t* page) override {
        const size_t at = static_cast<size_t>(index) * page_size_;
        if (at + page_size_ > image_.size()) return false;
        std::memcpy(page, image_.data() + at, page_size_);
        return true;
    }
    uint32_t pageCount() const override { return static_cast<uint32_t>(image_.size() / page_size_); }

private:
    const Bytes& image_;
    uint32_t page_size_;
};

}  // namespace logscan_test
