# Dev trust material: a release signing key and a CA for the simulator's HTTPS feed,
# generated once per build tree so no secret is ever committed; a re-configure keeps the
# files it finds. Gives KAVREL_DEV_TRUST_DIR, where the simulator and the tests find them,
# and the release key and extra CA the application trusts: the given ones, or else these
# (KAVREL_RELEASE_PUBLIC_KEY_EFFECTIVE, KAVREL_EXTRA_CA_FILE_EFFECTIVE).
set(KAVREL_RELEASE_PUBLIC_KEY_EFFECTIVE "${KAVREL_RELEASE_PUBLIC_KEY}")
set(KAVREL_EXTRA_CA_FILE_EFFECTIVE "${KAVREL_EXTRA_CA_FILE}")
# A Windows tree shares the Linux tree's (the windows preset): its dashboard is offered the
# releases of that tree's simulator.
set(KAVREL_DEV_TRUST_DIR ${CMAKE_BINARY_DIR}/dev-trust CACHE PATH
    "Where the development CA and release key are made, or found when there")
if(KAVREL_DEV_TRUST)
    find_program(KAVREL_OPENSSL openssl REQUIRED)
    file(MAKE_DIRECTORY ${KAVREL_DEV_TRUST_DIR})
    function(kavrel_openssl output)
        if(NOT EXISTS ${KAVREL_DEV_TRUST_DIR}/${output})
            execute_process(COMMAND ${KAVREL_OPENSSL} ${ARGN}
                WORKING_DIRECTORY ${KAVREL_DEV_TRUST_DIR} OUTPUT_QUIET ERROR_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
        endif()
    endfunction()
    # Release key: the private half signs the simulator's releases; the public half is
    # the last 32 bytes of its DER form.
    kavrel_openssl(release-key.pem genpkey -algorithm ed25519 -out release-key.pem)
    kavrel_openssl(release-key.pub.der pkey -in release-key.pem -pubout -outform DER -out release-key.pub.der)
    file(READ ${KAVREL_DEV_TRUST_DIR}/release-key.pub.der kavrel_release_key_der HEX)
    string(SUBSTRING "${kavrel_release_key_der}" 24 64 KAVREL_DEV_RELEASE_PUBLIC_KEY)
    # A CA of this build tree and a certificate for the simulator's address that it serves.
    file(WRITE ${KAVREL_DEV_TRUST_DIR}/server.ext
        "subjectAltName=IP:${KAVREL_DEV_ADDRESS}\nbasicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    if(NOT EXISTS ${KAVREL_DEV_TRUST_DIR}/ca.pem)
        file(REMOVE ${KAVREL_DEV_TRUST_DIR}/server.csr ${KAVREL_DEV_TRUST_DIR}/server.pem)
    endif()
    kavrel_openssl(ca.pem req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
        -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Kavrel Admin development CA"
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
    kavrel_openssl(server.csr req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
        -keyout server.key -out server.csr -subj "/CN=${KAVREL_DEV_ADDRESS}")
    kavrel_openssl(server.pem x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial
        -days 825 -extfile server.ext -out server.pem)
    if(KAVREL_RELEASE_PUBLIC_KEY STREQUAL "")
        set(KAVREL_RELEASE_PUBLIC_KEY_EFFECTIVE "${KAVREL_DEV_RELEASE_PUBLIC_KEY}")
    endif()
    if(KAVREL_EXTRA_CA_FILE STREQUAL "")
        set(KAVREL_EXTRA_CA_FILE_EFFECTIVE "${KAVREL_DEV_TRUST_DIR}/ca.pem")
    endif()
endif()
