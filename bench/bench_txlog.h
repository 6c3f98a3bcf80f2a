// The log the log benchmarks read: a file of 256 MiB (ZRV_BENCH_LOG_MB
// changes it; 1024 for 1 GiB) that the stand-in's log writer makes - rows of
// three tables inserted, updated and deleted by six connections in turn,
// most transactions committed, some rolled back, a long value now and then
// - made once per program and removed at its end; and the sequential read
// of a file that is the benchmarks' baseline.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "outside/txlog/txlog_file.h"

namespace bench_txlog {

using namespace txlog;

inline constexpr uint16_t kConnections = 6;
inline constexpr uint32_t kPageSize = 4096;

inline const a_column kColumns[] = {
    {"id", false, kInt, kAnyLength, false},       {"name", false, kVarChar, 40, true},
    {"qty", false, kBigInt, kAnyLength, true},    {"price", false, kDouble, kAnyLength, true},
    {"note", false, kTextType, kAnyLength, true},
};
inline const uint32_t kKeys[] = {0};

inline a_table table(int32_t id) {
    a_table t;
    t.id = id;
    t.owner = "main";
    t.name = id == 1 ? "items" : id == 2 ? "orders" : "notes";
    t.columns = kColumns;
    t.column_count = 5;
    t.keys = kKeys;
    t.key_count = 1;
    return t;
}

struct Log {
    std::string dir, path;
    uint64_t bytes = 0;
    uint64_t ops = 0;
    ~Log() {
        if (!path.empty()) unlink(path.c_str());
        if (!dir.empty()) rmdir(dir.c_str());
    }
};

// The ops of one connection's transaction into the buffer.
inline void transaction(c_ops* o, uint16_t c, uint64_t n, uint64_t* ops) {
    static const std::string note(60, 'n');
    static const std::string long_note(64 * 1024, 'L');
    const a_table t = table(static_cast<int32_t>(1 + n % 3));
    const int64_t base = static_cast<int64_t>(n) * 10;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "row " + std::to_string(base + i);
        const bool long_one = n % 97 == 0 && i == 0;
        a_value row[5] = {int_value(base + i), text_value(name.c_str()), int_value(base * 3), {},
                          text_value(long_one ? long_note.c_str() : note.c_str())};
        row[3].d = static_cast<double>(i) * 0.5;
        o->insert(t, c, row);
        ++*ops;
    }
    a_value key[1] = {int_value(base)};
    a_column_entry set[2] = {{2, int_value(base + 1)}, {1, text_value("renamed")}};
    o->update(t, c, key, set, 2);
    a_value gone[1] = {int_value(base + 1)};
    o->delete_row(t, c, gone);
    o->simple(n % 23 == 0 ? kRollback : kCommit, c);
    *ops += 3;
}

inline const Log& log_file() {
    static Log log = [] {
        Log l;
        const char* mb = getenv("ZRV_BENCH_LOG_MB");
        const uint64_t target = (mb ? strtoull(mb, nullptr, 10) : 256) << 20;
        char dir[] = "/tmp/zrv_logscan_benchXXXXXX";
        if (mkdtemp(dir) == nullptr) abort();
        l.dir = dir;
        l.path = l.dir + "/bench.log";
        a_options options;
        options.layout.page_size = kPageSize;
        c_file f;
        char error[256] = {};
        if (!f.open(l.path.c_str(), nullptr, options, error, sizeof error)) abort();
        c_engine_buf buf;
        c_ops o(&buf, options.format);
        for (uint16_t c = 1; c <= kConnections; ++c) {
            o.connect(c, "user", 0);
            ++l.ops;
        }
        for (int32_t id = 1; id <= 3; ++id) {
            o.define_table(table(id), 1);
            ++l.ops;
        }
        // Transactions of the connections interleave op by op in a real log;
        // here they follow each other, each connection in turn.
        for (uint64_t n = 0; f.end_offset() < target; ++n) {
            transaction(&o, static_cast<uint16_t>(1 + n % kConnections), n, &l.ops);
            if (buf.size() > (1u << 20)) {
                if (!f.append(buf.data(), buf.size())) abort();
                buf.clear();
            }
        }
        if (!f.append(buf.data(), buf.size()) || !f.flush()) abort();
        f.close();
        l.bytes = static_cast<uint64_t>(lseek(open(l.path.c_str(), O_RDONLY), 0, SEEK_END));
        return l;
    }();
    return log;
}

inline uint64_t read_whole(const std::string& path) {
    static std::vector<char> chunk(1 << 20);
    const int fd = open(path.c_str(), O_RDONLY);
    uint64_t total = 0;
    for (ssize_t n; (n = read(fd, chunk.data(), chunk.size())) > 0;) total += static_cast<uint64_t>(n);
    close(fd);
    return total;
}

}  // namespace bench_txlog
