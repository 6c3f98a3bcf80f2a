// Bounded text routines and integer text.
#include "utils/ut_str.h"

#include <cstdlib>
#include <cstring>

char* ut_getenv_copy(const char* name, char* buffer, size_t size) {
    const char* value = getenv(name);
    if (value == nullptr) return nullptr;
    strncpy(buffer, value, size);
    buffer[size - 1] = '\0';
    return buffer;
}

static const char digits36[] = "0123456789abcdefghijklmnopqrstuvwxyz";

char* ut_u64_to_text(uint64_t value, char* buffer, int radix) {
    if (radix < 2 || radix > 36) {
        buffer[0] = '\0';
        return buffer;
    }
    char tmp[65];
    int n = 0;
    do {
        tmp[n++] = digits36[value % (unsigned)radix];
        value /= (unsigned)radix;
    } while (value != 0);
    for (int i = 0; i < n; ++i) buffer[i] = tmp[n - 1 - i];
    buffer[n] = '\0';
    return buffer;
}

char* ut_i64_to_text(int64_t value, char* buffer, int radix) {
    if (radix == 10 && value < 0) {
        buffer[0] = '-';
        ut_u64_to_text(0 - (uint64_t)value, buffer + 1, radix);
        return buffer;
    }
    return ut_u64_to_text((uint64_t)value, buffer, radix);
}

char* ut_utoa(uint32_t value, char* buffer, int radix) { return ut_u64_to_text(value, buffer, radix); }

char* ut_itoa(int32_t value, char* buffer, int radix) {
    if (radix == 10) return ut_i64_to_text(value, buffer, radix);
    return ut_u64_to_text((uint32_t)value, buffer, radix);
}
