# kavrel_version_resource(<output.rc> <version>)
# Writes a VERSIONINFO resource script whose ProductVersion text is <version>
# ("major.minor.patch", optionally "-label" and "+build") and whose numeric versions
# carry major, minor, patch and a numeric build number (0 otherwise).
function(kavrel_version_resource output version)
    # The text lands inside resource-script quotes; anything else could end them.
    if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
        message(FATAL_ERROR "Product version \"${version}\" is not major.minor.patch[-label][+build]")
    endif()
    set(parts ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} 0)
    if(CMAKE_MATCH_5 MATCHES "^\\+([0-9]+)$")
        list(POP_BACK parts)
        list(APPEND parts ${CMAKE_MATCH_1})
    endif()
    foreach(part IN LISTS parts)
        if(part GREATER 65535)
            message(FATAL_ERROR "Product version \"${version}\": ${part} does not fit a version field")
        endif()
    endforeach()
    list(JOIN parts "," rc_numeric)
    set(rc_version "${version}")
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/platform/version.rc.in ${output} @ONLY)
endfunction()
