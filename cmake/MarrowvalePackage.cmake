# `make package`: Debian packages from the install rules.
#   stravik      the commands, their man pages and bash completions (component `commands`)
#   stravik-dev  the static libraries, public headers and CMake package (component `dev`)
#   and, further down, the C library's two and the Python package.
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
stravik-gltf writes landblocks of it in 3D as a glTF 2.0 file;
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
stravik: open a directory of the game's three base archives, compute a
landblock's terrain and scenery placements in memory, read a baked
directory back, or run a whole bake. Use find_package(marrowvale); a
renderer links marrowvale::world, a reader of bakes marrowvale::baked,
and a program that bakes marrowvale::bake.")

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

# The C interface and the Python package over it (libs/capi), packaged as Debian names them:
#   libmarrowvale0     the shared library, named after its SONAME (component `capi`)
#   libmarrowvale-dev  its header, the link to it and marrowvale.pc (component `capi_dev`)
#   python3-stravik    the Python package, plain sources for any Python 3 (component `python`)
list(APPEND CPACK_COMPONENTS_ALL capi capi_dev python)
# The library's shlibs file and its ldconfig trigger are written here rather than by CPack, whose
# own are maintainer scripts that call ldconfig, which Debian has replaced with the trigger.
set(MARROWVALE_CAPI_CONTROL_DIR ${PROJECT_BINARY_DIR}/debian/libmarrowvale0)
file(WRITE ${MARROWVALE_CAPI_CONTROL_DIR}/shlibs "libmarrowvale 0 libmarrowvale0 (>= ${PROJECT_VERSION})\n")
file(WRITE ${MARROWVALE_CAPI_CONTROL_DIR}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_CAPI_PACKAGE_CONTROL_EXTRA ${MARROWVALE_CAPI_CONTROL_DIR}/shlibs ${MARROWVALE_CAPI_CONTROL_DIR}/triggers)
set(CPACK_DEBIAN_CAPI_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CAPI_PACKAGE_NAME libmarrowvale0)
set(CPACK_DEBIAN_CAPI_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_CAPI_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_CAPI_DESCRIPTION
"scenery engine of stravik as a C library
The engine behind stravik with a C interface, for C, Python, C# and any
language with a C FFI: open a directory of the game's three base
archives, read a landblock's terrain, objects, buildings and ground
height, compute its scenery placements exactly as the bake writes them,
and read a baked directory back.")

set(CPACK_DEBIAN_CAPI_DEV_PACKAGE_NAME libmarrowvale-dev)
set(CPACK_DEBIAN_CAPI_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_CAPI_DEV_PACKAGE_DEPENDS "libmarrowvale0 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_CAPI_DEV_DESCRIPTION
"scenery engine of stravik as a C library (development files)
The C header marrowvale/marrowvale.h, the link to libmarrowvale.so and
the pkg-config file of libmarrowvale0: build with
cc $(pkg-config --cflags --libs marrowvale).")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-stravik)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, libmarrowvale0 (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-numpy")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
"scenery engine of stravik for Python 3
The Python package stravik over libmarrowvale0: open a game world, read
a landblock's terrain and its scenery placements as named tuples or
NumPy arrays, and read a baked directory back; one World may be shared
by several threads.")

foreach(component capi capi_dev python)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${MARROWVALE_DEBIAN_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME} COMPONENT ${component})
endforeach()

include(CPack)
