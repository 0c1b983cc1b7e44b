# Installation and the Debian package (`make package`): the programs, the example machine and its
# game as documentation, the Python client, a default machine in /etc/tiltor (conffiles) and the systemd unit.
include(GNUInstallDirs)
install(TARGETS tiltor_server display_exerciser RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
file(GLOB TILTOR_MACHINE_DOCUMENTS ${PROJECT_SOURCE_DIR}/examples/*.json)
install(FILES ${TILTOR_MACHINE_DOCUMENTS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/game DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN "__pycache__" EXCLUDE
        PATTERN "demo.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The Python client where the system's python3 finds it (the example game imports it).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/clients/python/tiltor DESTINATION lib/python3/dist-packages
        PATTERN "__pycache__" EXCLUDE)
# The Pi's package drives the machine through the gpiod board; every other stays on the
# simulated board, as the example machine does.
set(TILTOR_DEFAULT_MACHINE ${TILTOR_MACHINE_DOCUMENTS})
if(TILTOR_DEB_ARCHITECTURE STREQUAL "arm64" OR CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm)")
    file(READ ${PROJECT_SOURCE_DIR}/examples/server_config.json TILTOR_SERVER_CONFIG)
    string(REGEX REPLACE "^{" "{\n  \"board\": \"gpiod\"," TILTOR_SERVER_CONFIG
           "${TILTOR_SERVER_CONFIG}")
    file(WRITE ${PROJECT_BINARY_DIR}/packaging/server_config.json "${TILTOR_SERVER_CONFIG}")
    list(FILTER TILTOR_DEFAULT_MACHINE EXCLUDE REGEX "/server_config\\.json$")
    list(APPEND TILTOR_DEFAULT_MACHINE ${PROJECT_BINARY_DIR}/packaging/server_config.json)
endif()
install(FILES ${TILTOR_DEFAULT_MACHINE} DESTINATION /etc/tiltor)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tiltor.service DESTINATION /lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-tiltor.rules DESTINATION /lib/udev/rules.d)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tiltor-modules.conf DESTINATION /usr/lib/modules-load.d
        RENAME tiltor.conf)

# Every document of the default machine is the owner's to edit: an upgrade must not overwrite it.
set(TILTOR_CONFFILES "")
foreach(document IN LISTS TILTOR_MACHINE_DOCUMENTS)
    get_filename_component(name ${document} NAME)
    string(APPEND TILTOR_CONFFILES "/etc/tiltor/${name}\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "${TILTOR_CONFFILES}")
foreach(script preinst postinst prerm postrm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${script} ${PROJECT_BINARY_DIR}/packaging/${script}
                   COPYONLY)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tiltor)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "tiltor maintainers <tiltor@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pinball machine driver server for the Raspberry Pi")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Scans the switch matrix and streams debounced closures to TCP clients; switches lamps,\n flipper relays, solenoids, sounds and score displays on HTTP commands. Runs on the\n simulated board or, on a Raspberry Pi, on the gpiod board (libgpiod and I2C).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(TILTOR_DEB_ARCHITECTURE)  # set by a cross-building tool-chain file
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TILTOR_DEB_ARCHITECTURE})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3")  # the Python client and the example game
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/packaging/conffiles ${PROJECT_BINARY_DIR}/packaging/preinst
    ${PROJECT_BINARY_DIR}/packaging/postinst
    ${PROJECT_BINARY_DIR}/packaging/prerm ${PROJECT_BINARY_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
