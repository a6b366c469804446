# Built-in settings. The defaults point every address at loopback so that a
# run or a test on a developer machine never sends a packet elsewhere; the
# lan-release preset overrides them with the real network's values.
set(KAVREL_BRAIN_DEFAULT_URL "http://localhost:18080" CACHE STRING "Brain API base URL tried first (host name)")
set(KAVREL_BRAIN_FALLBACK_URL "http://127.0.0.1:18080" CACHE STRING "Brain API base URL tried second (fixed address)")
set(KAVREL_BRAIN_MAC "02-4B-41-56-52-4C" CACHE STRING "Brain PC MAC address, six hex groups separated by -")
set(KAVREL_WOL_BROADCAST "127.255.255.255" CACHE STRING "Wake-on-LAN broadcast address")
set(KAVREL_WOL_PORT "19009" CACHE STRING "Wake-on-LAN UDP port")
set(KAVREL_RELEASE_HOST "127.0.0.1:18443" CACHE STRING "Release feed host[:port]")
set(KAVREL_RELEASE_OWNER "kavrel" CACHE STRING "Owner of the distribution repository on the release feed")
set(KAVREL_RELEASE_PUBLIC_KEY "" CACHE STRING "Ed25519 release public key, 64 hex digits (empty: generated dev key)")
set(KAVREL_EXTRA_CA_FILE "" CACHE STRING "Extra CA certificate (PEM) trusted for the release feed (empty: generated dev CA)")
set(KAVREL_DEV_TRUST ON CACHE BOOL "Generate and trust a development CA and release key (never in lan-release)")
set(KAVREL_PRODUCT_VERSION "${PROJECT_VERSION}" CACHE STRING "Product version written into the executable, may carry +build")

# A dashboard that trusts no development key must carry the real one: without it every
# update would be refused after a full download, and no one would be told why. Without the
# key such a tree builds kavrel-brain alone, which needs none. A key given in any build must
# be one.
string(LENGTH "${KAVREL_RELEASE_PUBLIC_KEY}" kavrel_key_length)
if(NOT KAVREL_RELEASE_PUBLIC_KEY STREQUAL "" AND
   (NOT KAVREL_RELEASE_PUBLIC_KEY MATCHES "^[0-9a-fA-F]+$" OR NOT kavrel_key_length EQUAL 64))
    message(FATAL_ERROR
        "KAVREL_RELEASE_PUBLIC_KEY is \"${KAVREL_RELEASE_PUBLIC_KEY}\", not 64 hex digits.")
endif()
if(KAVREL_RELEASE_PUBLIC_KEY STREQUAL "" AND NOT KAVREL_DEV_TRUST)
    set(KAVREL_DASHBOARD OFF CACHE INTERNAL "The dashboard, its tools and tests are built")
    message(WARNING
        "No KAVREL_RELEASE_PUBLIC_KEY: this tree builds kavrel-brain alone. The dashboard of a "
        "build without the development key (KAVREL_DEV_TRUST=OFF, as in the lan-release preset) "
        "needs the release public key as 64 hex digits: -DKAVREL_RELEASE_PUBLIC_KEY=<key>; "
        "tools/release-packager/README.md shows how to print it.")
else()
    set(KAVREL_DASHBOARD ON CACHE INTERNAL "The dashboard, its tools and tests are built")
endif()
