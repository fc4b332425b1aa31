# The release: `cmake --install` puts the programs in bin/ and the data the demo reads in
# share/zarimo/data, where the programs look for it when the working folder has no data/
# (src/gfx/data_path.cpp); the browser build's page, when it has been built, in
# share/zarimo/web. scripts/release packs the same tree with CPack as a .tar.gz and a .deb.

# The programs of a release; the developer tools (compose, make-pictures, make-font, gfxshot)
# and the players' benchmarks stay in the build tree.
set(zarimo_release_programs zarimo zarimo-capture modrender)
foreach(program IN LISTS zarimo_release_programs)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
    # The libraries an unpacked archive brings along (lib/zarimo, see cmake/bundle.cmake);
    # an RPATH rather than a RUNPATH, so that it holds for their own dependencies too.
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "\$ORIGIN/../lib/zarimo")
    target_link_options(${program} PRIVATE -Wl,--disable-new-dtags)
  endif()
endforeach()
install(FILES data/zari.mod data/CREDITS.md DESTINATION share/zarimo/data)
install(DIRECTORY data/ DESTINATION share/zarimo/data FILES_MATCHING PATTERN "*.jpg")
install(FILES README.md DESTINATION share/doc/zarimo)
# Only where scripts/web has made it: the folder to publish as it is.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/build-web/site/ DESTINATION share/zarimo/web OPTIONAL)

set(CPACK_PACKAGE_NAME zarimo)
set(CPACK_PACKAGE_VENDOR "the zarimo crew")
set(CPACK_PACKAGE_CONTACT "the zarimo crew <zarimo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-running audiovisual demo with its own tracker replayer")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_FILE_NAME zarimo-${PROJECT_VERSION}-linux-x86_64)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, xvfb")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "self-running audiovisual demo\n zarimo plays its own tracker module through its own replayer and mixer and draws\n OpenGL scenes in step with it; zarimo-capture renders it offscreen into a video.")
# The archive runs where it is unpacked, on a Debian that has none of the libraries yet.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/bundle.cmake)
include(CPack)
