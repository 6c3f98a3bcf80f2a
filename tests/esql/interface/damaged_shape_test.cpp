// Replies that tell a result's shape other than its rows have it, on their
// way from a real fenro9 to the real libtamso9.so (the damaging proxy of
// tests/support): a description of one column more, one fewer or 32,767
// columns over rows of three values, and an open whose result column count
// says 0. An application describes the statement into an SQLDA of the
// columns it was told, before the open or after it (as DBUnload does),
// and fetches a row at a time or in arrays. Each run gives every row with
// every variable as the server sent it, or fails with an error and its
// text at a call, with every row delivered before it right: never a
// success over a variable, length word or indicator that no value wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "tests/support/damaging_proxy.h"
#include "tests/support/shape_damage_cases.h"

namespace damaged_shape_test {
namespace {

using wire::DamagingProxy;

constexpr int kRows = 1200;
constexpr int kText = 64;  // each variable's bytes after its length word

std::string value_of(int64_t id, int column) {
    if (column == 0) return std::to_string(id);
    if (column == 1) return "row " + std::to_string(id) + " of the table";
    return std::to_string(id * 10);
}

struct Outcome {
    int rows = 0;           // rows whole, in order
    int wrong = 0;          // rows delivered that are not the server's
    bool failed = false;    // an error ended the run
    std::string message;    // its code and text
    std::string first_wrong;
};

// The order of the calls, and how rows are fetched.
enum class Path { describe_then_rows, open_then_describe, arrays };

class Reader {
public:
    explicit Reader(const std::string& text) {
        EXPECT_EQ(db_init(&ca_), 1);
        if (db_string_connect(&ca_, text.c_str()) != 1) failed("connect");
    }
    ~Reader() {
        if (!o_.failed || ca_.code != -85) dbpp_close(&ca_, "shaped");
        dbpp_disconnect(&ca_, nullptr);
        EXPECT_EQ(db_fini(&ca_), 1);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Outcome read(Path path) {
        if (o_.failed) return o_;
        dbpp_prepare(&ca_, nullptr, nullptr, &n_, "SELECT id, name, id * 10 AS score FROM t ORDER BY id", nullptr, 0);
        if (ca_.code < 0) return failed("prepare");
        if (path != Path::open_then_describe && !describe()) return o_;
        dbpp_open(&ca_, "shaped", nullptr, nullptr, &n_, nullptr, 0, 0, 0);
        if (ca_.code < 0) return failed("open");
        if (path == Path::open_then_describe && !describe()) return o_;
        // As many rows an array as the SQLDA can hold, up to 100.
        const int per_array = path == Path::arrays ? std::max(1, std::min(100, 32767 / std::max(columns_, 1))) : 1;
        esqltest::Sqlda out = esqltest::sqlda(columns_ * per_array);
        if (out == nullptr) return failed("sqlda");
        std::vector<char> buffers(static_cast<size_t>(columns_) * per_array * (kText + 2));
        for (int i = 0; i < columns_ * per_array; ++i)
            esqltest::set_var(out.get(), i, SQLDA_VARTEXT | SQLDA_NULLABLE, kText + 2, &buffers[(size_t)i * (kText + 2)]);
        int64_t next = 1;
        for (;;) {
            // What a fetch does not write shows.
            for (int i = 0; i < columns_ * per_array; ++i) {
                char* b = &buffers[(size_t)i * (kText + 2)];
                memset(b + 2, 'Q', kText);
                const uint16_t mark = 61;
                memcpy(b, &mark, 2);
                *out->var[i].indicator = 77;
            }
            if (path == Path::arrays) dbpp_fetch_array(&ca_, "shaped", 0, 1, out.get(), 0, 0, per_array);
            else dbpp_fetch(&ca_, "shaped", 0, 1, out.get(), 0, 0);
            if (ca_.code < 0) return failed("fetch");
            const int got = path == Path::arrays ? ca_.counters[2] : (ca_.code == 100 ? 0 : 1);
            for (int r = 0; r < got; ++r, ++next) take(out.get(), r, next);
            if (ca_.code == 100 || got < per_array) break;
        }
        return o_;
    }

private:
    bool describe() {
        esqltest::Sqlda probe = esqltest::sqlda(0);
        dbpp_describe(&ca_, nullptr, nullptr, &n_, probe.get(), DB_DESCRIBE_OUTPUT);
        if (ca_.code < 0) {
            failed("describe");
            return false;
        }
        columns_ = probe->count;
        return true;
    }
    void take(const SQLDA* out, int row, int64_t id) {
        bool whole = true;
        for (int c = 0; c < columns_; ++c) {
            const sqlda_var& v = out->var[row * columns_ + c];
            uint16_t length = 0;
            memcpy(&length, v.data, 2);
            const std::string got = length <= kText ? std::string(static_cast<const char*>(v.data) + 2, length) : "";
            if (*v.indicator != 0 || c >= 3 || got != value_of(id, c)) {
                whole = false;
                if (o_.first_wrong.empty())
                    o_.first_wrong = "row " + std::to_string(id) + " column " + std::to_string(c) + ": indicator " +
                                     std::to_string(*v.indicator) + ", length " + std::to_string(length);
            }
        }
        if (whole && columns_ > 0) ++o_.rows;
        else ++o_.wrong;
    }
    Outcome failed(const char* at) {
        char message[256] = "";
        sqlerror_message(&ca_, message, sizeof message);
        o_.failed = true;
        o_.message = std::string(at) + ": " + std::to_string(ca_.code) + " " + message;
        return o_;
    }

    SQLCA ca_{};
    int16_t n_ = 0;
    int columns_ = 0;
    Outcome o_;
};

constexpr char kDamagedShapeServer[] = "damaged_shape";

class DamagedShape : public esqltest::SharedServerSuite<kDamagedShapeServer> {
protected:
    static void SetUpTestSuite() {
        SharedServerSuite::SetUpTestSuite();
        ASSERT_TRUE(server_->started());
        esqltest::ConnectedClient c(*server_);
        esqltest::make_numbered_table(&c, kRows);
    }
    static Outcome read(uint16_t port, Path path) {
        Reader r("UID=DBA;PWD=sql;ENG=" + server_->name() + ";PROWS=1000;" + esqltest::links(port));
        return r.read(path);
    }
};

const char* path_name(Path p) {
    return p == Path::describe_then_rows ? "described, opened, a row a fetch"
           : p == Path::open_then_describe ? "opened, described, a row a fetch"
                                          : "described, opened, arrays";
}

TEST_F(DamagedShape, EveryRowWithEveryVariableOrAnErrorWithItsText) {
    ASSERT_TRUE(server_->started());
    for (const Path path : {Path::describe_then_rows, Path::open_then_describe, Path::arrays}) {
        SCOPED_TRACE(path_name(path));
        const Outcome whole = read(server_->port(), path);
        EXPECT_FALSE(whole.failed) << whole.message;
        EXPECT_EQ(whole.rows, kRows);
        EXPECT_EQ(whole.wrong, 0) << whole.first_wrong;
        for (const shape_damage::Case& s : shape_damage::kCases) {
            SCOPED_TRACE(s.name);
            const DamagingProxy proxy(server_->port(), s.shape);
            const Outcome o = read(proxy.port(), path);
            EXPECT_GE(proxy.damaged(), 1);
            EXPECT_EQ(o.wrong, 0) << o.first_wrong;
            if (o.failed) {
                // The error says what it is.
                EXPECT_NE(o.message.find(' ', o.message.find(": ") + 2), std::string::npos) << o.message;
            } else {
                EXPECT_EQ(o.rows, kRows);
            }
        }
    }
}

}  // namespace
}  // namespace damaged_shape_test
