// What the output-log and message-dump tests share: out-of-band records
// made by hand from their layout, a settings factory whose stores keep what
// is written for later stores (as the database's remote options do) and
// record every write, the agent's error count as a settable counter, and
// the messages waiting in a file link's directory, read back through a
// message system of their own.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/callback_log.h"
#include "vostras/remote/link_settings.h"
#include "vostras/remote/msg_format.h"
#include "vostras/remote/msg_system.h"

namespace outlog_test {

using vostras_test::record_text;

inline std::string hex(uint64_t value, int digits) {
    char text[32];
    snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// A record: letter, 8 digits of length, the data, '?'.
inline std::string record(char letter, const std::string& data) {
    return std::string(1, letter) + hex(data.size(), 8) + data + "?";
}
// A path's data: each name with its 4 digits of length.
inline std::string path(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += hex(n.size(), 4) + n;
    return out;
}

struct Record {
    char letter;
    std::string data;
    bool operator==(const Record& o) const { return letter == o.letter && data == o.data; }
};
inline std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << r.letter << "[" << r.data.size() << ":" << r.data.substr(0, 40) << "]";
}

inline std::vector<Record> records_of(const std::string& records) {
    std::vector<Record> out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(records.data());
    size_t left = records.size();
    char letter = 0;
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    int more;
    while ((more = MsgNextRecord(&p, &left, &letter, &data, &n)) == 1)
        out.push_back({letter, std::string(reinterpret_cast<const char*>(data), n)});
    EXPECT_EQ(more, 0) << "records do not read";
    return out;
}

// The names of a path's data.
inline std::vector<std::string> names_of(const std::string& data) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 4 <= data.size()) {
        const size_t n = std::stoul(data.substr(at, 4), nullptr, 16);
        out.push_back(data.substr(at + 4, n));
        at += 4 + n;
    }
    EXPECT_EQ(at, data.size());
    return out;
}

// The settings every store of one factory shares: what write stores lasts
// (the next store sees it), what set keeps stays with its store.
struct SharedSettings {
    std::map<std::string, std::string> lasting;
    std::vector<std::string> writes;  // "name=value", in order
};

class SharedStore : public LinkSettings {
public:
    explicit SharedStore(SharedSettings* shared) : shared_(shared) {}
    void get(const char* name, char* buffer, size_t size) override {
        if (size == 0) return;
        std::string value;
        if (auto it = overlay_.find(name); it != overlay_.end()) {
            value = it->second;
        } else if (auto lasting = shared_->lasting.find(name); lasting != shared_->lasting.end()) {
            value = lasting->second;
        }
        snprintf(buffer, size, "%s", value.c_str());
    }
    void write(const char* name, const char* value) override {
        overlay_.erase(name);
        shared_->lasting[name] = value;
        shared_->writes.push_back(std::string(name) + "=" + value);
    }
    void set(const char* name, const char* value) override { overlay_[name] = value; }

private:
    SharedSettings* shared_;
    std::map<std::string, std::string> overlay_;
};

class SharedFactory : public LinkSettingsFactory {
public:
    explicit SharedFactory(const std::string& directory) { shared.lasting["directory"] = directory; }
    LinkSettings* create(const char*) override {
        ++made;
        return new (std::nothrow) SharedStore(&shared);
    }
    SharedSettings shared;
    int made = 0;
};

// The agent's error count: what the next call answers, and the calls.
struct ErrorCount {
    int pending = 0;
    int calls = 0;
};
inline ErrorCount& error_count() {
    static ErrorCount c;
    return c;
}
inline int take_error_count() {
    ++error_count().calls;
    const int n = error_count().pending;
    error_count().pending = 0;
    return n;
}

struct SystemDeleter {
    void operator()(MsgSystem* s) const { MsgSystem::destroy(s); }
};
using System = std::unique_ptr<MsgSystem, SystemDeleter>;

// A decoded message: its header text and what follows.
struct Message {
    std::string header;
    std::string records;
};

// A message system on the file link at the address (below the factory's
// "directory"), made when missing.
inline System open_system(SharedFactory& factory, const std::string& address, uint32_t max, int level,
                          const char* type = "file") {
    mkdir((factory.shared.lasting["directory"] + "/" + address).c_str(), 0755);
    const MsgLinkSpec link{type, address.c_str()};
    return System(MsgSystem::create(record_text, record_text, &factory, &link, 1, max, 1u << 22, "test", level, false));
}

// Every message waiting at the address, in sending order, removed.
inline std::vector<Message> take_messages(SharedFactory& factory, const std::string& address) {
    std::vector<Message> out;
    System s = open_system(factory, address, 1u << 22, 6);
    EXPECT_TRUE(s);
    if (!s) return out;
    MsgHandle* h = nullptr;
    while (s->receive(&h) == 0) {
        const uint8_t* data = nullptr;
        size_t length = 0;
        EXPECT_EQ(s->content(h, &data, &length), 0);
        if (length >= MSG_HEADER_SIZE) {
            const std::string all(reinterpret_cast<const char*>(data), length);
            out.push_back({all.substr(0, MSG_HEADER_SIZE), all.substr(MSG_HEADER_SIZE)});
        }
        EXPECT_EQ(s->remove(h), 0);
    }
    return out;
}

// The header of an output-log message.
inline std::string oob_header(int compression) {
    return std::string(compression >= 0 ? "0A03" : "0203") + std::string(60, '0');
}

}  // namespace outlog_test
