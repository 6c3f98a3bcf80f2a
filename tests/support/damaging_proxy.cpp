// The damaging proxy (damaging_proxy.h): one poll loop over every relayed
// connection. Packets are cut out of each direction's bytes as they come;
// a data packet from the client is read for the operation whose reply is
// to be damaged (get data; a fetch or prefetch), and while one waits for
// its reply the server's packets are held until the reply's last one, then
// its items are damaged and sent on in new packets.
#include "tests/support/damaging_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace wire {

namespace {

constexpr uint8_t kOpFetch = 35;
constexpr uint8_t kOpDescribeOutput = 28;
constexpr uint8_t kUserTypeName = 74;  // 'J'
constexpr uint8_t kResultColumnsSlot = 6;
constexpr uint8_t kOpGetData = 38;
constexpr size_t kGetDataItemSize = 10;
constexpr size_t kTextDescriptionSize = 6;  // 32-bit length, 16-bit attributes
constexpr size_t kRoom = 1400;  // payload bytes per packet the proxy makes

uint16_t get16be(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }

bool is_data(uint8_t type) { return type == kData || type == kDataLong; }

// The payload as the items were written: unscrambled when it was scrambled.
Bytes plain_payload(const Packet& p) {
    if ((p.flags & kScrambled) == 0) return p.payload;
    Bytes raw = p.raw;
    scramble(&raw, false);
    return Bytes(raw.begin() + (ptrdiff_t)header_length(p.type), raw.end());
}

// One direction's bytes not yet cut into packets.
struct Stream {
    Bytes bytes;
    // The next whole packet, or false; `broken` when the bytes are no packet.
    bool next(Packet* out, bool* broken) {
        if (bytes.size() < 4) return false;
        const size_t length = get16be(bytes.data() + 2);
        if (length < header_length(bytes[0])) {
            *broken = true;
            return false;
        }
        if (bytes.size() < length) return false;
        out->type = bytes[0];
        out->flags = bytes[1];
        out->raw.assign(bytes.begin(), bytes.begin() + (ptrdiff_t)length);
        out->payload.assign(out->raw.begin() + (ptrdiff_t)header_length(out->type), out->raw.end());
        bytes.erase(bytes.begin(), bytes.begin() + (ptrdiff_t)length);
        return true;
    }
};

struct Relay {
    Fd client, server;
    Stream from_client, from_server;
    bool reply_pending = false;      // a request whose reply is damaged went to the server
    uint32_t variable_length = 0;    // a get-data request's variable, from its description
    uint32_t offset = 0;             // and the offset of its piece
    bool prefetching = false;        // that request holds a prefetch item
    bool fetching = false;           // that request holds a fetch item
    uint32_t prefetch_asked = 0;     // the rows its prefetch item asks for
    uint32_t fetch_asked = 0;        // the rows its fetch item asks for
    bool describing = false;         // that request asks for output descriptions
    bool opening = false;            // that request opens a cursor
    bool preparing = false;          // that request prepares a statement of the marker's
    std::vector<uint32_t> watched;   // the handles of those statements
    std::vector<Packet> held;        // the reply's packets so far
};

// The value tags of texts and of the binary form the unload reads texts as.
bool is_text(uint8_t tag) {
    return tag == 107 || tag == 108 || tag == 109 || tag == 114 || tag == 118 || tag == 119 || tag == 125;
}

// The value tags of values that have a length of their own: texts and
// binary values, whose pieces a get-data damage cuts.
bool is_bytes(uint8_t tag) { return is_text(tag) || tag == 105 || tag == 113; }

// A row of values in a row list: items [begin, end), its row-end item at
// row_end (a record after it when its byte says so).
struct RowSpan {
    size_t begin, row_end, end;
};

// The value rows of the row list that starts at `at` (a row of a status
// record alone is not counted), when the items from `at` are a row list
// followed by its part's tail (header, numbered values); *last when
// nothing follows the tail, so the list is the reply's last, the one that
// answers a prefetch.
bool row_list(const std::vector<Item>& items, size_t at, std::vector<RowSpan>* rows, bool* last) {
    size_t i = at, begin = at;
    bool values = false;
    for (;;) {
        if (i >= items.size()) return false;
        const Item& it = items[i];
        if (it.tag == kEndItem) {
            if (values || !it.data.empty()) return false;
            ++i;
            break;
        }
        if (it.tag == kRowEnd) {
            if (it.data.size() != 1) return false;
            const size_t row_end = i++;
            if (it.data[0] != 0) {
                if (i + 2 > items.size() || items[i].tag != kError) return false;
                i += 2;
            }
            if (values) rows->push_back(RowSpan{begin, row_end, i});
            values = false;
            begin = i;
            continue;
        }
        if (it.tag == kFullLength) {
            if (it.data.size() != 4 || i + 1 >= items.size()) return false;
            ++i;
        }
        if (!is_value_tag(items[i].tag)) return false;
        values = true;
        ++i;
    }
    // The tail ends with the end item of its numbered values.
    for (size_t j = i; j < items.size(); ++j) {
        if (items[j].tag != kEndItem) continue;
        Reply tail;
        const std::vector<Item> part(items.begin() + (ptrdiff_t)i, items.begin() + (ptrdiff_t)j + 1);
        if (!decode_reply(part, 0, true, &tail, nullptr) || tail.final || !tail.rest.empty()) continue;
        *last = j + 1 == items.size();
        return true;
    }
    return false;
}

// A value as a number: an integer item, or the digits of a text; -1.
int64_t number_of(const Item& it) {
    const Bytes& d = it.data;
    if ((it.tag == 112 && d.size() == 4) || (it.tag == 104 && d.size() == 8)) {
        uint64_t v = 0;
        for (size_t k = d.size(); k-- > 0;) v = v << 8 | d[k];
        return d.size() == 4 ? (int64_t)(int32_t)(uint32_t)v : (int64_t)v;
    }
    int64_t v = 0;
    bool digits = false;
    for (uint8_t b : d) {
        if (b < '0' || b > '9') break;
        v = v * 10 + (b - '0');
        digits = true;
    }
    return digits ? v : -1;
}

// A row end announcing a status record, the record (as a reply header
// writes one), and the one item behind it.
std::vector<Item> status_items(int32_t code) {
    const char* state = code == DamagingProxy::kNotFoundCode ? "02000" : code > 0 ? "01000" : "WW000";
    const Item record = header_items({error_record(code, state)}).front();
    return {item(kRowEnd, Bytes{1}), record, text_item(kMessageText, "Row damaged")};
}

// One row of the items damaged as asked; *id its first value as sent.
// False when the row has nothing the damage needs (no text value).
bool damage_row(std::vector<Item>* items, const RowSpan& row, DamagingProxy::RowDamage damage, int64_t* id) {
    using D = DamagingProxy::RowDamage;
    // Each value: the index of its 102 prefix (or of the value) and of the value.
    std::vector<std::pair<size_t, size_t>> values;
    for (size_t i = row.begin; i < row.row_end; ++i) {
        const size_t first = i;
        if ((*items)[i].tag == kFullLength) ++i;
        values.emplace_back(first, i);
    }
    if (values.empty()) return false;
    *id = number_of((*items)[values[0].second]);
    auto first_text = [&]() -> const std::pair<size_t, size_t>* {
        for (const auto& v : values)
            if (is_text((*items)[v.second].tag)) return &v;
        return nullptr;
    };
    auto at = [&](size_t i) { return items->begin() + (ptrdiff_t)i; };
    // Items [from, to) of the row replaced by a status record.
    auto status = [&](size_t from, size_t to, int32_t code) {
        const std::vector<Item> record = status_items(code);
        items->erase(at(from), at(to));
        items->insert(at(from), record.begin(), record.end());
        return true;
    };
    switch (damage) {
        case D::missing_value:
            items->erase(at(values[0].first), at(values[0].second + 1));
            return true;
        case D::extra_value: {
            const std::vector<Item> last(at(values.back().first), at(values.back().second + 1));
            items->insert(at(row.row_end), last.begin(), last.end());
            return true;
        }
        case D::long_text: {
            const auto* v = first_text();
            if (v == nullptr) return false;
            Item& text = (*items)[v->second];
            text.data.insert(text.data.end(), 2000, 'Z');
            text.is_long = true;
            if (v->first != v->second) items->erase(at(v->first));
            return true;
        }
        case D::lying_length: {
            const auto* v = first_text();
            if (v == nullptr) return false;
            const Item prefix = u32_item(kFullLength, DamagingProxy::kLyingLength);
            if (v->first != v->second) (*items)[v->first] = prefix;
            else items->insert(at(v->second), prefix);
            return true;
        }
        case D::row_error:
            return status(row.begin, row.end, DamagingProxy::kRowErrorCode);
        case D::row_gone:
            return status(row.begin, row.end, DamagingProxy::kRowGoneCode);
        case D::warning:
            return status(row.begin, row.end, DamagingProxy::kRowWarningCode);
        case D::not_found:
            return status(row.begin, row.end, DamagingProxy::kNotFoundCode);
        case D::warning_after_first:
            if (values.size() < 2) return false;
            return status(values[1].first, row.end, DamagingProxy::kCutWarningCode);
        case D::error_after_values:
            return status(row.row_end, row.end, DamagingProxy::kAfterValuesCode);
        case D::twice: {
            const std::vector<Item> copy(at(row.begin), at(row.end));
            items->insert(at(row.end), copy.begin(), copy.end());
            return true;
        }
        case D::stop:
            items->erase(at(row.begin), items->end());
            return true;
        case D::cut_mid_row:
            if (values.size() < 2) return false;
            items->erase(at(values[1].first), items->end());
            return true;
    }
    return false;
}

// Value 1 of the numbered values in `items` (every 'C' item of slot 1)
// made `to` from what it was; true when one was changed.
bool recount(std::vector<Item>* items, DamagingProxy::Count to) {
    bool changed = false;
    for (Item& it : *items) {
        Bytes& d = it.data;
        if (it.tag != kValue32 || d.size() != 5 || d[4] != 1) continue;
        const uint32_t was = (uint32_t)(d[0] | d[1] << 8 | d[2] << 16 | (uint32_t)d[3] << 24);
        const uint32_t now = to == DamagingProxy::Count::zero     ? 0
                             : to == DamagingProxy::Count::raised ? was + 1000000
                                                                  : 0xFFFFFFFFu;
        for (int b = 0; b < 4; ++b) d[b] = (uint8_t)(now >> (8 * b));
        changed = true;
    }
    return changed;
}

// Whether the item is a description: 'I', or a type's letter with the
// data its class takes.
bool is_description(const Item& it) {
    if (it.tag == kNoDescription) return it.data.empty();
    if (it.tag < 'K' || it.tag > '`' || it.tag == kUserTypeName) return false;
    const size_t n = it.data.size();
    if (it.tag == 'U' || it.tag == 'P') return n == 4;
    if (it.tag == 'N' || it.tag == 'O' || it.tag == 'X' || it.tag == 'Y' || it.tag == '_' || it.tag == 'T' ||
        it.tag == 'L' || it.tag == 'S')
        return n == 6;
    return n == 2;
}

// The first list of descriptions of the reply, each with its names: the
// items [begin, end) of each column; false when the reply has none.
bool description_list(const std::vector<Item>& items, std::vector<std::pair<size_t, size_t>>* columns) {
    for (size_t s = 0; s < items.size(); ++s) {
        if (!is_description(items[s]) || (s != 0 && is_description(items[s - 1]))) continue;
        columns->clear();
        size_t i = s;
        while (i < items.size() && is_description(items[i])) {
            const size_t begin = i++;
            if (i < items.size() && items[i].tag == kUserTypeName) ++i;
            if (i >= items.size() || items[i].tag != kText) break;
            columns->emplace_back(begin, ++i);
        }
        if (i < items.size() && items[i].tag == kEndItem && !columns->empty()) return true;
    }
    return false;
}

// The reply's list of descriptions reshaped as asked.
bool reshape_descriptions(std::vector<Item>* items, DamagingProxy::ShapeDamage damage) {
    using S = DamagingProxy::ShapeDamage;
    std::vector<std::pair<size_t, size_t>> columns;
    if (!description_list(*items, &columns)) return false;
    const auto last = columns.back();
    const std::vector<Item> copy(items->begin() + (ptrdiff_t)last.first, items->begin() + (ptrdiff_t)last.second);
    if (damage == S::describe_fewer) {
        items->erase(items->begin() + (ptrdiff_t)last.first, items->begin() + (ptrdiff_t)last.second);
        return true;
    }
    const size_t more = damage == S::describe_more ? 1
                        : columns.size() < DamagingProxy::kFarMoreColumns
                            ? DamagingProxy::kFarMoreColumns - columns.size()
                            : 0;
    std::vector<Item> added;
    added.reserve(more * copy.size());
    for (size_t k = 0; k < more; ++k) added.insert(added.end(), copy.begin(), copy.end());
    items->insert(items->begin() + (ptrdiff_t)last.second, added.begin(), added.end());
    return more != 0;
}

// The open reply's value 6 made 0 (put among its values when it has none).
bool open_without_columns(std::vector<Item>* items) {
    size_t at = 0;
    while (at < items->size() && (*items)[at].tag != kCursorHandle) ++at;
    if (at == items->size()) return false;
    // The header's record list, then the numbered values up to their end.
    size_t i = at + 1;
    while (i < items->size() && (*items)[i].tag != kValue32 && (*items)[i].tag != kValue64 &&
           (*items)[i].tag != kEndItem)
        ++i;
    for (; i < items->size() && (*items)[i].tag != kEndItem; ++i) {
        Item& it = (*items)[i];
        if (it.tag == kValue32 && it.data.size() == 5 && it.data[4] == kResultColumnsSlot) {
            for (int b = 0; b < 4; ++b) it.data[b] = 0;
            return true;
        }
    }
    if (i == items->size()) return false;
    items->insert(items->begin() + (ptrdiff_t)i, item(kValue32, Bytes{0, 0, 0, 0, kResultColumnsSlot}));
    return true;
}

// Reads what waits on fd into the stream: false when the peer closed or failed.
bool take(int fd, Stream* s) {
    uint8_t block[16384];
    for (;;) {
        const ssize_t n = recv(fd, block, sizeof block, MSG_DONTWAIT);
        if (n > 0) {
            s->bytes.insert(s->bytes.end(), block, block + n);
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

}  // namespace

DamagingProxy::DamagingProxy(uint16_t server_port, Damage damage, int limit)
    : server_port_(server_port), damage_(damage), limit_(limit) {
    relay_.start([this] { run(); });
}

DamagingProxy::DamagingProxy(uint16_t server_port, RowDamage damage, RowAt at, size_t batch, int nth)
    : DamagingProxy(server_port, RowTarget{damage, at, 0, batch, nth, Part::prefetch}) {}

DamagingProxy::DamagingProxy(uint16_t server_port, const RowTarget& target)
    : server_port_(server_port), limit_(0), rows_(true), target_(target), batches_left_(target.nth - 1) {
    relay_.start([this] { run(); });
}

DamagingProxy::DamagingProxy(uint16_t server_port, Count count)
    : server_port_(server_port), limit_(0), counts_(true), count_(count) {
    relay_.start([this] { run(); });
}

DamagingProxy::DamagingProxy(uint16_t server_port, ShapeDamage shape, const std::string& marker)
    : server_port_(server_port), limit_(0), shapes_(true), shape_(shape), marker_(marker) {
    relay_.start([this] { run(); });
}

DamagingProxy::~DamagingProxy() {
    relay_.stop();
}

bool DamagingProxy::damage_piece(std::vector<Item>* items, size_t end, uint32_t offset) {
    Item& piece = (*items)[end - 1];
    const bool prefixed = end >= 2 && (*items)[end - 2].tag == kFullLength;
    const auto at = [&](size_t i) { return items->begin() + (ptrdiff_t)i; };
    switch (damage_) {
        case Damage::no_more_to_come:
            if (!prefixed) return false;
            items->erase(at(end - 2));
            return true;
        case Damage::short_piece:
        case Damage::long_piece: {
            if (prefixed || !is_bytes(piece.tag)) return false;
            Bytes data = piece.data;
            if (damage_ == Damage::long_piece) data.push_back('l');
            else if (data.empty()) return false;
            else data.pop_back();
            piece = item(piece.tag, data);
            return true;
        }
        case Damage::no_piece:
            if (!is_bytes(piece.tag)) return false;
            items->erase(at(prefixed ? end - 2 : end - 1), at(end));
            return true;
        case Damage::claimed_end: {
            if (claimed_ || !prefixed) return false;
            const uint32_t length = offset + (uint32_t)piece.data.size();
            items->erase(at(end - 2));
            // Value 2 of the numbered values behind the end item.
            for (size_t i = end; i < items->size(); ++i) {
                Bytes& d = (*items)[i].data;
                if ((*items)[i].tag != kValue32 || d.size() != 5 || d[4] != 2) continue;
                for (int b = 0; b < 4; ++b) d[b] = (uint8_t)(length >> (8 * b));
                claimed_ = true;
                return true;
            }
            return false;
        }
        case Damage::halved_piece: {
            const size_t n = piece.data.size();
            if (!is_bytes(piece.tag) || n < 2) return false;
            piece = item(piece.tag, Bytes(piece.data.begin(), piece.data.begin() + (ptrdiff_t)(n / 2)));
            // What is left from the offset stays what it was: a piece that
            // ended the value now says so in front of it.
            if (!prefixed) items->insert(at(end - 1), u32_item(kFullLength, (uint32_t)n));
            return true;
        }
        default:
            return false;
    }
}

void DamagingProxy::run() {
    // The client's wait loop owns these signals: they go to its thread.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGIO);
    sigaddset(&blocked, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    std::vector<std::unique_ptr<Relay>> relays;
    // Items as a reply in packets of the proxy's own.
    const auto packets_of = [&](const std::vector<Item>& items, bool scrambled, Bytes* out) {
        std::vector<Bytes> cut;
        if (!cut_items(encode_items(items), kRoom, &cut)) return false;
        for (size_t i = 0; i < cut.size(); ++i) {
            Packet p{kData, (uint8_t)((i + 1 == cut.size() ? kEnd : 0) | (scrambled ? kScrambled : 0)), cut[i]};
            Bytes framed = frame(p);
            if (scrambled) scramble(&framed, true);
            out->insert(out->end(), framed.begin(), framed.end());
        }
        return true;
    };
    // The reply's items, and whether it was scrambled.
    const auto items_of = [&](const std::vector<Packet>& packets, std::vector<Item>* items, bool* scrambled) {
        std::vector<Bytes> payloads;
        *scrambled = false;
        for (const Packet& p : packets) {
            payloads.push_back(plain_payload(p));
            *scrambled = *scrambled || (p.flags & kScrambled) != 0;
        }
        std::string why;
        return decode_items(payloads, items, &why);
    };
    // The reply with its piece damaged.
    const auto damaged_reply = [&](const std::vector<Packet>& packets, uint32_t variable_length, uint32_t offset,
                                   Bytes* out) {
        std::vector<Item> items;
        bool scrambled = false;
        if (!items_of(packets, &items, &scrambled)) return false;
        // The piece is the value in front of the end item; a 102 item
        // before it (the length still to come) goes with it.
        size_t end = 0;
        while (end < items.size() && items[end].tag != kEndItem) ++end;
        if (end == 0 || end == items.size()) return false;
        if (damage_ >= Damage::no_more_to_come) {
            if (!damage_piece(&items, end, offset)) return false;
            return packets_of(items, scrambled, out);
        }
        const bool goes_on = damage_ == Damage::cut_piece || damage_ == Damage::lengthened_piece;
        if (goes_on && variable_length == 0) return false;
        Item& piece = items[end - 1];
        if (damage_ == Damage::lengthened_piece) {
            // Only the piece that ends the value, and only when it is shorter.
            const bool prefixed = end >= 2 && items[end - 2].tag == kFullLength;
            if (prefixed || piece.tag == kNull || piece.data.size() >= variable_length) return false;
            Bytes longer = piece.data;
            longer.resize(variable_length, 'l');
            piece = item(piece.tag, longer);
        }
        if (damage_ == Damage::null_piece) piece = Item{kNull, {}, false};
        else if (damage_ == Damage::empty_piece) piece = Item{piece.tag, {}, false};
        else if (damage_ == Damage::cut_piece) piece = item(piece.tag, Bytes(variable_length, 'c'));
        if (end >= 2 && items[end - 2].tag == kFullLength) items.erase(items.begin() + (ptrdiff_t)(end - 2));
        if (goes_on) {
            const uint32_t full = variable_length + 1;
            const Bytes le{(uint8_t)full, (uint8_t)(full >> 8), (uint8_t)(full >> 16), (uint8_t)(full >> 24)};
            const size_t at = items[end - 1].tag == kEndItem ? end - 2 : end - 1;
            items.insert(items.begin() + (ptrdiff_t)at, item(kFullLength, le));
        }
        return packets_of(items, scrambled, out);
    };
    // The reply with one row of its list damaged, when the list is large
    // enough; *stop when the connection goes after it. The fetch's list is
    // the reply's first, the prefetch's its last.
    const auto damaged_rows = [&](const Relay& r, Bytes* out, bool* stop) {
        const bool fetch_part = target_.part == Part::fetch;
        if (fetch_part ? !r.fetching : !r.prefetching) return false;
        std::vector<Item> items;
        bool scrambled = false;
        if (!items_of(r.held, &items, &scrambled)) return false;
        std::vector<RowSpan> rows;
        size_t s = 0;
        for (; s < items.size(); ++s) {
            if (s != 0 && items[s - 1].tag != kEndItem) continue;
            rows.clear();
            bool last = false;
            if (row_list(items, s, &rows, &last) && (fetch_part || last)) break;
        }
        if (s == items.size() || rows.empty() || rows.size() < target_.batch) return false;
        const size_t last = rows.size() - 1;
        size_t k = last;
        if (target_.at == RowAt::first) k = 0;
        else if (target_.at == RowAt::middle) k = last / 2;
        else if (target_.at == RowAt::index) k = target_.index;
        if (k > last) return false;
        if (batches_left_ > 0) {
            --batches_left_;
            return false;
        }
        int64_t id = -1;
        const uint32_t asked = fetch_part ? r.fetch_asked : r.prefetch_asked;
        const bool short_list = rows.size() < (asked == 0 ? 1 : asked);
        if (!damage_row(&items, rows[k], target_.damage, &id)) return false;
        list_short_ = short_list;
        damaged_row_ = id;
        *stop = target_.damage == RowDamage::stop || target_.damage == RowDamage::cut_mid_row;
        return packets_of(items, scrambled, out);
    };
    // The reply with the shape it tells damaged.
    const auto damaged_shape = [&](const Relay& r, Bytes* out) {
        std::vector<Item> items;
        bool scrambled = false;
        if (!items_of(r.held, &items, &scrambled)) return false;
        const bool opening = shape_ == ShapeDamage::open_no_columns;
        if (opening ? !r.opening || !open_without_columns(&items) : !r.describing || !reshape_descriptions(&items, shape_))
            return false;
        return packets_of(items, scrambled, out);
    };
    bool stopping = false;
    while (!stopping) {
        std::vector<pollfd> fds{{relay_.stop_fd(), POLLIN, 0}};
        for (const auto& r : relays) {
            fds.push_back({r->client.get(), POLLIN, 0});
            fds.push_back({r->server.get(), POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), 10) < 0 && errno != EINTR) break;
        if ((fds[0].revents & POLLIN) != 0) break;
        for (Fd accepted = listener_.accept(0); accepted.valid(); accepted = listener_.accept(0)) {
            auto r = std::make_unique<Relay>();
            r->client = std::move(accepted);
            r->server = tcp_connect(server_port_);
            if (r->server.valid()) relays.push_back(std::move(r));
        }
        for (size_t i = 0; i < relays.size();) {
            Relay& r = *relays[i];
            bool open = take(r.client.get(), &r.from_client) && take(r.server.get(), &r.from_server);
            bool broken = false;
            Packet p;
            // What a pass relays goes on in one write a side: a reply cut into
            // many small packets, written packet by packet, would wait on the
            // peer's delayed acknowledgements.
            Bytes to_server, to_client;
            while (open && r.from_client.next(&p, &broken)) {
                if ((p.flags & kCompressed) != 0) compressed_ = true;
                if (is_data(p.type) && (p.flags & kCompressed) == 0) {
                    std::vector<RawItem> raw;
                    if (split_items(plain_payload(p), &raw))
                        for (size_t k = 0; k < raw.size(); ++k) {
                            const RawItem& item = raw[k];
                            if (item.tag == kOpGetData && item.data.size() == kGetDataItemSize) {
                                ++requests_;
                                r.reply_pending = !rows_ && damage_ != Damage::none;
                                const Bytes* d = k + 1 < raw.size() ? &raw[k + 1].data : nullptr;
                                r.variable_length = d != nullptr && d->size() == kTextDescriptionSize
                                                        ? (uint32_t)((*d)[0] | (*d)[1] << 8 | (*d)[2] << 16 | (*d)[3] << 24)
                                                        : 0;
                                const Bytes& g = item.data;
                                r.offset = (uint32_t)(g[4] | g[5] << 8 | g[6] << 16 | (uint32_t)g[7] << 24);
                            }
                            if (shapes_) {
                                // The statement an item names, by its handle.
                                const auto of_marker = [&](const Bytes& d) {
                                    if (marker_.empty()) return true;
                                    if (d.size() < 4) return false;
                                    const uint32_t h = (uint32_t)(d[0] | d[1] << 8 | d[2] << 16 | (uint32_t)d[3] << 24);
                                    if (h == kInRequest) return r.preparing;
                                    for (uint32_t w : r.watched)
                                        if (w == h) return true;
                                    return false;
                                };
                                if (item.tag == kOpPrepare && !marker_.empty() &&
                                    std::string(item.data.begin(), item.data.end()).find(marker_) != std::string::npos)
                                    r.reply_pending = r.preparing = true;
                                if (item.tag == kOpDescribeOutput && of_marker(item.data))
                                    r.reply_pending = r.describing = true;
                                if (item.tag == kOpDescribeCursorOutput && marker_.empty())
                                    r.reply_pending = r.describing = true;
                                if (item.tag == kOpOpen && of_marker(item.data)) r.reply_pending = r.opening = true;
                            }
                            // One row is damaged, once.
                            if (rows_ && damaged_ == 0 && (item.tag == kOpFetch || item.tag == kOpPrefetch)) {
                                r.reply_pending = true;
                                r.prefetching = r.prefetching || item.tag == kOpPrefetch;
                                r.fetching = r.fetching || item.tag == kOpFetch;
                                // The rows asked for: the 16-bit word at 10 of a
                                // prefetch item, at 8 of a fetch item.
                                const size_t at = item.tag == kOpPrefetch ? 10 : 8;
                                if (item.data.size() >= at + 2) {
                                    const uint32_t asked = (uint32_t)(item.data[at] | item.data[at + 1] << 8);
                                    (item.tag == kOpPrefetch ? r.prefetch_asked : r.fetch_asked) = asked;
                                }
                            }
                        }
                }
                to_server.insert(to_server.end(), p.raw.begin(), p.raw.end());
            }
            if (open && !to_server.empty()) open = send_all(r.server.get(), to_server);
            while (open && r.from_server.next(&p, &broken)) {
                if (counts_ && is_data(p.type) && (p.flags & kCompressed) == 0) {
                    // Every reply whole, then its value 1 changed.
                    r.held.push_back(p);
                    if ((p.flags & kEnd) == 0) continue;
                    std::vector<Item> items;
                    bool scrambled = false;
                    Bytes reply;
                    if (items_of(r.held, &items, &scrambled) && recount(&items, count_) &&
                        packets_of(items, scrambled, &reply)) {
                        ++damaged_;
                    } else {
                        reply.clear();
                        for (const Packet& h : r.held) reply.insert(reply.end(), h.raw.begin(), h.raw.end());
                    }
                    r.held.clear();
                    to_client.insert(to_client.end(), reply.begin(), reply.end());
                    continue;
                }
                if (!r.reply_pending || !is_data(p.type) || (p.flags & kCompressed) != 0) {
                    to_client.insert(to_client.end(), p.raw.begin(), p.raw.end());
                    continue;
                }
                r.held.push_back(p);
                if ((p.flags & kEnd) == 0) continue;
                Bytes reply;
                bool stop = false;
                if (r.preparing) {
                    std::vector<Item> items;
                    bool scrambled = false;
                    if (items_of(r.held, &items, &scrambled))
                        for (const Item& it : items)
                            if (it.tag == kStatementHandle && it.data.size() == 4)
                                r.watched.push_back((uint32_t)(it.data[0] | it.data[1] << 8 | it.data[2] << 16 |
                                                               (uint32_t)it.data[3] << 24));
                }
                const bool damaged = shapes_ ? damaged_shape(r, &reply)
                                     : rows_ ? damaged_rows(r, &reply, &stop)
                                             : damaged_reply(r.held, r.variable_length, r.offset, &reply);
                if (!damaged) {
                    reply.clear();
                    for (const Packet& h : r.held) reply.insert(reply.end(), h.raw.begin(), h.raw.end());
                } else {
                    ++damaged_;
                }
                r.held.clear();
                r.reply_pending = r.prefetching = r.fetching = false;
                r.describing = r.opening = r.preparing = false;
                to_client.insert(to_client.end(), reply.begin(), reply.end());
                open = send_all(r.client.get(), to_client) && !stop;
                to_client.clear();
                if (limit_ > 0 && damaged_ >= limit_) stopping = true;
            }
            if (open && !to_client.empty()) open = send_all(r.client.get(), to_client);
            if (!open || broken) {
                relays.erase(relays.begin() + (ptrdiff_t)i);
                continue;
            }
            ++i;
        }
    }
    relays.clear();
}

}  // namespace wire
