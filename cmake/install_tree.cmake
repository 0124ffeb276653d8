# The build tree takes the installation's shape, so that one search rule finds the shipped files in
# both: <build>/bin holds the two programs (zr_program), <build>/share/<app id> the shipped data and
# <build>/lib/<app id> the run-time libraries. The downloaded pieces (third_party/, scripts/setup) are
# staged there as links and installed from the same list.
set(ZR_APP_ID com.zoreradi.vivudizidesktop)
set(ZR_STAGED_BIN ${CMAKE_BINARY_DIR}/bin)
set(ZR_STAGED_SHARE ${CMAKE_BINARY_DIR}/share/${ZR_APP_ID})
set(ZR_STAGED_LIB ${CMAKE_BINARY_DIR}/lib/${ZR_APP_ID})
# The models folder holds links of its own: a link in its place would put them into third_party/.
if(IS_SYMLINK ${ZR_STAGED_SHARE}/models)
  file(REMOVE ${ZR_STAGED_SHARE}/models)
endif()
file(MAKE_DIRECTORY ${ZR_STAGED_BIN} ${ZR_STAGED_SHARE}/models ${ZR_STAGED_LIB})

# zr_ship(<path under the prefix> <source>): when the source has been downloaded, links
# <build>/<path> to it and installs it as <prefix>/<path> (a file, or a folder with its content).
function(zr_ship path source)
  if(NOT EXISTS ${source})
    return()
  endif()
  set(staged ${CMAKE_BINARY_DIR}/${path})
  if(IS_SYMLINK ${staged})
    file(REMOVE ${staged})
  endif()
  file(CREATE_LINK ${source} ${staged} SYMBOLIC)
  get_filename_component(folder ${path} DIRECTORY)
  get_filename_component(name ${path} NAME)
  if(IS_DIRECTORY ${source})
    install(DIRECTORY ${source}/ DESTINATION ${path})
  else()
    install(FILES ${source} DESTINATION ${folder} RENAME ${name})
  endif()
endfunction()

zr_ship(lib/${ZR_APP_ID}/libpdfium.so ${ZR_THIRD_PARTY_DIR}/pdfium/libpdfium.so)
zr_ship(lib/${ZR_APP_ID}/libonnxruntime.so.1 ${ZR_THIRD_PARTY_DIR}/onnxruntime/lib/libonnxruntime.so.1)
# The PP-OCRv4 detector, recogniser, direction classifier and character list, in the flat layout under
# the folder name the OCR model search looks for.
zr_ship(share/${ZR_APP_ID}/models/ppocrv6-small ${ZR_THIRD_PARTY_DIR}/models/ppocr)

# zr_program(<target>): builds a program into <build>/bin and installs it into <prefix>/bin.
function(zr_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZR_STAGED_BIN})
  install(TARGETS ${target} RUNTIME DESTINATION bin)
endfunction()
