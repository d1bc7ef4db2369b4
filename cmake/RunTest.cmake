# Runs one test executable with a fresh private runtime folder and program
# folder, so no test sees another's files or the user's own.
set(base ${WORK_DIR}/${TEST_NAME})
file(REMOVE_RECURSE ${base})
file(MAKE_DIRECTORY ${base}/runtime ${base}/home ${base}/xdg-config ${base}/xdg-data ${base}/root-store)
file(CHMOD ${base}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{XDG_RUNTIME_DIR} ${base}/runtime)
set(ENV{ZRPRINT_HOME} ${base}/home)
set(ENV{XDG_CONFIG_HOME} ${base}/xdg-config)
set(ENV{XDG_DATA_HOME} ${base}/xdg-data)
# Trust stores stay private too: no test changes the machine's roots or the
# user's browser database, even when run as root.
set(ENV{ZRPRINT_ROOT_STORE} ${base}/root-store)
set(ENV{ZRPRINT_NSS_DB} ${base}/nssdb)
unset(ENV{ALLUSERSPROFILE})
# The thread sanitizer writes each process's reports to a file of its own:
# those of the programs a test starts (the client, template workers) count
# as much as the test's own, even when the test kills them.
if(THREAD_SANITIZER)
  set(ENV{TSAN_OPTIONS} "suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp:log_path=${base}/tsan/report:second_deadlock_stack=1:$ENV{TSAN_OPTIONS}")
  file(MAKE_DIRECTORY ${base}/tsan)
endif()
execute_process(COMMAND ${TEST_EXE} RESULT_VARIABLE rc)
if(THREAD_SANITIZER)
  file(GLOB reports ${base}/tsan/report.*)
  foreach(report ${reports})
    file(READ ${report} text)
    message("${text}")
  endforeach()
  list(LENGTH reports count)
  if(count GREATER 0)
    message(FATAL_ERROR "${TEST_NAME}: thread sanitizer reports from ${count} process(es), in ${base}/tsan")
  endif()
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_NAME} failed: ${rc}")
endif()
