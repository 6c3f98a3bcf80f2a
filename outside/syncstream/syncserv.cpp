// syncserv: the stand-in synchronisation server, test and demo equipment.
// One poll loop on loopback takes connections from the stand-in stream
// libraries, reads their frames (syncserv_frames.h), undoes the security
// layer's XOR (-key), logs one line per event (-event-log), keeps each
// received message in a capture file (-capture-dir) and answers from a
// reply script (-script). Faults close a connection at accept or after a
// number of bytes read or written. With -consolidated each upload is
// applied to an SQLite file (syncserv_consolidated.h) and answered from
// what that file records (progress, users expired or connected, generation
// numbers); -decode-file reads an upload file instead of a connection;
// -download sends a scripted download after the acknowledgement
// (syncserv_download.h) in pieces, holds and cuts of its script's choosing;
// without one, an accepted upload is followed by a download computed from
// the consolidated database's tracked changes (syncserv_changes.h), kept by
// run id so that a continued download gets the rest of the same bytes.
// README.md has the switches, the scripts and the log lines.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "outside/syncstream/qorm_stream.h"
#include "outside/syncstream/syncserv_ack.h"
#include "outside/syncstream/syncserv_changes.h"
#include "outside/syncstream/syncserv_consolidated.h"
#include "outside/syncstream/syncserv_download.h"
#include "outside/syncstream/syncserv_frames.h"
#include "outside/syncstream/syncserv_upload.h"
#include "utils/ut_minutes.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

struct Settings {
    int port = 0;
    std::string port_file;
    pid_t parent = 0;
    int lifetime = 0;
    int status_fd = -1;
    int key = -1;
    std::string event_log;
    std::string capture_dir;
    std::string script;
    int close_at_accept = 0;  // the k-th connection (0: none, -1: every one)
    long cut_read = -1;
    long cut_write = -1;
    int cut_conn = 1;
    // -cut-file: read at each accept; "read <n>" or "write <n>" cuts that
    // connection, and the file is removed, so a test that keeps one server
    // cuts the next connection only.
    std::string cut_file;
    bool uploads = false;  // decode each connection's first message as an upload
    std::map<std::string, std::string> users;
    std::string consolidated;  // the SQLite file uploads are applied to
    std::string decode_file;   // an upload file decoded instead of serving
    // -ack: the k-th upload's answer, the last one for every later upload.
    std::vector<std::string> acks;
    // -download: the k-th reply's download after its acknowledgement, the
    // last one for every later reply; made once, at the start.
    std::vector<std::shared_ptr<const DownloadScript>> downloads;
    std::set<std::string> expired;  // -expired: users refused with reason 3
    // -generation user/publication=n: the generation number answered (1
    // where none is given).
    std::map<std::string, uint32_t> generations;
    // Computed downloads (-consolidated without -download): faults asked
    // of every one, the k-th one's cut after n bytes (-1: none; the last
    // for later ones), bytes not kept for continuing, continued downloads
    // refused with this byte.
    DownloadFaults faults;
    std::vector<long> download_cuts;
    bool forget_downloads = false;
    int refuse_restart = 0;
};

Consolidated* g_consolidated = nullptr;
// -decode-file: the database's lines, printed after the decoded ones.
std::vector<std::string> g_file_lines;
// Uploads answered through -ack so far, over all connections.
size_t g_acks_sent = 0;
// Replies that carried a -download so far, over all connections.
size_t g_downloads_sent = 0;
// Computed downloads sent so far (continued ones included), and the
// downloads kept by run id.
size_t g_computed_sent = 0;
std::unique_ptr<DownloadStore> g_store;
// The downloads the reply script's download steps name.
std::vector<std::shared_ptr<const DownloadScript>> g_script_downloads;
// A download script's bytes and their sending, made from its file.
std::shared_ptr<const DownloadScript> load_download(const std::string& path, std::string* why) {
    std::ifstream in(path);
    if (!in) {
        *why = "cannot read " + path;
        return nullptr;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto d = std::make_shared<DownloadScript>();
    if (!ParseDownloadScript(text.str(), d.get(), why)) return nullptr;
    return d;
}

// An upload held for decoding is refused beyond this.
constexpr size_t kUploadMax = 64u << 20;

int g_log_fd = -1;

struct Conn;
// Which connection each user's last answered upload came on, while that
// connection stays open: a second one of the same user gets reason 4.
std::map<std::string, Conn*> g_holders;

void event(const std::string& line) {
    if (g_log_fd < 0) return;
    const std::string whole = line + "\n";
    // O_APPEND and one write: a reader never sees half a line.
    (void)!write(g_log_fd, whole.data(), whole.size());
}

// Many lines, each after `tag`, in writes of about 64 KiB that each end at
// a line's end: an upload's lines cost few system calls, and a reader
// still never sees half a line.
void events(const std::string& tag, const std::vector<std::string>& lines) {
    if (g_log_fd < 0) return;
    constexpr size_t kBatch = 64 * 1024;
    std::string batch;
    batch.reserve(kBatch + 256);
    for (const std::string& l : lines) {
        batch += tag;
        batch += l;
        batch += '\n';
        if (batch.size() >= kBatch) {
            (void)!write(g_log_fd, batch.data(), batch.size());
            batch.clear();
        }
    }
    if (!batch.empty()) (void)!write(g_log_fd, batch.data(), batch.size());
}

bool unhex(const std::string& text, std::vector<uint8_t>* out) {
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string two = text.substr(i, 2);
        const unsigned long v = strtoul(two.c_str(), &end, 16);
        if (end != two.c_str() + 2) return false;
        out->push_back((uint8_t)v);
    }
    return true;
}

struct Step {
    enum Kind { WAIT, DATA, END, DELAY, CLOSE, RAW, DOWNLOAD } kind;
    std::vector<uint8_t> bytes;
    long ms = 0;  // DELAY; DOWNLOAD: its index in g_script_downloads
};

bool load_script(const std::string& path, std::vector<Step>* steps) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string verb;
        if (!(words >> verb) || verb[0] == '#') continue;
        Step s{Step::WAIT, {}, 0};
        std::string rest;
        std::getline(words, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (verb == "wait") s.kind = Step::WAIT;
        else if (verb == "end") s.kind = Step::END;
        else if (verb == "close") s.kind = Step::CLOSE;
        else if (verb == "delay") s.kind = Step::DELAY, s.ms = atol(rest.c_str());
        else if (verb == "data" || verb == "raw") {
            s.kind = verb == "data" ? Step::DATA : Step::RAW;
            if (!unhex(rest, &s.bytes)) return false;
        } else if (verb == "text") {
            s.kind = Step::DATA;
            s.bytes.assign(rest.begin(), rest.end());
        } else if (verb == "u16") {
            const unsigned long v = strtoul(rest.c_str(), nullptr, 0);
            s.kind = Step::DATA;
            s.bytes = {(uint8_t)(v >> 8), (uint8_t)v};
        } else if (verb == "fill") {
            unsigned long count = 0, byte = 0;
            if (sscanf(rest.c_str(), "%lu %lx", &count, &byte) != 2 || count > QORM_FRAME_MAX) return false;
            s.kind = Step::DATA;
            s.bytes.assign(count, (uint8_t)byte);
        } else if (verb == "download") {
            std::string why;
            std::shared_ptr<const DownloadScript> d = load_download(rest, &why);
            if (d == nullptr) {
                fprintf(stderr, "syncserv: download %s: %s\n", rest.c_str(), why.c_str());
                return false;
            }
            s.kind = Step::DOWNLOAD;
            s.ms = (long)g_script_downloads.size();
            g_script_downloads.push_back(d);
        } else {
            return false;
        }
        steps->push_back(std::move(s));
    }
    return true;
}

struct Conn : FrameReader::Sink {
    const Settings* settings;
    const std::vector<Step>* script;
    int fd;
    int number;
    int message = 1;
    FrameReader reader;
    FILE* capture = nullptr;
    uint64_t message_bytes = 0;
    uint64_t bytes_read = 0;
    uint64_t bytes_written = 0;
    long cut_read = -1;   // close after this many bytes read (-1: never)
    long cut_write = -1;  // or written
    // Where each piece of the upload's bytes came in on the connection, to
    // name its sections by the connection's byte offsets.
    std::vector<std::pair<size_t, uint64_t>> upload_pieces;
    size_t step = 0;
    int ends_seen = 0;     // end frames the script has not yet waited for
    Clock::time_point resume{};
    std::vector<uint8_t> out;
    size_t out_pos = 0;
    bool closing = false;  // close once out is sent
    bool dead = false;
    std::vector<uint8_t> upload;
    bool upload_too_long = false;
    bool upload_bad = false;
    bool answered = false;  // the first message's reply has begun
    // A download being sent: its bytes, how far, the pieces so far, the
    // end of a hold, and whether the reply's end frame follows it.
    struct Sending {
        std::shared_ptr<const DownloadScript> d;
        size_t at = 0;
        size_t piece = 0;
        size_t pause = 0;  // the next of d->pauses
        Clock::time_point resume{};
        bool end_reply = false;
    } sending;
    std::string held_user;  // the user this connection holds in g_holders
    // The consolidated database's outcome of the upload, and the computed
    // download the reply ends with.
    Consolidated::Outcome last_outcome;
    bool has_outcome = false;
    std::shared_ptr<const DownloadScript> pending;

    void hello(const uint8_t* payload, size_t length) override {
        const uint8_t* zero = static_cast<const uint8_t*>(memchr(payload, 0, length));
        const size_t kind_len = zero ? (size_t)(zero - payload) : length;
        const std::string kind(reinterpret_cast<const char*>(payload), kind_len);
        const std::string parms = zero ? std::string(reinterpret_cast<const char*>(zero + 1), length - kind_len - 1)
                                       : std::string();
        event("hello conn=" + std::to_string(number) + " kind=" + kind + " parms=" + parms);
    }
    void data(const uint8_t* bytes, size_t length, bool first, uint32_t frame_length) override {
        if (first) {
            event("frame conn=" + std::to_string(number) + " msg=" + std::to_string(message) +
                  " len=" + std::to_string(frame_length) + " raw=" + HexText(bytes, length < 16 ? length : 16));
        }
        message_bytes += length;
        if (settings->uploads && message == 1 && length > 0) {
            if (upload.size() + length > kUploadMax) {
                upload_too_long = true;
            } else if (!upload_too_long) {
                const size_t at = upload.size();
                upload_pieces.emplace_back(at, reader.position());
                upload.insert(upload.end(), bytes, bytes + length);
                if (settings->key >= 0) {
                    for (size_t i = at; i < upload.size(); ++i) upload[i] ^= (uint8_t)settings->key;
                }
            }
        }
        if (settings->capture_dir.empty() || length == 0) return;
        if (capture == nullptr) {
            const std::string path = settings->capture_dir + "/conn" + std::to_string(number) + "-msg" +
                                     std::to_string(message) + ".bin";
            capture = fopen(path.c_str(), "wb");
            if (capture == nullptr) return;
        }
        if (settings->key < 0) {
            fwrite(bytes, 1, length, capture);
            return;
        }
        std::vector<uint8_t> plain(bytes, bytes + length);
        for (uint8_t& b : plain) b ^= (uint8_t)settings->key;
        fwrite(plain.data(), 1, plain.size(), capture);
    }
    void end() override {
        if (capture != nullptr) fclose(capture);
        capture = nullptr;
        event("end conn=" + std::to_string(number) + " msg=" + std::to_string(message) +
              " bytes=" + std::to_string(message_bytes));
        if (settings->uploads && message == 1) decode_upload();
        if (message == 1 && !settings->acks.empty() && !upload_bad) answer_ack();
        // A download with no acknowledgement of syncserv's own before it:
        // the reply is the download alone.
        if (message == 1 && !answered && !upload_bad && !settings->downloads.empty() && script->empty()) end_reply(true);
        ++message;
        message_bytes = 0;
        ++ends_seen;
    }
    // Logs every decoded line and keeps them in conn<k>.upload; a malformed
    // upload is logged with its offset and reason, and the connection ends.
    void decode_upload() {
        const std::string tag = "upload conn=" + std::to_string(number) + " ";
        UploadDecode d;
        if (g_consolidated != nullptr) g_consolidated->start(number);
        if (upload_too_long) {
            d.offset = kUploadMax;
            d.reason = "upload longer than the server keeps";
        } else {
            d = DecodeUpload(upload.data(), upload.size(), settings->users, g_consolidated);
        }
        events(tag, d.lines);
        std::string kept;
        const bool keeping = !settings->capture_dir.empty();
        for (size_t i = 0; keeping && i < d.lines.size(); ++i) {
            kept += d.lines[i];
            kept += '\n';
        }
        if (!d.ok) {
            const std::string bad = "at=" + std::to_string(d.offset) + " reason=" + d.reason;
            event("upload-bad conn=" + std::to_string(number) + " " + bad);
            kept += "bad " + bad + "\n";
            upload_bad = true;
        }
        if (!settings->capture_dir.empty()) {
            const std::string path = settings->capture_dir + "/conn" + std::to_string(number) + ".upload";
            FILE* f = fopen(path.c_str(), "wb");
            if (f != nullptr) {
                fwrite(kept.data(), 1, kept.size(), f);
                fclose(f);
            }
        }
        if (d.ok) log_upload_sections(d.sections);
        upload.clear();
        upload.shrink_to_fit();
        upload_pieces.clear();
        event("upload-done conn=" + std::to_string(number) + " lines=" + std::to_string(d.lines.size()));
        if (g_consolidated != nullptr) {
            bool expired = false, in_use = false;
            const Consolidated::Outcome outcome =
                g_consolidated->finish(d.ok, [&](const Consolidated::Outcome& o) -> std::string {
                    expired = settings->expired.count(o.user) != 0;
                    in_use = user_in_use(o.user);
                    return expired ? "user expired" : in_use ? "user in use on another connection" : "";
                });
            last_outcome = outcome;
            has_outcome = d.ok;
            // A reply script or -ack answers instead when there is one; a
            // continued download's restart byte is made here only when no
            // -download script stands for the downloads.
            if (d.ok && script->empty() && settings->acks.empty()) {
                if (outcome.mode == 2 && settings->downloads.empty()) return answer_restart(outcome, -1);
                // A lost acknowledgement's request is answered without a
                // download following.
                const bool accepted = outcome.mode != 2 && answer_from_records(outcome, expired, in_use);
                if (accepted && !outcome.short_form) prepare_computed(outcome);
                end_reply(accepted && !outcome.short_form);
            }
        }
    }
    // The connection's byte offsets where the upload and its sections begin
    // (header, schema, each table's rows, trailer) and where its bytes end:
    // tests cut the link at and around them.
    void log_upload_sections(const std::vector<size_t>& sections) {
        std::string at;
        std::vector<size_t> all = {0};
        all.insert(all.end(), sections.begin(), sections.end());
        for (size_t p : all) {
            const std::pair<size_t, uint64_t> key(p, UINT64_MAX);
            auto it = std::upper_bound(upload_pieces.begin(), upload_pieces.end(), key);
            if (it == upload_pieces.begin()) continue;
            --it;
            if (!at.empty()) at += ',';
            at += std::to_string(it->second + (p - it->first));
        }
        event("sections conn=" + std::to_string(number) + " read=" + at);
    }
    // A user already connected on another connection that is still open;
    // one whose peer has closed counts as gone though its end is unread.
    bool user_in_use(const std::string& user) const {
        const auto it = g_holders.find(user);
        if (it == g_holders.end() || it->second == this || it->second->dead) return false;
        uint8_t b = 0;
        const ssize_t n = recv(it->second->fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
        return !(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR));
    }
    // Answers from the records; true when the upload was accepted.
    bool answer_from_records(const Consolidated::Outcome& outcome, bool expired, bool in_use) {
        AckRecordsView view;
        view.applied = outcome.committed;
        view.already_applied = outcome.already_applied;
        view.auth = outcome.auth;
        view.expired = expired;
        view.in_use = in_use;
        view.mode = outcome.mode;
        view.body = outcome.body;
        view.carried = outcome.carried;
        view.recorded = outcome.recorded;
        for (size_t i = 0; i < outcome.publications && i < outcome.names.size(); ++i) {
            const auto g = settings->generations.find(outcome.user + "/" + outcome.names[i]);
            view.generations.push_back(g != settings->generations.end() ? g->second : 1);
        }
        ut_dt_stamp now;
        ut_dt_stamp_now(&now);
        view.minute = now.minute;
        view.microseconds = now.microseconds;
        const AckReply reply = AnswerFromRecords(view);
        const std::vector<uint8_t> bytes = WriteAck(reply, AckFaults{});
        // Words apart from the consolidated lines' ("refused", "applied").
        std::string what = reply.accepted ? "accept" : "reason=" + std::to_string(reply.reason);
        if (!reply.offsets.empty()) {
            what += " offsets=";
            for (size_t i = 0; i < reply.offsets.size(); ++i) {
                const uint64_t o = reply.offsets[i];
                if (i != 0) what += ',';
                what += o == ~0ULL ? std::string("max") : std::to_string(o);
            }
        }
        event("ack conn=" + std::to_string(number) + " bytes=" + std::to_string(bytes.size()) + " " + what);
        queue_frame(QORM_FRAME_DATA, bytes);
        // A refused password, expired user or second connection holds
        // nothing; anything else makes this connection the user's.
        if (outcome.has_header && (reply.accepted || reply.reason < 2 || reply.reason > 4)) {
            release_user();
            held_user = outcome.user;
            g_holders[held_user] = this;
        }
        return reply.accepted;
    }
    void release_user() {
        const auto it = g_holders.find(held_user);
        if (!held_user.empty() && it != g_holders.end() && it->second == this) g_holders.erase(it);
        held_user.clear();
    }
    // The acknowledgement the -ack switches give this upload; one cut short
    // ends the connection after its bytes.
    void answer_ack() {
        const std::vector<std::string>& acks = settings->acks;
        const std::string& ack_text = acks[g_acks_sent < acks.size() ? g_acks_sent : acks.size() - 1];
        ++g_acks_sent;
        AckReply reply;
        AckFaults faults;
        (void)ParseAckAnswer(ack_text, &reply, &faults, nullptr);
        const std::vector<uint8_t> bytes = WriteAck(reply, faults);
        event("ack conn=" + std::to_string(number) + " bytes=" + std::to_string(bytes.size()));
        if (!bytes.empty()) queue_frame(QORM_FRAME_DATA, bytes);
        if (faults.cut_after >= 0) {
            closing = true;
            return;
        }
        if (has_outcome && g_consolidated != nullptr && settings->downloads.empty()) {
            if (reply.restart_form && last_outcome.mode == 2) return answer_restart(last_outcome, reply.restart_byte);
            if (!reply.restart_form && reply.accepted) prepare_computed(last_outcome);
        }
        // A download follows an acceptance, and a restart byte that is no
        // refusal (0: the rest, high bit: all of it).
        end_reply(reply.restart_form ? (reply.restart_byte == 0 || (reply.restart_byte & 0x80) != 0) : reply.accepted);
    }
    // The bytes of a computed download as syncserv sends them: from a byte
    // on, cut where the switch says.
    std::shared_ptr<const DownloadScript> sending_of(std::vector<uint8_t> bytes, size_t from) {
        auto d = std::make_shared<DownloadScript>();
        d->bytes = std::move(bytes);
        d->from = from;
        const std::vector<long>& cuts = settings->download_cuts;
        if (!cuts.empty()) d->cut = cuts[g_computed_sent < cuts.size() ? g_computed_sent : cuts.size() - 1];
        ++g_computed_sent;
        return d;
    }
    // The download an applied upload is given, kept under its run id.
    void prepare_computed(const Consolidated::Outcome& o) {
        if (!settings->downloads.empty() || g_consolidated == nullptr || !WantsComputedDownload(o)) return;
        const Settings* st = settings;
        sqlite3* db = g_consolidated->handle();
        const DownloadRequest request = MakeDownloadRequest(o);
        KeptDownload kept;
        kept.user = o.header.user;
        kept.remake = [st, db, request](int conn) { return computed_download(*st, db, request, conn); };
        kept.bytes = kept.remake(number);
        kept.has_bytes = true;
        pending = sending_of(kept.bytes, 0);
        g_store->keep(o.header.run_id, std::move(kept));
    }
    static std::vector<uint8_t> computed_download(const Settings& st, sqlite3* db, const DownloadRequest& request,
                                                  int conn) {
        ComputedDownload cd;
        ComputeDownload(db, request, st.faults, &cd);
        std::string line = "computed conn=" + std::to_string(conn) + " tables=" + std::to_string(cd.tables) +
                           " upserts=" + std::to_string(cd.upserts) + " deletes=" + std::to_string(cd.deletes) +
                           " time=" + std::to_string(cd.minute) + "." + std::to_string(cd.microseconds);
        if (!cd.error.empty()) line += " error=" + cd.error;
        event(line);
        std::string at;
        for (size_t p : cd.sections) {
            if (!at.empty()) at += ',';
            at += std::to_string(p);
        }
        event("computed-sections conn=" + std::to_string(conn) + " at=" + at);
        return std::move(cd.bytes);
    }
    // A continued download: the restart byte (unless -ack wrote `forced`
    // already), then the rest, the whole download, or nothing.
    void answer_restart(const Consolidated::Outcome& o, int forced) {
        const uint64_t held = o.header.restart_bytes;
        KeptDownload* kept = g_store->find(o.header.run_id, o.header.user);
        RestartAnswer a = AnswerRestart(kept, held, settings->refuse_restart);
        if (forced >= 0) {
            a = RestartAnswer{};
            a.byte = (uint8_t)forced;
            const bool resume = forced == 0 && kept != nullptr && kept->has_bytes && held <= kept->bytes.size();
            a.download = kept != nullptr && (forced == 0 || (forced & 0x80) != 0);
            a.from = resume ? (size_t)held : 0;
            a.remake = a.download && !kept->has_bytes;
        } else {
            queue_frame(QORM_FRAME_DATA, {a.byte});
        }
        event("restart conn=" + std::to_string(number) + " run=" + std::to_string(o.header.run_id) +
              " held=" + std::to_string(held) + " byte=" + std::to_string(a.byte) +
              (a.download ? " from=" + std::to_string(a.from) : std::string()) +
              (a.reason.empty() ? std::string() : " reason=" + a.reason));
        if (a.download && kept != nullptr) {
            if (a.remake) {
                KeptDownload again;
                again.user = kept->user;
                again.remake = kept->remake;
                again.bytes = again.remake(number);
                again.has_bytes = true;
                pending = sending_of(again.bytes, 0);
                g_store->keep(o.header.run_id, std::move(again));
            } else {
                pending = sending_of(kept->bytes, a.from);
            }
        }
        end_reply(a.download && pending != nullptr);
    }
    // The reply's end: the -download this reply is given first, if any.
    void end_reply(bool download_follows) {
        answered = true;
        const auto& downloads = settings->downloads;
        if (!download_follows) pending.reset();
        if (downloads.empty() || !download_follows) {
            if (pending != nullptr) {
                start_download(pending, true);
                pending.reset();
                return;
            }
            queue_frame(QORM_FRAME_END, {});
            return;
        }
        const size_t k = g_downloads_sent < downloads.size() ? g_downloads_sent : downloads.size() - 1;
        ++g_downloads_sent;
        start_download(downloads[k], true);
    }
    void start_download(const std::shared_ptr<const DownloadScript>& d, bool end_after) {
        sending = Sending{};
        sending.d = d;
        sending.end_reply = end_after;
        const size_t limit = d->cut >= 0 && (size_t)d->cut < d->bytes.size() ? (size_t)d->cut : d->bytes.size();
        sending.at = d->from < limit ? d->from : limit;
        event("download conn=" + std::to_string(number) + " bytes=" + std::to_string(d->bytes.size()) +
              " sending=" + std::to_string(limit - sending.at));
        // The connection's byte offset of the download's first byte (after
        // its frame's header), for tests that cut the link within it.
        event("download-at conn=" + std::to_string(number) +
              " raw=" + std::to_string(bytes_written + (out.size() - out_pos) + 5));
    }
    // Queues the download's next pieces while little waits to go out; true
    // while it is still being sent.
    bool send_download() {
        Sending& g = sending;
        if (g.d == nullptr) return false;
        const DownloadScript& d = *g.d;
        const size_t limit = d.cut >= 0 && (size_t)d.cut < d.bytes.size() ? (size_t)d.cut : d.bytes.size();
        while (g.at < limit) {
            if (g.resume != Clock::time_point{}) {
                if (Clock::now() < g.resume) return true;
                g.resume = {};
            }
            // Enough waits to go out: the poll loop comes back for more.
            if (out.size() - out_pos >= ((size_t)1 << 20)) return true;
            // What went out is dropped once it outweighs what waits, so the
            // buffer stays small and each byte moves at most a few times.
            if (out_pos > 0 && out_pos >= out.size() - out_pos) {
                out.erase(out.begin(), out.begin() + (long)out_pos);
                out_pos = 0;
            }
            size_t n = d.pieces.empty() ? QORM_FRAME_MAX : d.pieces[g.piece < d.pieces.size() ? g.piece : d.pieces.size() - 1];
            if (n > limit - g.at) n = limit - g.at;
            while (g.pause < d.pauses.size() && d.pauses[g.pause].at <= g.at) ++g.pause;
            long wait = d.hold_ms;
            if (g.pause < d.pauses.size() && d.pauses[g.pause].at < g.at + n) n = d.pauses[g.pause].at - g.at;
            if (g.pause < d.pauses.size() && d.pauses[g.pause].at == g.at + n) wait += d.pauses[g.pause++].ms;
            queue_frame(QORM_FRAME_DATA, std::vector<uint8_t>(d.bytes.begin() + (long)g.at, d.bytes.begin() + (long)(g.at + n)));
            g.at += n;
            ++g.piece;
            if (wait > 0 && g.at < limit) g.resume = Clock::now() + std::chrono::milliseconds(wait);
        }
        event("download-done conn=" + std::to_string(number) + " sent=" + std::to_string(g.at - (d.from < limit ? d.from : limit)));
        const bool cut = limit < d.bytes.size();
        if (cut && !d.cut_ends) closing = true;
        else if (g.end_reply) queue_frame(QORM_FRAME_END, {});
        g = Sending{};
        return false;
    }
    ~Conn() override {
        if (capture != nullptr) fclose(capture);
    }

    void queue_frame(uint8_t type, const std::vector<uint8_t>& bytes) {
        const uint32_t n = (uint32_t)bytes.size();
        const uint8_t h[5] = {type, (uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
        out.insert(out.end(), h, h + 5);
        const size_t at = out.size();
        out.insert(out.end(), bytes.begin(), bytes.end());
        // The XOR layer's peer: replies go out as the client's layer
        // expects them.
        if (settings->key >= 0)
            for (size_t i = at; i < out.size(); ++i) out[i] ^= (uint8_t)settings->key;
    }

    // Runs the script as far as it can go now.
    void advance() {
        if (send_download()) return;
        while (!closing && step < script->size()) {
            const Step& s = (*script)[step];
            if (s.kind == Step::WAIT) {
                if (ends_seen == 0) return;
                --ends_seen;
            } else if (s.kind == Step::DELAY) {
                if (resume == Clock::time_point{}) {
                    resume = Clock::now() + std::chrono::milliseconds(s.ms);
                    return;
                }
                if (Clock::now() < resume) return;
                resume = {};
            } else if (s.kind == Step::DATA) {
                queue_frame(QORM_FRAME_DATA, s.bytes);
            } else if (s.kind == Step::END) {
                queue_frame(QORM_FRAME_END, {});
            } else if (s.kind == Step::RAW) {
                out.insert(out.end(), s.bytes.begin(), s.bytes.end());
            } else if (s.kind == Step::DOWNLOAD) {
                start_download(g_script_downloads[(size_t)s.ms], false);
                ++step;
                if (send_download()) return;
                continue;
            } else {
                closing = true;
            }
            ++step;
        }
    }
};

void close_conn(Conn* c, const char* reason) {
    if (c->dead) return;
    event("close conn=" + std::to_string(c->number) + " reason=" + reason);
    close(c->fd);
    c->dead = true;
    c->release_user();
}

// -cut-file: the cut it names is this connection's, once.
void take_cut_file(const Settings& st, Conn* c) {
    if (st.cut_file.empty()) return;
    std::ifstream in(st.cut_file);
    std::string kind;
    long n = -1;
    if (!(in >> kind >> n)) return;
    unlink(st.cut_file.c_str());
    if (kind == "read") c->cut_read = n;
    else if (kind == "write") c->cut_write = n;
    event("cut conn=" + std::to_string(c->number) + " " + kind + "=" + std::to_string(n));
}

void serve_read(Conn* c) {
    static uint8_t buffer[262144];
    size_t want = sizeof buffer;
    const bool cut = c->cut_read >= 0;
    if (cut) {
        const uint64_t left = (uint64_t)c->cut_read - c->bytes_read;
        if (left < want) want = (size_t)left;
    }
    ssize_t n = 0;
    if (want > 0) {
        n = recv(c->fd, buffer, want, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            close_conn(c, n == 0 ? "peer" : "error");
            return;
        }
        c->bytes_read += (uint64_t)n;
        if (!c->reader.feed(buffer, (size_t)n, c)) {
            event("bad conn=" + std::to_string(c->number) + " at=" + std::to_string(c->bytes_read));
            close_conn(c, "malformed");
            return;
        }
        if (c->upload_bad) {
            close_conn(c, "malformed");
            return;
        }
    }
    if (cut && c->bytes_read >= (uint64_t)c->cut_read) close_conn(c, "cut-read");
}

void serve_write(Conn* c) {
    while (c->out_pos < c->out.size()) {
        size_t want = c->out.size() - c->out_pos;
        const bool cut = c->cut_write >= 0;
        if (cut) {
            const uint64_t left = (uint64_t)c->cut_write - c->bytes_written;
            if (left == 0) {
                close_conn(c, "cut-write");
                return;
            }
            if (left < want) want = (size_t)left;
        }
        const ssize_t n = send(c->fd, c->out.data() + c->out_pos, want, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            close_conn(c, "error");
            return;
        }
        c->out_pos += (size_t)n;
        c->bytes_written += (uint64_t)n;
    }
    c->out.clear();
    c->out_pos = 0;
    if (c->closing) close_conn(c, "script");
}

int usage() {
    fprintf(stderr,
            "syncserv [-port n] [-port-file f] [-parent-pid p] [-lifetime s] [-hn fd] [-key k]\n"
            "         [-event-log f] [-capture-dir d] [-script f] [-close-at-accept k]\n"
            "         [-cut-read n] [-cut-write n] [-cut-conn k] [-cut-file f] [-uploads 1]\n"
            "         [-user name=password]... [-consolidated f] [-decode-file f] [-ack answer]...\n"
            "         [-expired name]... [-generation user/publication=n]...\n"
            "         [-download script]... [-download-cut n]... [-download-error k[,sqlcode[,text]]]\n"
            "         [-download-times n] [-download-fillers 1] [-forget-downloads 1] [-refuse-restart n]\n");
    return 2;
}

// -decode-file: the upload file's decoded lines on standard output (and the
// consolidated database's, when one is given); 0 when it decodes, 1 when
// malformed.
int decode_file(const Settings& st) {
    std::ifstream in(st.decode_file, std::ios::binary);
    if (!in) {
        fprintf(stderr, "syncserv: cannot read %s\n", st.decode_file.c_str());
        return 2;
    }
    std::vector<uint8_t> bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > kUploadMax) {
            printf("bad at=%zu reason=upload longer than the server keeps\n", kUploadMax);
            return 1;
        }
    }
    if (g_consolidated != nullptr) g_consolidated->start(0);
    const UploadDecode d = DecodeUpload(bytes.data(), bytes.size(), st.users, g_consolidated);
    if (g_consolidated != nullptr) (void)g_consolidated->finish(d.ok);
    for (const std::string& l : d.lines) printf("%s\n", l.c_str());
    if (!d.ok) printf("bad at=%zu reason=%s\n", d.offset, d.reason.c_str());
    for (const std::string& l : g_file_lines) printf("%s\n", l.c_str());
    fflush(stdout);
    return d.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Settings st;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const char* v = argv[++i];
        if (a == "-port") st.port = atoi(v);
        else if (a == "-port-file") st.port_file = v;
        else if (a == "-parent-pid") st.parent = (pid_t)atol(v);
        else if (a == "-lifetime") st.lifetime = atoi(v);
        else if (a == "-hn") st.status_fd = atoi(v);
        else if (a == "-key") st.key = (int)(strtol(v, nullptr, 0) & 0xFF);
        else if (a == "-event-log") st.event_log = v;
        else if (a == "-capture-dir") st.capture_dir = v;
        else if (a == "-script") st.script = v;
        else if (a == "-close-at-accept") st.close_at_accept = atoi(v);
        else if (a == "-cut-read") st.cut_read = atol(v);
        else if (a == "-cut-write") st.cut_write = atol(v);
        else if (a == "-cut-conn") st.cut_conn = atoi(v);
        else if (a == "-cut-file") st.cut_file = v;
        else if (a == "-uploads") st.uploads = atoi(v) != 0;
        else if (a == "-ack") {
            AckReply reply;
            AckFaults faults;
            std::string bad;
            if (!ParseAckAnswer(v, &reply, &faults, &bad)) {
                fprintf(stderr, "syncserv: bad -ack pair %s\n", bad.c_str());
                return 2;
            }
            st.acks.push_back(v);
        }
        else if (a == "-user") {
            const char* eq = strchr(v, '=');
            if (eq == nullptr) return usage();
            st.users[std::string(v, (size_t)(eq - v))] = eq + 1;
            st.uploads = true;
        }
        else if (a == "-consolidated") st.consolidated = v, st.uploads = true;
        else if (a == "-expired") st.expired.insert(v);
        else if (a == "-generation") {
            const char* eq = strrchr(v, '=');
            char* end = nullptr;
            const unsigned long n = eq != nullptr ? strtoul(eq + 1, &end, 0) : 0;
            if (eq == nullptr || strchr(v, '/') == nullptr || end == eq + 1 || *end != '\0' || n > 0xFFFFFFFFul)
                return usage();
            st.generations[std::string(v, (size_t)(eq - v))] = (uint32_t)n;
        }
        else if (a == "-decode-file") st.decode_file = v;
        else if (a == "-download-cut") st.download_cuts.push_back(atol(v));
        else if (a == "-download-error") {
            // k, or k,sqlcode, or k,sqlcode,text
            char* end = nullptr;
            st.faults.error_at = (int)strtol(v, &end, 10);
            if (end == v || st.faults.error_at < 0) return usage();
            if (*end == ',') {
                const char* code = end + 1;
                st.faults.error_sqlcode = (int16_t)strtol(code, &end, 10);
                if (end == code) return usage();
                if (*end == ',') st.faults.error_text = end + 1;
                else if (*end != '\0') return usage();
            } else if (*end != '\0') {
                return usage();
            }
        }
        else if (a == "-download-times") st.faults.trailer_times = atoi(v);
        else if (a == "-download-fillers") st.faults.fillers = atoi(v) != 0;
        else if (a == "-forget-downloads") st.forget_downloads = atoi(v) != 0;
        else if (a == "-refuse-restart") {
            st.refuse_restart = atoi(v);
            // 0 resumes and the high bit restarts: neither is a refusal.
            if (st.refuse_restart < 1 || st.refuse_restart > 0x7F) return usage();
        }
        else if (a == "-download") {
            std::string why;
            std::shared_ptr<const DownloadScript> d = load_download(v, &why);
            if (d == nullptr) {
                fprintf(stderr, "syncserv: download %s: %s\n", v, why.c_str());
                return 2;
            }
            st.downloads.push_back(d);
        }
        else return usage();
    }
    std::vector<Step> script;
    if (!st.script.empty() && !load_script(st.script, &script)) {
        fprintf(stderr, "syncserv: bad script %s\n", st.script.c_str());
        return 2;
    }
    if (!st.event_log.empty()) g_log_fd = open(st.event_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::unique_ptr<Consolidated> consolidated;
    if (!st.consolidated.empty()) {
        // Decoding a file, the database's lines go with the decoded ones.
        const bool to_stdout = !st.decode_file.empty();
        std::string why;
        consolidated = Consolidated::open(
            st.consolidated,
            [to_stdout](const std::string& l) {
                if (to_stdout) g_file_lines.push_back(l);
                else event(l);
            },
            &why);
        if (!consolidated) {
            fprintf(stderr, "syncserv: consolidated database %s: %s\n", st.consolidated.c_str(), why.c_str());
            return 1;
        }
        g_consolidated = consolidated.get();
    }
    if (!st.decode_file.empty()) {
        const int r = decode_file(st);
        g_consolidated = nullptr;
        return r;
    }
    g_store = std::make_unique<DownloadStore>(!st.forget_downloads);
    if (g_consolidated != nullptr) {
        std::vector<std::string> tracked;
        std::string why;
        if (!TrackAllTables(g_consolidated->handle(), &tracked, &why)) {
            fprintf(stderr, "syncserv: change tracking in %s: %s\n", st.consolidated.c_str(), why.c_str());
            return 1;
        }
        std::string names;
        for (const std::string& n : tracked) names += (names.empty() ? "" : ",") + n;
        event("changes tracked=" + std::to_string(tracked.size()) + (names.empty() ? "" : " tables=" + names));
    }

    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)st.port);
    socklen_t alen = sizeof addr;
    if (bind(ls, (sockaddr*)&addr, sizeof addr) != 0 || listen(ls, 64) != 0 ||
        getsockname(ls, (sockaddr*)&addr, &alen) != 0) {
        perror("syncserv: listen");
        return 1;
    }
    const int port = ntohs(addr.sin_port);
    if (!st.port_file.empty()) {
        const std::string tmp = st.port_file + ".tmp";
        FILE* f = fopen(tmp.c_str(), "w");
        if (f == nullptr || fprintf(f, "%d\n", port) < 0 || fclose(f) != 0 || rename(tmp.c_str(), st.port_file.c_str()) != 0) {
            perror("syncserv: port file");
            return 1;
        }
    }
    event("listen port=" + std::to_string(port));
    if (st.status_fd >= 0) {
        const int16_t ok = 0;
        (void)!write(st.status_fd, &ok, sizeof ok);
        close(st.status_fd);
    }

    const auto deadline = st.lifetime > 0 ? Clock::now() + std::chrono::seconds(st.lifetime) : Clock::time_point::max();
    std::vector<std::unique_ptr<Conn>> conns;
    int accepted = 0;
    while (!g_stop) {
        if (Clock::now() >= deadline) break;
        if (st.parent > 0 && kill(st.parent, 0) != 0 && errno == ESRCH) break;
        std::vector<pollfd> fds{{ls, POLLIN, 0}};
        int timeout = 200;
        for (auto& c : conns) {
            c->advance();
            if (!c->out.empty()) serve_write(c.get());
            else if (c->closing) close_conn(c.get(), "script");
            if (c->dead) continue;
            short ev = POLLIN;
            if (!c->out.empty()) ev |= POLLOUT;
            if (c->resume != Clock::time_point{} || c->sending.resume != Clock::time_point{}) timeout = 5;
            fds.push_back({c->fd, ev, 0});
        }
        const size_t polled = conns.size();
        const int r = poll(fds.data(), fds.size(), timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        size_t k = 1;
        for (size_t i = 0; i < polled; ++i) {
            Conn* c = conns[i].get();
            if (c->dead) continue;
            const pollfd& p = fds[k++];
            if (p.revents & POLLOUT) serve_write(c);
            if (!c->dead && (p.revents & (POLLIN | POLLHUP | POLLERR))) serve_read(c);
        }
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ++accepted;
                event("accept conn=" + std::to_string(accepted));
                if (st.close_at_accept == -1 || st.close_at_accept == accepted) {
                    event("close conn=" + std::to_string(accepted) + " reason=at-accept");
                    close(fd);
                } else {
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    auto c = std::make_unique<Conn>();
                    c->settings = &st;
                    c->script = &script;
                    c->fd = fd;
                    c->number = accepted;
                    if (accepted == st.cut_conn) c->cut_read = st.cut_read, c->cut_write = st.cut_write;
                    take_cut_file(st, c.get());
                    conns.push_back(std::move(c));
                }
            }
        }
        std::erase_if(conns, [](const std::unique_ptr<Conn>& c) { return c->dead; });
    }
    for (auto& c : conns) close_conn(c.get(), "stop");
    event("stop");
    close(ls);
    if (g_log_fd >= 0) close(g_log_fd);
    return 0;
}
