// The driver's SQL states: each condition it posts is a pair of the ODBC 3
// state and its ODBC 2 counterpart, both packed the way the client's error
// table packs states (six bits a character, cmdseq/cs_error_table.h), with
// the message id of the state's default text. The diagnostics (odbc_diag.h)
// post these pairs and order records by the class of the ODBC 3 state; an
// application sees one state or the other by its environment's ODBC
// version.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cmdseq/cs_error_table.h"

struct odbc_state_pair {
    int32_t odbc3;
    int32_t odbc2;
};

// X(ODBC 3 state, ODBC 2 state, message id of the default text): every
// condition the driver reports without a text of its own. The ids are a
// column of this table, as the error table's are of its rows.
#define ODBC_STATES(X)          \
    X(01000, "01000", 8251)     \
    X(01001, "01S03", 8252)     \
    X(01002, "01002", 8253)     \
    X(01003, "01003", 8254)     \
    X(01004, "01004", 8255)     \
    X(01S00, "01S00", 8256)     \
    X(01S01, "01S01", 8257)     \
    X(01S02, "01S02", 8258)     \
    X(01S05, "01S05", 8259)     \
    X(01S06, "01S06", 8260)     \
    X(01S07, "01S07", 8261)     \
    X(01S08, "01S08", 8262)     \
    X(01S09, "01S09", 8263)     \
    X(07001, "07001", 8264)     \
    X(07002, "07001", 8265)     \
    X(07005, "24000", 8266)     \
    X(07006, "07006", 8267)     \
    X(07009, "S1002", 8268)     \
    X(07S01, "07S01", 8269)     \
    X(08001, "08001", 8270)     \
    X(08002, "08002", 8271)     \
    X(08003, "08003", 8272)     \
    X(08004, "08004", 8273)     \
    X(08007, "08007", 8274)     \
    X(08S01, "08S01", 8275)     \
    X(21S01, "21S01", 8276)     \
    X(21S02, "21S02", 8277)     \
    X(22001, "22001", 8278)     \
    X(22002, "22002", 8279)     \
    X(22003, "22003", 8280)     \
    X(22007, "22008", 8281)     \
    X(22008, "22008", 8282)     \
    X(22012, "22012", 8283)     \
    X(22018, "22005", 8335)     \
    X(22025, "22025", 8285)     \
    X(22026, "22026", 8286)     \
    X(23000, "23000", 8336)     \
    X(24000, "24000", 8288)     \
    X(25000, "25000", 8289)     \
    X(28000, "28000", 8290)     \
    X(34000, "34000", 8291)     \
    X(3C000, "3C000", 8292)     \
    X(40001, "40001", 8293)     \
    X(40003, "08S01", 8294)     \
    X(42000, "37000", 8295)     \
    X(42S01, "S0001", 8296)     \
    X(42S02, "S0002", 8297)     \
    X(42S11, "S0011", 8298)     \
    X(42S12, "S0012", 8299)     \
    X(42S21, "S0021", 8300)     \
    X(42S22, "S0022", 8301)     \
    X(HY000, "S1000", 8302)     \
    X(HY001, "S1001", 8303)     \
    X(HY003, "S1003", 8304)     \
    X(HY004, "S1004", 8305)     \
    X(HY007, "S1010", 8306)     \
    X(HY008, "S1008", 8307)     \
    X(HY009, "S1009", 8308)     \
    X(HY010, "S1010", 8309)     \
    X(HY011, "S1011", 8310)     \
    X(HY012, "S1012", 8311)     \
    X(HY013, "S1000", 8312)     \
    X(HY015, "S1015", 8313)     \
    X(HY016, "S1000", 8314)     \
    X(HY017, "S1000", 8315)     \
    X(HY018, "70100", 8316)     \
    X(HY019, "22003", 8317)     \
    X(HY024, "S1009", 8318)     \
    X(HY090, "S1090", 8319)     \
    X(HY091, "S1091", 8320)     \
    X(HY092, "S1092", 8321)     \
    X(HY095, "S1095", 8322)     \
    X(HY096, "S1096", 8323)     \
    X(HY103, "S1103", 8324)     \
    X(HY104, "S1104", 8325)     \
    X(HY105, "S1105", 8326)     \
    X(HY106, "S1106", 8327)     \
    X(HY107, "S1107", 8328)     \
    X(HY109, "S1109", 8329)     \
    X(HY110, "S1110", 8330)     \
    X(HY111, "S1111", 8331)     \
    X(HYC00, "S1C00", 8332)     \
    X(HYT00, "S1T00", 8333)     \
    X(IM009, "IM009", 8334)

// The catalog functions' argument checks: states posted without a text of
// their own (the default-text table holds none for them).
inline constexpr odbc_state_pair ODBC_HY097{i_cs_PackState("HY097"), i_cs_PackState("S1097")};
inline constexpr odbc_state_pair ODBC_HY098{i_cs_PackState("HY098"), i_cs_PackState("S1098")};
inline constexpr odbc_state_pair ODBC_HY099{i_cs_PackState("HY099"), i_cs_PackState("S1099")};
inline constexpr odbc_state_pair ODBC_HY100{i_cs_PackState("HY100"), i_cs_PackState("S1100")};
inline constexpr odbc_state_pair ODBC_HY101{i_cs_PackState("HY101"), i_cs_PackState("S1101")};

#define ODBC_STATE_PAIR(state3, state2, id) \
    inline constexpr odbc_state_pair ODBC_##state3{i_cs_PackState(#state3), i_cs_PackState(state2)};
ODBC_STATES(ODBC_STATE_PAIR)
#undef ODBC_STATE_PAIR

// The default-text table: message id and packed ODBC 3 state per row, ended
// by a row with id 0.
struct odbc_default_text {
    uint16_t message_id;
    int32_t odbc3;
};
constexpr size_t ODBC_DEFAULT_TEXTS = 84;
extern const odbc_default_text odbc_default_texts[ODBC_DEFAULT_TEXTS + 1];
// The id of the state's default text; 0 for a state outside the table.
int32_t odbc_default_text_id(int32_t odbc3);

// What posting and ordering make of a state's class (its first two
// characters).
enum odbc_state_group : int {
    ODBC_GROUP_WARNING,   // class 01
    ODBC_GROUP_NO_DATA,   // class 02
    ODBC_GROUP_STANDARD,  // other classes starting 0-4 or A-H, the ISO and ODBC ones
    ODBC_GROUP_OTHER,     // implementation-defined classes: S1, IM, 5-9, I-Z
};
odbc_state_group odbc_state_group_of(int32_t packed);
// Whether the character of a state (its first, or its third) lies in 0-4 or
// A-H, which the standards define.
bool odbc_state_char_is_standard(char c);
