# The tests that take longest, with about their seconds in a whole run on
# two cores (CI=true taskset -c 0,1 .ci/run), as COST for the first run of a
# build folder. ctest then has no timings of its own and starts tests by
# cost, highest first: these start at once instead of stretching the end of
# the run. Later runs order by the times ctest measured itself
# (Testing/Temporary/CTestCostData.txt, where fresh figures come from).
# Every other test suite costs its number of cases.
set(ZRV_TEST_COSTS
  odbc_tests.ConnectFaults 112
  esql_tests.JniTable 98
  install.package 77
  odbc_tests.OdbcFirstEnv 72
  cmdseq_tests.GetDataTest 72
  esql_tests.DbInit 65
  cmdseq_tests.ClientEnv 57
  cmdseq_tests.ClientStart 52
  vostras_tests.ToolsStart 43
  remote_agent_tests.Points/Crash 41
  vostras_files_tests.Create.EveryClauseOnAndItsRecord 36
  remote_depot_tests.DepotTest 36
  remote_agent_tests.HeldSending/Crash 33
  esql_java_tests.JniLogon 30
  cmdseq_tests.Connect 30
  remote_agent_tests.LinkEnds/Crash 27
  logscan_engine_tests.OnlineSide 27
  remote_agent_db_tests.AgentStatements 26
  odbc_tests.Execution 25
  sync_db_tests.SyncHooks 23
  esql_tests.ConnectFailures 23
  remote_agent_db_tests.AgentTest 22
  cmdseq_tests.FetchLossTest 22
  remote_agent_tests.Replicating 21
  odbc_tests.Parameters 21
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
