# SPDX-License-Identifier: GPL-3.0-or-later
# What makes the build fast, applied to every target of the project at the end of the configure
# step, so that a program or test added later gets it without a line of its own:
#   - the Qt and standard headers nearly every file includes, compiled once per set of Qt modules
#     and shared by every target that links that set (precompiled headers);
#   - a faster linker when the compiler can use one (mold, else lld);
#   - ccache when it is installed;
#   - in a RelWithDebInfo build (what ./run-tests builds): line tables (-g1) in place of full debug
#     information, and the tests and benchmarks optimised for compile time (-Og); the programs
#     stay at -O2, as they ship.
# docs/build-speed.md has the figures and the switches.

option(TARN_PCH "Precompile the Qt and standard headers shared by every file" ON)
option(TARN_CCACHE "Compile through ccache when it is installed" ON)
set(TARN_LINKER "auto" CACHE STRING "Linker: auto (mold, else lld, else the compiler's own), mold, lld or default")
set_property(CACHE TARN_LINKER PROPERTY STRINGS auto mold lld default)
# A stack trace, a sanitizer's report or a profile needs file and line (-g1); the values of locals
# in a debugger need full information, which costs a quarter more compile time: =full for that, or
# a Debug build. The package strips both.
set(TARN_DEBUG_INFO "lines" CACHE STRING "Debug information of a RelWithDebInfo build: lines (-g1) or full (-g)")
set_property(CACHE TARN_DEBUG_INFO PROPERTY STRINGS lines full)
# The tests' and benchmarks' own code only drives the programs; how fast it runs shows nowhere,
# and -Og compiles it in two thirds of the time of -O2. (bench/run measures a Release build.)
option(TARN_TESTS_OG "Compile the tests and benchmarks of a RelWithDebInfo build with -Og" ON)

# ccache first: the launcher has to be known before any target exists. A launcher the user gave
# (on the command line or in a toolchain file) is left as it is.
if(TARN_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(TARN_CCACHE_PROGRAM ccache)
    if(TARN_CCACHE_PROGRAM)
        # Without these, ccache leaves every file compiled with a precompiled header to the
        # compiler: it has to see the header's use in the preprocessed text, and to accept that
        # the header's macros are not all visible there.
        set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
            CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
            ${TARN_CCACHE_PROGRAM})
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            add_compile_options(-fpch-preprocess)
        endif()
        message(STATUS "Compiling through ccache")
    endif()
endif()

# The linker: GNU ld takes its time over some forty programs with debug information; mold and lld
# link them in a fraction of it. The check asks the compiler of this build, so a cross compiler
# that can use neither keeps its own.
include(CheckLinkerFlag)
set(_tarn_linkers)
if(TARN_LINKER STREQUAL "auto")
    set(_tarn_linkers mold lld)
elseif(NOT TARN_LINKER STREQUAL "default")
    set(_tarn_linkers ${TARN_LINKER})
endif()
foreach(linker IN LISTS _tarn_linkers)
    check_linker_flag(CXX -fuse-ld=${linker} TARN_LINKER_${linker}_WORKS)
    if(TARN_LINKER_${linker}_WORKS)
        add_link_options(-fuse-ld=${linker})
        message(STATUS "Linking with ${linker}")
        break()
    elseif(NOT TARN_LINKER STREQUAL "auto")
        message(FATAL_ERROR "TARN_LINKER=${TARN_LINKER}, but the compiler cannot link with it")
    endif()
endforeach()

# The headers each Qt module contributes to the precompiled header: those the project's files
# include most. A target gets only the headers of the modules it links, so the PCH makes no header
# visible that the target could not include anyway. The small modules (Network, SerialPort, ...)
# stay out: each set of modules is one more header to precompile, and theirs parse quickly.
# QtTest stays out: its headers read QT_TESTCASE_BUILDDIR, which differs from folder to folder,
# and a precompiled header is only valid where such a macro has the same value.
set(TARN_PCH_HEADERS_std
    <algorithm> <array> <chrono> <cmath> <cstdio> <cstring> <functional> <limits> <map> <memory>
    <optional> <string> <utility> <vector>)
set(TARN_PCH_HEADERS_Core
    <QByteArray> <QCommandLineParser> <QCoreApplication> <QDateTime> <QDeadlineTimer> <QDebug>
    <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject>
    <QList> <QLoggingCategory> <QMap> <QMetaObject> <QMetaType> <QObject> <QPointer> <QProcess>
    <QProcessEnvironment> <QRegularExpression> <QSettings> <QSocketNotifier> <QString>
    <QStringList> <QTemporaryDir> <QTemporaryFile> <QTextStream> <QThread> <QTimer> <QVariant>
    <QVariantMap>)
set(TARN_PCH_HEADERS_DBus <QtDBus/QtDBus>)
set(TARN_PCH_HEADERS_Gui <QFont> <QFontMetrics> <QGuiApplication> <QPainter> <QScreen>)
set(TARN_PCH_HEADERS_Widgets
    <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QGridLayout> <QGroupBox>
    <QHBoxLayout> <QLabel> <QLineEdit> <QMenu> <QMenuBar> <QMessageBox> <QPushButton> <QSpinBox>
    <QTabWidget> <QTableWidget> <QVBoxLayout> <QWidget>)
set(_tarn_pch_modules Core DBus Gui Widgets)

# The Qt modules (of the list above) that a target links, directly or through the libraries it
# links. Libraries linked privately by a static library (LINK_ONLY) give the target no headers.
# Also the sources the libraries hand on to it (INTERFACE_SOURCES), in out_sources.
function(_tarn_qt_modules_of target out out_sources)
    set(seen)
    set(modules)
    set(handed_on)
    get_target_property(pending ${target} LINK_LIBRARIES)
    if(NOT pending)
        set(pending)
    endif()
    while(pending)
        list(POP_FRONT pending lib)
        if(lib IN_LIST seen OR lib MATCHES "^\\$<" OR NOT TARGET ${lib})
            continue()
        endif()
        list(APPEND seen ${lib})
        get_target_property(real ${lib} ALIASED_TARGET)
        if(real)
            set(lib ${real})
        endif()
        foreach(module IN LISTS _tarn_pch_modules)
            if(lib STREQUAL "Qt6::${module}")
                list(APPEND modules ${module})
            endif()
        endforeach()
        get_target_property(next ${lib} INTERFACE_LINK_LIBRARIES)
        if(next)
            list(APPEND pending ${next})
        endif()
        get_target_property(imported ${lib} IMPORTED)
        if(NOT imported)
            get_target_property(sources ${lib} INTERFACE_SOURCES)
            if(sources)
                list(APPEND handed_on ${sources})
            endif()
        endif()
    endwhile()
    set(${out_sources} ${handed_on} PARENT_SCOPE)
    list(REMOVE_DUPLICATES modules)
    # In the order of _tarn_pch_modules, so that the same set always has the same name.
    set(ordered)
    foreach(module IN LISTS _tarn_pch_modules)
        if(module IN_LIST modules)
            list(APPEND ordered ${module})
        endif()
    endforeach()
    set(${out} ${ordered} PARENT_SCOPE)
endfunction()

# One target that builds the precompiled header for a set of Qt modules; every target linking that
# set reuses it. It is an object library nobody links, built only because its users depend on it.
function(_tarn_pch_host modules out)
    list(JOIN modules "_" key)
    set(host tarn_pch_${key})
    if(NOT TARGET ${host})
        set(source ${PROJECT_BINARY_DIR}/tarn_pch/${host}.cpp)
        file(CONFIGURE OUTPUT ${source}
            CONTENT "// Compiles the precompiled header of ${host}; nothing else.\n")
        add_library(${host} OBJECT ${source})
        set_target_properties(${host} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF EXCLUDE_FROM_ALL TRUE)
        set(headers ${TARN_PCH_HEADERS_std})
        foreach(module IN LISTS modules)
            target_link_libraries(${host} PRIVATE Qt6::${module})
            list(APPEND headers ${TARN_PCH_HEADERS_${module}})
        endforeach()
        target_precompile_headers(${host} PRIVATE ${headers})
        if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND TARN_DEBUG_INFO STREQUAL "lines")
            target_compile_options(${host} PRIVATE -g1)
        endif()
    endif()
    set(${out} ${host} PARENT_SCOPE)
endfunction()

# AUTOMOC gives every target a mocs_compilation.cpp, and in most (programs, tests) it includes
# nothing: loading the precompiled header would then be all its compile time. moc only writes into
# it for headers with Q_OBJECT (or Q_GADGET, Q_NAMESPACE) that the target lists or that sit beside
# one of its sources under the same name, so those are looked at here. Should a header gain one
# later, the file still compiles, only without the precompiled header until the next configure.
function(_tarn_skip_pch_of_empty_mocs target handed_on)
    get_target_property(automoc ${target} AUTOMOC)
    if(NOT automoc)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(APPEND sources ${handed_on})
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
        # Generator expressions name objects here (Qt's resources); were one a header with
        # Q_OBJECT, its moc would only compile without the precompiled header.
        if(source MATCHES "^\\$<")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
        cmake_path(GET source EXTENSION LAST_ONLY ext)
        set(headers)
        if(ext MATCHES "^\\.(h|hh|hpp|hxx|H)$")
            set(headers ${source})
        else()
            cmake_path(REMOVE_EXTENSION source LAST_ONLY OUTPUT_VARIABLE stem)
            set(headers ${stem}.h ${stem}.hh ${stem}.hpp ${stem}.hxx ${stem}_p.h)
        endif()
        foreach(header IN LISTS headers)
            if(NOT EXISTS ${header})
                # Generated headers (qdbusxml2cpp's adaptors and proxies) do not exist yet at
                # configure time; they carry Q_OBJECT.
                get_source_file_property(generated ${header} TARGET_DIRECTORY ${target} GENERATED)
                if(generated)
                    return()
                endif()
                continue()
            endif()
            file(STRINGS ${header} meta REGEX "Q_(OBJECT|GADGET|GADGET_EXPORT|NAMESPACE|NAMESPACE_EXPORT)" LIMIT_COUNT 1)
            if(meta)
                return()
            endif()
        endforeach()
    endforeach()
    get_target_property(binary_dir ${target} BINARY_DIR)
    set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# Every target of the folder and the folders below it that compiles C++.
function(_tarn_targets_below dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        _tarn_targets_below(${subdir} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once, at the end of the top-level CMakeLists.txt. A target can opt out of the precompiled
# header with the property TARN_NO_PCH (set anywhere before that).
function(tarn_apply_build_speed)
    # Qt's imported targets live in the folder that found them; the hosts are made up here.
    find_package(Qt6 QUIET COMPONENTS ${_tarn_pch_modules})
    _tarn_targets_below(${PROJECT_SOURCE_DIR} targets)
    set(test_dirs ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
           OR target MATCHES "^tarn_pch_")
            continue()
        endif()
        if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
            # After CMAKE_CXX_FLAGS_RELWITHDEBINFO on the command line, so these win.
            if(TARN_DEBUG_INFO STREQUAL "lines")
                target_compile_options(${target} PRIVATE -g1)
            endif()
            get_target_property(source_dir ${target} SOURCE_DIR)
            foreach(dir IN LISTS test_dirs)
                string(FIND "${source_dir}/" "${dir}/" at)
                if(TARN_TESTS_OG AND at EQUAL 0)
                    target_compile_options(${target} PRIVATE -Og)
                endif()
            endforeach()
        endif()
        get_target_property(no_pch ${target} TARN_NO_PCH)
        get_target_property(own_pch ${target} PRECOMPILE_HEADERS)
        if(NOT TARN_PCH OR no_pch OR own_pch)
            continue()
        endif()
        _tarn_qt_modules_of(${target} modules handed_on)
        if(NOT modules)
            continue()
        endif()
        _tarn_pch_host("${modules}" host)
        target_precompile_headers(${target} REUSE_FROM ${host})
        _tarn_skip_pch_of_empty_mocs(${target} "${handed_on}")
    endforeach()
endfunction()
