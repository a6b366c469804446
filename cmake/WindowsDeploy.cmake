# cmake -P WindowsDeploy.cmake: lays out the Windows release folder, as windeployqt would
# (which a cross build of Qt does not have). Given (-D):
#   EXE            the built kavrel-admin.exe
#   OUT            the release folder, made afresh
#   QT_PREFIX      the mingw Qt (its bin/, plugins/, qml/)
#   DLL_DIRS       ;-list of further folders holding DLLs (the other libraries, mingw's runtime)
#   QML_SOURCES    the folder whose views are scanned for their imports
#   SCANNER        the host's qmlimportscanner
#   OBJDUMP        mingw's objdump
#
# The folder holds the executable, the Windows platform plugin, the TLS backend (schannel,
# for the release feed's HTTPS), the QML modules the views import (found by Qt's own
# scanner), every DLL any of these loads (read from their import tables, recursively:
# Qt's, libcrypto, QuaZip, zlib and mingw's runtime; Windows' own are left to Windows) and a
# qt.conf that keeps Qt from looking where the libraries were built.
cmake_minimum_required(VERSION 3.25)

# Of the Quick Controls styles only the one the dashboard sets and the one it falls back on:
# QtQuick.Controls lists every style as an optional import.
set(kept_styles Material Basic)

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(COPY ${EXE} DESTINATION ${OUT})
set(pe_files ${OUT}/kavrel-admin.exe)

foreach(plugin platforms/qwindows.dll tls/qschannelbackend.dll)
    get_filename_component(folder ${plugin} DIRECTORY)
    file(COPY ${QT_PREFIX}/plugins/${plugin} DESTINATION ${OUT}/${folder})
    list(APPEND pe_files ${OUT}/${plugin})
endforeach()

execute_process(COMMAND ${SCANNER} -rootPath ${QML_SOURCES} -importPath ${QT_PREFIX}/qml
    OUTPUT_VARIABLE imports COMMAND_ERROR_IS_FATAL ANY)
string(JSON count LENGTH "${imports}")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON name ERROR_VARIABLE no_name GET "${imports}" ${i} name)
    string(JSON path ERROR_VARIABLE no_path GET "${imports}" ${i} path)
    # The application's own module is compiled in; a platform's style that is not built here
    # has no path.
    if(no_path OR NOT path MATCHES "^${QT_PREFIX}/qml/")
        continue()
    endif()
    if(name MATCHES "^QtQuick\\.Controls\\.([A-Za-z]+)" AND NOT CMAKE_MATCH_1 IN_LIST kept_styles
       AND NOT CMAKE_MATCH_1 STREQUAL "impl")
        continue()
    endif()
    if(name STREQUAL "QtQuick.NativeStyle")
        continue()
    endif()
    string(REPLACE "${QT_PREFIX}/qml/" "" relative "${path}")
    # The module's own files; its subfolders are modules of their own or design-time data.
    file(GLOB files LIST_DIRECTORIES false ${path}/*)
    list(FILTER files EXCLUDE REGEX "\\.qmltypes$")
    file(COPY ${files} DESTINATION ${OUT}/qml/${relative})
    file(GLOB plugins ${OUT}/qml/${relative}/*.dll)
    list(APPEND pe_files ${plugins})
endforeach()

# Every DLL loaded, found by name (Windows' are case-insensitive) in the folders given, the
# first folder first; what none of them holds is Windows' own.
foreach(dir ${QT_PREFIX}/bin ${DLL_DIRS})
    file(GLOB dlls ${dir}/*.dll)
    foreach(dll IN LISTS dlls)
        get_filename_component(name ${dll} NAME)
        string(TOLOWER "${name}" key)
        if(NOT DEFINED found_${key})
            set(found_${key} ${dll})
        endif()
    endforeach()
endforeach()
set(copied "")
while(pe_files)
    list(POP_FRONT pe_files file)
    execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "DLL Name: [^\n]+" names "${headers}")
    foreach(entry IN LISTS names)
        string(REGEX REPLACE "^DLL Name: " "" name "${entry}")
        string(TOLOWER "${name}" key)
        if(DEFINED found_${key} AND NOT key IN_LIST copied)
            list(APPEND copied ${key})
            file(COPY ${found_${key}} DESTINATION ${OUT})
            get_filename_component(name ${found_${key}} NAME)
            list(APPEND pe_files ${OUT}/${name})
        endif()
    endforeach()
endwhile()

file(WRITE ${OUT}/qt.conf "[Paths]\nPrefix = .\nPlugins = .\nQmlImports = qml\n")
