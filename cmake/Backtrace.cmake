# GCC ships libbacktrace (header and static library) in its own directories.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libbacktrace.a
                OUTPUT_VARIABLE _bt_lib OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${_bt_lib}")
  # clang does not know GCC's private directory: look where GCC 12 keeps it.
  file(GLOB _bt_lib /usr/lib/gcc/*/12/libbacktrace.a)
endif()
get_filename_component(_bt_dir "${_bt_lib}" DIRECTORY)
if(NOT EXISTS "${_bt_dir}/include/backtrace.h")
  message(FATAL_ERROR "libbacktrace not found (expected GCC's libbacktrace.a and include/backtrace.h)")
endif()
add_library(travonel_libbacktrace STATIC IMPORTED GLOBAL)
set_target_properties(travonel_libbacktrace PROPERTIES IMPORTED_LOCATION "${_bt_lib}")
# Only backtrace.h is wanted: the rest of GCC's include directory must not shadow clang's own.
set(TRAVONEL_BACKTRACE_INCLUDE "${CMAKE_BINARY_DIR}/backtrace_include")
file(MAKE_DIRECTORY "${TRAVONEL_BACKTRACE_INCLUDE}")
configure_file("${_bt_dir}/include/backtrace.h" "${TRAVONEL_BACKTRACE_INCLUDE}/backtrace.h" COPYONLY)
