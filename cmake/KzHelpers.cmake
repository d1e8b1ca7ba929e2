# Build helpers shared by every folder.

set(KZ_WARNINGS -Wall -Wextra $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wformat=2)
# clang (the fuzz build) spells gcc's -Wshadow=local differently.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND KZ_WARNINGS -Wshadow-uncaptured-local)
else()
  list(APPEND KZ_WARNINGS -Wshadow=local)
endif()
if(KZ_WERROR)
  list(APPEND KZ_WARNINGS -Werror)
endif()

if(KZ_SANITIZE STREQUAL "address")
  set(KZ_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(KZ_SANITIZE STREQUAL "thread")
  set(KZ_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT KZ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KZ_SANITIZE must be address, thread or empty")
endif()
if(KZ_SANITIZER_FLAGS)
  add_compile_options(${KZ_SANITIZER_FLAGS})
  add_link_options(${KZ_SANITIZER_FLAGS})
endif()

# Options of the tree's own code (not of the outside libraries it compiles against).
function(kz_target_options target)
  target_compile_options(${target} PRIVATE ${KZ_WARNINGS})
endfunction()

# Stamps the file version (project version plus build number) into a library. The library loader reads
# it back from the ELF section ".kz_fileversion": four 32-bit little-endian numbers.
function(kz_stamp_version target)
  set(file ${CMAKE_BINARY_DIR}/fileversion/${target}_fileversion.c)
  set(KZ_V1 ${PROJECT_VERSION_MAJOR})
  set(KZ_V2 ${PROJECT_VERSION_MINOR})
  set(KZ_V3 ${PROJECT_VERSION_PATCH})
  set(KZ_V4 ${KZ_BUILD_NUMBER})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/fileversion.c.in ${file} @ONLY)
  target_sources(${target} PRIVATE ${file})
endfunction()

# kz_add_gtest(NAME name SOURCES ... [LINK ...] [THREADED] [LABELS ...])
# THREADED tests run a second time in the ThreadSanitizer build.
function(kz_add_gtest)
  cmake_parse_arguments(ARG "THREADED" "NAME" "SOURCES;LINK;LABELS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  kz_target_options(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # Fixtures are found from the test's own folder; __FILE__ may be relative when ccache rewrites paths.
  target_compile_definitions(${ARG_NAME} PRIVATE KZ_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  set(labels ${ARG_LABELS})
  if(ARG_THREADED)
    list(APPEND labels threaded)
    set_property(GLOBAL APPEND PROPERTY KZ_THREADED_TESTS ${ARG_NAME})
  endif()
  set_property(GLOBAL APPEND PROPERTY KZ_ALL_TESTS ${ARG_NAME})
  # Stored settings of tests stay inside the build tree, never in the user's registry.
  set(props ENVIRONMENT "KZ_TEST_BUILD_DIR=${CMAKE_BINARY_DIR}"
            ENVIRONMENT_MODIFICATION "KZ_REGISTRY_ROOT=set:${CMAKE_BINARY_DIR}/test-registry")
  if(labels)
    list(APPEND props LABELS "${labels}")
  endif()
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# kz_add_fuzzer(NAME name SOURCES ... [LINK ...] [LOADS ...] [CORPUS dir...] [DICT file] [SECONDS n])
# Built only in the fuzz build (clang); each runs briefly as a ctest test labelled fuzz, and for as long as
# one likes with scripts/fuzz.sh NAME SECONDS.
#
# Every parser of outside input (files, archives, descriptions, packets, register writes, command lines)
# gets one of these, in fuzz/<parser>/, in the same shape:
#   - LINK the library that holds the parser (or, where that is a whole deliverable, take the parser's own
#     sources): every library of ours that the target links, directly or through others, is compiled with
#     coverage for libFuzzer, so that it sees the code it mutates against. Outside libraries (expat, zlib)
#     stay as Debian builds them.
#   - LOADS the libraries of ours it opens at run time by path (plug-ins, firmware copies): the same.
#   - CORPUS: folders of a few small seeds made by hand from the format itself (each kind of record, each
#     depth, with and without each optional part), so that a run starts deep in the format; a parser that
#     reads another's documents takes that one's folder too.
#   - DICT: for text formats, a libFuzzer dictionary of the format's element names, attributes and keywords.
# The ctest run copies the seeds into a scratch corpus under the build tree and never writes into the source
# tree; what it finds on the way (crashes, leaks) lands under the build tree's fuzz-artifacts/.
function(kz_add_fuzzer)
  cmake_parse_arguments(ARG "" "NAME;DICT;SECONDS" "SOURCES;LINK;LOADS;CORPUS" ${ARGN})
  if(NOT KZ_FUZZ)
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 15)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  kz_target_options(${ARG_NAME})
  target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINK})
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  if(ARG_LOADS)
    add_dependencies(${ARG_NAME} ${ARG_LOADS})
  endif()
  set_property(TARGET ${ARG_NAME} PROPERTY KZ_FUZZ_LOADS ${ARG_LOADS})
  set_property(GLOBAL APPEND PROPERTY KZ_FUZZERS ${ARG_NAME})
  # What scripts/fuzz.sh needs to run the target: read by the script, written at generation time.
  set(seeds)
  foreach(folder IN LISTS ARG_CORPUS)
    cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    string(APPEND seeds " '${folder}'")
  endforeach()
  if(ARG_DICT)
    cmake_path(ABSOLUTE_PATH ARG_DICT BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
  endif()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets/${ARG_NAME}.env CONTENT
"fuzzer='$<TARGET_FILE:${ARG_NAME}>'
seeds=(${seeds} )
dict='${ARG_DICT}'
corpus='${CMAKE_BINARY_DIR}/fuzz-corpus/${ARG_NAME}'
artifacts='${CMAKE_BINARY_DIR}/fuzz-artifacts/${ARG_NAME}'
")
  add_test(NAME fuzz.${ARG_NAME}
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fuzz.sh --no-build --build-dir ${CMAKE_BINARY_DIR}
            ${ARG_NAME} ${ARG_SECONDS})
  set_tests_properties(fuzz.${ARG_NAME} PROPERTIES LABELS fuzz)
endfunction()

# Collects the libraries of ours that a target links, directly or through other libraries of ours.
function(kz_own_link_libraries target out)
  set(seen)
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(links ${current} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT TARGET ${link} OR link IN_LIST seen)
        continue()
      endif()
      get_target_property(imported ${link} IMPORTED)
      get_target_property(type ${link} TYPE)
      if(imported OR NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
        continue()
      endif()
      list(APPEND seen ${link})
      list(APPEND pending ${link})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Coverage for libFuzzer in each library of ours that a fuzz target links or loads, and in their own
# libraries in turn. The fuzz build builds only the fuzzers, so nothing else is compiled twice; the fuzzer
# runtime itself is linked into the target alone.
function(kz_instrument_fuzzed_libraries)
  get_property(fuzzers GLOBAL PROPERTY KZ_FUZZERS)
  set(libraries)
  foreach(fuzzer IN LISTS fuzzers)
    kz_own_link_libraries(${fuzzer} linked)
    get_target_property(loads ${fuzzer} KZ_FUZZ_LOADS)
    if(NOT loads)
      set(loads)
    endif()
    list(APPEND libraries ${linked})
    foreach(loaded IN LISTS loads)
      kz_own_link_libraries(${loaded} loaded_links)
      list(APPEND libraries ${loaded} ${loaded_links})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES libraries)
  foreach(library IN LISTS libraries)
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
endfunction()

# kz_add_benchmark(NAME name SOURCES ... [LINK ...]): built with KZ_BENCH (the release preset).
function(kz_add_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINK" ${ARGN})
  if(NOT KZ_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  kz_target_options(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINK} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY KZ_BENCHMARKS ${ARG_NAME})
endfunction()

function(kz_finish_aggregate_targets)
  get_property(threaded GLOBAL PROPERTY KZ_THREADED_TESTS)
  add_custom_target(threaded_tests)
  if(threaded)
    add_dependencies(threaded_tests ${threaded})
  endif()
  get_property(fuzzers GLOBAL PROPERTY KZ_FUZZERS)
  if(KZ_FUZZ)
    kz_instrument_fuzzed_libraries()
  endif()
  add_custom_target(fuzzers)
  if(fuzzers)
    add_dependencies(fuzzers ${fuzzers})
  endif()
  get_property(benchmarks GLOBAL PROPERTY KZ_BENCHMARKS)
  add_custom_target(benchmarks)
  if(benchmarks)
    add_dependencies(benchmarks ${benchmarks})
  endif()
endfunction()
