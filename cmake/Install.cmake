# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts under the prefix:
#   bin/                                   the programs
#   share/tarn-relays/Tarn_Relays.html     the panel's help document
#   share/applications/tarn-relays.desktop the panel's desktop entry
#   share/icons/hicolor/*/apps/            the program icon
#   share/dbus-1/services/                 D-Bus activation of Rigbus
#   share/dbus-1/interfaces/               the Rigbus and panel interface descriptions
#   lib/systemd/user/                      user units of the services beside Rigbus
#   share/man/man1/                        a manual page per program
#   share/metainfo/                        the AppStream description of the whole
#   share/doc/tarn-relays/                 README, copyright, changelog, examples (udev rule)
#   share/doc/tarn-relays/docs/            the documents the README links, with their pictures
# Programs still being written are installed once their targets exist.

set(TARN_HELP_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/tarn-relays)

include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)

# A program installs with its manual page. TARN_INSTALLED_PROGRAMS lists them for the tests.
function(tarn_install_program program)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        tarn_add_man_page(${program})
        set_property(GLOBAL APPEND PROPERTY TARN_INSTALLED_PROGRAMS ${program})
    endif()
endfunction()
foreach(program Tarn_Relays Rigbus rigbus relay-module-sim rigbus-hamlib rigbus-rigctld rigbus-mqtt rigbus-udp tarn-web)
    tarn_install_program(${program})
endforeach()

# The panel finds its help document relative to its own folder, so that the
# installed tree can be moved or installed under any prefix.
file(RELATIVE_PATH _tarn_help_from_bin
    ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/tarn-relays)
target_compile_definitions(tarn_platform PRIVATE TARN_HELP_DIR_FROM_BIN="${_tarn_help_from_bin}")

set(_tarn_help ${PROJECT_SOURCE_DIR}/relaypanel/help/Tarn_Relays.html)
install(FILES ${_tarn_help} DESTINATION ${TARN_HELP_INSTALL_DIR})

# In the build tree the document sits beside the panel.
if(TARGET Tarn_Relays)
    get_target_property(_tarn_panel_dir Tarn_Relays RUNTIME_OUTPUT_DIRECTORY)
    if(NOT _tarn_panel_dir)
        get_target_property(_tarn_panel_dir Tarn_Relays BINARY_DIR)
    endif()
else()
    set(_tarn_panel_dir ${PROJECT_BINARY_DIR}/relaypanel)
endif()
configure_file(${_tarn_help} ${_tarn_panel_dir}/Tarn_Relays.html COPYONLY)

set(_tarn_icons ${PROJECT_SOURCE_DIR}/data/icons)
install(FILES ${_tarn_icons}/tarn-relays.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 32 48 64 128 256)
    install(FILES ${_tarn_icons}/tarn-relays-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME tarn-relays.png)
endforeach()

# The Rigbus interface descriptions, so that other programs can generate
# their own bindings.
file(GLOB _tarn_rigbus_xml ${PROJECT_SOURCE_DIR}/rigbus/interface/*.xml)
# The listeners' interface is written from it at build time.
list(APPEND _tarn_rigbus_xml ${PROJECT_BINARY_DIR}/rigbus/generated/org.rigbus.__RbMan.xml)
install(FILES ${_tarn_rigbus_xml} DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
# The panel's own interface on the session bus, beside Rigbus's.
if(TARGET Tarn_Relays)
    install(FILES ${PROJECT_SOURCE_DIR}/relaypanel/interface/org.tarn.Relays.Panel.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
endif()

# Destinations as the install script sees them: relative ones hang below the
# prefix given at install time.
function(_tarn_install_path var dir)
    if(IS_ABSOLUTE "${dir}")
        set(${var} "${dir}" PARENT_SCOPE)
    else()
        set(${var} "\${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
endfunction()
_tarn_install_path(_tarn_bindir ${CMAKE_INSTALL_BINDIR})
_tarn_install_path(_tarn_datadir ${CMAKE_INSTALL_DATADIR})

# The desktop entry and the activation file name the installed programs by
# absolute path. The prefix may be chosen only at install time
# (`cmake --install build --prefix ...`), so both are written then.
# One folder per destination: the package test and the install test may install at the same
# time, each with its own prefix.
set(_tarn_generated ${PROJECT_BINARY_DIR}/install-generated/\${_tarn_install_key})
set(_tarn_install_key_code "string(MD5 _tarn_install_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")")
if(TARGET Tarn_Relays)
    install(CODE "
        ${_tarn_install_key_code}
        set(TARN_INSTALLED_PANEL \"${_tarn_bindir}/Tarn_Relays\")
        configure_file(\"${PROJECT_SOURCE_DIR}/data/tarn-relays.desktop.in\"
            \"${_tarn_generated}/tarn-relays.desktop\" @ONLY)
        file(INSTALL DESTINATION \"${_tarn_datadir}/applications\"
            TYPE FILE FILES \"${_tarn_generated}/tarn-relays.desktop\")
    ")
endif()
if(TARGET Rigbus)
    install(CODE "
        ${_tarn_install_key_code}
        set(TARN_INSTALLED_RIGBUS \"${_tarn_bindir}/Rigbus\")
        configure_file(\"${PROJECT_SOURCE_DIR}/data/org.rigbus.Rigbus.service.in\"
            \"${_tarn_generated}/org.rigbus.Rigbus.service\" @ONLY)
        file(INSTALL DESTINATION \"${_tarn_datadir}/dbus-1/services\"
            TYPE FILE FILES \"${_tarn_generated}/org.rigbus.Rigbus.service\")
    ")
endif()
# The shipped systemd user units run their programs from ~/.local/bin; an installed copy names the
# installed program, under the prefix chosen at install time.
function(_tarn_install_user_unit program)
    if(NOT TARGET ${program})
        return()
    endif()
    install(CODE "
        ${_tarn_install_key_code}
        file(READ \"${PROJECT_SOURCE_DIR}/${program}/${program}.service\" _unit)
        string(REPLACE \"%h/.local/bin/\" \"${_tarn_bindir}/\" _unit \"\${_unit}\")
        file(WRITE \"${_tarn_generated}/${program}.service\" \"\${_unit}\")
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\"
            TYPE FILE FILES \"${_tarn_generated}/${program}.service\")
    ")
endfunction()
_tarn_install_user_unit(rigbus-hamlib)
_tarn_install_user_unit(rigbus-rigctld)
_tarn_install_user_unit(rigbus-mqtt)
_tarn_install_user_unit(rigbus-udp)
_tarn_install_user_unit(tarn-web)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarn-relays)
# Beside the README as in the source tree, so that its links lead to them there too.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarn-relays/docs
    FILES_MATCHING PATTERN "*.md" PATTERN "*.svg" PATTERN "*.png" PATTERN "*.dot")

# The AppStream description, for software centres.
set(TARN_HOMEPAGE "https://tarn.example.org")
set(TARN_VENDOR "Tarn Station Works")
configure_file(${PROJECT_SOURCE_DIR}/data/org.tarn.Relays.metainfo.xml.in
    ${PROJECT_BINARY_DIR}/data/org.tarn.Relays.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/data/org.tarn.Relays.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian's documentation files: the licence, and the changelog of the package's version,
# compressed as its policy asks.
set(_tarn_doc ${CMAKE_INSTALL_DATADIR}/doc/tarn-relays)
set(TARN_DEBIAN_VERSION "${PROJECT_VERSION}-1")
configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog.in ${PROJECT_BINARY_DIR}/data/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/data/changelog.Debian.gz
    COMMAND ${TARN_GZIP} -9nkf ${PROJECT_BINARY_DIR}/data/changelog.Debian
    DEPENDS ${PROJECT_BINARY_DIR}/data/changelog.Debian
    VERBATIM)
add_custom_target(tarn_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/data/changelog.Debian.gz)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright ${PROJECT_BINARY_DIR}/data/changelog.Debian.gz
    DESTINATION ${_tarn_doc})
install(FILES ${PROJECT_SOURCE_DIR}/data/99-tarn-relays.rules DESTINATION ${_tarn_doc}/examples)
