# Fault-injection, security and fuzzing suites. Included from tests/CMakeLists.txt.
#
# tests/fault/*_test.cpp and tests/security/*_test.cpp: one GoogleTest
# executable each, labelled by folder, linked with the HTTP tests' fake cloud.
# tests/fuzz/*_fuzz.cpp: libFuzzer targets, built only with OVRIN_FUZZ=ON and
# a clang that has libFuzzer (scripts/ci-fuzz.sh sets that up).

option(OVRIN_FUZZ "Build the libFuzzer targets (clang only)" OFF)

file(GLOB OVRIN_HARD_SRC CONFIGURE_DEPENDS fault/*_test.cpp security/*_test.cpp)
foreach(src IN LISTS OVRIN_HARD_SRC)
  get_filename_component(name "${src}" NAME_WE)
  get_filename_component(dir "${src}" DIRECTORY)
  get_filename_component(kind "${dir}" NAME)
  add_executable(${name} "${src}" $<TARGET_OBJECTS:ovrin_web>)
  target_link_libraries(${name} PRIVATE ovrin_app ovrin_kiosk ovrin_fakecloud GTest::gtest GTest::gtest_main GTest::gmock)
  add_dependencies(${name} ovrin)
  gtest_discover_tests(${name} TEST_PREFIX "${kind}." DISCOVERY_TIMEOUT 30
                       PROPERTIES LABELS ${kind} TIMEOUT 300 ENVIRONMENT "${OVRIN_TEST_ENV}")
endforeach()

if(OVRIN_FUZZ)
  file(GLOB OVRIN_FUZZ_SRC CONFIGURE_DEPENDS fuzz/*_fuzz.cpp)
  set(OVRIN_FUZZ_TARGETS "")
  foreach(src IN LISTS OVRIN_FUZZ_SRC)
    get_filename_component(name "${src}" NAME_WE)
    add_executable(${name} "${src}" $<TARGET_OBJECTS:ovrin_web>)
    target_link_libraries(${name} PRIVATE ovrin_app ovrin_kiosk)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    list(APPEND OVRIN_FUZZ_TARGETS ${name})
  endforeach()
  add_custom_target(fuzzers DEPENDS ${OVRIN_FUZZ_TARGETS})
endif()
