// Output and input/output parameters through unixODBC's driver manager: a
// procedure call that the stand-in answers from its statement-answer file
// (its markers described as input, output or both, its one row going to the
// output parameters) runs prepared and executed directly, and the values
// come back into the application's buffers after each run; a binding
// against the described direction is refused.
#include <cstdio>
#include <cstring>

#include "tests/odbc/dm/fetch_rig.h"

namespace {

using dm_fetch::FetchThroughTheManager;
using dm_fetch::Statement;

class OutputParameters : public FetchThroughTheManager {
protected:
    // scale(in, out, inout, out): 10 times the first, the third between
    // angle brackets, the first plus one half as text.
    void start_with_procedure() {
        const std::string file = sandbox.file("answers");
        FILE* f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("match *scale(*\n"
              "parameters=in,out,inout,out\n"
              "rows=SELECT ?1 * 10, '<' || ?3 || '>', CAST(?1 + 0.5 AS TEXT), ?2, ?4\n",
              f);
        fclose(f);
        start({"-zr-answers", file});
    }
};

TEST_F(OutputParameters, AreCopiedBackAfterEachRun) {
    start_with_procedure();
    dm_client::Connection c("zrvdsn");
    Statement s(c.dbc());
    SQLINTEGER in = 7, out = -1;
    SQLLEN in_length = 0, out_length = 0, io_length = SQL_NTS, text_length = 0;
    char io[20] = "abc";
    char text[8] = {};
    ASSERT_EQ(SQLBindParameter(s.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &in_length),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s.h, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &out, 0, &out_length),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s.h, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 19, 0, io, sizeof io,
                               &io_length),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s.h, 4, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, text, sizeof text,
                               &text_length),
              SQL_SUCCESS);
    SQLCHAR call[] = "{call scale(?, ?, ?, ?)}";
    ASSERT_EQ(SQLPrepare(s.h, call, SQL_NTS), SQL_SUCCESS) << s.diagnostic();
    // The directions came with the description.
    SQLHDESC ipd = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(s.h, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);
    SQLSMALLINT directions[4] = {};
    for (SQLSMALLINT k = 0; k < 4; ++k)
        ASSERT_EQ(SQLGetDescField(ipd, static_cast<SQLSMALLINT>(k + 1), SQL_DESC_PARAMETER_TYPE, &directions[k], 0,
                                  nullptr),
                  SQL_SUCCESS);
    EXPECT_EQ(std::vector<SQLSMALLINT>(directions, directions + 4),
              (std::vector<SQLSMALLINT>{SQL_PARAM_INPUT, SQL_PARAM_OUTPUT, SQL_PARAM_INPUT_OUTPUT, SQL_PARAM_OUTPUT}));
    ASSERT_EQ(SQLExecute(s.h), SQL_SUCCESS) << s.diagnostic();
    EXPECT_EQ(out, 70);
    EXPECT_STREQ(io, "<abc>");
    EXPECT_EQ(io_length, 5);
    EXPECT_STREQ(text, "7.5");
    EXPECT_EQ(text_length, 3);
    // Again with new inputs: the outputs follow.
    in = -3;
    strcpy(io, "x");
    io_length = SQL_NTS;
    ASSERT_EQ(SQLExecute(s.h), SQL_SUCCESS) << s.diagnostic();
    EXPECT_EQ(out, -30);
    EXPECT_STREQ(io, "<x>");
    EXPECT_STREQ(text, "-2.5");
    // Executed directly, with the same bindings.
    in = 12;
    strcpy(io, "direct");
    io_length = SQL_NTS;
    ASSERT_EQ(SQLExecDirect(s.h, call, SQL_NTS), SQL_SUCCESS) << s.diagnostic();
    EXPECT_EQ(out, 120);
    EXPECT_STREQ(io, "<direct>");
    EXPECT_STREQ(text, "12.5");
    // An input binding of a parameter the call gives out.
    ASSERT_EQ(SQLBindParameter(s.h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &out, 0, &out_length),
              SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(s.h, call, SQL_NTS), SQL_SUCCESS) << s.diagnostic();
    EXPECT_EQ(SQLExecute(s.h), SQL_ERROR);
    EXPECT_EQ(s.states(), std::vector<std::string>{"HY105"});
}

}  // namespace
