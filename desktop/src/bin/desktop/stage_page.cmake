# Copies the built page into fixed names for embedding: page_index.html, page_script.js, page_style.css,
# and page_names.txt with the names the build gave the two assets ("script=<name>", "style=<name>").
# Without a built page (DIST empty) a stub page stands in.
#
# cmake -DDIST=<dist or empty> -DSTUB=<stub index.html> -DOUT=<folder> -P stage_page.cmake
file(MAKE_DIRECTORY ${OUT})
if(DIST AND EXISTS ${DIST}/index.html)
  file(GLOB scripts ${DIST}/assets/*.js)
  file(GLOB sheets ${DIST}/assets/*.css)
  list(LENGTH scripts n_scripts)
  list(LENGTH sheets n_sheets)
  if(NOT n_scripts EQUAL 1 OR NOT n_sheets EQUAL 1)
    message(FATAL_ERROR "the built page should hold one script and one style sheet: ${scripts} ${sheets}")
  endif()
  get_filename_component(script_name ${scripts} NAME)
  get_filename_component(sheet_name ${sheets} NAME)
  configure_file(${DIST}/index.html ${OUT}/page_index.html COPYONLY)
  configure_file(${scripts} ${OUT}/page_script.js COPYONLY)
  configure_file(${sheets} ${OUT}/page_style.css COPYONLY)
else()
  set(script_name "")
  set(sheet_name "")
  configure_file(${STUB} ${OUT}/page_index.html COPYONLY)
  file(WRITE ${OUT}/page_script.js "")
  file(WRITE ${OUT}/page_style.css "")
endif()
file(WRITE ${OUT}/page_names.txt.new "script=${script_name}\nstyle=${sheet_name}\n")
configure_file(${OUT}/page_names.txt.new ${OUT}/page_names.txt COPYONLY)
