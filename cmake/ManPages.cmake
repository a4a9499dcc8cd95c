# SPDX-License-Identifier: GPL-3.0-or-later
# A manual page per program, made at build time by help2man from the program's own --help, so
# that the page never falls behind the options. The hand-written sections (name, files,
# environment, examples) live in man/<program>.h2m.

find_program(TARN_HELP2MAN help2man)
find_program(TARN_GZIP gzip)
if(NOT TARN_HELP2MAN OR NOT TARN_GZIP)
    message(WARNING "help2man or gzip not found (tools/bootstrap installs them): no manual pages")
endif()

# tarn_add_man_page(<program target>): builds <program>.1.gz with the programs and installs it
# to section 1.
function(tarn_add_man_page program)
    if(NOT TARN_HELP2MAN OR NOT TARN_GZIP)
        return()
    endif()
    set(sections ${PROJECT_SOURCE_DIR}/man/${program}.h2m)
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    set(include_args "")
    set(depends ${program})
    if(EXISTS ${sections})
        set(include_args --include=${sections})
        list(APPEND depends ${sections})
    else()
        message(WARNING "man/${program}.h2m is missing: the manual page of ${program} holds its --help alone")
    endif()
    # help2man starts the program through the shell. A cross-built program starts through the
    # emulator the toolchain file names, so the page still comes from that program's own --help.
    set(run $<TARGET_FILE:${program}>)
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
        list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
        set(run "${emulator} $<TARGET_FILE:${program}>")
    endif()
    # One version for every page, the package's: help2man would otherwise ask each program, and
    # Rigbus answers with its own version record.
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                ${TARN_HELP2MAN} --no-info --section=1 --source=Tarn-Relays
                --version-string=${PROJECT_VERSION} ${include_args} --output=${page}
                ${run}
        COMMAND ${TARN_GZIP} -9nf ${page}
        DEPENDS ${depends}
        COMMENT "Writing the manual page of ${program}"
        VERBATIM)
    add_custom_target(${program}_man ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
