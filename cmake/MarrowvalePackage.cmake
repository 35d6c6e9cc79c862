# `make package`: Debian packages from the install rules.
#   stravik      the commands, their man pages and bash completions (component `commands`)
#   stravik-dev  the static libraries, public headers and CMake package (component `dev`)
# The commands' dependencies come from the shared libraries they link (dpkg-shlibdeps); the
# libraries' from what a program linking them needs to find and link (see marrowvaleConfig.cmake).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME stravik)
set(CPACK_PACKAGE_VENDOR "marrowvale")
set(CPACK_PACKAGE_CONTACT "The stravik project <stravik@marrowvale.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL commands dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_COMMANDS_PACKAGE_NAME stravik)
set(CPACK_DEBIAN_COMMANDS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_COMMANDS_PACKAGE_SHLIBDEPS ON)
# stravik-view serves Debian's Leaflet to its page; no copy of it is shipped.
set(CPACK_DEBIAN_COMMANDS_PACKAGE_DEPENDS "libjs-leaflet")
set(CPACK_COMPONENT_COMMANDS_DESCRIPTION
"bake a game world's procedural scenery into placement files
stravik replays the scenery rule of the game (trees, bushes and rocks
derived from terrain data rather than stored) for chosen landblocks,
reading the game's three base archives directly, and writes one
JSON-lines placement file per landblock with SHA-256 sidecars and a
manifest. Output is byte-identical for the same archives and arguments.
.
stravik-map draws a bake over its terrain as PNG pictures;
stravik-view serves it as a map to browse in a web browser;
stravik-verify checks a baked directory against its manifest, its
archives and a re-bake; stravik-synth-world writes a synthetic world to
try and measure the bake on.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME stravik-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libfmt-dev, libssl-dev, libsimdjson-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION
"scenery bake of stravik as a C++ library (development files)
The static libraries, headers and CMake package of the engine behind
stravik: open a directory of the game's three base archives, bake a
landblock's scenery placements in memory and format them as placement
lines. Use find_package(marrowvale) and link marrowvale::bake.")

# Files Debian asks of every package: a copyright notice and a changelog.
set(MARROWVALE_DEBIAN_DIR ${PROJECT_BINARY_DIR}/debian)
add_custom_command(
  OUTPUT ${MARROWVALE_DEBIAN_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MARROWVALE_DEBIAN_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${MARROWVALE_DEBIAN_DIR}
  COMMAND gzip -9nf ${MARROWVALE_DEBIAN_DIR}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  VERBATIM)
add_custom_target(debian-changelog ALL DEPENDS ${MARROWVALE_DEBIAN_DIR}/changelog.gz)
foreach(component commands dev)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${MARROWVALE_DEBIAN_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

include(CPack)
