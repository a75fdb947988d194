# Warning flags shared by every target of the project.
add_library(quillmar_warnings INTERFACE)
target_compile_options(quillmar_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
# GCC 12 at -O3 warns of an overlapping memcpy inside std::string's operator+ whenever a literal
# comes first ("x" + std::to_string(n)): a false positive of its -Wrestrict, in library code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quillmar_warnings INTERFACE -Wno-restrict)
endif()
if(QUILLMAR_WERROR)
  target_compile_options(quillmar_warnings INTERFACE -Werror)
endif()

# quillmar_headers(TARGET SCOPE DIR): makes the headers directly in DIR (a folder of the
# source tree, not its subfolders) includable as "DIR/name.h" by TARGET and, through SCOPE,
# by what links it, and by nothing else: each target gets a folder of links to its own headers
# as its include path, so that including a header of a library one does not link fails.
function(quillmar_headers target scope dir)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.h)
  file(MAKE_DIRECTORY ${root}/${dir})
  foreach(header IN LISTS headers)
    get_filename_component(file ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${dir}/${file} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# quillmar_library(NAME [HEADERS DIR] SOURCES...): a static library of the project with the
# shared warnings, whose public headers are those of DIR (default: the calling folder).
function(quillmar_library name)
  cmake_parse_arguments(L "" "HEADERS" "" ${ARGN})
  add_library(${name} STATIC ${L_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE quillmar_warnings)
  if(NOT L_HEADERS)
    file(RELATIVE_PATH L_HEADERS ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  quillmar_headers(${name} PUBLIC ${L_HEADERS})
endfunction()
