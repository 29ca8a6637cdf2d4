# libFuzzer targets (clang only): cmake -DVELMORAN_BUILD_FUZZERS=ON -DCMAKE_CXX_COMPILER=clang++ ...
# Run: ./velmoran_fuzz_commands -max_total_time=60 [corpus-dir]
if(VELMORAN_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELMORAN_BUILD_FUZZERS needs clang (set CMAKE_CXX_COMPILER=clang++)")
  endif()
  set(VELMORAN_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  # The core again, instrumented for coverage and address checks.
  add_library(velmoran_core_fuzz STATIC ${CORE_SOURCES})
  target_include_directories(velmoran_core_fuzz PUBLIC host/core ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(velmoran_core_fuzz PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_libraries(velmoran_core_fuzz PUBLIC PkgConfig::CURL PkgConfig::BROTLI PkgConfig::SODIUM
    nlohmann_json::nlohmann_json Threads::Threads)

  add_executable(velmoran_fuzz_commands host/fuzz/commands_fuzz.cpp)
  target_compile_options(velmoran_fuzz_commands PRIVATE ${VELMORAN_FUZZ_FLAGS})
  target_link_options(velmoran_fuzz_commands PRIVATE ${VELMORAN_FUZZ_FLAGS})
  target_link_libraries(velmoran_fuzz_commands PRIVATE velmoran_core_fuzz)
endif()
