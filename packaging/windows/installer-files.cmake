# cmake -DRELEASE_DIR=<folder> -DOUTPUT=<files.nsh> -P installer-files.cmake
# Writes the NSIS macros InstallFiles (every file of the release folder, at its place under
# $INSTDIR) and RemoveFiles (those files, then their folders where left empty, deepest
# first) from the release folder as it is when the installer is made.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${RELEASE_DIR} ${RELEASE_DIR}/*)
if(NOT files)
    message(FATAL_ERROR "installer: no files in ${RELEASE_DIR}")
endif()
list(SORT files)

# A quote or a line break would end an NSIS string, File would take "*" or "?" for a
# wildcard and "${" for a define.
function(nsis_source out path)
    if(path MATCHES "[\"\n\r`*?]" OR path MATCHES "\\$\\{")
        message(FATAL_ERROR "installer: cannot quote the file name \"${path}\"")
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The same, as a path on the installing machine, where "$" starts a variable.
function(nsis_path out path)
    nsis_source(path "${path}")
    string(REPLACE "/" "\\" path "${path}")
    string(REPLACE "$" "$$" path "${path}")
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

set(install "!macro InstallFiles\n")
set(remove "!macro RemoveFiles\n")
set(folders "")
set(current_folder "-")
foreach(file IN LISTS files)
    get_filename_component(folder "${file}" DIRECTORY)
    if(NOT folder STREQUAL current_folder)
        set(current_folder "${folder}")
        nsis_path(windows_folder "${folder}")
        if(folder STREQUAL "")
            string(APPEND install "    SetOutPath \"$INSTDIR\"\n")
        else()
            string(APPEND install "    SetOutPath \"$INSTDIR\\${windows_folder}\"\n")
        endif()
        # Every folder on the way up, so that each one empty afterwards goes too.
        while(NOT folder STREQUAL "")
            list(APPEND folders "${folder}")
            get_filename_component(folder "${folder}" DIRECTORY)
        endwhile()
    endif()
    nsis_source(source "${RELEASE_DIR}/${file}")
    nsis_path(windows_file "${file}")
    string(APPEND install "    File \"${source}\"\n")
    string(APPEND remove "    Delete \"$INSTDIR\\${windows_file}\"\n")
endforeach()

# In reverse order a folder comes after everything inside it.
list(REMOVE_DUPLICATES folders)
list(SORT folders)
list(REVERSE folders)
foreach(folder IN LISTS folders)
    nsis_path(windows_folder "${folder}")
    string(APPEND remove "    RMDir \"$INSTDIR\\${windows_folder}\"\n")
endforeach()
string(APPEND install "!macroend\n")
string(APPEND remove "!macroend\n")
file(WRITE ${OUTPUT} "; Written by installer-files.cmake from ${RELEASE_DIR}\n${install}${remove}")
