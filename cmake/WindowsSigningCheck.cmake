# cmake -P WindowsSigningCheck.cmake -DPACKER=<kavrel-release> -DKEY=<key.pem>: says what is
# missing before the release is signed, rather than a bare "not found" of the packer.
if(NOT EXISTS "${PACKER}")
    message(FATAL_ERROR "No kavrel-release at \"${PACKER}\": build it in a Linux tree of these "
        "sources (cmake --build build --target kavrel-release) and give that tree as KAVREL_HOST_TREE.")
endif()
if(NOT EXISTS "${KEY}")
    message(FATAL_ERROR "No release key at \"${KEY}\": give it as KAVREL_RELEASE_SIGNING_KEY.")
endif()
