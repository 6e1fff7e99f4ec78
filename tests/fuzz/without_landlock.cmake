# cmake -D LAUNCHER=... -D TEST=... -D REFUSED=landlock|unshare -D DIR=... -P without_landlock.cmake
# Runs confined_requests_test (TEST) under without_landlock (LAUNCHER), with
# a temporary folder and a working folder of its own below DIR, and checks
# that it ends with status 0, its six confinement cases skipped naming the
# call refused, the seeds check passed unconfined, and nothing left in
# either folder.
if(REFUSED STREQUAL "unshare")
  set(options --no-unshare)
  set(reason "unshare: Operation not permitted")
else()
  set(options)
  set(reason "landlock_create_ruleset: Function not implemented")
endif()
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/tmp ${DIR}/work)
set(ENV{TMPDIR} ${DIR}/tmp)
execute_process(COMMAND ${LAUNCHER} ${options} ${TEST} WORKING_DIRECTORY ${DIR}/work
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")

set(faults)
if(NOT status EQUAL 0)
  list(APPEND faults "ended with ${status}")
endif()
foreach(line "[  SKIPPED ] 6 tests" "[  PASSED  ] 1 test." "[       OK ] Seeds.HoldAValidCallOfEveryListedRequest")
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    list(APPEND faults "no line \"${line}\"")
  endif()
endforeach()
# Six skips and the seeds check's own line. Where the machine itself
# refuses a call the filter lets through (unshare, in many containers),
# that call is named instead.
string(REGEX MATCHALL "cannot confine the request thread: [^\n]*" said "${out}")
list(LENGTH said times)
if(NOT times EQUAL 7)
  list(APPEND faults "the reason said ${times} times, not 7")
endif()
string(FIND "${out}" "cannot confine the request thread: ${reason}" at)
if(at EQUAL -1)
  message("not refused by the filter's call, \"${reason}\", but by the machine's own")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true ${DIR}/tmp/* ${DIR}/work/*)
if(left)
  list(APPEND faults "left behind: ${left}")
endif()
if(faults)
  list(JOIN faults "; " faults)
  message(FATAL_ERROR "${faults}")
endif()
file(REMOVE_RECURSE ${DIR})
