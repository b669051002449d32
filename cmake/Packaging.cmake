# What `cmake --install` puts where, and the Debian package that CPack makes of it.
include(GNUInstallDirs)

set(ZORVANTA_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
# Relative to the prefix and not CMAKE_INSTALL_LIBDIR: udev reads <prefix>/lib/udev/rules.d for
# /usr and /usr/local alike, never a multiarch library folder.
set(ZORVANTA_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule for the UPS devices goes, relative to the install prefix")

# Only the libraries the programs use become dependencies of the package (Qt's GUI target also
# hands on the OpenGL libraries, which the programs never call).
foreach(program zorvanta zorvanta-upssim)
    target_link_options(${program} PRIVATE "LINKER:--as-needed")
endforeach()
install(TARGETS zorvanta zorvanta-upssim RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${ZORVANTA_PACKAGING_DIR}/Zorvanta.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${ZORVANTA_PACKAGING_DIR}/zorvanta.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
configure_file("${ZORVANTA_PACKAGING_DIR}/com.tallorick.Zorvanta.metainfo.xml.in"
               "${PROJECT_BINARY_DIR}/packaging/com.tallorick.Zorvanta.metainfo.xml" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/packaging/com.tallorick.Zorvanta.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${ZORVANTA_PACKAGING_DIR}/70-zorvanta-ups.rules"
        DESTINATION "${ZORVANTA_UDEV_RULES_DIR}")

# Manual pages, compressed as Debian keeps them; -n leaves the time out so builds repeat.
find_program(ZORVANTA_GZIP gzip REQUIRED)
set(manPages)
foreach(page zorvanta zorvanta-upssim)
    set(source "${PROJECT_BINARY_DIR}/packaging/${page}.1")
    configure_file("${ZORVANTA_PACKAGING_DIR}/${page}.1.in" "${source}" @ONLY)
    add_custom_command(OUTPUT "${source}.gz"
        COMMAND "${ZORVANTA_GZIP}" -9nc "${source}" > "${source}.gz"
        DEPENDS "${source}" VERBATIM)
    list(APPEND manPages "${source}.gz")
endforeach()
add_custom_target(zorvanta_man_pages ALL DEPENDS ${manPages})
install(FILES ${manPages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The Debian package: `cpack -G DEB` in the build tree.
set(CPACK_PACKAGE_NAME "zorvanta")
set(CPACK_PACKAGE_VENDOR "Tallorick")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop monitor for small UPSes (Megatec protocol)")
# CPack puts the summary in front as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Zorvanta watches an uninterruptible power supply that speaks the Megatec
serial protocol over USB HID or a serial port. It shows the UPS's readings
from the notification area, logs and announces power failures, and can put
the computer to sleep or shut it down before the battery runs out.
.
The package includes a udev rule that lets the desktop user open the USB
UPSes that Zorvanta recognises, and zorvanta-upssim, a simulated UPS.")
set(ZORVANTA_PACKAGE_MAINTAINER "Zorvanta developers <maintainers@zorvanta.invalid>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZORVANTA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${ZORVANTA_PACKAGING_DIR}/debian/postinst;${ZORVANTA_PACKAGING_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
