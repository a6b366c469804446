# What a Windows tree needs besides the Linux one's packages: the mingw-w64 Qt, QuaZip, QCoro
# and OpenSSL come from the toolchain prefix (scripts/windows-toolchain) through the toolchain
# file; nlohmann-json is header-only and taken from the host's package.

# The host's config would put all of /usr/include before the Windows headers: only its own
# folder is made visible.
set(kavrel_json_include ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${kavrel_json_include})
file(CREATE_LINK /usr/include/nlohmann ${kavrel_json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${kavrel_json_include})

# Where a Windows program finds its DLLs here: Qt's, the other libraries' and mingw's runtime
# (asked of the compiler, which links against exactly these).
set(KAVREL_WINDOWS_DLL_DIRS ${KAVREL_WINDOWS_TOOLCHAIN}/qt6-mingw/bin ${KAVREL_WINDOWS_TOOLCHAIN}/deps/bin)
foreach(runtime libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
        OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    get_filename_component(runtime_dir ${runtime_path} DIRECTORY)
    get_filename_component(runtime_dir ${runtime_dir} REALPATH)
    list(APPEND KAVREL_WINDOWS_DLL_DIRS ${runtime_dir})
endforeach()

# The release as the release feed delivers it to UpdateService, whose updater copies the
# ZIP's files over the installation folder. kavrel_windows_release(<executable target>) adds
# the target windows_release, which makes (paths the installer and scripts/package rely on):
#   <build>/release/kavrel-admin/                       the release folder (WindowsDeploy.cmake)
#   <build>/release/kavrel-admin-<version>-windows.zip  that folder's files, at the ZIP's root
#   <build>/release/kavrel-admin-<version>-windows.zip.sig
# and sets KAVREL_WINDOWS_RELEASE_DIR and, for what waits for the folder,
# KAVREL_WINDOWS_RELEASE_MADE for the caller. Signed with the kavrel-release of a Linux
# tree of the same sources (a host tool, which this tree cannot build) and the release key. A
# build without updates (KAVREL_UPDATES OFF) makes the folder alone: no ZIP, no key.
set(KAVREL_HOST_TREE "" CACHE PATH
    "A Linux build tree of the same sources, whose tools/release-packager/kavrel-release signs the release")

function(kavrel_windows_release target)
    if(KAVREL_DEV_TRUST)
        set(default_key ${KAVREL_DEV_TRUST_DIR}/release-key.pem)
    endif()
    set(KAVREL_RELEASE_SIGNING_KEY "${default_key}" CACHE FILEPATH
        "Ed25519 private key (PEM) that signs the release ZIP (default: the development key)")
    string(REGEX REPLACE "\\+.*" "" version "${KAVREL_PRODUCT_VERSION}")
    set(dir ${CMAKE_BINARY_DIR}/release/kavrel-admin)
    set(zip ${CMAKE_BINARY_DIR}/release/kavrel-admin-${version}-windows.zip)
    set(packer ${KAVREL_HOST_TREE}/tools/release-packager/kavrel-release)
    find_program(KAVREL_QMLIMPORTSCANNER qmlimportscanner PATHS /usr/lib/qt6/libexec REQUIRED)
    if(KAVREL_UPDATES)
        set(made ${zip} ${zip}.sig)
        set(finish
            COMMAND ${CMAKE_COMMAND} -DPACKER=${packer} -DKEY=${KAVREL_RELEASE_SIGNING_KEY}
                -P ${PROJECT_SOURCE_DIR}/cmake/WindowsSigningCheck.cmake
            COMMAND ${packer} pack ${dir} ${zip} --key ${KAVREL_RELEASE_SIGNING_KEY} --version ${version})
    else()
        # A build without updates offers no release to update from: the folder alone, for
        # the installer, and a mark of when it was made.
        set(made ${dir}.made)
        set(finish COMMAND ${CMAKE_COMMAND} -E touch ${dir}.made)
    endif()
    # The folder's command written out here: its list of DLL folders, kept in a variable, would
    # come apart into arguments of their own.
    # The folder carries the list of its files, for the uninstaller after an update.
    set(release_list ${PROJECT_SOURCE_DIR}/packaging/windows/release-file-list.cmake)
    add_custom_command(OUTPUT ${made}
        COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${target}> -DOUT=${dir}
            -DQT_PREFIX=${KAVREL_WINDOWS_TOOLCHAIN}/qt6-mingw
            "-DDLL_DIRS=${KAVREL_WINDOWS_DLL_DIRS}" -DQML_SOURCES=${PROJECT_SOURCE_DIR}/src
            -DSCANNER=${KAVREL_QMLIMPORTSCANNER} -DOBJDUMP=${CMAKE_OBJDUMP}
            -P ${PROJECT_SOURCE_DIR}/cmake/WindowsDeploy.cmake
        COMMAND ${CMAKE_COMMAND} -DRELEASE_DIR=${dir} -P ${release_list}
        ${finish}
        DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/WindowsDeploy.cmake ${release_list}
            ${PROJECT_SOURCE_DIR}/cmake/WindowsSigningCheck.cmake
        COMMENT "The Windows release folder and, with updates, its ZIP and signature"
        VERBATIM)
    add_custom_target(windows_release DEPENDS ${made})
    set(KAVREL_WINDOWS_RELEASE_DIR ${dir} PARENT_SCOPE)
    # What a user of the folder waits for: the ZIP (made after the folder) or the mark.
    list(GET made 0 made)
    set(KAVREL_WINDOWS_RELEASE_MADE ${made} PARENT_SCOPE)
endfunction()

# The tree's programs run under Wine here: ctest starts each suite through wine-run, in one
# throw-away prefix per tree unless WINEPREFIX names another (made and removed by the suites'
# fixtures, tests/CMakeLists.txt).
find_program(KAVREL_WINE64 wine64 PATHS /usr/lib/wine REQUIRED)
set(KAVREL_WINE_PREFIX ${CMAKE_BINARY_DIR}/windows_prefix)
set(kavrel_wine_dirs "")
foreach(dir IN LISTS KAVREL_WINDOWS_DLL_DIRS)
    string(REPLACE "/" "\\" dir "Z:${dir}")
    list(APPEND kavrel_wine_dirs "${dir}")
endforeach()
list(JOIN kavrel_wine_dirs ";" KAVREL_WINE_DLL_PATH)
configure_file(${PROJECT_SOURCE_DIR}/tests/wine/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
