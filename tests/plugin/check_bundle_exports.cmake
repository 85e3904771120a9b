# Fails unless LIBRARY defines every dynamic symbol in EXPECTED and the three
# VST3 module entry points.
cmake_minimum_required(VERSION 3.22)
include(${CMAKE_CURRENT_LIST_DIR}/../exported_symbols.cmake)
foreach(name IN LISTS EXPECTED ITEMS GetPluginFactory ModuleEntry ModuleExit)
  if(NOT name IN_LIST found)
    message(FATAL_ERROR "${LIBRARY} does not export ${name}")
  endif()
endforeach()
