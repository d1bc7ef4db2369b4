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
execute_process(COMMAND ${TEST_EXE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_NAME} failed: ${rc}")
endif()
