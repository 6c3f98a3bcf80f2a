// The AVX-512 kernel of decimal mul (see odbc_decimal_internal.h).
#include "odbc/odbc_decimal_internal.h"

namespace decimal_detail {

bool mul_vector(a_decimal*, const a_decimal*, const a_decimal*, int) { return false; }

}  // namespace decimal_detail
