# llama.cpp as a static, portable CPU library: no tools, no servers, no OpenMP,
# no CPU-specific code paths beyond the runtime-dispatched ones.
if(NOT EXISTS "${TQ_LLAMA_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "llama.cpp v0.4.0 not found in ${TQ_LLAMA_SOURCE_DIR}: run scripts/fetch-llama.sh "
                      "or set TQ_LLAMA_SOURCE_DIR to a checkout of that tag.")
endif()

set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
foreach(opt LLAMA_BUILD_TESTS LLAMA_BUILD_TOOLS LLAMA_BUILD_EXAMPLES LLAMA_BUILD_SERVER
            LLAMA_BUILD_COMMON LLAMA_BUILD_APP LLAMA_BUILD_MTMD LLAMA_OPENSSL
            LLAMA_ALL_WARNINGS GGML_NATIVE GGML_OPENMP)
  set(${opt} OFF CACHE BOOL "" FORCE)
endforeach()

add_subdirectory("${TQ_LLAMA_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/llama.cpp" EXCLUDE_FROM_ALL SYSTEM)
