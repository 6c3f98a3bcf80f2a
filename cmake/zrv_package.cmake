# `cpack -G DEB --config <build>/CPackConfig.cmake`: a Debian package of
# exactly what the install rules lay out, under /opt/zrv (the layout keeps
# res/ beside bin/ and lib/, which has no place under /usr). The libraries
# the package links come from dpkg-shlibdeps; the ones the deliverables load
# by name at run time (unixODBC's installer library, OpenLDAP's client) are
# named here, with the driver manager the ODBC driver is used under.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zrv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "zrv database client: client library, ODBC driver, tools library and engine launcher")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/zrv)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "zrv developers <zrv@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libodbcinst2, libldap-2.5-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "unixodbc")
include(CPack)
