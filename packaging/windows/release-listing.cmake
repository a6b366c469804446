# kavrel_release_listing(<folder> <files variable> <folders variable>)
# The files of a release folder (relative, "/"-separated, sorted) and every folder on their
# way up, deepest first, so that a folder comes after everything inside it: the order in
# which an uninstaller removes them. The one place both the installer's own lists
# (installer-files.cmake) and the list a release carries (release-file-list.cmake) are made.
function(kavrel_release_listing dir files_var folders_var)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
    if(NOT files)
        message(FATAL_ERROR "release listing: no files in ${dir}")
    endif()
    list(SORT files)
    set(folders "")
    foreach(file IN LISTS files)
        get_filename_component(folder "${file}" DIRECTORY)
        while(NOT folder STREQUAL "")
            list(APPEND folders "${folder}")
            get_filename_component(folder "${folder}" DIRECTORY)
        endwhile()
    endforeach()
    list(REMOVE_DUPLICATES folders)
    list(SORT folders)
    list(REVERSE folders)
    set(${files_var} "${files}" PARENT_SCOPE)
    set(${folders_var} "${folders}" PARENT_SCOPE)
endfunction()

# What an NSIS string cannot carry: a quote or a line break would end it, "*" or "?" are
# wildcards to File and Delete, and "${" starts a define.
function(kavrel_release_name_check path)
    if(path MATCHES "[\"\n\r`*?]" OR path MATCHES "\\$\\{")
        message(FATAL_ERROR "release listing: cannot quote the file name \"${path}\"")
    endif()
endfunction()
