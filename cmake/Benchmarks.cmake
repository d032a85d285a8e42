# Google Benchmark programs (benchmarks/), on the plug-in's TOLP library.
find_package(benchmark REQUIRED)

file(GLOB TOLP_BENCHMARK_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/benchmarks/*.cpp)
add_executable(tolp_benchmarks ${TOLP_BENCHMARK_SOURCES})
# The editor benchmarks put the editor into a plain X window of their own.
target_link_libraries(tolp_benchmarks PRIVATE TOLP benchmark::benchmark X11 Xtst)
# The editor benchmarks use the editor tests' support.
target_include_directories(tolp_benchmarks PRIVATE ${PROJECT_SOURCE_DIR}/tests)
tolp_own_program(tolp_benchmarks benchmarks)
