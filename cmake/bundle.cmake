# Run by CPack after the install into its staging tree, before packing: the .tar.gz gets the
# shared libraries its programs need that a minimal Debian does not have, in lib/zarimo (the
# programs' RPATH). The .deb names its dependencies instead.
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()
set(stage ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
if(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OR NOT DEFINED CPACK_INCLUDE_TOPLEVEL_DIRECTORY)
  if(EXISTS ${stage}/${CPACK_PACKAGE_FILE_NAME})
    set(stage ${stage}/${CPACK_PACKAGE_FILE_NAME})
  endif()
endif()
file(GLOB programs ${stage}/bin/*)
if(NOT programs)
  message(FATAL_ERROR "bundle: no programs in ${stage}/bin")
endif()
# What every Debian has (Priority required): the C and C++ run-times and the compressors.
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${programs}
  RESOLVED_DEPENDENCIES_VAR libraries
  UNRESOLVED_DEPENDENCIES_VAR missing
  PRE_EXCLUDE_REGEXES
    "^ld-linux" "^libc\\.so" "^libm\\.so" "^libdl\\.so" "^libpthread\\.so" "^librt\\.so"
    "^libresolv\\.so" "^libstdc\\+\\+\\.so" "^libgcc_s\\.so" "^libz\\.so" "^libzstd\\.so"
    "^liblzma\\.so" "^libtinfo\\.so" "^libselinux\\.so" "^libpcre2-8\\.so"
  POST_EXCLUDE_REGEXES "^/lib64/ld-linux")
if(missing)
  message(FATAL_ERROR "bundle: libraries not found: ${missing}")
endif()
# SDL 1.2 is a layer over SDL 2, which it opens at run time: that one comes along too.
foreach(library IN LISTS libraries)
  if(library MATCHES "/libSDL-1\\.2\\.so")
    get_filename_component(dir ${library} DIRECTORY)
    if(EXISTS ${dir}/libSDL2-2.0.so.0)
      list(APPEND libraries ${dir}/libSDL2-2.0.so.0)
    endif()
  endif()
endforeach()
file(MAKE_DIRECTORY ${stage}/lib/zarimo)
foreach(library IN LISTS libraries)
  get_filename_component(name ${library} NAME)
  # The library's own file under its soname, not the link.
  file(REAL_PATH ${library} real)
  file(COPY_FILE ${real} ${stage}/lib/zarimo/${name} ONLY_IF_DIFFERENT)
  # A library with a search path of its own (LLVM's) looks for its dependencies only there, not
  # in the programs' RPATH: it is pointed at its own folder, where they are.
  # READ_ELF leaves the variable alone where the file has none.
  set(own_path "")
  file(READ_ELF ${stage}/lib/zarimo/${name} RUNPATH own_path)
  if(NOT own_path STREQUAL "" AND NOT own_path STREQUAL "\$ORIGIN")
    file(RPATH_CHANGE FILE ${stage}/lib/zarimo/${name} OLD_RPATH "${own_path}"
         NEW_RPATH "\$ORIGIN")
  endif()
endforeach()
list(LENGTH libraries count)
message(STATUS "bundle: ${count} libraries in lib/zarimo")
