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
