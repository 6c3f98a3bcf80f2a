# The tests that take longest, with about their seconds in a whole run on
# two cores (CI=true taskset -c 0,1 .ci/run), as COST for the first run of a
# build folder. ctest then has no timings of its own and starts tests by
# cost, highest first: these start at once instead of stretching the end of
# the run. Later runs order by the times ctest measured itself
# (Testing/Temporary/CTestCostData.txt, where fresh figures come from).
# Every other test suite costs its number of cases.
set(ZRV_TEST_COSTS
  unload_tests.UnloadSequenceAlloc 300
  esql_tests.JniTable 117
  odbc_tests.ConnectFaults 85
  odbc_tests.OdbcFirstEnv 77
  esql_tests.DbInit 74
  remote_agent_tests.Points/Crash 69
  install.package 60
  cmdseq_tests.ClientStart 59
  unload_tests.UnloadEntry 57
  vostras_tests.ToolsStart 51
  unload_tests.UnloadRoundTrip 51
  remote_depot_tests.DepotTest 51
  remote_agent_tests.HeldSending/Crash 51
  cmdseq_tests.ClientEnv 51
  vostras_files_tests.Create.EveryClauseOnAndItsRecord 49
  sync_db_tests.SyncHooks 47
  remote_agent_tests.LinkEnds/Crash 46
  unload_tests.TablesRoundTrip 41
  remote_agent_db_tests.AgentTest 41
  remote_agent_tests.BothWays 39
  unload_tests.UnloadSequence 38
  sync_upload_tests.UploadScanTest 38
  sync_applydl_tests.DownloadFiles 37
  odbc_tests.Parameters 37
  unload_tests.ExtractSetup 36
  sync_ack_tests.AckProgress 36
  odbc_tests.RequestServer 36
  logscan_engine_tests.OnlineSide 36
  sync_steps_tests.UploadStepsTest 35
  remote_receive_tests.ReceiveApply 35
  unload_tests.UnloadBadInput 34
  # Newer suites, estimated from runs beside other work.
  sync_driver_tests.CutReadEvenTest 60
  sync_driver_tests.CutReadOddTest 60
  sync_driver_tests.CutWriteTest 60
  unload_tests.ExtractReload 25
  sync_driver_tests.MoreTest 75
  sync_driver_tests.DownloadTest 55
  sync_driver_tests.Faults/ExitCodeRetryTest 45
  unload_tests.RebuildModes 45
  unload_tests.ScriptReading 63
  unload_tests.LongValueBound 46
  deliverables_tests.EachLibrary/RelativePath 41
  cmdseq_tests.TlsConnect 32
  unload_tests.ReloadCopy 29
  esql_interface_tests.DamagedRows 25
  esql_interface_tests.DamagedRows@seed7919 25
  esql_interface_tests.TlsDamage 23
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
