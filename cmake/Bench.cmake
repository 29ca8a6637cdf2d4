# Benchmarks: print figures, assert nothing, not run by ctest.
#   velmoran_bench_http        http_request vs the curl command line on a loopback URL
#   velmoran_bench_http_stall  threads, sockets and memory while polling a server that never answers
add_executable(velmoran_bench_http bench/http_bench.cpp)
target_compile_options(velmoran_bench_http PRIVATE ${WARN_FLAGS})
target_link_libraries(velmoran_bench_http PRIVATE velmoran_core)

add_executable(velmoran_bench_http_stall bench/http_stall.cpp)
target_compile_options(velmoran_bench_http_stall PRIVATE ${WARN_FLAGS})
target_link_libraries(velmoran_bench_http_stall PRIVATE velmoran_core)

#   velmoran_bench_bare        a bare WebKitGTK window playing a stream in <audio>: bench/players.js's floor
add_executable(velmoran_bench_bare bench/bare_webkit.cpp)
target_compile_options(velmoran_bench_bare PRIVATE ${WARN_FLAGS})
target_link_libraries(velmoran_bench_bare PRIVATE PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::GLIB)
