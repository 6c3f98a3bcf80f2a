// Compression of a session connection's data packets (see strm_sconn.h and
// strm_compress.h). Sending: each data packet's payload goes through one
// deflate stream with a partial flush; the compressed bytes of consecutive
// packets of a message are gathered while a running ratio says the rest of
// the room will not overflow, and a message's last packet always flushes
// them. A packet that does not compress into one packet goes out plain and
// resets the stream. Receiving: a compressed packet is inflated piece by
// piece as the reader takes it, each piece cut at an item boundary so that
// no item straddles two pieces.
#include <cstring>

#include "strm/strm_buffer.h"
#include "strm/strm_compress.h"
#include "strm/strm_packet.h"
#include "strm/strm_sconn.h"
#include "utils/ut_alloc.h"

namespace {

voidpf z_alloc(voidpf, uInt count, uInt size) {
    if (size != 0 && count > SIZE_MAX / size) return Z_NULL;
    return ut_try_alloc((size_t)count * size);
}

void z_free(voidpf, voidpf block) { ut_free(block); }

// Bytes an item takes, from its length byte.
inline size_t item_span(uint8_t length_byte) { return length_byte > 251 ? 2 : (size_t)length_byte + 1; }

}  // namespace

int c_strm_sconn::start_compression(uint16_t threshold) {
    end_compression();
    if (buffer_size <= STRM_PKT_SHORT_HEADER) return 0;
    void* block = ut_try_alloc(sizeof(a_strm_compress));
    if (block == nullptr) return 0;
    auto* c = new (block) a_strm_compress;
    c->made_for = buffer_size;
    c->in_buffer = static_cast<uint8_t*>(ut_try_alloc(c->made_for + 1));
    c->out_buffer = static_cast<uint8_t*>(ut_try_alloc(2 * c->made_for + 1));
    c->threshold = threshold != 0 ? threshold : STRM_DEFAULT_THRESHOLD;
    c->deflater.zalloc = c->inflater.zalloc = z_alloc;
    c->deflater.zfree = c->inflater.zfree = z_free;
    compress = c;
    if (c->in_buffer == nullptr || c->out_buffer == nullptr) {
        end_compression();
        return 0;
    }
    if (deflateInit2(&c->deflater, STRM_DEFLATE_LEVEL, Z_DEFLATED, STRM_WINDOW_BITS, STRM_MEMORY_LEVEL,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        end_compression();
        return 0;
    }
    c->deflate_open = 1;
    if (inflateInit2(&c->inflater, STRM_WINDOW_BITS) != Z_OK) {
        end_compression();
        return 0;
    }
    c->inflate_open = 1;
    session_flags |= STRM_SF_COMPRESS;
    return 1;
}

void c_strm_sconn::end_compression() {
    session_flags &= (uint8_t)~STRM_SF_COMPRESS;
    a_strm_compress* c = compress;
    if (c == nullptr) return;
    compress = nullptr;
    if (c->deflate_open) deflateEnd(&c->deflater);
    if (c->inflate_open) inflateEnd(&c->inflater);
    ut_free(c->in_buffer);
    ut_free(c->out_buffer);
    if (c->pending_packet != nullptr) {
        c->pending_packet->set_held(false);
        release(c->pending_packet);
    }
    c->~a_strm_compress();
    ut_free(c);
}

void c_strm_sconn::reset_deflate() {
    if (compress != nullptr && compress->deflate_open) deflateReset(&compress->deflater);
}

void c_strm_sconn::reset_inflate() {
    if (compress == nullptr) return;
    if (compress->inflate_open) inflateReset(&compress->inflater);
    compress->in_active = nullptr;
    compress->in_kept = 0;
}

// The most compressed bytes one packet carries.
size_t c_strm_sconn::compress_space() const {
    size_t s = buffer_size < max_packet ? buffer_size : max_packet;
    if (s > compress->made_for) s = compress->made_for;
    return s > STRM_PKT_SHORT_HEADER ? s - STRM_PKT_SHORT_HEADER : 0;
}

bool c_strm_sconn::write_compressed(c_strm_buffer* packet, size_t n, uint8_t flags) {
    if (strm_packet_room(packet) < n + STRM_PKT_SHORT_HEADER) return false;
    uint8_t* header = strm_packet(packet);
    strm_header_init(header, STRM_PKT_DATA, flags | STRM_PF_COMPRESSED);
    memcpy(header + STRM_PKT_SHORT_HEADER, compress->out_buffer, n);
    const uint16_t length = (uint16_t)(n + STRM_PKT_SHORT_HEADER);
    strm_set_header_length(header, length);
    strm_set_block_length(packet, length);
    if (packet == out_packet) out_write = out_end = header + length;
    return true;
}

int c_strm_sconn::emit_compressed(c_strm_buffer* packet, size_t n, uint8_t flags) {
    a_strm_compress* c = compress;
    const int64_t space = (int64_t)compress_space();
    if (!(flags & STRM_PF_END) && space - (int64_t)n >= (space / 2) * c->ratio / 10000) {
        c->pending = n;
        return packet != nullptr ? 0 : 1;
    }
    c->pending = 0;
    if (packet != nullptr) return write_compressed(packet, n, flags) ? 1 : -1;
    c_strm_buffer* b = get_buffer();
    if (b == nullptr) return -1;
    if (!write_compressed(b, n, flags)) {
        release(b);
        return -1;
    }
    c->pending_packet = b;
    return 2;
}

// 0: the data went into the pending compressed output (the caller releases
// the packet); -1: no buffer; 1: send the current packet; 2: send it and then
// pending_packet.
int c_strm_sconn::compress_packet() {
    a_strm_compress* c = compress;
    uint8_t* header = strm_packet(out_packet);
    const uint8_t flags = header[1];
    const size_t length = strm_header_length(header);
    const size_t payload = length - STRM_PKT_SHORT_HEADER;
    const size_t space = compress_space();
    z_stream& z = c->deflater;
    z.next_in = header + STRM_PKT_SHORT_HEADER;
    z.avail_in = (uInt)payload;
    z.next_out = c->out_buffer + c->pending;
    z.avail_out = (uInt)(space + 1);
    const int zr = deflate(&z, Z_PARTIAL_FLUSH);
    const size_t n = space + 1 - z.avail_out;
    const uint8_t part_flags = flags & (uint8_t)~(STRM_PF_END | STRM_PF_ATTN_ACK);
    if ((zr != Z_OK && zr != Z_BUF_ERROR) || n > space || z.avail_in != 0) {
        // Give up on this packet: it goes out plain, after whatever was
        // pending, and both ends start a new stream.
        c->valid = 0;
        deflateReset(&z);
        if (c->pending == 0) return 1;
        c_strm_buffer* b = get_buffer();
        if (b == nullptr) return -1;
        c_strm_buffer* plain = out_packet;
        out_packet = b;
        if (!write_compressed(b, c->pending, part_flags)) {
            out_packet = plain;
            release(b);
            return -1;
        }
        c->pending_packet = plain;
        c->pending = 0;
        return 2;
    }
    if (!(flags & STRM_PF_END) && payload > 0)
        c->ratio = c->ratio * 99 / 100 + (int32_t)(n * 100 / payload);
    if (c->pending + n > space) {
        if (!write_compressed(out_packet, c->pending, part_flags)) return -1;
        memmove(c->out_buffer, c->out_buffer + c->pending, n);
        c->pending = 0;
        return emit_compressed(nullptr, n, flags);
    }
    return emit_compressed(out_packet, c->pending + n, flags);
}

// The next piece of the compressed packet at the front of the input queue:
// at most one buffer of inflated bytes ending on an item boundary, carrying
// the packet's end and acknowledgement flags only when it is the last.
int c_strm_sconn::inflate_piece(c_strm_buffer* packet, c_strm_buffer** piece) {
    a_strm_compress* c = compress;
    uint8_t* header = strm_packet(packet);
    const uint8_t type = header[0];
    const uint8_t flags = header[1];
    const uint16_t length = strm_header_length(header);
    const size_t base = buffer_size < c->made_for ? buffer_size : c->made_for;
    const size_t cap = base > STRM_PKT_SHORT_HEADER ? base - STRM_PKT_SHORT_HEADER : 0;
    z_stream& z = c->inflater;
    if (c->in_active != packet) {
        c->in_active = packet;
        z.next_in = header + STRM_PKT_SHORT_HEADER;
        z.avail_in = (uInt)(length - STRM_PKT_SHORT_HEADER);
    }
    const size_t kept = c->in_kept;
    z.next_out = c->in_buffer + kept;
    z.avail_out = (uInt)(cap - kept + 1);
    const int zr = inflate(&z, Z_PARTIAL_FLUSH);
    const size_t total = kept + (cap - kept + 1 - z.avail_out);
    auto fail = [&] {
        StrmLogMessage(env_msg_sink, CS_MSG_DECOMPRESS_FAILED);
        StrmLogMessage(env_msg_sink, CS_MSG_PACKET_REJECTED, type, strm_block_length(packet), length);
        c->in_active = nullptr;
        c->in_kept = 0;
        release(packet);
        accept_error(STRM_BAD_PACKET);
        return STRM_S_FAILED;
    };
    if ((zr != Z_OK && zr != Z_BUF_ERROR) || cap == 0) return fail();
    const bool last = total <= cap;
    size_t cut = total;
    if (!last) {
        // Up to the last whole item that ends at or before cap.
        size_t at = 0;
        while (at < total) {
            size_t next = at + item_span(c->in_buffer[at]);
            if (next > cap) break;
            at = next;
        }
        cut = at;
        if (cut == 0) return fail();
    }
    c_strm_buffer* b = get_buffer();
    if (b == nullptr || strm_packet_room(b) < cut + STRM_PKT_SHORT_HEADER) {
        release(b);
        return fail();
    }
    uint8_t* out = strm_packet(b);
    const uint8_t piece_flags =
        (uint8_t)(flags & ~(STRM_PF_COMPRESSED | STRM_PF_SCRAMBLED | (last ? 0 : STRM_PF_END | STRM_PF_ATTN_ACK)));
    strm_header_init(out, STRM_PKT_DATA, piece_flags);
    memcpy(out + STRM_PKT_SHORT_HEADER, c->in_buffer, cut);
    strm_set_header_length(out, (uint16_t)(cut + STRM_PKT_SHORT_HEADER));
    strm_set_block_length(b, (uint16_t)(cut + STRM_PKT_SHORT_HEADER));
    if (last) {
        c->in_active = nullptr;
        c->in_kept = 0;
        release(packet);
    } else {
        memmove(c->in_buffer, c->in_buffer + cut, total - cut);
        c->in_kept = total - cut;
    }
    *piece = b;
    return STRM_S_OK;
}
