# The development machine's addresses, all on loopback, in one place: the built-in
# settings' defaults point at them (Settings.cmake), the simulator listens on them unless
# told otherwise (dev_addresses.h), and the scripts that start it read them from
# dev-addresses.sh in the build tree. The simulator and the test fixtures bind 127.0.0.1
# themselves, so only the ports are a choice: another one where a port is taken.
set(KAVREL_DEV_ADDRESS "127.0.0.1")
set(KAVREL_DEV_HOST_NAME "localhost")
set(KAVREL_DEV_WOL_BROADCAST "127.255.255.255")
set(KAVREL_DEV_MAC "02-4B-41-56-52-4C")
set(KAVREL_DEV_API_PORT "18080" CACHE STRING "Simulator's Brain API port (TCP, loopback)")
set(KAVREL_DEV_CONTROL_PORT "18081" CACHE STRING "Simulator's control API port (TCP, loopback)")
set(KAVREL_DEV_RELEASE_PORT "18443" CACHE STRING "Simulator's HTTPS release feed port (TCP, loopback)")
set(KAVREL_DEV_WOL_PORT "19009" CACHE STRING "Simulator's Wake-on-LAN port (UDP, loopback)")
foreach(kavrel_dev_port API CONTROL RELEASE WOL)
    set(kavrel_dev_value "${KAVREL_DEV_${kavrel_dev_port}_PORT}")
    if(NOT kavrel_dev_value MATCHES "^[1-9][0-9]*$" OR kavrel_dev_value GREATER 65535)
        message(FATAL_ERROR
            "KAVREL_DEV_${kavrel_dev_port}_PORT is \"${kavrel_dev_value}\", not a port from 1 to 65535.")
    endif()
endforeach()

set(kavrel_dev_generated ${CMAKE_BINARY_DIR}/dev-addresses)
file(CONFIGURE OUTPUT ${kavrel_dev_generated}/dev_addresses.h @ONLY CONTENT [[
// Written by CMake from cmake/DevAddresses.cmake.
#pragma once

#include <QtGlobal>

namespace kavrel::dev {

// Where the simulator listens unless told otherwise: a development tree's dashboard is
// built to look here.
inline constexpr quint16 apiPort = @KAVREL_DEV_API_PORT@;
inline constexpr quint16 controlPort = @KAVREL_DEV_CONTROL_PORT@;
inline constexpr quint16 releasePort = @KAVREL_DEV_RELEASE_PORT@;
inline constexpr quint16 wakeOnLanPort = @KAVREL_DEV_WOL_PORT@;
inline constexpr char wakeOnLanAddress[] = "@KAVREL_DEV_WOL_BROADCAST@";
inline constexpr char macAddress[] = "@KAVREL_DEV_MAC@";

} // namespace kavrel::dev
]])
add_library(kavrel_dev_addresses INTERFACE)
target_include_directories(kavrel_dev_addresses INTERFACE ${kavrel_dev_generated})

# For scripts/run and bench/measure.sh: `source BUILD_DIR/dev-addresses.sh`.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/dev-addresses.sh @ONLY CONTENT [[
# Written by CMake from cmake/DevAddresses.cmake: where this tree's simulator listens.
KAVREL_DEV_ADDRESS=@KAVREL_DEV_ADDRESS@
KAVREL_DEV_API_PORT=@KAVREL_DEV_API_PORT@
KAVREL_DEV_CONTROL_PORT=@KAVREL_DEV_CONTROL_PORT@
KAVREL_DEV_WOL_BROADCAST=@KAVREL_DEV_WOL_BROADCAST@
KAVREL_DEV_WOL_PORT=@KAVREL_DEV_WOL_PORT@
]])
