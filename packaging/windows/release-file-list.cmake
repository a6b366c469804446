# cmake -DRELEASE_DIR=<folder> -P release-file-list.cmake
# Writes <folder>/kavrel-admin-files.txt: the release's own files, then its folders (ending
# in "\"), deepest first, one Windows path relative to the folder a line. It travels in the
# release ZIP, so the installed folder always holds the list of the release last copied into
# it: the uninstaller removes what it names as well as its own list, which the self-update
# may have outgrown (kavrel-admin.nsi).
include(${CMAKE_CURRENT_LIST_DIR}/release-listing.cmake)
set(name kavrel-admin-files.txt)
file(REMOVE ${RELEASE_DIR}/${name})
kavrel_release_listing(${RELEASE_DIR} files folders)
set(text "")
foreach(path IN LISTS files)
    kavrel_release_name_check("${path}")
    # The uninstaller reads the list in the system's code page, where only ASCII is sure.
    if(NOT path MATCHES "^[ -~]+$")
        message(FATAL_ERROR "release listing: \"${path}\" is not plain ASCII")
    endif()
    string(REPLACE "/" "\\" path "${path}")
    string(APPEND text "${path}\n")
endforeach()
foreach(path IN LISTS folders)
    string(REPLACE "/" "\\" path "${path}")
    string(APPEND text "${path}\\\n")
endforeach()
file(WRITE ${RELEASE_DIR}/${name} "${text}")
