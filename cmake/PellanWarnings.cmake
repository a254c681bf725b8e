add_compile_options(-Wall -Wextra -Werror)

if(PELLAN_SANITIZERS)
  add_compile_options(-fsanitize=${PELLAN_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PELLAN_SANITIZERS})
  # GCC's flow analysis sees through sanitizer instrumentation poorly and reports uninitialised
  # members inside the standard library (std::regex under -O1). The optimised build without
  # sanitizers (scripts/build) keeps this warning as an error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

if(PELLAN_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (CXX=clang++)")
  endif()
  # Every library is instrumented for coverage; only the fuzz targets link the driver.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
