# Regenerates the LBP face cascade's tables from opencv-data's cascade and compares them byte for
# byte with the committed copy; with EXPECT_FAIL set, the generator must refuse the input and write
# nothing.
#   cmake -DGEN=<zuGenLbpCascade> -DXML=<cascade .xml> -DOUT=<scratch .cpp>
#         [-DCOMMITTED=<committed .cpp>] [-DEXPECT_FAIL=1] -P test_zuGenLbpCascade.cmake
file(REMOVE "${OUT}")
execute_process(COMMAND "${GEN}" "${XML}" "${OUT}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(EXPECT_FAIL)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the generator accepted ${XML}")
  endif()
  if(EXISTS "${OUT}")
    message(FATAL_ERROR "the generator wrote ${OUT} for a refused cascade")
  endif()
  message(STATUS "refused as expected: ${err}")
  return()
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the generator failed (${rc}): ${err}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}" "${COMMITTED}"
  RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} differs from the table generated from ${XML}: regenerate it "
                      "with the zu_regen_lbp_tables target")
endif()
