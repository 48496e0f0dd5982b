# llama.cpp as a library: no tools, no servers, no OpenMP, and ggml's CPU code built
# once per x86-64 feature level (plain x86-64, SSE4.2, AVX, AVX2, AVX-512, AVX-512 VNNI,
# AVX-VNNI, ...). ggml loads the variant that suits the CPU it runs on from the folder
# of the executable (or, in the build tree, from build/bin) when the kit starts, so one
# binary runs on any x86-64 and still uses the vector units the machine has. That
# loader needs ggml and llama.cpp as shared libraries; everything else stays static.
if(NOT EXISTS "${TQ_LLAMA_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "llama.cpp v0.4.0 not found in ${TQ_LLAMA_SOURCE_DIR}: run scripts/fetch-llama.sh "
                      "or set TQ_LLAMA_SOURCE_DIR to a checkout of that tag.")
endif()

# The project's own libraries stay static.
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
foreach(opt LLAMA_BUILD_TESTS LLAMA_BUILD_TOOLS LLAMA_BUILD_EXAMPLES LLAMA_BUILD_SERVER
            LLAMA_BUILD_COMMON LLAMA_BUILD_APP LLAMA_BUILD_MTMD LLAMA_OPENSSL
            LLAMA_ALL_WARNINGS GGML_NATIVE GGML_OPENMP)
  set(${opt} OFF CACHE BOOL "" FORCE)
endforeach()
foreach(opt GGML_BACKEND_DL GGML_CPU_ALL_VARIANTS)
  set(${opt} ON CACHE BOOL "" FORCE)
endforeach()
set(GGML_BACKEND_DIR "${CMAKE_BINARY_DIR}/bin" CACHE PATH "" FORCE)

function(tq_add_llama)
  set(BUILD_SHARED_LIBS ON)
  add_subdirectory("${TQ_LLAMA_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/llama.cpp" EXCLUDE_FROM_ALL SYSTEM)
endfunction()
tq_add_llama()
