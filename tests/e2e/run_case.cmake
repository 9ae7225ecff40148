# Runs one end-to-end case with cmake -P.
#
#   -DTDSPEC=<program> -DCOMPARE=<e2e_compare> -DCASE_DIR=<case folder> -DWORK_DIR=<scratch>
#
# The case folder holds input.txt, the light-curve files it names and
# expected.txt (standard output). Optional: expected_status.txt (exit status,
# default 0) and expected_stderr.txt (standard error, compared exactly).
# The folder is copied to a fresh WORK_DIR, where the program runs with
# input.txt as its argument, so relative names in the input resolve there and
# files the run writes land there.

foreach(_var TDSPEC COMPARE CASE_DIR WORK_DIR)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "run_case.cmake needs -D${_var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${CASE_DIR}/" DESTINATION "${WORK_DIR}")

set(_out "${WORK_DIR}/actual_stdout.txt")
set(_err "${WORK_DIR}/actual_stderr.txt")
execute_process(COMMAND "${TDSPEC}" input.txt
                WORKING_DIRECTORY "${WORK_DIR}"
                OUTPUT_FILE "${_out}"
                ERROR_FILE "${_err}"
                RESULT_VARIABLE _status)

set(_want_status 0)
if(EXISTS "${CASE_DIR}/expected_status.txt")
  file(STRINGS "${CASE_DIR}/expected_status.txt" _want_status LIMIT_COUNT 1)
  string(STRIP "${_want_status}" _want_status)
endif()

file(READ "${_err}" _stderr)
if(NOT "${_status}" STREQUAL "${_want_status}")
  message(FATAL_ERROR "exit status ${_status}, expected ${_want_status}; standard error:\n${_stderr}")
endif()

execute_process(COMMAND "${COMPARE}" "${CASE_DIR}/expected.txt" "${_out}"
                RESULT_VARIABLE _same ERROR_VARIABLE _diff)
if(NOT _same EQUAL 0)
  message(FATAL_ERROR "standard output: ${_diff}standard error:\n${_stderr}")
endif()

if(EXISTS "${CASE_DIR}/expected_stderr.txt")
  execute_process(COMMAND "${COMPARE}" --exact "${CASE_DIR}/expected_stderr.txt" "${_err}"
                  RESULT_VARIABLE _same ERROR_VARIABLE _diff)
  if(NOT _same EQUAL 0)
    message(FATAL_ERROR "standard error: ${_diff}")
  endif()
endif()
