# The engine's build identity: the release text and the build stamp, as the
# static library vesk_build_info. Included by the top-level CMakeLists.txt before
# the components, so that the store (manifests) and the engine (parse caches)
# can link the same values the Python module reports.

# ---- build identity: version and build stamp --------------------------------
# The stamp digests every source that shapes the graph. The file list is globbed
# at configure time (re-globbed on each build through CONFIGURE_DEPENDS) and the
# digest is computed by a script at build time, only when one of the files changed.
set(VESK_STAMP_DIRS core code-domain parsers activation graph engine)
set(stamp_files)
foreach(dir IN LISTS VESK_STAMP_DIRS)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
    RELATIVE ${CMAKE_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/${dir}/*.cc ${CMAKE_SOURCE_DIR}/${dir}/*.c
    ${CMAKE_SOURCE_DIR}/${dir}/*.h ${CMAKE_SOURCE_DIR}/${dir}/*.hpp
    ${CMAKE_SOURCE_DIR}/${dir}/*.inc ${CMAKE_SOURCE_DIR}/${dir}/*.def)
  list(APPEND stamp_files ${found})
endforeach()
# Tests do not shape the graph.
list(FILTER stamp_files EXCLUDE REGEX "(^|/)tests/")
# Grammar versions are pinned by the lock file and the grammar list by its CMakeLists.
list(APPEND stamp_files package-lock.json parsers/grammars/CMakeLists.txt)
list(REMOVE_DUPLICATES stamp_files)
list(SORT stamp_files)

set(gen_dir ${CMAKE_BINARY_DIR}/generated/build_info)
set(stamp_list ${gen_dir}/stamp_files.txt)
list(JOIN stamp_files "\n" stamp_list_text)
# Rewritten only on change, so an unchanged list triggers no rehash.
set(old_stamp_list "")
if(EXISTS ${stamp_list})
  file(READ ${stamp_list} old_stamp_list)
endif()
if(NOT old_stamp_list STREQUAL "${stamp_list_text}\n")
  file(WRITE ${stamp_list} "${stamp_list_text}\n")
endif()

list(TRANSFORM stamp_files PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE stamp_paths)
set(build_info_cc ${gen_dir}/build_info.cc)
set(stamp_script ${CMAKE_SOURCE_DIR}/binding/cmake/build_stamp.cmake)
add_custom_command(
  OUTPUT ${build_info_cc} ${gen_dir}/build_stamp.done
  COMMAND ${CMAKE_COMMAND}
    -DROOT=${CMAKE_SOURCE_DIR}
    -DLIST_FILE=${stamp_list}
    -DVERSION=${PROJECT_VERSION}
    -DOUT_CC=${build_info_cc}
    -DDONE_FILE=${gen_dir}/build_stamp.done
    -P ${stamp_script}
  DEPENDS ${stamp_paths} ${stamp_list} ${stamp_script}
  COMMENT "Computing the vesk build stamp"
  VERBATIM)

# The version and stamp as a library of their own, so lower layers (manifests,
# parse caches) can link the same values the module reports.
add_library(vesk_build_info STATIC ${build_info_cc})
target_include_directories(vesk_build_info PUBLIC ${CMAKE_SOURCE_DIR}/binding/build_info/include)
