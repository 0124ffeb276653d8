# The build tree takes the installation's shape, so that one search rule finds the shipped files in
# both: <build>/bin holds the two programs (zr_program), <build>/share/<app id> the shipped data and
# <build>/lib/<app id> the run-time libraries, staged as links into third_party/.
set(ZR_APP_ID com.zoreradi.vivudizidesktop)
set(ZR_STAGED_BIN ${CMAKE_BINARY_DIR}/bin)
set(ZR_STAGED_SHARE ${CMAKE_BINARY_DIR}/share/${ZR_APP_ID})
set(ZR_STAGED_LIB ${CMAKE_BINARY_DIR}/lib/${ZR_APP_ID})
file(MAKE_DIRECTORY ${ZR_STAGED_BIN} ${ZR_STAGED_SHARE} ${ZR_STAGED_LIB})

# Links <staged> to <source> when the source has been downloaded (scripts/setup).
function(zr_stage staged source)
  if(EXISTS ${source})
    file(CREATE_LINK ${source} ${staged} SYMBOLIC)
  endif()
endfunction()

zr_stage(${ZR_STAGED_LIB}/libpdfium.so ${ZR_THIRD_PARTY_DIR}/pdfium/libpdfium.so)
zr_stage(${ZR_STAGED_LIB}/libonnxruntime.so.1 ${ZR_THIRD_PARTY_DIR}/onnxruntime/lib/libonnxruntime.so.1)
zr_stage(${ZR_STAGED_SHARE}/models ${ZR_THIRD_PARTY_DIR}/models)

# zr_program(<target>): builds a program into <build>/bin and installs it into <prefix>/bin.
function(zr_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZR_STAGED_BIN})
  install(TARGETS ${target} RUNTIME DESTINATION bin)
endfunction()
