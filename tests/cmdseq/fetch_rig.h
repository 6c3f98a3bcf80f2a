// Test equipment for fetches against the real stand-in server: a table of
// known rows, a cursor over it, output variables for its three columns in
// arrays, a model of where the cursor stands and what a fetch must give,
// and a reader of the server's item log that follows it as it grows.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_row_cache.h"
#include "tests/cmdseq/cursor_server_rig.h"

namespace csrig {

// What a fetch gave.
struct FetchOutcome {
    int result = 0;
    int32_t code = 0;
    uint16_t out_rows = 0;
    uint32_t out_position = 0;
    bool operator==(const FetchOutcome& o) const {
        return result == o.result && code == o.code && out_rows == o.out_rows && out_position == o.out_position;
    }
};
inline std::ostream& operator<<(std::ostream& os, const FetchOutcome& o) {
    return os << "{result " << o.result << ", code " << o.code << ", rows " << o.out_rows << ", position "
              << o.out_position << "}";
}

// Output variables for t(id, name, score): `rows` array rows, the name as
// NUL-terminated text of `name_length` bytes.
struct RowVars {
    std::unique_ptr<Vars> vars;
    uint16_t rows;
    RowVars(uint16_t array_rows, uint32_t name_length, bool indicators = true) : rows(array_rows) {
        Vars::Shape id{CS_HOST_INT, 0, 4, Bytes(4)};
        Vars::Shape name{CS_HOST_CHARZ, 0, name_length, Bytes(name_length)};
        Vars::Shape score{CS_HOST_INT, 0, 4, Bytes(4)};
        id.indicator = name.indicator = score.indicator = indicators;
        vars = std::make_unique<Vars>(std::vector<Vars::Shape>{id, name, score}, array_rows);
    }
    a_cmdseq_bind_set* set() { return &vars->set; }
    int32_t id(uint16_t row) const {
        const Bytes b = vars->value(row);
        return static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
    }
    std::string name(uint16_t row) const {
        const Bytes b = vars->value(static_cast<size_t>(rows) + row);
        const char* text = reinterpret_cast<const char*>(b.data());
        return std::string(text, strnlen(text, b.size()));
    }
    int32_t indicator(uint16_t column, uint16_t row) const {
        return vars->indicators[static_cast<size_t>(column) * rows + row];
    }
    void reset() {
        for (int32_t& i : vars->indicators) i = 77;
        for (size_t k = 0; k < vars->buffers.size(); ++k)
            std::fill(vars->buffers[k].begin(), vars->buffers[k].end() - 8, 0);
    }
};

// Where the cursor stands over n rows (0 before the first, n + 1 after the
// last) and what a fetch gives from there.
struct CursorModel {
    int64_t n = 0;
    int64_t position = 0;

    struct Step {
        bool absolute = false;
        int32_t offset = 0;
        uint16_t rows = 1;       // rows wanted (0: position only)
        uint16_t first_row = 0;
        bool values = true;      // with output variables
    };
    struct Expect {
        FetchOutcome outcome;
        std::vector<int64_t> delivered;  // the rows that land in the array
        bool fill_rest = false;          // the array rows that got nothing take -1
    };

    int64_t target_of(const Step& s) const {
        if (!s.absolute) return position + s.offset;
        return s.offset >= 0 ? s.offset : n + 1 + s.offset;
    }
    Expect apply(const Step& s) {
        Expect x;
        const int64_t target = target_of(s);
        const int64_t wanted = s.values && s.rows != 0 ? s.rows : 1;
        if (target < 1 || target > n) {
            x.outcome = {CS_REQ_WARNING, CS_WARN_ROW_NOT_FOUND, 0,
                         static_cast<uint32_t>(target < 1 ? target - 1 : target - (n + 1))};
            position = target < 1 ? 0 : n + 1;
            return x;
        }
        const int64_t last = target + wanted - 1;
        for (int64_t r = target; r <= last && r <= n; ++r) x.delivered.push_back(r);
        x.outcome.out_rows = static_cast<uint16_t>(x.delivered.size());
        if (last > n) {
            x.outcome.result = CS_REQ_WARNING;
            x.outcome.code = CS_WARN_ROW_NOT_FOUND;
            x.fill_rest = wanted > 1;
            position = n + 1;
        } else {
            position = last;
        }
        if (!s.values) x.delivered.clear();
        return x;
    }
};

// The item log read as it grows, from where it ends when the follower is made.
class LogFollower {
public:
    explicit LogFollower(std::string path) : path_(std::move(path)) {
        if (FILE* f = fopen(path_.c_str(), "rb")) {
            fseek(f, 0, SEEK_END);
            offset_ = static_cast<size_t>(ftell(f));
            fclose(f);
        }
    }
    // Lines written since the last call.
    std::vector<std::string> fresh() {
        std::vector<std::string> out;
        FILE* f = fopen(path_.c_str(), "rb");
        if (f == nullptr) return out;
        fseek(f, static_cast<long>(offset_), SEEK_SET);
        char buffer[8192];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
            offset_ += n;
            partial_.append(buffer, n);
        }
        fclose(f);
        size_t at;
        while ((at = partial_.find('\n')) != std::string::npos) {
            out.push_back(partial_.substr(0, at));
            partial_.erase(0, at + 1);
        }
        return out;
    }
    // The server's last word on the cursor's position, from the fresh lines
    // (unchanged when none spoke of it).
    int64_t position_of(uint32_t handle) {
        const std::string who = "cursor=" + std::to_string(handle) + " ";
        for (const std::string& l : fresh()) {
            if (l.find(" prefetch cursor=") != std::string::npos) ++prefetches_;
            if (l.find(" fetch cursor=") != std::string::npos) ++fetches_;
            if (l.find(who) == std::string::npos) continue;
            const size_t at = l.find(" position=");
            if (at != std::string::npos) last_ = std::stoll(l.substr(at + 10));
        }
        return last_;
    }
    // Counts the fresh lines containing `part`.
    size_t count(const std::string& part) {
        size_t k = 0;
        for (const std::string& l : fresh())
            if (l.find(part) != std::string::npos) ++k;
        return k;
    }

    // Prefetch and fetch requests seen by position_of.
    size_t prefetches() const { return prefetches_; }
    size_t fetches() const { return fetches_; }

private:
    size_t prefetches_ = 0;
    size_t fetches_ = 0;
    std::string path_;
    size_t offset_ = 0;
    std::string partial_;
    int64_t last_ = 0;
};

class FetchServerTest : public ServerCursorTest {
protected:
    static constexpr const char* kQuery = "SELECT id, name, score FROM t ORDER BY id";

    a_cmdseq_cursor* open_query(a_cmdseq_conn* conn, const std::string& sql = kQuery, uint16_t options = 0) {
        a_cmdseq_statement* st = prepare_described(conn, sql);
        a_cmdseq_cursor* c = cursor_on(st);
        EXPECT_EQ(open(conn, c, "c1", options), CS_REQ_OK) << status.code;
        return c;
    }
    FetchOutcome fetch(a_cmdseq_conn* conn, a_cmdseq_cursor* c, a_cmdseq_bind_set* output, int32_t offset,
                       uint16_t rows = 1, uint16_t first_row = 0, uint16_t flags = 0) {
        a_cmdseq_fetch_req r;
        r.cursor = c;
        r.output = output;
        r.offset = offset;
        r.rows = rows;
        r.first_row = first_row;
        r.flags = flags;
        i_cs_StatusReset(&status, conn);
        FetchOutcome o;
        o.result = i_cs_Fetch(conn, &status, &r);
        o.code = status.code;
        o.out_rows = r.out_rows;
        o.out_position = r.out_position;
        return o;
    }
};

}  // namespace csrig
