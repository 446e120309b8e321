# The fuzz targets: one for every NAME_fuzzer.cc in this folder. The fuzz
# build, the replay of kept inputs and the Makefile all find them so.
file(GLOB FUZZER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzzer.cc)
set(FUZZ_TARGETS "")
foreach(source ${FUZZER_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "_fuzzer$" "" name ${name})
  list(APPEND FUZZ_TARGETS ${name})
endforeach()
