# Writes SITE/index.html from PAGE with the sizes of the parts linked into SITE, which the page
# checks every download against.
foreach(part js wasm data)
  file(SIZE ${SITE}/zarimo.${part} size)
  string(TOUPPER ${part} upper)
  set(ZARIMO_${upper}_BYTES ${size})
endforeach()
configure_file(${PAGE} ${SITE}/index.html @ONLY)
