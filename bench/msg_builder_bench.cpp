// The message builder and the content tokenizer beside their baselines,
// measured in turns in the same run, on typical content: statements with
// their values, an escaped value now and then, a commit every five.
// - builder: a stream written to 1, 10 and 100 recipients sharing one open
//   message (nothing is sent: the builder is destroyed with its messages
//   open), beside appending the same operation bytes to one new std::string.
//   Target: within 3 times. Reports operations/s and MB/s for both.
// - tokenizer: the content split operation by operation, beside memchr
//   counting its '?'. Target: at least a twentieth of memchr's rate.
#include <malloc.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_file_link.h"
#include "bench/bench_ratio.h"
#include "vostras/remote/link_settings.h"
#include "vostras/remote/msg_builder.h"
#include "vostras/remote/msg_format.h"
#include "vostras/remote/msg_system.h"
#include "vostras/remote/msg_tokenizer.h"

namespace {

constexpr int kOps = 2000;

struct Op {
    char letter;
    std::string body;
};

const std::vector<Op>& stream() {
    static const std::vector<Op> ops = [] {
        std::mt19937 rng(76);
        static const char* kCities[] = {"'Berlin'", "'Paris'", "'Oslo'", "'Rome'", "'Lisbon'"};
        std::vector<Op> out;
        for (int i = 0; static_cast<int>(out.size()) < kOps; ++i) {
            if (i % 6 == 5) {
                out.push_back({'M', ""});  // stands for a commit
                continue;
            }
            if (i % 3 == 0) {
                out.push_back({'S', "insert into customer (id, name, city, balance) values (" +
                                        std::to_string(100000 + i) + ", 'Customer " + std::to_string(rng() % 100000) +
                                        "', " + kCities[rng() % 5] + ", " + std::to_string(rng() % 100000) + ".50)"});
            } else if (i % 3 == 1) {
                out.push_back({'V', "value " + std::to_string(rng())});
            } else {
                out.push_back({'E', "what?? " + std::to_string(rng() % 1000)});
            }
        }
        return out;
    }();
    return ops;
}

// The content the stream makes, as the tokenizer meets it.
const std::string& content() {
    static const std::string text = [] {
        std::string t = "Upublisher?";
        for (const Op& op : stream()) {
            if (op.letter == 'M') {
                t += "R0000000000001000?M?";
            } else {
                t += op.letter + op.body + '?';
            }
        }
        return t;
    }();
    return text;
}

class NoUser : public MsgDepotUserInterface {
public:
    explicit NoUser(uint32_t id) : id_(id) {}
    uint32_t userId() const override { return id_; }
    uint64_t logSent() const override { return 0; }
    void receivedPosition(uint64_t* offset, uint32_t* count) const override {
        *offset = 0;
        *count = 0;
    }
    uint32_t writeHeader(uint8_t, uint8_t, uint64_t, char*, char*) override { return 0; }
    void linkRecord(const char**, const char**, const char**) const override {}
    void messageSent(AgentConnection*, uint8_t, uint64_t, bool) override {}

private:
    uint32_t id_;
};

MsgSystem* System() {
    static MsgSystem* system = [] {
        bench_link::use_bin_libraries();
        static char dir[] = "/tmp/msg_builder_bench.XXXXXX";
        if (mkdtemp(dir) == nullptr) abort();
        setenv("directory", dir, 1);
        const MsgLinkSpec link{"filebin", dir};
        static RegistrySettingsFactory factory;  // "directory" from the environment
        MsgSystem* s = MsgSystem::create(nullptr, nullptr, &factory, &link, 1, 1u << 24, 0, "pub", 6, false);
        if (s == nullptr) abort();
        return s;
    }();
    return system;
}

void BM_Builder(benchmark::State& state) {
    // Both sides' growing buffers stay in the heap between runs, so neither
    // measures the kernel's handing pages back and forth.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    const uint32_t users = static_cast<uint32_t>(state.range(0));
    std::vector<NoUser> people;
    for (uint32_t u = 1; u <= users; ++u) people.emplace_back(u);
    RemoteUserSet all{};
    all.initEmpty();
    for (uint32_t u = 1; u <= users; ++u) all.add(u);
    const std::vector<Op>& ops = stream();
    std::string baseline;
    uint64_t offset = 0;
    const auto ours = [&] {
        MsgBuilder* b = MsgBuilder::create();
        b->configure(nullptr, nullptr, nullptr, nullptr, SIZE_MAX, System(), 6, false, nullptr, "publisher");
        for (NoUser& p : people) b->addUser(&p);
        for (const Op& op : ops) {
            const bool ok = op.letter == 'M' ? b->commit(all, ++offset)
                                             : b->write(all, op.letter, op.body.size(), op.body.data());
            if (!ok) abort();
        }
        MsgBuilder::destroy(b);
    };
    const auto base = [&] {
        // A fresh string, as the builder starts a fresh message each run.
        std::string().swap(baseline);
        baseline += "Upublisher?";
        for (const Op& op : ops) {
            if (op.letter == 'M') {
                baseline += "R0000000000001000?M?";
            } else {
                baseline += op.letter;
                baseline += op.body;
                baseline += '?';
            }
        }
        benchmark::DoNotOptimize(baseline.data());
    };
    const auto [o, bns] = zrv_bench::take_turns(state, ours, base);
    const double runs = double(state.iterations());
    const double bytes = double(content().size()) * runs;
    state.counters["ours_ns"] = double(o.count()) / runs;
    state.counters["base_ns"] = double(bns.count()) / runs;
    state.counters["ours_ops_per_s"] = kOps * runs / (double(o.count()) / 1e9);
    state.counters["ours_MBps"] = bytes / (double(o.count()) / 1e9) / 1e6;
    state.counters["base_MBps"] = bytes / (double(bns.count()) / 1e9) / 1e6;
    all.release();
}

int Quiet(const char*) { return 0; }

void BM_Tokenizer(benchmark::State& state) {
    const std::string& text = content();
    TextBuffer* body = TextBuffer::create();
    const auto ours = [&] {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
        size_t left = text.size();
        char letter = 0;
        while (left > 0) {
            if (MsgNextOperation(Quiet, &p, &left, &letter, body) != 1) abort();
        }
        benchmark::DoNotOptimize(body->data());
    };
    const auto base = [&] {
        const char* p = text.data();
        const char* end = p + text.size();
        size_t marks = 0;
        while ((p = static_cast<const char*>(memchr(p, '?', static_cast<size_t>(end - p)))) != nullptr) {
            ++marks;
            ++p;
        }
        benchmark::DoNotOptimize(marks);
    };
    const auto [o, b] = zrv_bench::take_turns(state, ours, base);
    const double runs = double(state.iterations());
    const double bytes = double(text.size()) * runs;
    state.counters["ours_ns"] = double(o.count()) / runs;
    state.counters["base_ns"] = double(b.count()) / runs;
    state.counters["ours_MBps"] = bytes / (double(o.count()) / 1e9) / 1e6;
    state.counters["base_MBps"] = bytes / (double(b.count()) / 1e9) / 1e6;
    TextBuffer::destroy(body);
}

}  // namespace

BENCHMARK(BM_Builder)->Arg(1)->Arg(10)->Arg(100)->MinTime(0.5);
BENCHMARK(BM_Tokenizer)->MinTime(0.5);
ZRV_BENCH_WITHIN_RATIO(builder_1, "BM_Builder/1/min_time:0.500", "ours_ns", "base_ns");
ZRV_BENCH_WITHIN_RATIO(builder_10, "BM_Builder/10/min_time:0.500", "ours_ns", "base_ns");
ZRV_BENCH_WITHIN_RATIO(builder_100, "BM_Builder/100/min_time:0.500", "ours_ns", "base_ns");
ZRV_BENCH_WITHIN_RATIO(tokenizer, "BM_Tokenizer/min_time:0.500", "ours_ns", "base_ns");
ZRV_BENCH_MAIN();
