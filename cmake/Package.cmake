# The Debian package, made by CPack from the install rules of this build tree (scripts/package, and
# the package test on the test build). dpkg-shlibdeps finds the shared libraries' packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brackenfold)
set(CPACK_PACKAGE_VENDOR Orlenmoor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-button Tor desktop client with a local HTTP proxy")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Brackenfold starts Tor and a local HTTP proxy on 127.0.0.1, port 6006, with
one button, and shows in its window when the connection is up. The browser's
HTTP and HTTPS proxy set to 127.0.0.1:6006 then sends everything through Tor.
Open Browser starts Firefox or Chromium on a profile of its own, set up so
that nothing it sends goes around the proxy (no WebRTC, no DNS or prefetching
of its own).
.
The exit countries can be chosen, and a parent proxy (manual, or from a proxy
auto-config script, with a Basic or Windows domain login) lets Tor reach the
internet from behind a company proxy. On networks that block Tor, bridges can
be used: obfs4, meek_lite and scramblesuit through obfs4proxy, snowflake
through snowflake-client, or plain bridges.")
set(CPACK_PACKAGE_CONTACT "Orlenmoor <brackenfold@orlenmoor.org>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Tor is started from the application folder through its link; the geoip link points into
# tor-geoipdb. The bridges' transports are optional.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tor, tor-geoipdb")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "obfs4proxy, snowflake-client")
# Open Browser opens Firefox, or Chromium when there is no Firefox.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "firefox-esr | chromium")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The links beside the application are made relative to the real prefix, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageStrip.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
