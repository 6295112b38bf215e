# Fault-injection, security and fuzzing suites. Included from tests/CMakeLists.txt.
#
# tests/fault/*_test.cpp and tests/security/*_test.cpp: one GoogleTest
# executable each, labelled by folder, linked with the HTTP tests' fake cloud.
# tests/fuzz/*_fuzz.cpp: libFuzzer targets, built only with OVRIN_FUZZ=ON and
# a clang that has libFuzzer (scripts/ci-fuzz.sh sets that up).

option(OVRIN_FUZZ "Build the libFuzzer targets (clang only)" OFF)

# The file-call recorder that the save-order test preloads into ovrin. A
# sanitized ovrin refuses a library preloaded before the sanitizer's runtime,
# so those builds leave it out and the test says it was skipped.
if(NOT OVRIN_SANITIZE)
  add_library(ovrin_file_calls MODULE support/file_calls_shim.c)
  target_link_libraries(ovrin_file_calls PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
endif()

file(GLOB OVRIN_HARD_SRC CONFIGURE_DEPENDS fault/*_test.cpp security/*_test.cpp)
foreach(src IN LISTS OVRIN_HARD_SRC)
  get_filename_component(name "${src}" NAME_WE)
  get_filename_component(dir "${src}" DIRECTORY)
  get_filename_component(kind "${dir}" NAME)
  add_executable(${name} "${src}")
  target_link_libraries(${name} PRIVATE ovrin_app ovrin_kiosk ovrin_fakecloud GTest::gtest GTest::gtest_main GTest::gmock)
  add_dependencies(${name} ovrin)
  set(props LABELS ${kind} TIMEOUT 300 ENVIRONMENT "${OVRIN_TEST_ENV}")
  if(name STREQUAL "os_files_save_order_test")
    if(TARGET ovrin_file_calls)
      add_dependencies(${name} ovrin_file_calls)
      list(APPEND props ENVIRONMENT_MODIFICATION "OVRIN_FILE_CALLS_SHIM=set:$<TARGET_FILE:ovrin_file_calls>")
    else()
      target_compile_definitions(${name} PRIVATE OVRIN_TEST_SANITIZED)
    endif()
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${kind}." DISCOVERY_TIMEOUT 30 PROPERTIES ${props})
endforeach()

if(OVRIN_FUZZ)
  file(GLOB OVRIN_FUZZ_SRC CONFIGURE_DEPENDS fuzz/*_fuzz.cpp)
  set(OVRIN_FUZZ_TARGETS "")
  foreach(src IN LISTS OVRIN_FUZZ_SRC)
    get_filename_component(name "${src}" NAME_WE)
    add_executable(${name} "${src}")
    target_link_libraries(${name} PRIVATE ovrin_app ovrin_kiosk)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    list(APPEND OVRIN_FUZZ_TARGETS ${name})
  endforeach()
  add_custom_target(fuzzers DEPENDS ${OVRIN_FUZZ_TARGETS})
endif()
