# What `make install`, `cmake --install` and the Debian packages put where.
#
#   mv_install_command(<target> [NAME <installed name>] [MAN_INCLUDE <file>] [COMPLETION <file>])
#     Installs the command as bin/<name> (<name> defaults to the target's), a man page made at build
#     time by help2man from its --help and --version with the hand-written sections of MAN_INCLUDE
#     (default packaging/man/<name>.h2m), and its bash completion (default
#     packaging/bash-completion/<name>). With the tests on, it adds a test that the completion
#     offers every option the command's --help lists.
#
#   mv_install_library(<target> [HEADERS <include dir>])
#     Installs a library for `find_package(marrowvale)` as marrowvale::<export name>, and the
#     headers under HEADERS (its public include directory) when given.
#
# Commands go into the `commands` component (the `stravik` package), libraries, headers and the
# CMake package files into `dev` (the `stravik-dev` package).

include_guard(GLOBAL)
include(GNUInstallDirs)

option(MARROWVALE_MAN "Make man pages for the installed commands (needs help2man)" ON)
if(MARROWVALE_MAN AND NOT CMAKE_CROSSCOMPILING)
  find_program(MARROWVALE_HELP2MAN help2man)
  find_program(MARROWVALE_GZIP gzip)
  if(NOT MARROWVALE_HELP2MAN OR NOT MARROWVALE_GZIP)
    message(WARNING "help2man or gzip not found: the commands will be installed without man pages")
  endif()
endif()

set(MARROWVALE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

function(mv_install_command target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;MAN_INCLUDE;COMPLETION" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "mv_install_command: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(name ${target})
  if(arg_NAME)
    set(name ${arg_NAME})
  endif()
  set(man_include ${MARROWVALE_PACKAGING_DIR}/man/${name}.h2m)
  if(arg_MAN_INCLUDE)
    get_filename_component(man_include ${arg_MAN_INCLUDE} ABSOLUTE)
  endif()
  set(completion ${MARROWVALE_PACKAGING_DIR}/bash-completion/${name})
  if(arg_COMPLETION)
    get_filename_component(completion ${arg_COMPLETION} ABSOLUTE)
  endif()
  foreach(f ${man_include} ${completion})
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "mv_install_command(${target}): ${f} is missing")
    endif()
  endforeach()

  # The target keeps its name in the build tree, where scripts and tests find it; only the
  # installed copy is renamed, and a renamed copy is stripped the way install(TARGETS) would be.
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(name STREQUAL output_name)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT commands)
  else()
    install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${name}
            COMPONENT commands)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\")
endif()" COMPONENT commands)
  endif()

  if(MARROWVALE_MAN AND MARROWVALE_HELP2MAN AND MARROWVALE_GZIP AND NOT CMAKE_CROSSCOMPILING)
    # help2man runs the command through a link with the installed name, so that a command naming
    # itself after argv[0] shows that name in its man page.
    set(man_dir ${PROJECT_BINARY_DIR}/man)
    set(link ${man_dir}/bin/${name})
    add_custom_command(
      OUTPUT ${man_dir}/${name}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}/bin
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${target}> ${link}
      COMMAND ${MARROWVALE_HELP2MAN} --no-info --section=1 --locale=C.UTF-8 --include=${man_include}
              --output=${man_dir}/${name}.1 ${link}
      COMMAND ${MARROWVALE_GZIP} -9nf ${man_dir}/${name}.1
      DEPENDS ${target} ${man_include}
      COMMENT "Making the man page of ${name}"
      VERBATIM)
    add_custom_target(${name}-man ALL DEPENDS ${man_dir}/${name}.1.gz)
    install(FILES ${man_dir}/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT commands)
  endif()

  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${name} COMPONENT commands)
  if(MARROWVALE_TESTS)
    add_test(NAME completion.${name}
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/completion/check-completion
                     ${completion} ${name} $<TARGET_FILE:${target}>)
  endif()
endfunction()

function(mv_install_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HEADERS" "")
  install(TARGETS ${target} EXPORT marrowvaleTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  if(arg_HEADERS)
    install(DIRECTORY ${arg_HEADERS}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev PATTERN "*.in" EXCLUDE)
  endif()
endfunction()

# The CMake package of the libraries installed so far: `find_package(marrowvale 0.2)`. Before 1.0
# a minor release may change the interface, so only the same minor version is taken as compatible.
function(mv_install_package_config)
  include(CMakePackageConfigHelpers)
  set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/marrowvale)
  install(EXPORT marrowvaleTargets NAMESPACE marrowvale:: DESTINATION ${config_dir} COMPONENT dev)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/marrowvaleConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/marrowvaleConfig.cmake
                                INSTALL_DESTINATION ${config_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/marrowvaleConfigVersion.cmake
                                   COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/marrowvaleConfig.cmake ${PROJECT_BINARY_DIR}/marrowvaleConfigVersion.cmake
          DESTINATION ${config_dir} COMPONENT dev)
endfunction()
