# Fails unless LIBRARY defines exactly the dynamic symbols in EXPECTED.
include(${CMAKE_CURRENT_LIST_DIR}/exported_symbols.cmake)
list(SORT found)
set(expected ${EXPECTED})
list(SORT expected)
if(NOT "${found}" STREQUAL "${expected}")
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
