# zr_regex: the Rust crate in engine/regex (Debian's `regex` and `aho-corasick` behind a C ABI), built
# as a static library by Debian's own cargo and rustc, offline, from Debian's local crate registry
# (engine/regex/.cargo/config.toml). Another Rust toolchain earlier on PATH is never used: both tools
# are named by full path, and CARGO_HOME points into the build folder so no user configuration
# applies.
set(ZR_CARGO /usr/bin/cargo CACHE FILEPATH "Debian's cargo")
set(ZR_RUSTC /usr/bin/rustc CACHE FILEPATH "Debian's rustc")
foreach(tool ZR_CARGO ZR_RUSTC)
  if(NOT EXISTS ${${tool}})
    message(FATAL_ERROR "${${tool}} not found: run scripts/setup (cargo, rustc, librust-regex-dev)")
  endif()
endforeach()
if(NOT EXISTS /usr/share/cargo/registry)
  message(FATAL_ERROR "/usr/share/cargo/registry not found: run scripts/setup (librust-regex-dev)")
endif()

set(ZR_REGEX_CRATE ${PROJECT_SOURCE_DIR}/engine/regex)
set(ZR_REGEX_TARGET_DIR ${CMAKE_BINARY_DIR}/cargo/target)
set(ZR_REGEX_LIB ${ZR_REGEX_TARGET_DIR}/release/libzr_regex.a)

add_custom_command(
  OUTPUT ${ZR_REGEX_LIB}
  COMMAND ${CMAKE_COMMAND} -E env CARGO_HOME=${CMAKE_BINARY_DIR}/cargo/home RUSTC=${ZR_RUSTC}
          RUSTFLAGS= CARGO_BUILD_RUSTFLAGS= CARGO_ENCODED_RUSTFLAGS= RUSTC_WRAPPER=
          ${ZR_CARGO} build --release --offline --locked --quiet
          --manifest-path ${ZR_REGEX_CRATE}/Cargo.toml --target-dir ${ZR_REGEX_TARGET_DIR}
  WORKING_DIRECTORY ${ZR_REGEX_CRATE}
  DEPENDS ${ZR_REGEX_CRATE}/Cargo.toml ${ZR_REGEX_CRATE}/Cargo.lock ${ZR_REGEX_CRATE}/.cargo/config.toml
          ${ZR_REGEX_CRATE}/src/lib.rs
  COMMENT "Building the regex engine (Debian cargo, offline)"
  VERBATIM)
add_custom_target(zr_regex_build DEPENDS ${ZR_REGEX_LIB})

add_library(zr_regex STATIC IMPORTED GLOBAL)
set_target_properties(zr_regex PROPERTIES IMPORTED_LOCATION ${ZR_REGEX_LIB})
# What Rust's standard library needs from the system (rustc --print native-static-libs).
set_property(TARGET zr_regex PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads ${CMAKE_DL_LIBS} m)
add_dependencies(zr_regex zr_regex_build)
