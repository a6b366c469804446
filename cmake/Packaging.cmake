# Debian packages: kavrel-brain (the service for the Brain PC) and kavrel-admin (the
# dashboard for Linux, in trees that build it). scripts/package builds them; nothing here
# runs at build time.
include(GNUInstallDirs)
set(KAVREL_PACKAGE_MAINTAINER "Kavrel Labs <kavrel-labs@users.noreply.github.com>"
    CACHE STRING "Maintainer field of the Debian packages")
# `cmake --install` and cpack install what the two packages hold without building
# everything else first (tests, benchmarks); scripts/package builds the two programs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(brain_pkg ${PROJECT_SOURCE_DIR}/agent/packaging)
# A program as Debian packs it: stripped (CPACK_STRIP_FILES) and without the compilers' notes
# in .comment, which nothing reads.
function(kavrel_install_program target destination component)
    install(TARGETS ${target} RUNTIME DESTINATION ${destination} COMPONENT ${component})
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${target}\" COMMAND_ERROR_IS_FATAL ANY)"
        COMPONENT ${component})
endfunction()
kavrel_install_program(kavrel-brain sbin brain)
install(FILES ${brain_pkg}/lintian-overrides DESTINATION share/lintian/overrides RENAME kavrel-brain
        COMPONENT brain)
install(FILES agent/kavrel-brain.conf DESTINATION /etc/kavrel-brain COMPONENT brain)
install(FILES ${brain_pkg}/kavrel-brain.service DESTINATION /lib/systemd/system COMPONENT brain)
install(FILES ${brain_pkg}/sysusers.conf DESTINATION lib/sysusers.d RENAME kavrel-brain.conf COMPONENT brain)
# No polkit rule is installed: the owner's `kavrel-brain --write-polkit-rule` writes one from
# the config into /etc/polkit-1/rules.d, where nothing of the package's can undo it; until
# then polkit's defaults refuse the service's user.
# For Prometheus users: the same alerts as the shipped config's, on the service's /metrics,
# and a Grafana dashboard of its series.
install(FILES ${brain_pkg}/kavrel-brain.rules.yml ${brain_pkg}/grafana-dashboard.json
        DESTINATION share/kavrel-brain COMPONENT brain)

set(packages kavrel-brain)
set(components brain)
set(manuals ${brain_pkg}/kavrel-brain.8)
if(KAVREL_DASHBOARD)
    kavrel_install_program(kavrel-admin bin dashboard)
    install(FILES packaging/kavrel-admin.desktop DESTINATION share/applications COMPONENT dashboard)
    install(FILES packaging/kavrel-admin.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT dashboard)
    list(APPEND packages kavrel-admin)
    list(APPEND components dashboard)
    list(APPEND manuals ${PROJECT_SOURCE_DIR}/packaging/kavrel-admin.1)
endif()

# Each package's copyright, (native) changelog and manual page, gzipped as Debian policy asks.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(package component manual IN ZIP_LISTS packages components manuals)
    set(doc ${CMAKE_BINARY_DIR}/packaging/${package})
    file(MAKE_DIRECTORY ${doc})
    file(WRITE ${doc}/changelog "${package} (${PROJECT_VERSION}) stable; urgency=medium\n\n"
        "  * Release ${PROJECT_VERSION}.\n\n -- ${KAVREL_PACKAGE_MAINTAINER}  ${changelog_date}\n")
    get_filename_component(page ${manual} NAME)
    string(REGEX REPLACE ".*\\." "" section ${page})
    add_custom_command(OUTPUT ${doc}/changelog.gz ${doc}/${page}.gz
        COMMAND gzip -9nkf ${doc}/changelog
        COMMAND gzip -9nc ${manual} > ${doc}/${page}.gz
        DEPENDS ${doc}/changelog ${manual})
    add_custom_target(${package}_docs ALL DEPENDS ${doc}/changelog.gz ${doc}/${page}.gz)
    install(FILES ${doc}/changelog.gz packaging/copyright DESTINATION share/doc/${package} COMPONENT ${component})
    install(FILES ${doc}/${page}.gz DESTINATION share/man/man${section} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KAVREL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KAVREL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_BRAIN_PACKAGE_NAME kavrel-brain)
# polkitd decides every service and power request; Docker is for those who want the
# containers card (and its group is, in effect, root: the owner adds it knowingly).
set(CPACK_DEBIAN_BRAIN_PACKAGE_DEPENDS "systemd, polkitd, libqt6sql6-sqlite")
set(CPACK_DEBIAN_BRAIN_PACKAGE_RECOMMENDS "lm-sensors")
set(CPACK_DEBIAN_BRAIN_PACKAGE_SUGGESTS "docker.io")
set(CPACK_COMPONENT_BRAIN_DESCRIPTION "Brain API service for the Kavrel Admin dashboard
kavrel-brain serves this machine's CPU, memory, disk, GPU and process figures,
a week of history and its high-load events to the Kavrel Admin dashboard, and
the same live figures to Prometheus. It listens on loopback until configured.
Through systemd, polkit and Docker it starts and stops the services and
containers its config opens, and reboots or powers off the machine.")
set(CPACK_DEBIAN_BRAIN_PACKAGE_CONTROL_EXTRA
    ${brain_pkg}/conffiles ${brain_pkg}/postinst ${brain_pkg}/prerm ${brain_pkg}/postrm)
set(CPACK_DEBIAN_BRAIN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DASHBOARD_PACKAGE_NAME kavrel-admin)
set(CPACK_DEBIAN_DASHBOARD_PACKAGE_SECTION x11)
# QML modules are loaded at run time, out of the shared-library dependencies' sight.
set(CPACK_DEBIAN_DASHBOARD_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-shapes, qml6-module-qtqml-workerscript, qml6-module-qtcharts")
set(CPACK_COMPONENT_DASHBOARD_DESCRIPTION "Desktop dashboard for one Linux machine on the network
Kavrel Admin watches and controls the Brain PC through its Brain API: live
metrics with history charts, Docker containers and system services,
Wake-on-LAN, reboot and shutdown, and updates of itself from a signed
release feed.")
include(CPack)

# The package's own checks. The unit's sandbox keeps the exposure systemd-analyze gives it now
# (1.5; read offline, so no running systemd is needed), and the maintainer scripts keep the
# owner's choices and the token's secrecy (in a fake root).
add_test(NAME brain_unit_sandbox COMMAND systemd-analyze security --offline=yes --threshold=15
    ${brain_pkg}/kavrel-brain.service)
add_test(NAME brain_maintainer_scripts COMMAND sh ${brain_pkg}/tests/maintainer_scripts.sh ${brain_pkg})
add_test(NAME brain_refused_config COMMAND sh ${brain_pkg}/tests/refused_config.sh
    $<TARGET_FILE:kavrel-brain> ${brain_pkg}/kavrel-brain.service)
set_tests_properties(brain_unit_sandbox brain_maintainer_scripts brain_refused_config PROPERTIES LABELS brain)

# The package on a real Debian 12 in a virtual machine (scripts/vm-test): its own label, left
# out of the default runs (a booted machine takes both cores of a small one for a few
# minutes); `ctest --preset vm` runs it. Skipped (77) when its disk is not made yet.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    add_test(NAME brain_pc_vm COMMAND ${PROJECT_SOURCE_DIR}/scripts/vm-test ${CMAKE_BINARY_DIR})
    set_tests_properties(brain_pc_vm PROPERTIES LABELS vm SKIP_RETURN_CODE 77 TIMEOUT 1800 RUN_SERIAL ON)
endif()
