// Connectionless server-location packets. A client finds servers by sending a
// location request by UDP (broadcast or to listed hosts) and reading the
// servers' responses, and checks a server's name over a fresh TCP connection
// with the same packets. Two wire forms exist: the tagged form (a text tag, the
// server name, an item block) and the TDS form (a fixed 32-byte head whose
// first 8 bytes look like a stream packet header of type 27, then the item
// block). The TCP/IP transport's server search builds and parses them; every
// byte of a received packet is read through ut_reader.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"
#include "utils/ut_reader.h"

enum class strm_pkt_parse {
    invalid,    // the peer sent something malformed
    valid,
    no_memory,  // a text of the packet could not be copied
};

// A connectionless packet whose encoding is built once, on first demand.
class c_strm_pkt : public c_utils_link {
public:
    c_strm_pkt() = default;
    ~c_strm_pkt() override;

    // Reads a received packet into this object. from_stream: the data comes
    // from a TCP stream whose reader has already taken the 8 header bytes.
    [[nodiscard]] virtual strm_pkt_parse parse(const uint8_t* data, size_t length, int from_stream) = 0;
    // Writes the whole packet; false when it does not fit the writer.
    [[nodiscard]] virtual bool write_items(ut_writer& out) = 0;
    virtual size_t total_length() = 0;
    virtual size_t fixed_length() const { return 0; }
    // Writes the fixed part (tag and name, or the TDS head).
    [[nodiscard]] virtual bool build(ut_writer& out) { return true; }
    virtual size_t item_length(int id) const { return 0; }
    // Writes the data of one item (its id and length are already written).
    [[nodiscard]] virtual bool write_item(int id, ut_writer& out) const { return true; }

    // The encoded packet, built on the first call; NULL when it cannot be
    // built or memory is exhausted.
    const uint8_t* encoded();
    size_t encoded_length();
    void discard_encoded();

private:
    uint8_t* encoded_ = nullptr;
    size_t encoded_length_ = 0;
};

class c_strm_broadcast_pkt : public c_strm_pkt {
public:
    enum : int32_t {
        KIND_UNSET = 0,
        KIND_REQUEST = 1,
        KIND_RESPONSE = 2,
        KIND_TDS_REQUEST = 3,
        KIND_TDS_RESPONSE = 4,
    };
    enum : int {
        ITEM_NAME = 0,
        ITEM_PORT = 1,
        ITEM_ADDRESS = 2,
        ITEM_3 = 3,
        ITEM_4 = 4,
        ITEM_5 = 5,
        ITEM_TEXT8 = 8,
    };
    // A text, with its NUL, must fit an item's one-byte length. A received
    // name before the item block is not held to it (only item texts are);
    // a name set for sending is, since item 0 carries it too.
    static constexpr size_t MAX_TEXT = 254;
    static constexpr size_t TDS_HEAD = 32;

    // A new packet of the kind (KIND_UNSET to parse whatever comes), without
    // texts.
    c_strm_broadcast_pkt(int32_t kind, int32_t old_tags);
    // The response to a request.
    struct response_to_t {};
    static constexpr response_to_t response_to{};
    c_strm_broadcast_pkt(response_to_t, const c_strm_broadcast_pkt& request);
    ~c_strm_broadcast_pkt() override;

    // A new packet with a server name (or none); NULL when the name is longer
    // than MAX_TEXT or memory is exhausted.
    static c_strm_broadcast_pkt* create(int32_t kind, const char* server_name, int32_t old_tags);

    // Setters copy their text; they fail (and change nothing) on a text
    // longer than MAX_TEXT or exhausted memory. An empty text is no text. A
    // name, an item-8 text and a port add their items.
    [[nodiscard]] bool set_server_name(const char* name);
    // length: the characters to take, or -1 for the whole text.
    [[nodiscard]] bool set_item8_text(const char* text, ptrdiff_t length);
    [[nodiscard]] bool set_address(const char* text, uint16_t port);
    void set_kind(int32_t kind);
    void set_port(uint16_t port);
    void set_tds_value(uint32_t value);

    strm_pkt_parse parse(const uint8_t* data, size_t length, int from_stream) override;
    bool write_items(ut_writer& out) override;
    size_t total_length() override;
    size_t fixed_length() const override;
    bool build(ut_writer& out) override;
    size_t item_length(int id) const override;
    bool write_item(int id, ut_writer& out) const override;

    const char* server_name() const { return server_name_; }
    const char* item8_text() const { return item8_text_; }
    const char* address_text() const { return address_text_; }
    uint16_t port() const { return port_; }
    uint32_t item3() const { return item3_; }
    uint64_t item4() const { return item4_; }
    int32_t kind() const { return kind_; }
    uint32_t tds_value() const { return tds_value_; }
    uint16_t version() const { return version_; }
    uint16_t item5() const { return item5_; }
    int32_t old_tags() const { return old_tags_; }
    uint8_t tds_direction() const { return tds_direction_; }
    uint32_t present_items() const { return present_; }
    bool has_item(int id) const { return id >= 0 && id < 32 && (present_ >> id) & 1u; }

    bool is_request() const { return kind_ == KIND_REQUEST || kind_ == KIND_TDS_REQUEST; }
    bool is_response() const { return kind_ == KIND_RESPONSE || kind_ == KIND_TDS_RESPONSE; }
    bool is_tds() const { return kind_ == KIND_TDS_REQUEST || kind_ == KIND_TDS_RESPONSE; }

private:
    const char* tag() const;
    size_t tag_length() const;
    // Whether the item block is written after the fixed part.
    bool has_item_block() const { return version_ != 0 && (!old_tags_ || is_tds()); }
    void clear_received();
    strm_pkt_parse parse_tds_head(ut_reader& in, int from_stream);
    strm_pkt_parse parse_items(ut_reader& in);

    char* server_name_ = nullptr;
    char* item8_text_ = nullptr;
    char* address_text_ = nullptr;
    uint16_t port_ = 0;
    uint32_t item3_ = 1;
    uint64_t item4_ = 0;
    int32_t kind_ = KIND_UNSET;
    uint32_t tds_value_ = 0;
    uint16_t version_ = 4;
    uint16_t item5_ = 0;
    int32_t old_tags_ = 0;
    uint8_t tds_direction_ = 0;
    uint32_t present_ = 0;
};
