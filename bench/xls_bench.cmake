# The .xls and CSV writer benchmark; included from bench/CMakeLists.txt.
add_executable(xls_bench ${CMAKE_CURRENT_LIST_DIR}/xls_bench.cpp)
target_compile_options(xls_bench PRIVATE ${SORVADEL_WARNINGS})
target_link_libraries(xls_bench PRIVATE sorvadel_utils)
target_compile_definitions(xls_bench PRIVATE SORVADEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
