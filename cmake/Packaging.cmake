# What `cmake --install` puts where, and the Debian package that CPack makes of it.
include(GNUInstallDirs)

set(ZORVANTA_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(ZORVANTA_PACKAGE_MAINTAINER "Zorvanta developers <maintainers@zorvanta.invalid>" CACHE STRING
    "The Maintainer field of the Debian package")
find_program(ZORVANTA_GZIP gzip REQUIRED)

# The release: the newest entry of packaging/changelog names this version and the day it was
# made, which the manual pages and the AppStream data show.
set(changelog "${ZORVANTA_PACKAGING_DIR}/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog}")
file(STRINGS "${changelog}" changelogLines)
list(GET changelogLines 0 newestEntry)
if(NOT newestEntry MATCHES "^zorvanta \\(([^)]+)\\) ")
    message(FATAL_ERROR "${changelog} does not begin with an entry: ${newestEntry}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "The newest entry of ${changelog} is for ${CMAKE_MATCH_1}; "
        "add the entry of ${PROJECT_VERSION}")
endif()
set(releaseDateLine "")
foreach(line IN LISTS changelogLines)
    if(line MATCHES "^ -- ")
        set(releaseDateLine "${line}")
        break()
    endif()
endforeach()
if(NOT releaseDateLine MATCHES "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "${changelog}: no date in the sign-off of the newest entry")
endif()
set(day "${CMAKE_MATCH_1}")
set(year "${CMAKE_MATCH_3}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${CMAKE_MATCH_2}" month)
math(EXPR month "${month} + 1")
if(month LESS 10)
    set(month "0${month}")
endif()
if(day LESS 10)
    set(day "0${day}")
endif()
set(ZORVANTA_RELEASE_DATE "${year}-${month}-${day}")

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
install(FILES "${ZORVANTA_PACKAGING_DIR}/com.tallorick.Zorvanta.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${ZORVANTA_PACKAGING_DIR}/zorvanta.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
configure_file("${ZORVANTA_PACKAGING_DIR}/com.tallorick.Zorvanta.metainfo.xml.in"
               "${PROJECT_BINARY_DIR}/packaging/com.tallorick.Zorvanta.metainfo.xml" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/packaging/com.tallorick.Zorvanta.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${ZORVANTA_PACKAGING_DIR}/70-zorvanta-ups.rules"
        DESTINATION "${ZORVANTA_UDEV_RULES_DIR}")
# The system service (installed disabled), its user, and the polkit rule that lets that user
# power the machine off. systemd reads <prefix>/lib for units and users, as udev does; the unit
# runs /usr/bin/zorvanta, where the package puts it.
install(FILES "${ZORVANTA_PACKAGING_DIR}/service/zorvanta.service"
        DESTINATION "lib/systemd/system")
install(FILES "${ZORVANTA_PACKAGING_DIR}/service/zorvanta.sysusers"
        DESTINATION "lib/sysusers.d" RENAME zorvanta.conf)
install(FILES "${ZORVANTA_PACKAGING_DIR}/service/50-zorvanta.rules"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/polkit-1/rules.d")

# Manual pages and changelogs are compressed as Debian keeps them; -n leaves the time out so
# builds repeat.
function(zorvanta_gzip source output)
    add_custom_command(OUTPUT "${output}"
        COMMAND "${ZORVANTA_GZIP}" -9nc "${source}" > "${output}"
        DEPENDS "${source}" VERBATIM)
endfunction()

set(manPages)
foreach(page zorvanta zorvanta-upssim)
    set(source "${PROJECT_BINARY_DIR}/packaging/${page}.1")
    configure_file("${ZORVANTA_PACKAGING_DIR}/${page}.1.in" "${source}" @ONLY)
    zorvanta_gzip("${source}" "${source}.gz")
    list(APPEND manPages "${source}.gz")
endforeach()
# zorvanta.conf(5) is written from the settings table itself, so that it tells of every value
# the program reads and of no other.
set(settingsPage "${PROJECT_BINARY_DIR}/packaging/zorvanta.conf.5")
add_custom_command(OUTPUT "${settingsPage}"
    COMMAND zorvanta-settings-manual "${settingsPage}" "${PROJECT_VERSION}"
            "${ZORVANTA_RELEASE_DATE}"
    DEPENDS zorvanta-settings-manual VERBATIM)
zorvanta_gzip("${settingsPage}" "${settingsPage}.gz")
add_custom_target(zorvanta_man_pages ALL DEPENDS ${manPages} "${settingsPage}.gz")
install(FILES ${manPages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${settingsPage}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man5")

# The licence, the changelog and the README where Debian looks for them. A package with a
# Debian revision (ZORVANTA_DEBIAN_REVISION) is not native: its changelog.Debian.gz begins with
# an entry for the package's own version, and changelog.gz is the project's.
set(ZORVANTA_DEBIAN_REVISION "" CACHE STRING
    "The Debian revision of the package (0.1.0-<revision>); empty for a native package")
set(ZORVANTA_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/zorvanta")
set(docFiles "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
zorvanta_gzip("${changelog}" "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
if(ZORVANTA_DEBIAN_REVISION)
    # The package's entry, made now (or at SOURCE_DATE_EPOCH, for builds that repeat), then the
    # project's history.
    set(debianChangelog "${PROJECT_BINARY_DIR}/packaging/changelog.Debian")
    file(READ "${changelog}" projectHistory)
    string(TIMESTAMP packagedAt "%a, %d %b %Y %H:%M:%S +0000" UTC)
    file(WRITE "${debianChangelog}"
        "zorvanta (${PROJECT_VERSION}-${ZORVANTA_DEBIAN_REVISION}) unstable; urgency=medium\n\n"
        "  * Package of Zorvanta ${PROJECT_VERSION}.\n\n"
        " -- ${ZORVANTA_PACKAGE_MAINTAINER}  ${packagedAt}\n\n${projectHistory}")
    zorvanta_gzip("${debianChangelog}" "${debianChangelog}.gz")
    list(APPEND docFiles "${debianChangelog}.gz")
endif()
add_custom_target(zorvanta_changelog ALL DEPENDS ${docFiles})
install(FILES ${docFiles} "${ZORVANTA_PACKAGING_DIR}/copyright" "${PROJECT_SOURCE_DIR}/README.md"
        DESTINATION "${ZORVANTA_DOC_DIR}")
# Every document and picture the README links, beside it as the links expect (docs/...), so
# that the installed README reads as the source tree's does. Read from the README itself.
file(READ "${PROJECT_SOURCE_DIR}/README.md" readme)
# A semicolon would split the text as a CMake list.
string(REPLACE ";" " " readme "${readme}")
# The links' targets after their "(", without the "]" before it: a bracket in a list element
# would keep CMake from splitting the list.
string(REGEX MATCHALL "\\(docs/[^]()# ]+" readmeLinks "${readme}")
set(linkedDocuments)
foreach(link ${readmeLinks})
    string(SUBSTRING "${link}" 1 -1 document)
    list(APPEND linkedDocuments "${document}")
endforeach()
list(REMOVE_DUPLICATES linkedDocuments)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/README.md")
foreach(document ${linkedDocuments})
    get_filename_component(folder "${document}" DIRECTORY)
    install(FILES "${PROJECT_SOURCE_DIR}/${document}" DESTINATION "${ZORVANTA_DOC_DIR}/${folder}")
endforeach()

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
UPSes that Zorvanta recognises, a system service (installed disabled) that
watches the UPS with nobody logged in, and zorvanta-upssim, a simulated UPS.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZORVANTA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${ZORVANTA_DEBIAN_REVISION}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${ZORVANTA_PACKAGING_DIR}/debian/postinst;${ZORVANTA_PACKAGING_DIR}/debian/prerm;${ZORVANTA_PACKAGING_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
