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
  add_library(${name} STATIC ${sources})
  # AUTOUIC rewrites a form's header only once the build has already judged
  # what is out of date: tie each form to its class's source beside it, so
  # one build after editing the form recompiles that class.
  foreach(form IN LISTS sources)
    if(form MATCHES "\\.ui$")
      string(REGEX REPLACE "\\.ui$" ".cpp" form_source "${form}")
      if(EXISTS "${form_source}")
        set_property(SOURCE "${form_source}" APPEND PROPERTY OBJECT_DEPENDS "${form}")
      endif()
    endif()
  endforeach()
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
    -P ${PROJECT_SOURCE_DIR}/cmake/RunTest.cmake)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(environment "QT_QPA_PLATFORM=offscreen;ZR_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output;ZR_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  if(ZR_SANITIZE)
    list(APPEND environment "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp"
                            "UBSAN_OPTIONS=print_stacktrace=1")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${environment}")
endfunction()
