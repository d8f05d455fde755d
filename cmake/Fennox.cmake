# Shared target helpers: every library and program of ours builds with the same warnings. They are
# errors when FENNOX_WERROR is on, as in the project's own builds (scripts/setup, CI); a user's build
# of any type still builds where a compiler warns falsely (g++ 12 at -O3 does).
function(fennox_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(FENNOX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# fennox_library(NAME SOURCES ... DEPS ...): a static library of one area, its headers under src/.
function(fennox_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  fennox_warnings(${name})
endfunction()

# fennox_test(NAME SOURCES ... DEPS ...): a GoogleTest program whose cases CTest runs one by one.
function(fennox_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE FENNOX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  fennox_warnings(${name})
  # "runtime_tests" registers its cases as "runtime.Suite.Case", so `ctest -R '^runtime\.'` picks one area.
  string(REGEX REPLACE "_tests$" "" area ${name})
  gtest_discover_tests(${name} TEST_PREFIX "${area}." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
