// Uploads written by the client's sections, sent through the stand-in
// stream library to a real syncserv, and decoded there by a reader of its
// own: every form of the upload, rows of every domain drawn at random, the
// password checked against the server's users, and a malformed upload
// refused with its offset.
#include <random>
#include <sstream>

#include "tests/vostras/sync/upload/upload_rig.h"

namespace upload_test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string hex(const uint8_t* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
}

uint32_t fnv(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

class UploadServer : public UploadTest {
protected:
    void SetUp() override {
        UploadTest::SetUp();
        syncserv::Options o;
        o.extra = {"-uploads", "1", "-user", "u1=secret", "-user", "u2=other"};
        server_ = std::make_unique<syncserv::SyncServer>(o);
        ASSERT_TRUE(server_->started());
    }
    // The body's writes as one message on a new connection: the lines the
    // server decoded.
    template <typename F>
    std::vector<std::string> send(F body) {
        ++conn_;
        EXPECT_EQ(open("TCPIP", server_->address()), 1);
        EXPECT_EQ(body(), 1);
        EXPECT_EQ(SyncStreamEndWrite(&context_), 1);
        EXPECT_TRUE(server_->wait_for_event("upload-done conn=" + std::to_string(conn_) + " "));
        CloseSyncConnection(&context_);
        return lines_of(server_->upload(conn_));
    }

    std::unique_ptr<syncserv::SyncServer> server_;
    int conn_ = 0;
};

UploadHeader header(uint16_t f1, uint16_t f2) {
    UploadHeader h{};
    h.flags1 = f1;
    h.flags2 = f2;
    h.charset_id = 2;
    h.user = "u1";
    h.run_id = 4242;
    h.precision = 6;
    return h;
}

std::vector<std::string> header_lines(uint16_t f1, uint16_t f2, uint16_t mode, const std::string& auth) {
    char f[64];
    snprintf(f, sizeof f, "flags1=0x%04x", f1);
    std::vector<std::string> l = {"version=0x0220", f};
    snprintf(f, sizeof f, "flags2=0x%04x", f2);
    l.push_back(f);
    l.insert(l.end(), {"mode=" + std::to_string(mode), "charset=2", "user=u1"});
    if (mode == 2) return l;
    if (f1 & 0x0400) l.push_back("password=<6 bytes>");
    l.insert(l.end(), {"auth=" + auth, "script_version=default", "run_id=4242", "precision=6", "auth_parameters=0"});
    return l;
}

TEST_F(UploadServer, EveryFormDecodesToTheSameFields) {
    ut_dt_record t{};
    t.year = 2025;
    t.day = 2;
    ut_dt_stamp stamp;
    ut_dt_stamp_from_record(&t, &stamp);
    const std::string when = std::to_string(stamp.minute) + "." + std::to_string(stamp.microseconds);
    const UploadPublication pubs[] = {{"p1", true, 7, 500, t}, {"p2", true, 8, 600, t}};
    const UploadPublication site[] = {{"s1", true, 9, 700, {}}};
    const UploadColumn cols[] = {{"id", COLUMN_DOMAIN_INTEGER, false, true, 0, 0},
                                 {"v", COLUMN_DOMAIN_NUMERIC, true, false, 10, 2}};
    const uint8_t member[] = {0x03};
    const UploadTable tables[] = {{"t1", member, cols, 2}};
    const std::vector<std::string> list_lines = {
        "publications=2", "publication[0] name=p1 sync_id=7 offset=500 last_download=" + when,
        "publication[1] name=p2 sync_id=8 offset=600 last_download=" + when, "site_publications=1",
        "site_publication[0] name=s1 sync_id=9 offset=700"};
    const std::vector<std::string> schema_lines = {"tables=1", "table[0] name=t1 membership=03 columns=2",
                                                   "column[0.0] domain=2 null=0 pk=1",
                                                   "column[0.1] domain=3 null=1 pk=0 scale=2 width=10"};
    // One row: id -3, v NULL (bits: null of v set; sign of id set).
    const uint8_t image[] = {0x03, 0x03};
    const UploadImage row{image, sizeof image, nullptr, 0};

    struct Form {
        const char* name;
        uint16_t f1, f2, mode;
        bool rows, more;
    } forms[] = {
        {"full", 0x4CAA, 0x0424, 0, true, false},
        {"upload-only", 0x4EAA, 0x0424, 0, true, false},
        {"download-only", 0x482A | 0x0400, 0x0524, 0, false, false},
        {"retry", 0x4CAA, 0x04A4, 0, true, false},
        {"multi-part", 0x4CAA, 0x0C24, 0, true, true},
        {"all new", 0x4C8A, 0x1424, 0, true, false},
    };
    for (const Form& f : forms) {
        const bool offsets = (f.f1 & 0x20) != 0;
        UploadHeader h = header(f.f1, f.f2);
        h.password = "secret";
        const auto got = send([&] {
            const uint16_t increments = f.more ? 2 : 1;
            for (uint16_t k = 0; k < increments; ++k) {
                const UploadTrailer tr{!f.rows, 1234, (f.f2 & 0x800) != 0, f.more && k == 0, f.rows ? 0 : -100};
                if (!WriteUploadHeaderSection(&context_, h) ||
                    !WriteUploadPublicationLists(&context_, "u1", pubs, 2, offsets, true, site, 1) ||
                    !WriteUploadSchema(&context_, tables, 1, 2, false) ||
                    (f.rows && !WriteUploadRow(&context_, UPLOAD_OP_INSERT, row)) || !WriteUploadTableEnd(&context_) ||
                    !WriteUploadTrailer(&context_, tr))
                    return 0;
            }
            return 1;
        });
        std::vector<std::string> want;
        const uint16_t increments = f.more ? 2 : 1;
        for (uint16_t k = 0; k < increments; ++k) {
            if (k > 0) want.push_back("increment");
            for (auto& l : header_lines(f.f1, f.f2, 0, "ok")) want.push_back(l);
            for (auto l : list_lines) {
                if (!offsets && l.rfind("publication[", 0) == 0) l.replace(l.find(" offset="), 11, "");
                want.push_back(l);
            }
            for (auto& l : schema_lines) want.push_back(l);
            if (f.rows) want.push_back("row table=t1 op=insert -3|NULL");
            want.push_back("end table=t1");
            std::string tr = "trailer";
            if (f.rows) tr += " end_offset=1234";
            if (f.f2 & 0x800) tr += k == 0 ? " more=1" : " more=0";
            if (!(f.more && k == 0)) tr += f.rows ? " error=0" : " error=-100";
            want.push_back(tr);
        }
        EXPECT_EQ(got, want) << f.name;
    }

    // The short forms: a continued download, a ping and a lost
    // acknowledgement's request.
    UploadHeader cont = header(0, 0);
    cont.mode = UPLOAD_MODE_CONTINUE_DOWNLOAD;
    cont.restart_bytes = 1ull << 40;
    std::vector<std::string> want = header_lines(0, 0, 2, "");
    want.insert(want.end(), {"run_id=4242", "restart_bytes=1099511627776"});
    EXPECT_EQ(send([&] { return WriteUploadHeaderSection(&context_, cont); }), want);

    const UploadHeader ping = header(0x48AA, 0x042C);
    EXPECT_EQ(send([&] { return WriteUploadHeaderSection(&context_, ping); }),
              header_lines(0x48AA, 0x042C, 0, "no-password"));

    UploadHeader lost = header(0x48AA | 0x0400, 0x0424);
    lost.mode = UPLOAD_MODE_LOST_ACK;
    lost.password = "secret";
    want = header_lines(lost.flags1, 0x0424, 1, "ok");
    want.insert(want.end(), list_lines.begin(), list_lines.end());
    EXPECT_EQ(send([&] {
                  return (WriteUploadHeaderSection(&context_, lost) &&
                          WriteUploadPublicationLists(&context_, "u1", pubs, 2, true, true, site, 1)) ? 1 : 0;
              }),
              want);
}

TEST_F(UploadServer, PasswordsAgainstTheUserList) {
    struct Case {
        const char* user;
        const char* password;
        const char* auth;
    } cases[] = {
        {"u1", "secret", "auth=ok"},
        {"u1", "Secret", "auth=wrong-password"},
        {"u2", "secret", "auth=wrong-password"},
        {"u3", "secret", "auth=unknown-user"},
        {"u1", nullptr, "auth=no-password"},
    };
    for (const Case& c : cases) {
        UploadHeader h = header(c.password ? 0x4CAA : 0x48AA, 0x042C);
        h.user = c.user;
        h.password = c.password;
        const auto got = send([&] { return WriteUploadHeaderSection(&context_, h); });
        EXPECT_NE(std::find(got.begin(), got.end(), c.auth), got.end()) << c.user << " " << (c.password ? c.password : "");
    }
    EXPECT_TRUE(server_->wait_for_event("upload conn=2 auth=wrong-password"));
}

// Rows of every domain, NULL or not, drawn from a seeded generator, encoded
// by the client's row codec and expected as the values themselves.
TEST_F(UploadServer, RandomRowsOfEveryDomain) {
    const uint8_t domains[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    std::vector<UploadColumn> cols;
    std::vector<std::string> names;
    names.reserve(2 * sizeof domains);
    for (uint8_t d : domains) {
        for (int nullable = 0; nullable < 2; ++nullable) {
            names.push_back("c" + std::to_string(d) + (nullable ? "n" : ""));
            cols.push_back({names.back().c_str(), d, nullable != 0, false, 40, 2});
        }
    }
    size_t bits = 0;
    for (const UploadColumn& c : cols) bits += c.nullable + (c.domain == 1 || c.domain == 2 || c.domain == 20 || c.domain == 24);
    const uint16_t bit_bytes = (uint16_t)((bits + 7) / 8);
    const UploadTable table{"all", nullptr, cols.data(), (uint16_t)cols.size()};

    std::mt19937_64 rng(90);
    auto pick = [&](uint64_t n) { return rng() % n; };
    struct Image {
        std::vector<uint8_t> bytes;
        std::string text;
        std::vector<std::string> longs;
    };
    auto make = [&]() {
        Image out;
        RowWriter w;
        std::vector<uint8_t> buf(64 * 1024, 0);
        w.start(buf.data(), bit_bytes, true, nullptr, buf.size());
        std::string text;
        for (const UploadColumn& c : cols) {
            if (!text.empty()) text += '|';
            if (c.nullable && pick(4) == 0) {
                w.putFlag(true);
                text += "NULL";
                continue;
            }
            if (c.nullable) w.putFlag(false);
            char b[64];
            switch (c.domain) {
            case 1: {
                const int16_t v = (int16_t)rng();
                w.putInt16(v);
                text += std::to_string(v);
                break;
            }
            case 2: {
                const int32_t v = (int32_t)rng();
                w.putInt32(v);
                text += std::to_string(v);
                break;
            }
            case 20: {
                const int64_t v = pick(8) == 0 ? INT64_MIN : (int64_t)rng();
                w.putInt64(v);
                text += v == INT64_MIN ? "-9223372036854775808" : std::to_string(v);
                break;
            }
            case 19: {
                const uint8_t v = (uint8_t)rng();
                w.putUInt8(v);
                text += std::to_string(v);
                break;
            }
            case 21: {
                const uint32_t v = (uint32_t)rng();
                w.putUInt32(v);
                text += std::to_string(v);
                break;
            }
            case 22: {
                const uint16_t v = (uint16_t)rng();
                w.putUInt16(v);
                text += std::to_string(v);
                break;
            }
            case 23: {
                const uint64_t v = rng();
                w.putUInt64(v);
                text += std::to_string(v);
                break;
            }
            case 24: {
                const bool v = pick(2);
                w.putBit(v);
                text += v ? "1" : "0";
                break;
            }
            case 3:
            case 27: {
                const uint8_t n = (uint8_t)pick(6);
                uint8_t dec[8] = {n, (uint8_t)(0x40 + pick(3))};
                for (uint8_t i = 0; i < n; ++i) dec[2 + i] = (uint8_t)pick(100);
                w.putDecimal(dec);
                text += "dec:" + hex(dec, n + 2u);
                break;
            }
            case 4: {
                const float v = (float)((double)(int32_t)rng() / 977.0);
                w.putFloat(v);
                snprintf(b, sizeof b, "%.9g", (double)v);
                text += b;
                break;
            }
            case 5: {
                const double v = (double)(int64_t)rng() / 3.0e7;
                w.putDouble(v);
                snprintf(b, sizeof b, "%.17g", v);
                text += b;
                break;
            }
            case 6: {
                const uint32_t v = (uint32_t)pick(6000000);
                w.putDate(v);
                text += "date:" + std::to_string(v);
                break;
            }
            case 13:
            case 14: {
                const ut_dt_stamp s{(uint32_t)pick(6000000), (uint32_t)pick(60000000)};
                if (c.domain == 13) w.putTimestamp(s);
                else w.putTime(s);
                text += std::string(c.domain == 13 ? "ts:" : "time:") +
                        std::to_string(c.domain == 13 ? s.minute : s.minute % 1440) + "." + std::to_string(s.microseconds);
                break;
            }
            case 7:
            case 8:
            case 9: {
                std::string s;
                const size_t n = pick(12);
                for (size_t i = 0; i < n; ++i) s += (char)(' ' + pick(95));
                w.putString(s.data(), s.size());
                std::string e;
                for (unsigned char ch : s) {
                    if (ch == '\\' || ch == '|') {
                        snprintf(b, sizeof b, "\\x%02x", ch);
                        e += b;
                    } else {
                        e += (char)ch;
                    }
                }
                text += "'" + e + "'";
                break;
            }
            case 11:
            case 25:
            case 26:
            case 28: {
                std::vector<uint8_t> v(pick(200));
                for (uint8_t& x : v) x = (uint8_t)rng();
                w.putBinary(v.data(), v.size());
                text += "0x" + hex(v.data(), v.size());
                break;
            }
            case 29: {
                uint8_t v[16];
                for (uint8_t& x : v) x = (uint8_t)rng();
                w.putUuid(v);
                text += "uuid:" + hex(v, 16);
                break;
            }
            case 10:
            case 12: {
                const uint32_t ref = (uint32_t)rng();
                w.putLongRef(ref);
                text += "long:" + std::to_string(ref);
                std::string value(pick(3) == 0 ? 0 : pick(9000), 0);
                for (char& ch : value) ch = (char)rng();
                out.longs.push_back(value);
                break;
            }
            }
        }
        buf.resize(w.length());
        out.bytes = buf;
        out.text = text;
        return out;
    };
    auto long_lines = [](const Image& im, std::vector<std::string>* want) {
        for (const std::string& v : im.longs) {
            const size_t chunks = (v.size() + SYNC_BLOB_PAGE_BYTES - 1) / SYNC_BLOB_PAGE_BYTES;
            want->push_back("long length=" + std::to_string(v.size()) + " chunks=" + std::to_string(chunks) +
                            " fnv=" + std::to_string(fnv(v)));
        }
    };

    // Column names on (0x1000).
    std::vector<std::string> want = header_lines(0x5CAA, 0x0424, 0, "ok");
    want.insert(want.end(), {"publications=1", "publication[0] name=p sync_id=1 offset=10 last_download=0.0",
                             "site_publications=0", "tables=1",
                             "table[0] name=all columns=" + std::to_string(cols.size())});
    for (size_t k = 0; k < cols.size(); ++k) {
        const UploadColumn& c = cols[k];
        std::string l = "column[0." + std::to_string(k) + "] name=" + c.name + " domain=" + std::to_string(c.domain) +
                        " null=" + std::to_string(c.nullable) + " pk=0";
        if (c.domain == 3 || c.domain == 27) l += " scale=2 width=40";
        else if (std::string("\x07\x08\x09\x0b\x19\x1a\x1c").find((char)c.domain) != std::string::npos)
            l += " width=40";
        want.push_back(l);
    }
    std::vector<std::pair<int, std::pair<Image, Image>>> rows;
    for (int i = 0; i < 40; ++i) rows.push_back({1 + (int)pick(3), {make(), make()}});
    static const char* const kOps[] = {"", "insert", "delete", "update"};
    for (const auto& [op, images] : rows) {
        want.push_back(std::string("row table=all op=") + kOps[op] + " " + images.first.text);
        if (op != 2) long_lines(images.first, &want);
        if (op == 3) {
            want.push_back("after " + images.second.text);
            long_lines(images.second, &want);
        }
    }
    want.insert(want.end(), {"end table=all", "trailer end_offset=99 error=0"});

    UploadHeader h = header(0x5CAA, 0x0424);
    h.password = "secret";
    const UploadPublication pub{"p", true, 1, 10, {}};
    const auto got = send([&] {
        if (!WriteUploadHeaderSection(&context_, h) ||
            !WriteUploadPublicationLists(&context_, "u1", &pub, 1, true, true, nullptr, 0) ||
            !WriteUploadSchema(&context_, &table, 1, 1, true))
            return 0;
        for (const auto& [op, images] : rows) {
            auto as_image = [](const Image& im, std::vector<UploadLongValue>* longs) {
                for (const std::string& v : im.longs) longs->push_back({v.data(), v.size()});
                return UploadImage{im.bytes.data(), im.bytes.size(), longs->data(), (uint32_t)longs->size()};
            };
            std::vector<UploadLongValue> l1, l2;
            const UploadImage first = as_image(images.first, &l1), second = as_image(images.second, &l2);
            if (!WriteUploadRow(&context_, (uint8_t)op, first, &second)) return 0;
        }
        return (WriteUploadTableEnd(&context_) && WriteUploadTrailer(&context_, UploadTrailer{false, 99, false, false, 0})) ? 1 : 0;
    });
    for (size_t i = 0; i < want.size() || i < got.size(); ++i) {
        ASSERT_LT(i, got.size()) << "missing from line " << i << ": " << want[i];
        ASSERT_LT(i, want.size()) << "extra from line " << i << ": " << got[i];
        ASSERT_EQ(got[i], want[i]) << "line " << i;
    }
}

TEST_F(UploadServer, ThroughTheSecurityLayer) {
    syncserv::Options o;
    o.key = 0x5A;
    o.extra = {"-user", "u1=secret"};
    syncserv::SyncServer layered(o);
    ASSERT_TRUE(layered.started());
    ASSERT_EQ(open("TCPIP", layered.address() + ";security=dh-cast(key=90)"), 1);
    UploadHeader h = header(0x4CAA, 0x042C);
    h.password = "secret";
    ASSERT_EQ(WriteUploadHeaderSection(&context_, h), 1);
    ASSERT_EQ(SyncStreamEndWrite(&context_), 1);
    ASSERT_TRUE(layered.wait_for_event("upload-done conn=1 "));
    CloseSyncConnection(&context_);
    EXPECT_EQ(lines_of(layered.upload(1)), header_lines(0x4CAA, 0x042C, 0, "ok"));
}

TEST_F(UploadServer, AMalformedUploadIsRefusedWithItsOffset) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string bad;
    } cases[] = {
        {"version", Expect{}.be16(0x0221).b, "at=0 reason=unknown protocol version 0x0221"},
        {"cut user", Expect{}.be16(0x0220).be16(0).be16(0).be16(0).be32(1).be16(5).raw("ab").b,
         "at=14 reason=short user"},
        {"record length", Expect{}.be16(0x0220).be16(0x0400).be16(0).be16(0).be32(1).text("u").u8(9).b,
         "at=15 reason=bad record length in password"},
        {"mode", Expect{}.be16(0x0220).be16(0).be16(0).be16(3).b, "at=6 reason=unknown mode 3"},
        {"trailing bytes", Expect{}.be16(0x0220).be16(0).be16(0).be16(2).be32(1).text("u").be32(1).be64(2).u8(0).b,
         "at=27 reason=bytes after the end of the upload"},
    };
    for (const Case& c : cases) {
        ++conn_;
        ASSERT_EQ(open("TCPIP", server_->address()), 1);
        ASSERT_EQ(SyncStreamWrite(&context_, c.bytes.data(), c.bytes.size()), 1);
        (void)SyncStreamEndWrite(&context_);
        const std::string n = std::to_string(conn_);
        EXPECT_TRUE(server_->wait_for_event("upload-bad conn=" + n + " " + c.bad)) << c.name;
        EXPECT_TRUE(server_->wait_for_event("close conn=" + n + " reason=malformed")) << c.name;
        CloseSyncConnection(&context_);
    }
}

}  // namespace
}  // namespace upload_test
