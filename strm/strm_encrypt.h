// The encryption setting of a session: what the open-session request asks
// for and what a session connection and its physical connection carry. The
// stream layer reads and writes both words directly.
#pragma once
#include <cstdint>

#include "utils/ut_base.h"

constexpr int32_t STRM_ENC_NONE = 0;
constexpr int32_t STRM_ENC_SIMPLE = 1;  // the built-in scrambling
constexpr int32_t STRM_ENC_ECC_TLS = 2;
constexpr int32_t STRM_ENC_RSA_TLS = 3;
constexpr int32_t STRM_ENC_RSA_TLS_FIPS = 4;

class c_encrypt_level : public c_utils_link {
public:
    int32_t enc_kind = STRM_ENC_NONE;
    char* enc_text = nullptr;  // owned copy of the parameter text, or null
    ~c_encrypt_level() override { ut_free(enc_text); }
};
