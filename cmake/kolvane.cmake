# Library targets are named kv_ + the folder with "/" as "_": kv_platform_text, kv_app, kv_funcgen.
# kv_library(NAME DEPS...): a static library from every .cpp of the calling folder. The
# headers are listed too, so that a header which gains Q_OBJECT is moc'ed on the next build.
function(kv_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# kv_test(NAME SOURCES... LIBS ...): a GoogleTest program registered with CTest.
# Each test runs in its own fresh temporary folder, offscreen, on the simulated card.
# LABELS tsan marks a suite that test.sh also runs under ThreadSanitizer. PROPERTIES are added
# to every test of the suite (for instance a RESOURCE_LOCK).
function(kv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kv_test_support GTest::gtest GTest::gmock)
  # The environment (offscreen, simulated card, unattended dialogs) is set by the test main:
  # gtest_discover_tests keeps only the first item of an ENVIRONMENT list.
  set(props TIMEOUT 120)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  list(APPEND props ${T_PROPERTIES})
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(tsan_tests ${name})
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# kv_fuzz(NAME SOURCES... LIBS ...): a libFuzzer target, built only with KOLVANE_FUZZ.
function(kv_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(KOLVANE_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${name})
  endif()
endfunction()

# kv_bench(NAME SOURCES... LIBS ...): a Google Benchmark program under bench/.
function(kv_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
