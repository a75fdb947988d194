# Builds everything with the sanitizers named in QUILLMAR_SANITIZE.
if(QUILLMAR_SANITIZE)
  string(REPLACE ";" "," _san "${QUILLMAR_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
endif()
