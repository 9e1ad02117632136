# The two Debian packages, built with CPack from this build tree:
#   velkar-client   the console program /usr/bin/velkar-client, the window program
#                   and the tunnel helper in /usr/libexec/velkar (the helper alone
#                   gets a file capability at install), desktop entry, icon,
#                   manual page;
#   velkar-backend  the stand-in backend as a systemd service with its own user,
#                   and a socket proxy that opens a local relay's UAPI socket to it.
#   cpack --config BUILD/CPackConfig.cmake -B OUTDIR
# Their files live in packaging/linux/. Linux builds only.

set(VELKAR_PKG_SRC ${CMAKE_SOURCE_DIR}/packaging/linux)
set(VELKAR_PKG_GEN ${CMAKE_BINARY_DIR}/packaging)

# Debian wants manual pages and changelogs compressed, without a time stamp
# (-n) so that two builds of one source give the same bytes.
set(gzipped)
foreach(doc velkar-client.1 velkar-backend.1 changelog)
  add_custom_command(OUTPUT ${VELKAR_PKG_GEN}/${doc}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${VELKAR_PKG_GEN}
                     COMMAND gzip -9n -c ${VELKAR_PKG_SRC}/${doc} > ${VELKAR_PKG_GEN}/${doc}.gz
                     DEPENDS ${VELKAR_PKG_SRC}/${doc} VERBATIM)
  list(APPEND gzipped ${VELKAR_PKG_GEN}/${doc}.gz)
endforeach()
add_custom_target(velkar_package_docs ALL DEPENDS ${gzipped})

# velkar-client
install(TARGETS velkar-client RUNTIME DESTINATION bin COMPONENT client)
install(TARGETS velkar-client-window velkar-tunnel-helper RUNTIME DESTINATION libexec/velkar COMPONENT client)
install(FILES ${VELKAR_PKG_SRC}/velkar-client.desktop DESTINATION share/applications COMPONENT client)
install(FILES ${VELKAR_PKG_SRC}/velkar-client.svg DESTINATION share/icons/hicolor/scalable/apps
        COMPONENT client)
install(FILES ${VELKAR_PKG_GEN}/velkar-client.1.gz DESTINATION share/man/man1 COMPONENT client)
install(FILES ${VELKAR_PKG_SRC}/copyright ${VELKAR_PKG_GEN}/changelog.gz
        DESTINATION share/doc/velkar-client COMPONENT client)

# velkar-backend (Debian 12 keeps systemd units under /lib, not /usr/lib)
install(TARGETS velkar-backend RUNTIME DESTINATION bin COMPONENT backend)
install(FILES ${VELKAR_PKG_SRC}/velkar-backend.service ${VELKAR_PKG_SRC}/velkar-relay-uapi@.socket
              ${VELKAR_PKG_SRC}/velkar-relay-uapi@.service ${VELKAR_PKG_SRC}/velkar-relay-agent@.service
        DESTINATION /lib/systemd/system COMPONENT backend)
install(FILES ${VELKAR_PKG_SRC}/backend.conf DESTINATION /etc/velkar COMPONENT backend)
install(FILES ${VELKAR_PKG_GEN}/velkar-backend.1.gz DESTINATION share/man/man1 COMPONENT backend)
install(FILES ${VELKAR_PKG_SRC}/copyright ${VELKAR_PKG_GEN}/changelog.gz
        DESTINATION share/doc/velkar-backend COMPONENT backend)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velkar)
set(CPACK_PACKAGE_VENDOR "Velkar")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velkar developers <packages@velkar.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL client backend)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
# Otherwise the directories take the mode of the umask cpack runs under.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE velkar)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Depends is worked out by dpkg-shlibdeps from the libraries each program links;
# the lists below only add what the maintainer scripts call.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME velkar-client)
# libssl3 is loaded at run time for https (dpkg-shlibdeps cannot see it), and
# the https backend is verified against ca-certificates' store.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "libcap2-bin, libssl3, ca-certificates")
# Without a Thai-capable font every Thai glyph in the window is a box; the
# portal and top-up links open through xdg-open; pkexec only matters when the
# capability grant has been lost (a copied binary).
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "fonts-thai-tlwg, xdg-utils")
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS "pkexec")
set(CPACK_DEBIAN_CLIENT_DESCRIPTION
    "Split tunnel that lowers and steadies ROB RUN latency
Velkar Client carries only the game's UDP traffic through a WireGuard tunnel
to a relay node, chosen by hand or from measured latency, and leaves all other
traffic on the normal route. It falls back to the normal route by itself when
the relay goes silent, shows live ping, jitter, loss and traffic, and bills
relay time in prepaid hours.

A normal user connects without running anything as root: the package
grants the cap_net_admin file capability to a small tunnel helper alone,
which sets up only its own tunnel interface and routes.")
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA ${VELKAR_PKG_SRC}/client/postinst)

set(CPACK_DEBIAN_BACKEND_PACKAGE_NAME velkar-backend)
set(CPACK_DEBIAN_BACKEND_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_BACKEND_DESCRIPTION
    "Self-hosted backend service for Velkar Client
Accounts, prepaid relay hours, billed sessions and PromptPay top-up orders
behind the REST API the client speaks, kept in one SQLite file. A session
start adds the client's key as a peer on a userspace WireGuard relay and its
end removes it; on relay nodes of their own, velkar-backend agent
(velkar-relay-agent@IFACE.service) keeps each interface's peers in step.

The package runs the service under systemd as its own unprivileged user,
with its state in /var/lib/velkar-backend and its options in
/etc/velkar/backend.conf.")
set(CPACK_DEBIAN_BACKEND_PACKAGE_CONTROL_EXTRA
    ${VELKAR_PKG_SRC}/backend/conffiles ${VELKAR_PKG_SRC}/backend/postinst
    ${VELKAR_PKG_SRC}/backend/prerm ${VELKAR_PKG_SRC}/backend/postrm)

include(CPack)
