// What the message system's tests share: messages made of random
// operations with the content they must decode to, a settings factory that
// gives each link type settings of the test's own, the check of compressed
// frames by Python's zlib, and a look at whether a library is still loaded.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/command_output.h"
#include "vostras/remote/link_settings.h"
#include "vostras/remote/msg_codec.h"

namespace msg_test {

using Bytes = std::string;

struct Op {
    char letter;
    Bytes data;
    bool checkpoint;
};

// The decoded form of a message: the header, then letter, data and '?' of
// each operation.
inline Bytes content_of(const Bytes& header, const std::vector<Op>& ops) {
    Bytes out = header;
    for (const Op& op : ops) {
        out += op.letter;
        out += op.data;
        out += '?';
    }
    return out;
}

// A header as the builder writes one: 64 upper-case hexadecimal digits.
inline Bytes random_header(std::mt19937& rng) {
    static const char kHex[] = "0123456789ABCDEF";
    Bytes h(MSG_HEADER_SIZE, '0');
    for (char& c : h) c = kHex[rng() % 16];
    h[0] = '0';
    h[1] = 'A';
    return h;
}

// Bytes of every value, in runs now and then so the plain framing counts them.
inline Bytes random_bytes(std::mt19937& rng, size_t length) {
    Bytes b;
    while (b.size() < length) {
        const char c = (char)(rng() & 0xFF);
        const size_t run = rng() % 8 == 0 ? 1 + rng() % 200 : 1;
        b.append(std::min(run, length - b.size()), c);
    }
    return b;
}

// Statement-like text with values, the typical content of a message.
inline Bytes sql_text(std::mt19937& rng, size_t length) {
    static const char* kWords[] = {"insert into customer (id, name, city, balance) values (",
                                   "update orders set status = 'shipped' where order_id = ",
                                   "delete from line_item where id = ", "'Smith'", "'Berlin'", ", ", "1024.50",
                                   "20240117", ")"};
    Bytes b;
    while (b.size() < length) b += kWords[rng() % (sizeof kWords / sizeof *kWords)];
    b.resize(length);
    return b;
}

inline std::vector<Op> random_ops(std::mt19937& rng, int count, size_t max_data) {
    static const char kLetters[] = "SOVENPDCRMT";
    std::vector<Op> ops;
    ops.push_back({'U', "publisher", true});
    for (int i = 0; i < count; ++i) {
        const size_t n = max_data == 0 ? 0 : rng() % (max_data + 1);
        ops.push_back({kLetters[rng() % (sizeof kLetters - 1)], rng() % 2 ? random_bytes(rng, n) : sql_text(rng, n),
                       rng() % 3 == 0});
    }
    return ops;
}

// Per link type: the settings its store starts with; every store also gets
// the agent's defaults from the environment factory underneath.
class TestSettingsFactory : public RegistrySettingsFactory {
public:
    std::map<std::string, std::map<std::string, std::string>> settings;
    // The stores made, which live as long as their link.
    std::vector<LinkSettings*> stores;

    LinkSettings* create(const char* link_type) override {
        LinkSettings* store = RegistrySettingsFactory::create(link_type);
        if (store == nullptr) return nullptr;
        stores.push_back(store);
        auto it = settings.find(link_type);
        if (it != settings.end()) {
            for (const auto& [name, value] : it->second) store->set(name.c_str(), value.c_str());
        }
        return store;
    }
};

// Python's zlib reads each frame: the decoded length at 64, the Adler-32 of
// bytes 0-67 at 68, and the stream from 72 on must give the content. "ok"
// per frame, else what differed.
inline std::string python_check(const std::vector<std::pair<Bytes, Bytes>>& frames) {
    testing_util::TempDir dir;
    for (size_t i = 0; i < frames.size(); ++i) {
        testing_util::write_file(dir.file("frame" + std::to_string(i)), frames[i].first);
        testing_util::write_file(dir.file("content" + std::to_string(i)), frames[i].second);
    }
    const std::string script = dir.file("check.py");
    testing_util::write_file(script,
                             "import struct, sys, zlib\n"
                             "d, n = sys.argv[1], int(sys.argv[2])\n"
                             "for i in range(n):\n"
                             "    f = open('%s/frame%d' % (d, i), 'rb').read()\n"
                             "    c = open('%s/content%d' % (d, i), 'rb').read()\n"
                             "    total, adler = struct.unpack('<II', f[64:72])\n"
                             "    if total != len(c): print(i, 'total', total, len(c)); continue\n"
                             "    if adler != zlib.adler32(f[:68]): print(i, 'adler'); continue\n"
                             "    if f[:64] + zlib.decompress(f[72:]) != c: print(i, 'content'); continue\n"
                             "    print('ok')\n");
    return vostras_test::command_output(std::string(ZRV_PYTHON) + " " + script + " " + dir.path() + " " +
                                        std::to_string(frames.size()) + " 2>&1");
}

inline std::string oks(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "ok\n";
    return s;
}

// Whether the build's library of that file name is loaded in this process.
inline bool library_loaded(const std::string& file_name) {
    const std::string path = std::string(ZRV_BIN_DIR) + "/" + file_name;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    dlclose(h);
    return true;
}

}  // namespace msg_test
