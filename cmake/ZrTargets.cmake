# Warnings are errors in our own code only.
function(zr_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# One static library per source folder: every .cpp below the given folders
# is part of it, so adding a class needs no edit here.
function(zr_add_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS;INCLUDES" ${ARGN})
  set(sources "")
  foreach(dir ${ARG_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${dir}/*.cpp ${dir}/*.h ${dir}/*.qrc ${dir}/*.ui)
    list(APPEND sources ${found})
  endforeach()
  # Forms are compiled by rules of their own, not by AUTOUIC: Ninja learns
  # of a header that AUTOUIC rewrites only after it has judged the sources
  # that include it up to date, so a changed form took a second build.
  set(forms ${sources})
  list(FILTER forms INCLUDE REGEX "\\.ui$")
  set(form_headers "")
  if(forms)
    qt5_wrap_ui(form_headers ${forms})
    set_source_files_properties(${form_headers} PROPERTIES SKIP_AUTOGEN ON)
  endif()
  add_library(${name} STATIC ${sources} ${form_headers})
  if(forms)
    set_target_properties(${name} PROPERTIES AUTOUIC OFF)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
    # Headers AUTOUIC left in an older build folder would be found first.
    file(GLOB stale_form_headers ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/include/ui_*.h)
    if(stale_form_headers)
      file(REMOVE ${stale_form_headers})
    endif()
  endif()
  # The glob is re-checked at build time, but moc only looks again at the
  # files it knew: when the list changes, make it start over.
  string(REPLACE ";" "\n" listing "${sources}")
  set(listing_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_sources.txt)
  set(previous "")
  if(EXISTS ${listing_file})
    file(READ ${listing_file} previous)
  endif()
  if(NOT previous STREQUAL listing)
    file(WRITE ${listing_file} "${listing}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp)
  endif()
  target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  zr_strict_warnings(${name})
endfunction()

# One QtTest executable, registered with CTest. Each test runs headless in a
# private runtime folder and a throwaway program folder.
function(zr_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zr_test_support Qt5::Test ${ARG_LIBS})
  zr_strict_warnings(${name})
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND}
    -DTEST_EXE=$<TARGET_FILE:${name}>
    -DTEST_NAME=${name}
    -DWORK_DIR=${CMAKE_BINARY_DIR}/test-run
    -DTHREAD_SANITIZER=${ZR_SANITIZE_THREAD}
    -P ${PROJECT_SOURCE_DIR}/cmake/RunTest.cmake)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Sanitized code runs two to three times slower; the longest suite takes
  # half the limit without sanitizers.
  if(ZR_SANITIZE_ADDRESS OR ZR_SANITIZE_THREAD)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  set(environment "QT_QPA_PLATFORM=offscreen;ZR_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output;ZR_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  # QtTest's own watchdog (5 minutes a function) would cut a slow function
  # short of the limit above, on a loaded machine or under a sanitizer.
  list(APPEND environment "QTEST_FUNCTION_TIMEOUT=${ARG_TIMEOUT}000")
  # Test programs do not lie beside the template worker.
  if(TARGET ZRPrintTemplateWorker)
    list(APPEND environment "ZRPRINT_TEMPLATE_WORKER=$<TARGET_FILE:ZRPrintTemplateWorker>")
    add_dependencies(${name} ZRPrintTemplateWorker)
  endif()
  if(ZR_SANITIZE_ADDRESS)
    list(APPEND environment "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp"
                            "UBSAN_OPTIONS=print_stacktrace=1")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${environment}")
endfunction()
