# Warning flags shared by every target of the project.
add_library(quillmar_warnings INTERFACE)
target_compile_options(quillmar_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(QUILLMAR_WERROR)
  target_compile_options(quillmar_warnings INTERFACE -Werror)
endif()

# Adds a static library of the project with the shared warnings.
function(quillmar_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PRIVATE quillmar_warnings)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
