# Built-in settings. The defaults point every address at loopback (DevAddresses.cmake) so
# that a run or a test on a developer machine never sends a packet elsewhere; scripts/package
# gives them the owner's values. SettingsCheck.cmake holds what a value must look like.

# A setting whose default is made of development addresses: a tree that keeps the default
# follows them when they change, a value given (-D, a preset) stays.
function(kavrel_dev_setting name default doc)
    if(NOT DEFINED CACHE{${name}} OR "$CACHE{${name}}" STREQUAL "$CACHE{${name}_DEV_DEFAULT}")
        set(${name} "${default}" CACHE STRING "${doc}" FORCE)
    endif()
    set(${name}_DEV_DEFAULT "${default}" CACHE INTERNAL "")
endfunction()
kavrel_dev_setting(KAVREL_BRAIN_DEFAULT_URL "http://${KAVREL_DEV_HOST_NAME}:${KAVREL_DEV_API_PORT}"
    "Brain API base URL tried first (host name)")
kavrel_dev_setting(KAVREL_BRAIN_FALLBACK_URL "http://${KAVREL_DEV_ADDRESS}:${KAVREL_DEV_API_PORT}"
    "Brain API base URL tried second (fixed address)")
kavrel_dev_setting(KAVREL_BRAIN_MAC "${KAVREL_DEV_MAC}"
    "Brain PC MAC address, six hex groups separated by -")
kavrel_dev_setting(KAVREL_WOL_BROADCAST "${KAVREL_DEV_WOL_BROADCAST}" "Wake-on-LAN broadcast address")
kavrel_dev_setting(KAVREL_WOL_PORT "${KAVREL_DEV_WOL_PORT}" "Wake-on-LAN UDP port")
kavrel_dev_setting(KAVREL_RELEASE_HOST "${KAVREL_DEV_ADDRESS}:${KAVREL_DEV_RELEASE_PORT}"
    "Release feed host[:port]")
set(KAVREL_RELEASE_OWNER "kavrel" CACHE STRING "Owner of the distribution repository on the release feed")
set(KAVREL_RELEASE_PUBLIC_KEY "" CACHE STRING "Ed25519 release public key, 64 hex digits (empty: generated dev key)")
set(KAVREL_EXTRA_CA_FILE "" CACHE STRING "Extra CA certificate (PEM) trusted for the release feed (empty: generated dev CA)")
set(KAVREL_DEV_TRUST ON CACHE BOOL "Generate and trust a development CA and release key (never in lan-release)")
set(KAVREL_PRODUCT_VERSION "${PROJECT_VERSION}" CACHE STRING "Product version written into the executable, may carry +build")

option(KAVREL_UPDATES "The dashboard checks the release feed for updates of itself (OFF: never asks it)" ON)

include(cmake/SettingsCheck.cmake)
kavrel_check_settings(${kavrel_settings_checked})

# A dashboard that trusts no development key and updates itself must carry the real one:
# without it every update would be refused after a full download, and no one would be told
# why. Without the key such a tree builds kavrel-brain alone, which needs none.
if(KAVREL_UPDATES AND KAVREL_RELEASE_PUBLIC_KEY STREQUAL "" AND NOT KAVREL_DEV_TRUST)
    set(KAVREL_DASHBOARD OFF CACHE INTERNAL "The dashboard, its tools and tests are built")
    message(WARNING
        "No KAVREL_RELEASE_PUBLIC_KEY: this tree builds kavrel-brain alone. The dashboard of a "
        "build without the development key (KAVREL_DEV_TRUST=OFF, as in the lan-release preset) "
        "needs the release public key as 64 hex digits: -DKAVREL_RELEASE_PUBLIC_KEY=<key>, or "
        "-DKAVREL_UPDATES=OFF for one that never updates itself. scripts/package makes and "
        "uses a release key of your own (see the README).")
else()
    set(KAVREL_DASHBOARD ON CACHE INTERNAL "The dashboard, its tools and tests are built")
endif()
