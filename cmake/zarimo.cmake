# zarimo_test(NAME SOURCES ... [LIBS ...] [PROGRAMS ...] [GL] [SERIAL] [LABELS ...] [TIMEOUT s]):
# a GoogleTest program under CTest. GL links the offscreen Mesa context. Tests find the sources and
# the demo binary through ZARIMO_SOURCE_DIR and ZARIMO_BINARY. Each of PROGRAMS that this build
# makes is built first and named by a define: make-font as MAKE_FONT_BINARY, zarimo-capture as
# CAPTURE_BINARY (the project's prefix dropped).
function(zarimo_test name)
  cmake_parse_arguments(T "GL;SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;PROGRAMS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # GCC 12 at -O3 warns falsely about std::string appends (its bug 105329).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-restrict)
  endif()
  if(T_GL)
    target_link_libraries(${name} PRIVATE PkgConfig::OSMESA)
  endif()
  target_compile_definitions(${name} PRIVATE
    ZARIMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZARIMO_BUILD_DIR="${CMAKE_BINARY_DIR}"
    ZARIMO_BINARY="$<TARGET_FILE:zarimo>")
  foreach(program IN LISTS T_PROGRAMS)
    if(TARGET ${program})
      add_dependencies(${name} ${program})
      if(NOT program STREQUAL "zarimo")
        string(REGEX REPLACE "^zarimo-" "" define ${program})
        string(TOUPPER ${define} define)
        string(REPLACE "-" "_" define ${define})
        target_compile_definitions(${name} PRIVATE ${define}_BINARY="$<TARGET_FILE:${program}>")
      endif()
    endif()
  endforeach()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # The suppressions reach the programs a test starts, too.
  set(props TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  # Alone: a test that reads live timing, which other tests' load would blur.
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# zarimo_static_runtime(TARGET): the C++ and GCC support libraries linked into a program rather
# than loaded at each start, which a short run of a tool pays for (about a millisecond).
# Sanitizer builds keep the shared ones their run-time libraries expect.
function(zarimo_static_runtime target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT EMSCRIPTEN AND NOT ZARIMO_SANITIZE
     AND NOT ZARIMO_TSAN AND NOT ZARIMO_FUZZ)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
