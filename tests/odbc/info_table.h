// SQLGetInfo's answers as a table, for the tests in process and through the
// driver manager: every info type the driver answers, its kind and, for a
// constant, the answer. Rows marked worked depend on the connection; the
// tests check those one by one. Types are numbers on purpose: the table
// does not borrow the names the driver's own table uses.
#pragma once
#include <cstdint>

namespace info_table {

// The kind fixes how an answer is read back: text is compared as a string and its length excludes
// the terminator, while u16, u32 and handle are 2, 4 and 8 bytes wide.
// EveryTypeOfTheTableWithItsKindAndAnswer matches each of them to one of the driver's ODBC_INFO
// constants, so a new kind needs a branch there as well.
enum class Kind { text, u16, u32, handle };

// A row uses either value or text, as its kind says, and leaves the other at 0 or nullptr. The
// rows are plain aggregates filled by position, so moving a field means changing the whole table
// with it.
struct Row {
    // Sixteen bits are enough because SQLGetInfo takes its info type as an SQLUSMALLINT. The tests
    // pass this number straight to odbc_get_info without a cast.
    uint16_t type;
    // Checked for worked rows too: the driver must report the same kind and answer in the matching
    // width even where the answer itself varies.
    Kind kind;
    // Compared after widening to 64 bits. It also counts for the one handle row that is not
    // worked, type 76, whose expected answer is 0. In a worked row the 0 is only a filler and is
    // not compared.
    uint32_t value;    // u16 and u32 constants
    // Must not be nullptr in a text row that is not worked, because the test compares a
    // std::string with it directly. Worked text rows, such as type 2, hold nullptr since no single
    // answer would fit.
    const char* text;  // text constants
    // When true, the table test skips only the comparison of the answer. The return code, the
    // kind, the length and the absence of diagnostics are still checked.
    bool worked;
};

// The pieces are joined by the compiler into one string, so each continued line has to start with
// its own comma: without the one before call, the list would read "bycall". There are no spaces
// and no trailing comma. TextsThatDoNotFitAreCut pins the total at 1638 characters and the start
// at "add,aes_d", so adding or removing a word means changing the number there. The list with its
// terminator must also stay below the 2048 bytes that the tests' text helper offers by default.
inline constexpr char kKeywordList[] =
    "add,aes_decrypt,all,alter,and,any,as,asc,backup,begin,between,bigint,binary,bit,bottom,break,by"
    ",call,capability,cascade,case,cast,char,char_convert,character,check,checkpoint,close,comment"
    ",commit,conflict,connect,constraint,contains,continue,convert,create,cross,cube,current"
    ",current_timestamp,current_user,cursor,date,dbspace,deallocate,dec,decimal,declare,default"
    ",delete,deleting,desc,distinct,do,double,drop,dynamic,else,elseif,encrypted,end,endif,escape"
    ",except,exception,exec,execute,existing,exists,externlogin,fetch,first,float,for,force,foreign"
    ",forward,from,full,goto,grant,group,having,holdlock,identified,if,in,index,index_lparen,inner"
    ",inout,insensitive,insert,inserting,install,instead,integer,integrated,intersect,into,zenda,is"
    ",isolation,join,key,lateral,left,like,lock,login,long,match,membership,message,mode,modify"
    ",natural,new,no,noholdlock,not,notify,null,numeric,of,off,on,open,option,options,or,order,others"
    ",out,outer,over,passthrough,precision,prepare,primary,print,privileges,proc,procedure"
    ",publication,raiserror,readtext,real,reference,references,release,remote,remove,rename"
    ",reorganize,resource,restore,restrict,return,revoke,right,rollback,rollup,save,savepoint,scroll"
    ",select,sensitive,session,set,setuser,share,smallint,some,sqlcode,sqlstate,start,stop,subtrans"
    ",subtransaction,synchronize,syntax_error,table,temporary,then,time,timestamp,tinyint,to,top"
    ",trigger,truncate,tsequal,unbounded,union,unique,uniqueidentifier,unknown,unsigned,update"
    ",updating,user,using,validate,values,varbinary,varchar,variable,varying,view,wait,waitfor,when"
    ",where,while,window,with,with_cube,with_lparen,with_rollup,within,work,writetext";

// The rows hold types 0 to 170, 172, 173, 10000 to 10005, 10021 and 10022. What is left out
// matters as much as what is there: EveryOtherTypeIsOutOfRange expects a refusal for a type
// without a row, so a type newly answered by the driver needs its row here in the same change.
// Constants are the answers for any connection; answers that follow the server version, such as
// the function masks of types 49, 50 and 52, are marked worked instead. The rows run in ascending
// order for the reader's sake, as no lookup relies on it.
inline constexpr Row kRows[] = {
    {0, Kind::u16, 0, nullptr, false},
    {1, Kind::u16, 0, nullptr, false},
    {2, Kind::text, 0, nullptr, true},
    {3, Kind::handle, 0, nullptr, true},
    {4, Kind::handle, 0, nullptr, true},
    {5, Kind::handle, 0, nullptr, true},
    {6, Kind::text, 0, "Quenmar Teralwyn", false},
    {7, Kind::text, 0, "09.00.0002", false},
    {8, Kind::u32, 0xBF, nullptr, false},
    {9, Kind::u16, 2, nullptr, false},
    {10, Kind::text, 0, "03.51.0000", false},
    {11, Kind::text, 0, "Y", false},
    {12, Kind::u16, 1, nullptr, false},
    {13, Kind::text, 0, nullptr, true},
    {14, Kind::text, 0, "~", false},
    {15, Kind::u16, 2, nullptr, false},
    {16, Kind::text, 0, nullptr, true},
    {17, Kind::text, 0, nullptr, true},
    {18, Kind::text, 0, nullptr, true},
    {19, Kind::text, 0, "N", false},
    {20, Kind::text, 0, "N", false},
    {21, Kind::text, 0, "Y", false},
    {22, Kind::u16, 0, nullptr, false},
    {23, Kind::u16, 2, nullptr, false},
    {24, Kind::u16, 2, nullptr, false},
    {25, Kind::text, 0, "N", false},
    {26, Kind::u32, 1, nullptr, false},
    {27, Kind::text, 0, "Y", false},
    {28, Kind::u16, 4, nullptr, false},
    {29, Kind::text, 0, nullptr, true},
    {30, Kind::u16, 128, nullptr, false},
    {31, Kind::u16, 128, nullptr, false},
    {32, Kind::u16, 128, nullptr, false},
    {33, Kind::u16, 128, nullptr, false},
    {34, Kind::u16, 0, nullptr, false},
    {35, Kind::u16, 128, nullptr, false},
    {36, Kind::text, 0, "Y", false},
    {37, Kind::text, 0, "Y", false},
    {38, Kind::text, 0, nullptr, true},
    {39, Kind::text, 0, "Creator", false},
    {40, Kind::text, 0, "Procedure", false},
    {41, Kind::text, 0, nullptr, true},
    {42, Kind::text, 0, "", false},
    {43, Kind::u32, 0xF, nullptr, false},
    {44, Kind::u32, 0x1F, nullptr, false},
    {45, Kind::text, 0, "Table", false},
    {46, Kind::u16, 0, nullptr, true},
    {47, Kind::text, 0, nullptr, true},
    {48, Kind::u32, 3, nullptr, false},
    {49, Kind::u32, 0, nullptr, true},
    {50, Kind::u32, 0, nullptr, true},
    {51, Kind::u32, 7, nullptr, false},
    {52, Kind::u32, 0, nullptr, true},
    {53, Kind::u32, 0xE47FFF, nullptr, false},
    {54, Kind::u32, 0x1E40F01, nullptr, false},
    {55, Kind::u32, 0xE47FFF, nullptr, false},
    {56, Kind::u32, 0x1E7FFFF, nullptr, false},
    {57, Kind::u32, 0xE68F01, nullptr, false},
    {58, Kind::u32, 0xE47FFF, nullptr, false},
    {59, Kind::u32, 0xE47FFF, nullptr, false},
    {60, Kind::u32, 0xE47FFF, nullptr, false},
    {61, Kind::u32, 0xE47FFF, nullptr, false},
    {62, Kind::u32, 0x1E7FFFF, nullptr, false},
    {63, Kind::u32, 0xE47FFF, nullptr, false},
    {64, Kind::u32, 0xE47FFF, nullptr, false},
    {65, Kind::u32, 0xE47FFF, nullptr, false},
    {66, Kind::u32, 0xE70F01, nullptr, false},
    {67, Kind::u32, 0xE78F01, nullptr, false},
    {68, Kind::u32, 0xE47FFF, nullptr, false},
    {69, Kind::u32, 0x1E40F01, nullptr, false},
    {70, Kind::u32, 0x1E7FFFF, nullptr, false},
    {71, Kind::u32, 0x1E40F01, nullptr, false},
    {72, Kind::u32, 0xF, nullptr, false},
    {73, Kind::text, 0, "Y", false},
    {74, Kind::u16, 2, nullptr, false},
    {75, Kind::u16, 1, nullptr, false},
    {76, Kind::handle, 0, nullptr, false},
    {77, Kind::text, 0, "03.51", false},
    {78, Kind::u32, 3, nullptr, false},
    {79, Kind::u32, 0x1F, nullptr, false},
    {80, Kind::u32, 7, nullptr, false},
    {81, Kind::u32, 0xF, nullptr, false},
    {82, Kind::u32, 0x5A, nullptr, false},
    {83, Kind::u32, 4, nullptr, false},
    {84, Kind::u16, 0, nullptr, false},
    {85, Kind::u16, 1, nullptr, false},
    {86, Kind::u32, 3, nullptr, false},
    {87, Kind::text, 0, "Y", false},
    {88, Kind::u16, 2, nullptr, false},
    {89, Kind::text, 0, kKeywordList, false},
    {90, Kind::text, 0, "N", false},
    {91, Kind::u32, 0x1F, nullptr, false},
    {92, Kind::u32, 0, nullptr, false},
    {93, Kind::u16, 4, nullptr, false},
    {94, Kind::text, 0, "@$#", false},
    {95, Kind::u32, 0x1F, nullptr, false},
    {96, Kind::u32, 3, nullptr, false},
    {97, Kind::u16, 0, nullptr, false},
    {98, Kind::u16, 0, nullptr, false},
    {99, Kind::u16, 0, nullptr, false},
    {100, Kind::u16, 0, nullptr, false},
    {101, Kind::u16, 0, nullptr, false},
    {102, Kind::u32, 0, nullptr, false},
    {103, Kind::text, 0, "Y", false},
    {104, Kind::u32, 0x7FFFFFFF, nullptr, false},
    {105, Kind::u32, 0, nullptr, false},
    {106, Kind::u16, 0, nullptr, false},
    {107, Kind::u16, 128, nullptr, false},
    {108, Kind::u32, 0, nullptr, false},
    {109, Kind::u32, 0, nullptr, false},
    {110, Kind::u32, 0, nullptr, false},
    {111, Kind::text, 0, "N", false},
    {112, Kind::u32, 0, nullptr, false},
    {113, Kind::text, 0, "Y", false},
    {114, Kind::u16, 0, nullptr, true},
    {115, Kind::u32, 0x7F, nullptr, false},
    {116, Kind::u16, 0, nullptr, false},
    {117, Kind::u32, 0, nullptr, false},
    {118, Kind::u32, 1, nullptr, false},
    {119, Kind::u32, 7, nullptr, false},
    {120, Kind::u32, 6, nullptr, false},
    {121, Kind::u32, 7, nullptr, false},
    {122, Kind::u32, 0x1E7FFFF, nullptr, false},
    {123, Kind::u32, 0, nullptr, false},
    {124, Kind::u32, 0, nullptr, false},
    {125, Kind::u32, 0x1E7FFFF, nullptr, false},
    {126, Kind::u32, 0x1E7FFFF, nullptr, false},
    {127, Kind::u32, 0, nullptr, false},
    {128, Kind::u32, 0, nullptr, false},
    {129, Kind::u32, 0, nullptr, false},
    {130, Kind::u32, 7, nullptr, false},
    {131, Kind::u32, 3, nullptr, false},
    {132, Kind::u32, 0x161D, nullptr, false},
    {133, Kind::u32, 0, nullptr, false},
    {134, Kind::u32, 3, nullptr, false},
    {135, Kind::handle, 0, nullptr, true},
    {136, Kind::u32, 0, nullptr, false},
    {137, Kind::u32, 0, nullptr, false},
    {138, Kind::u32, 0, nullptr, false},
    {139, Kind::u32, 1, nullptr, false},
    {140, Kind::u32, 0, nullptr, false},
    {141, Kind::u32, 7, nullptr, false},
    {142, Kind::u32, 0, nullptr, false},
    {143, Kind::u32, 1, nullptr, false},
    {144, Kind::u32, 0x1FFC7, nullptr, false},
    {145, Kind::u32, 0x2053, nullptr, false},
    {146, Kind::u32, 0x1FFC1, nullptr, false},
    {147, Kind::u32, 0x2053, nullptr, false},
    {148, Kind::u32, 3, nullptr, false},
    {149, Kind::u32, 0, nullptr, false},
    {150, Kind::u32, 0xFFFCF, nullptr, false},
    {151, Kind::u32, 0x206F, nullptr, false},
    {152, Kind::u32, 3, nullptr, false},
    {153, Kind::u32, 1, nullptr, false},
    {154, Kind::u32, 1, nullptr, false},
    {155, Kind::u32, 7, nullptr, false},
    {156, Kind::u32, 0xF, nullptr, false},
    {157, Kind::u32, 0xF, nullptr, false},
    {158, Kind::u32, 0x1610, nullptr, false},
    {159, Kind::u32, 0, nullptr, false},
    {160, Kind::u32, 0x2E07, nullptr, false},
    {161, Kind::u32, 0x152, nullptr, false},
    {162, Kind::u32, 0x5800, nullptr, false},
    {163, Kind::u32, 0, nullptr, false},
    {164, Kind::u32, 0xEF, nullptr, false},
    {165, Kind::u32, 0xF, nullptr, false},
    {166, Kind::u32, 3, nullptr, false},
    {167, Kind::u32, 0xFFFCF, nullptr, false},
    {168, Kind::u32, 0x2003, nullptr, false},
    {169, Kind::u32, 0x40, nullptr, false},
    {170, Kind::u32, 3, nullptr, false},
    {172, Kind::u32, 7, nullptr, false},
    {173, Kind::u32, 0x1E40F01, nullptr, false},
    {10000, Kind::text, 0, "1995", false},
    {10001, Kind::u32, 2, nullptr, false},
    {10002, Kind::text, 0, "N", false},
    {10003, Kind::text, 0, "N", false},
    {10004, Kind::text, 0, nullptr, true},
    {10005, Kind::u16, 128, nullptr, false},
    {10021, Kind::u32, 0, nullptr, false},
    {10022, Kind::u32, 0, nullptr, false},
};

// Every type the table holds, so that the others can be checked refused.
inline bool listed(unsigned type) {
    // A plain scan from the first row, so type 0 is found at once and 171 is compared with every
    // row before it is given up. The parameter is wider than the row's type, so a number above
    // 0xFFFF matches nothing instead of wrapping round to a listed one.
    for (const Row& r : kRows)
        if (r.type == type) return true;
    // Reached only after the whole table has been compared, which is what lets the callers treat
    // false as a type the driver has to refuse.
    return false;
}

}  // namespace info_table
