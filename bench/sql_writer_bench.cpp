// The SQL text writer beside plain copying, measured in the same run: a
// realistic mix of row values (integers as text, short strings with
// quotes, binaries, identifiers) written as SQL literals into a statement
// stream of the temporary store, in plain and in escape mode, beside
// appending the same values' bytes to the same kind of stream. The writer's
// per-byte work is one table lookup; it should stay within ten times the
// copy. Files, if any, go into a folder of the benchmark's own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "utils/ut_collation.h"
#include "vostras/logscan/sql_text_writer.h"
#include "vostras/temp_store.h"

namespace {

class BenchFolder {
public:
    BenchFolder() {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zrvbench.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) abort();
        path_ = tmpl;
        for (const char* name : {"QNTMP", "TMP", "TEMP"}) unsetenv(name);
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~BenchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

private:
    std::string path_;
};

const BenchFolder g_folder;

void fatal(int code) {
    fprintf(stderr, "temporary store failed: %d\n", code);
    abort();
}

struct Values {
    std::vector<std::string> bytes;
    std::vector<ColumnValue> values;
    size_t total = 0;
};

// 1000 values: a third integers, a third short strings (some with quotes,
// backslashes or tabs), a sixth binaries of 4-64 bytes, a sixth names.
const Values& mix() {
    static Values v = [] {
        Values out;
        std::mt19937 rng(58);
        const char* words[] = {"O'Brien", "Main Street", "c:\\temp", "a\tb", "plain text here", "it's ok"};
        for (int i = 0; i < 1000; ++i) {
            const int kind = i % 6;
            std::string b;
            uint8_t flags = 0;
            if (kind < 2) {
                b = std::to_string(rng() % 1000000);
            } else if (kind < 4) {
                b = words[rng() % 6];
                flags = COLUMN_VALUE_QUOTED;
            } else if (kind == 4) {
                for (int n = 4 + rng() % 61; n > 0; --n) b += (char)(rng() % 256);
                flags = COLUMN_VALUE_BINARY;
            } else {
                b = "column_" + std::to_string(i);
                flags = COLUMN_VALUE_IDENTIFIER;
            }
            out.total += b.size();
            out.bytes.push_back(std::move(b));
            ColumnValue c{};
            c.flags = flags;
            out.values.push_back(c);
        }
        for (size_t i = 0; i < out.values.size(); ++i) {
            const uint8_t flags = out.values[i].flags;
            out.values[i].setBuffer(out.bytes[i].data(), (uint32_t)out.bytes[i].size());
            out.values[i].flags |= flags;
        }
        return out;
    }();
    return v;
}

struct Store {
    Store() {
        if (store.open(nullptr, nullptr, nullptr, nullptr, fatal, nullptr, 0, 0, 0, 0, nullptr) != 1) abort();
        stream = store.createStream(TEMP_POOL_STREAMS);
        if (stream == nullptr) abort();
    }
    ~Store() {
        TempStream::destroy(stream);
        store.close();
    }
    TempStore store{};
    TempStream* stream = nullptr;
};

void BM_WriteValues(benchmark::State& state, bool escape) {
    Store s;
    SQLTextWriter* writer = SQLTextWriter::create(nullptr, true, false, escape, &s.stream, nullptr);
    const Values& v = mix();
    for (auto _ : state) {
        (void)s.stream->beginRecord(1, 0, 0);
        for (const ColumnValue& c : v.values) {
            writer->writeValue(c);
            writer->write(",", 1);
        }
        (void)s.stream->reset();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * v.total));
    SQLTextWriter::destroy(writer);
}

void BM_WritePlain(benchmark::State& state) { BM_WriteValues(state, false); }
void BM_WriteEscaped(benchmark::State& state) { BM_WriteValues(state, true); }

void BM_CopyValues(benchmark::State& state) {
    Store s;
    const Values& v = mix();
    for (auto _ : state) {
        (void)s.stream->beginRecord(1, 0, 0);
        for (const std::string& b : v.bytes) {
            (void)s.stream->appendBytes(b.data(), (uint32_t)b.size());
            (void)s.stream->appendBytes(",", 1);
        }
        (void)s.stream->reset();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * v.total));
}

BENCHMARK(BM_WritePlain);
BENCHMARK(BM_WriteEscaped);
BENCHMARK(BM_CopyValues);
ZRV_BENCH_RATIO(plain, "BM_WritePlain", "BM_CopyValues");
ZRV_BENCH_RATIO(escaped, "BM_WriteEscaped", "BM_CopyValues");

}  // namespace

int main(int argc, char** argv) { return zrv_bench::run_main(argc, argv); }
