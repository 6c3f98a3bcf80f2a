// syncserv's acknowledgement writer and the text of its switch
// (syncserv_ack.h).
#include "outside/syncstream/syncserv_ack.h"

#include <cstdlib>
#include <sstream>

namespace {

constexpr uint8_t kEnd = 0;
constexpr uint8_t kFiller = 4;
constexpr uint8_t kStatus = 7;
constexpr uint8_t kUploadTime = 11;
constexpr uint8_t kGenerations = 13;

// Builds the answer in memory and applies the faults on the way: fillers and the wrong tag in
// tag(), the cut in take(). It keeps a reference to the faults, so they must outlive it, and it is
// spent once take() has moved the bytes out.
class Out {
public:
    explicit Out(const AckFaults& f) : faults_(f) {}
    void u8(uint8_t v) { bytes_.push_back(v); }
    void be16(uint16_t v) { u8((uint8_t)(v >> 8)), u8((uint8_t)v); }
    void be32(uint32_t v) { be16((uint16_t)(v >> 16)), be16((uint16_t)v); }
    void be64(uint64_t v) { be32((uint32_t)(v >> 32)), be32((uint32_t)v); }
    // A tag where the reader expects one: the position names it for the
    // wrong-tag fault.
    void tag(uint8_t t, int position) {
        if (faults_.fillers) {
            u8(kFiller);
            be32(0x46494C4C);  // "FILL"
        }
        // Position 0 marks a tag that is never replaced, so the default wrong_tag_at of 0 changes
        // nothing.
        u8(position != 0 && position == faults_.wrong_tag_at ? faults_.wrong_tag : t);
    }
    std::vector<uint8_t> take() {
        // The cut counts from the first byte: 3 leaves three bytes of a ten-byte refusal, 12
        // leaves all ten.
        if (faults_.cut_after >= 0 && (size_t)faults_.cut_after < bytes_.size()) bytes_.resize((size_t)faults_.cut_after);
        return std::move(bytes_);
    }

private:
    const AckFaults& faults_;
    std::vector<uint8_t> bytes_;
};

void trailer(Out* o, const AckReply& r) {
    for (uint16_t s : r.statuses) {
        // Status tags go out with position 0, so a wrong-tag fault reaches only the end tag here.
        o->tag(kStatus, 0);
        o->be16(s);
    }
    o->tag(kEnd, 6);
}

}  // namespace

std::vector<uint8_t> WriteAck(const AckReply& r, const AckFaults& faults) {
    Out o(faults);
    if (r.restart_form) {
        o.u8(r.restart_byte);
        // Leaves through take() like the other forms, so a cut of 0 empties even this single byte.
        return o.take();
    }
    o.be32(r.accepted ? 1 : 0);
    o.be32((uint32_t)r.auth_value);
    if (!r.accepted) {
        o.be16(r.reason);
        if (r.reason == 1) {
            // No count goes before the offsets; the reader has to know how many publications to
            // expect.
            for (uint64_t v : r.offsets) o.be64(v);
        } else if (r.reason == 6) {
            o.be16((uint16_t)r.sqlcode);
            // The length field has 16 bits, so a longer text is clipped to 65535 bytes and the
            // length still matches what follows.
            const size_t n = r.server_text.size() < 0xFFFF ? r.server_text.size() : 0xFFFF;
            o.be16((uint16_t)n);
            for (size_t i = 0; i < n; ++i) o.u8((uint8_t)r.server_text[i]);
        }
        return o.take();
    }
    if (r.body == AckReply::BODY_UPLOAD) {
        // The positions are labels, not an order: 3 is written before 1.
        o.tag(kUploadTime, 3);
        o.be32(r.upload_minute);
        o.be32(r.upload_microseconds);
        o.tag(kGenerations, 1);
        for (uint32_t g : r.generations) o.be32(g);
    } else if (r.body == AckReply::BODY_OFFSETS) {
        // These offsets carry no tag, so only the trailer's tags get fillers in this form.
        for (uint64_t v : r.offsets) o.be64(v);
    }
    trailer(&o, r);
    return o.take();
}

namespace {

template <typename T>
bool numbers(const std::string& text, std::vector<T>* out) {
    out->clear();
    // An empty value is an empty list, which is how a switch clears one.
    if (text.empty()) return true;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        // "max" is the all-ones offset.
        const unsigned long long v = item == "max" ? ~0ULL : strtoull(item.c_str(), &end, 0);
        // An empty item fails, so "1,,2" is refused, but getline yields no item after a final
        // comma and "1,2," reads as two. The test for "max" comes first because end is still null
        // for it.
        if (item != "max" && (item.empty() || *end != '\0')) return false;
        out->push_back((T)v);
    }
    return true;
}

bool number(const std::string& text, long long* out) {
    char* end = nullptr;
    *out = strtoll(text.c_str(), &end, 0);
    // Base 0 takes "0x10" as 16 and "010" as 8. strtoll reports no error for an empty text, hence
    // the separate test.
    return !text.empty() && *end == '\0';
}

}  // namespace

bool ParseAckAnswer(const std::string& text, AckReply* r, AckFaults* f, std::string* error) {
    std::stringstream in(text);
    std::string pair;
    // Pairs apply in order and a later one wins: "reason=1;accept=1" ends up accepted, since
    // reason also clears accepted. On failure the pairs before the bad one have already been
    // stored.
    while (std::getline(in, pair, ';')) {
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        const std::string name = pair.substr(0, eq);
        // A pair without '=' has an empty value: "accept" alone fails as a number, while "offsets"
        // alone is an empty list.
        const std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
        long long n = 0;
        bool ok = true;
        if (name == "accept") ok = number(value, &n), r->accepted = n != 0;
        else if (name == "auth") ok = number(value, &n), r->auth_value = (int32_t)n;
        else if (name == "reason") ok = number(value, &n), r->accepted = false, r->reason = (uint16_t)n;
        else if (name == "sqlcode") ok = number(value, &n), r->sqlcode = (int16_t)n;
        else if (name == "text") r->server_text = value;
        else if (name == "offsets") ok = numbers(value, &r->offsets);
        else if (name == "body") {
            if (value == "upload") r->body = AckReply::BODY_UPLOAD;
            else if (value == "trailer") r->body = AckReply::BODY_TRAILER;
            else if (value == "offsets") r->body = AckReply::BODY_OFFSETS;
            else ok = false;
        } else if (name == "time") {
            const size_t dot = value.find('.');
            long long us = 0;
            // The part after the dot is a count of microseconds, not a fraction: "1000.5" is
            // minute 1000 and 5 microseconds.
            ok = number(value.substr(0, dot), &n) && (dot == std::string::npos || number(value.substr(dot + 1), &us));
            r->upload_minute = (uint32_t)n;
            r->upload_microseconds = (uint32_t)us;
        } else if (name == "generations") ok = numbers(value, &r->generations);
        else if (name == "status") ok = numbers(value, &r->statuses);
        else if (name == "restart") ok = number(value, &n), r->restart_form = true, r->restart_byte = (uint8_t)n;
        else if (name == "fillers") ok = number(value, &n), f->fillers = n != 0;
        else if (name == "wrong_tag_at") ok = number(value, &n), f->wrong_tag_at = (int)n;
        else if (name == "wrong_tag") ok = number(value, &n), f->wrong_tag = (uint8_t)n;
        else if (name == "cut") ok = number(value, &n), f->cut_after = (long)n;
        else ok = false;
        if (!ok) {
            if (error != nullptr) *error = pair;
            return false;
        }
    }
    return true;
}

AckReply AnswerFromRecords(const AckRecordsView& v) {
    AckReply r;
    // Works on r by reference, so offsets filled in before the call go out with the refusal.
    auto refuse = [&r](uint16_t reason) {
        r.accepted = false;
        r.reason = reason;
        return r;
    };
    if (v.auth == "wrong-password" || v.auth == "unknown-user" || v.auth == "no-password") return refuse(2);
    if (v.expired) return refuse(3);
    if (v.in_use) return refuse(4);
    constexpr uint64_t kNone = ~0ULL;
    const size_t n = v.recorded.size();
    if (v.mode == 1) {
        r.body = AckReply::BODY_OFFSETS;
        for (const std::optional<uint64_t>& o : v.recorded) r.offsets.push_back(o.value_or(kNone));
        return r;
    }
    bool differs = false;
    // Only a publication with both offsets can differ: carried 100 and 200 against a record of 100
    // and none is no mismatch, against 150 and none it is, and the refusal then lists 150 and 200.
    for (size_t i = 0; i < n && i < v.carried.size(); ++i)
        differs = differs || (v.carried[i] && v.recorded[i] && *v.carried[i] != *v.recorded[i]);
    if (differs && !v.already_applied) {
        for (size_t i = 0; i < n; ++i) {
            const std::optional<uint64_t> carried = i < v.carried.size() ? v.carried[i] : std::nullopt;
            r.offsets.push_back(v.recorded[i].value_or(carried.value_or(kNone)));
        }
        return refuse(1);
    }
    // Tested after the offsets, so a mismatch is reported as 1 even when the upload was not
    // applied.
    if (!v.applied) return refuse(0);
    r.body = v.body ? AckReply::BODY_UPLOAD : AckReply::BODY_TRAILER;
    r.upload_minute = v.minute;
    r.upload_microseconds = v.microseconds;
    r.generations = v.generations;
    return r;
}
