# corvane_library(NAME <name> [RECURSE] [DIRS <extra source dirs>] [DEPS <targets>])
#   One static library per source folder: corvane::<name> built from the folder's .cpp files (and
#   those of every folder below it with RECURSE). A library links only to libraries earlier in the
#   order of building, listed in DEPS.
function(corvane_library)
  cmake_parse_arguments(ARG "RECURSE" "NAME" "DIRS;DEPS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir ${ARG_DIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  endforeach()
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${globs})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${globs})
  endif()
  set(target corvane_${ARG_NAME})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE corvane_options)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(corvane::${ARG_NAME} ALIAS ${target})
endfunction()

# corvane_test(NAME <name> [TSAN] [LABELS <labels>] [DEPS <targets>] [SOURCES <files>]
#              [RESOURCE_LOCK <name>])
#   One test binary per folder of tests/ (its .cpp files unless SOURCES is given). TSAN marks a
#   test of concurrent code: the ThreadSanitizer build builds and runs only those. RESOURCE_LOCK
#   keeps its tests from running beside others that take the same lock (a fixed port).
function(corvane_test)
  cmake_parse_arguments(ARG "TSAN" "NAME;RESOURCE_LOCK" "DEPS;SOURCES;LABELS" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(target ${ARG_NAME}_tests)
  if(CORVANE_SANITIZE STREQUAL "thread" AND NOT ARG_TSAN)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} corvane_test_support corvane_options)
  set(labels ${ARG_LABELS})
  if(ARG_TSAN)
    list(APPEND labels tsan)
  endif()
  set(properties TIMEOUT 600)
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(labels)
    list(APPEND properties LABELS "${labels}")
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# corvane_benchmark(NAME <name> DEPS <targets>): bench/<name>_bench.cpp, Google Benchmark.
function(corvane_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  add_executable(${ARG_NAME}_bench ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_NAME}_bench.cpp)
  target_link_libraries(${ARG_NAME}_bench PRIVATE ${ARG_DEPS} benchmark::benchmark_main corvane_options)
endfunction()

# corvane_fuzzer(NAME <name> DEPS <targets>): fuzz/<name>_fuzz.cpp, a libFuzzer target built in the
#   fuzz flavour only, and run as a test for CORVANE_FUZZ_SECONDS from its seed folder
#   fuzz/corpus/<name>/ when there is one.
function(corvane_fuzzer)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  set(target ${ARG_NAME}_fuzz)
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_NAME}_fuzz.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} corvane_options)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus/${ARG_NAME})
  set(seeds "")
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${ARG_NAME})
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${ARG_NAME})
  endif()
  add_test(NAME fuzz.${ARG_NAME}
    COMMAND sh -c "mkdir -p '${corpus}' && exec \"$0\" \"$@\"" $<TARGET_FILE:${target}>
            -max_total_time=${CORVANE_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10
            -print_final_stats=1 ${corpus} ${seeds})
  set_tests_properties(fuzz.${ARG_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# corvane_tool(NAME <name> DEPS <targets>): a small test driver built from tools/<name>/*.cpp into
#   build/<flavour>/bin/<name>.
function(corvane_tool)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${ARG_NAME} ${sources})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} corvane_options)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()

# corvane_add_subfolders(): add_subdirectory for every folder below the current one that has a
#   CMakeLists.txt, so libraries with several topic folders get one test, fuzz or bench set each.
function(corvane_add_subfolders)
  file(GLOB lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list ${lists})
    get_filename_component(dir ${list} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()
