# kavrel_windows_installer(<output-setup.exe> RELEASE_DIR <folder> VERSION <version>
#                          [PUBLISHER <name>] [DEPENDS <files or targets...>])
# Makes the per-user installer (packaging/windows/kavrel-admin.nsi) of a release folder
# with Debian's makensis. DEPENDS names what makes the folder (a stamp file remakes the
# installer when the folder changes).
include(${CMAKE_CURRENT_LIST_DIR}/VersionResource.cmake)
set(KAVREL_INSTALLER_PUBLISHER "Kavrel" CACHE STRING
    "Publisher in the Windows installer and in Apps & features (the version resource's company)")

function(kavrel_windows_installer output)
    cmake_parse_arguments(ARG "" "RELEASE_DIR;VERSION;PUBLISHER" "DEPENDS" ${ARGN})
    find_program(KAVREL_MAKENSIS makensis REQUIRED)
    if(NOT ARG_PUBLISHER)
        set(ARG_PUBLISHER "${KAVREL_INSTALLER_PUBLISHER}")
    endif()
    if(ARG_PUBLISHER MATCHES "[\"$\n\r`]")
        message(FATAL_ERROR "Installer publisher \"${ARG_PUBLISHER}\": no quotes, $ or line breaks")
    endif()
    kavrel_numeric_version(parts "${ARG_VERSION}")
    list(JOIN parts "." numeric)
    set(here ${PROJECT_SOURCE_DIR}/packaging/windows)
    get_filename_component(name ${output} NAME_WE)
    set(files ${CMAKE_CURRENT_BINARY_DIR}/${name}.files.nsh)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DRELEASE_DIR=${ARG_RELEASE_DIR} -DOUTPUT=${files}
            -P ${here}/installer-files.cmake
        COMMAND ${KAVREL_MAKENSIS} -V2 -DVERSION=${ARG_VERSION} -DNUMERIC_VERSION=${numeric}
            "-DPUBLISHER=${ARG_PUBLISHER}" -DRELEASE_DIR=${ARG_RELEASE_DIR} -DFILES=${files}
            -DOUTFILE=${output} ${here}/kavrel-admin.nsi
        DEPENDS ${ARG_DEPENDS} ${here}/kavrel-admin.nsi ${here}/installer-files.cmake
        COMMENT "Windows installer ${output}"
        VERBATIM)
endfunction()
