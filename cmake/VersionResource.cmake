# kavrel_numeric_version(<out-var> <version>)
# The four numbers Windows keeps for a product version ("major.minor.patch", optionally
# "-label" and "+build"): major, minor, patch and a numeric build number (0 otherwise),
# as a list.
function(kavrel_numeric_version out version)
    # The text lands inside resource-script and installer-script quotes; anything else could end them.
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
    set(${out} ${parts} PARENT_SCOPE)
endfunction()

# kavrel_version_resource(<output.rc> <version>)
# Writes a VERSIONINFO resource script whose ProductVersion text is <version> and whose
# numeric versions are kavrel_numeric_version's.
function(kavrel_version_resource output version)
    kavrel_numeric_version(parts "${version}")
    list(JOIN parts "," rc_numeric)
    set(rc_version "${version}")
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/platform/version.rc.in ${output} @ONLY)
endfunction()
