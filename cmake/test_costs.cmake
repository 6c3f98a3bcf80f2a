# The tests that take longest, with about their seconds in a whole run on
# two cores (CI=true taskset -c 0,1 .ci/run), as COST for the first run of a
# build folder. ctest then has no timings of its own and starts tests by
# cost, highest first: these start at once instead of stretching the end of
# the run. Later runs order by the times ctest measured itself
# (Testing/Temporary/CTestCostData.txt, where fresh figures come from).
# Every other test suite costs its number of cases, which stays below these
# (38 at most today).
set(ZRV_TEST_COSTS
  odbc_tests.ConnectFaults 197
  esql_tests.JniTable 157
  install.package 139
  odbc_tests.OdbcFirstEnv 115
  cmdseq_tests.ClientStart 114
  cmdseq_tests.GetDataTest 113
  esql_tests.DbInit 97
  cmdseq_tests.Connect 74
  cmdseq_tests.ClientEnv 73
  vostras_tests.ToolsStart 70
  logscan_engine_tests.OnlineSide 65
  remote_agent_db_tests.AgentStatements 58
  remote_depot_tests.DepotTest 58
  esql_java_tests.JniLogon 50
  cmdseq_tests.ServerCursors 45
  odbc_tests.Execution 44
  vostras_msg_tests.MsgCodec 39
  cmdseq_tests.FetchLossTest 37
  esql_interface_tests.Cursors 36
  vostras_files_tests.Create.EveryClauseOnAndItsRecord 35
  cmdseq_tests.FetchEdgeTest 33
  odbc_tests.RequestServer 31
  # The install that install.package and its neighbours wait for.
  install.prefix 1000)

# zrv_test_cost(<test> <default> <out>): the test's cost from the table, or
# the default.
function(zrv_test_cost test default out)
  list(FIND ZRV_TEST_COSTS "${test}" at)
  if(at LESS 0)
    set(${out} "${default}" PARENT_SCOPE)
  else()
    math(EXPR at "${at} + 1")
    list(GET ZRV_TEST_COSTS ${at} cost)
    set(${out} "${cost}" PARENT_SCOPE)
  endif()
endfunction()

# zrv_apply_test_costs(): gives the tests the calling folder registered with
# add_test their cost from the table (the test suites of GoogleTest
# programs take theirs when they are listed, in gtest_suites_list.cmake).
function(zrv_apply_test_costs)
  list(LENGTH ZRV_TEST_COSTS n)
  math(EXPR last "${n} - 1")
  foreach(at RANGE 0 ${last} 2)
    list(GET ZRV_TEST_COSTS ${at} test)
    if(TEST "${test}")
      zrv_test_cost("${test}" 0 cost)
      set_tests_properties("${test}" PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()
