# Build helpers shared by every deliverable: warnings, sanitizers, tests, fuzzers.
include_guard(GLOBAL)

set(ORVEK_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/include)

option(ORVEK_TSAN "Build with ThreadSanitizer (not with ORVEK_SANITIZE or ORVEK_FUZZ)" OFF)
if(ORVEK_FUZZ)
  # The fuzz tree instruments everything for coverage; the fuzzers link libFuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ORVEK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ORVEK_TSAN)
  # The race detector's tree (./run tsan): ThreadSanitizer, which does not mix with ASan.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

option(ORVEK_TESTS "Build the test binaries (./run demo leaves them out)" ON)

find_package(Threads REQUIRED)
find_package(GTest QUIET)

# orvek_defaults(<target>): our warnings (as errors), hidden visibility, include/.
function(orvek_defaults target)
  target_include_directories(${target} PUBLIC ${ORVEK_INCLUDE_DIR})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(ORVEK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # g++ 12 reports false array-bounds and string-operation overflows inside the standard
    # library's inlined copies once optimising; they stay warnings in optimised builds.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE
        $<$<NOT:$<CONFIG:Debug>>:-Wno-error=array-bounds;-Wno-error=stringop-overflow;-Wno-error=stringop-overread;-Wno-error=restrict>)
    endif()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# orvek_gtest(<name> SOURCES ... LIBS ...): one GoogleTest binary, its tests
# registered with CTest one by one. Tests that start their own children re-run
# this binary; ORVEK_TEST_BINARY tells them where it is.
function(orvek_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(ORVEK_FUZZ OR NOT ORVEK_TESTS)
    return()
  endif()
  if(NOT GTest_FOUND)
    message(WARNING "GoogleTest not found: ${name} not built")
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # A source that is not there yet (a file still being written in a shared tree)
  # leaves this one test out with a warning instead of breaking everyone's
  # configure; under CI it is an error.
  foreach(src IN LISTS T_SOURCES)
    if(src MATCHES "\\$<")
      continue()  # a generator expression: known only at build time
    endif()
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    string(FIND "${src}" "${CMAKE_BINARY_DIR}/" in_build)
    if(in_build EQUAL 0)
      continue()  # generated while building
    endif()
    if(NOT EXISTS ${src})
      if(DEFINED ENV{CI})
        message(FATAL_ERROR "${name}: missing source ${src}")
      endif()
      message(WARNING "${name}: missing source ${src}; test not built")
      return()
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/test_defaults.cpp)
  orvek_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  orvek_version_record(${name} tests)
  include(GoogleTest)
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "ORVEK_TEST_BINARY=$<TARGET_FILE:${name}>" ${T_PROPERTIES})
endfunction()

# orvek_fuzzer(<name> SOURCES ... LIBS ...): a libFuzzer target, built only in
# the clang fuzz tree (ORVEK_FUZZ=ON). CI runs each for a short fixed time.
# All of them build through the target orvek_fuzzers, which ./run test builds
# instead of the whole tree.
if(ORVEK_FUZZ AND NOT TARGET orvek_fuzzers)
  add_custom_target(orvek_fuzzers)
endif()
function(orvek_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ORVEK_FUZZ)
    return()
  endif()
  # Private roots, no program started (cmake/fuzz_defaults.cpp), for the target and every
  # library it loads.
  add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/fuzz_defaults.cpp)
  add_dependencies(orvek_fuzzers ${name})
  target_include_directories(${name} PRIVATE ${ORVEK_INCLUDE_DIR})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer
                      -Wl,--dynamic-list=${CMAKE_SOURCE_DIR}/cmake/fuzz_defaults.dynlist)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# Version records: see cmake/Versions.cmake (one table per deliverable).
include(Versions OPTIONAL)
if(NOT COMMAND orvek_version_record)
  function(orvek_version_record target key)
  endfunction()
endif()
