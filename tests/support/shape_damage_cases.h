// The describe and open replies that disagree with the rows, run on every
// path (embedded SQL, the ODBC driver, DBUnload) with one oracle: every
// row with every variable the server wrote, or an error with its text at
// the call that met the damage.
#pragma once

#include "tests/support/damaging_proxy.h"

namespace shape_damage {

using S = wire::DamagingProxy::ShapeDamage;

struct Case {
    const char* name;
    S shape;
};

inline constexpr Case kCases[] = {
    {"one column more described", S::describe_more},
    {"one column fewer described", S::describe_fewer},
    {"32,767 columns described", S::describe_far_more},
    {"an open of 0 columns", S::open_no_columns},
};

}  // namespace shape_damage
