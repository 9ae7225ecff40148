# Runs one end-to-end case with cmake -P.
#
#   -DTDSPEC=<program> -DCOMPARE=<e2e_compare> -DCASE_DIR=<case folder> -DWORK_DIR=<scratch>
#
# The case folder holds input.txt, the light-curve files it names and
# expected.txt (standard output). Optional: expected_status.txt (exit status,
# default 0), expected_stderr.txt (standard error, compared exactly) and
# check_chain.txt, one line per chain file the run must (or must not) leave:
#   <file> <lines> <fields>   the file holds exactly <lines> lines, each of
#                             <fields> numbers: the values, each followed by
#                             two blanks, then the log-likelihood
#   <file> none               the run writes no such file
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

# A chain line: every value followed by two blanks, then the log-likelihood,
# each in the stream's default number format.
set(_num "[-+]?(([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?|inf|nan)")
if(EXISTS "${CASE_DIR}/check_chain.txt")
  # An empty line of the chain file must count as a line (and fail).
  cmake_policy(SET CMP0007 NEW)
  file(STRINGS "${CASE_DIR}/check_chain.txt" _checks)
  foreach(_check ${_checks})
    string(REGEX MATCHALL "[^ \t]+" _words "${_check}")
    list(LENGTH _words _nwords)
    if(_nwords EQUAL 0)
      continue()
    endif()
    list(GET _words 0 _name)
    set(_chain "${WORK_DIR}/${_name}")
    if(_nwords EQUAL 2)
      list(GET _words 1 _none)
      if(NOT _none STREQUAL "none")
        message(FATAL_ERROR "check_chain.txt: '${_check}': expected '<file> none'")
      endif()
      if(EXISTS "${_chain}")
        message(FATAL_ERROR "chain file ${_name}: written, but this run should write none")
      endif()
      continue()
    elseif(NOT _nwords EQUAL 3)
      message(FATAL_ERROR "check_chain.txt: '${_check}': expected '<file> <lines> <fields>'")
    endif()
    list(GET _words 1 _want_lines)
    list(GET _words 2 _want_fields)
    if(NOT EXISTS "${_chain}")
      message(FATAL_ERROR "chain file ${_name}: not written")
    endif()
    file(READ "${_chain}" _text)
    # Only digits, signs, points, exponents, blanks and newlines, so that the
    # text splits safely into a CMake list at its newlines.
    if(NOT _text MATCHES "^[-+0-9.eEinfa \n]*$")
      message(FATAL_ERROR "chain file ${_name}: holds characters that are not numbers or blanks")
    endif()
    if(NOT _text STREQUAL "" AND NOT _text MATCHES "\n$")
      message(FATAL_ERROR "chain file ${_name}: the last line has no newline")
    endif()
    string(REGEX REPLACE "\n$" "" _text "${_text}")
    set(_lines "")
    if(NOT _text STREQUAL "")
      string(REPLACE "\n" ";" _lines "${_text}")
    endif()
    list(LENGTH _lines _nlines)
    if(NOT _nlines EQUAL _want_lines)
      message(FATAL_ERROR "chain file ${_name}: ${_nlines} lines, expected ${_want_lines}")
    endif()
    math(EXPR _nvalues "${_want_fields} - 1")
    set(_row 0)
    foreach(_line IN LISTS _lines)
      math(EXPR _row "${_row} + 1")
      # Cut at every pair of blanks: one blank or three leave a piece that is
      # no number.
      string(REPLACE "  " ";" _fields "${_line}")
      list(LENGTH _fields _nfields)
      set(_good TRUE)
      if(NOT _nfields EQUAL _want_fields)
        set(_good FALSE)
      endif()
      foreach(_field IN LISTS _fields)
        if(NOT _field MATCHES "^${_num}$")
          set(_good FALSE)
        endif()
      endforeach()
      if(NOT _good)
        message(FATAL_ERROR "chain file ${_name}: line ${_row} is not ${_nvalues} numbers, each "
                            "followed by two blanks, then the log-likelihood: '${_line}'")
      endif()
    endforeach()
  endforeach()
endif()
