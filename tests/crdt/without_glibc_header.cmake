# The engine must build on C libraries other than glibc (musl, macOS), which have no
# <sys/single_threaded.h>. Where the host has it, the value type is compiled again
# against a mirror of the system headers that leaves it out, given as the sysroot:
# GCC looks for the C headers under the sysroot, while libstdc++'s own headers stay
# where they are and check for the header themselves, as they would on such a library.
# A ctest entry builds it, so the normal build pays nothing.

block()
  set(hidden_header sys/single_threaded.h)
  set(header_dir)
  foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    if(NOT header_dir AND EXISTS ${dir}/${hidden_header})
      set(header_dir ${dir})
    endif()
  endforeach()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT header_dir MATCHES "^/usr/")
    return()
  endif()

  # Level by level down the header's path, every entry but the next one is a link to
  # the real one; the header itself is the one entry left out. Redone at each
  # configure, so headers installed since are seen.
  set(mirror ${CMAKE_BINARY_DIR}/without-glibc-header)
  string(REGEX REPLACE "^/usr/" "" path ${header_dir}/${hidden_header})
  string(REPLACE "/" ";" parts ${path})
  set(real /usr)
  set(copy ${mirror}/usr)
  foreach(part ${parts})
    file(MAKE_DIRECTORY ${copy})
    file(GLOB entries LIST_DIRECTORIES true RELATIVE ${real} ${real}/*)
    foreach(entry ${entries})
      if(NOT entry STREQUAL part AND NOT IS_SYMLINK ${copy}/${entry})
        file(CREATE_LINK ${real}/${entry} ${copy}/${entry} SYMBOLIC)
      endif()
    endforeach()
    set(real ${real}/${part})
    set(copy ${copy}/${part})
  endforeach()

  # Fails first if the mirror still shows the header, so the check cannot pass idly.
  set(probe ${CMAKE_BINARY_DIR}/generated/without_glibc_header_probe.cpp)
  file(WRITE ${probe}.in
       "#if __has_include(<${hidden_header}>)\n"
       "#error \"the header is still visible: the check would prove nothing\"\n"
       "#endif\n"
       "#include \"crdt/any.h\"\n"
       "crdt::Any ostrel_probe_copy(const crdt::Any& value) { return value; }\n")
  configure_file(${probe}.in ${probe} COPYONLY)

  add_library(ostrel_any_without_glibc_header OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/crdt/any.cpp ${probe})
  # The engine's include root without depending on the engine, so the entry compiles
  # two files and nothing else.
  target_include_directories(ostrel_any_without_glibc_header
                             PRIVATE $<TARGET_PROPERTY:ostrel_crdt,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(ostrel_any_without_glibc_header PRIVATE nlohmann_json::nlohmann_json)
  target_compile_options(ostrel_any_without_glibc_header PRIVATE --sysroot=${mirror})
  add_test(NAME crdt.WithoutGlibcHeader.ValueTypeCompiles
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ostrel_any_without_glibc_header)
  set_tests_properties(crdt.WithoutGlibcHeader.ValueTypeCompiles PROPERTIES TIMEOUT 300)
endblock()
