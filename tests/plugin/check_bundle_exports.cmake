# Fails unless LIBRARY defines every dynamic symbol in EXPECTED and the
# format's entry points in ENTRY_POINTS.
cmake_minimum_required(VERSION 3.22)
include(${CMAKE_CURRENT_LIST_DIR}/../exported_symbols.cmake)
foreach(name IN LISTS EXPECTED ENTRY_POINTS)
  if(NOT name IN_LIST found)
    message(FATAL_ERROR "${LIBRARY} does not export ${name}")
  endif()
endforeach()
