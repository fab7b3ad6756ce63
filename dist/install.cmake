# Fills the templates with the installation root chosen at install time
# (cmake --install build --prefix DIR), not the one known at configure time.
set(QUORVANE_ROOT "${CMAKE_INSTALL_PREFIX}")
configure_file("${QUORVANE_DIST_DIR}/quorvaneagent.service.in"
               "${CMAKE_INSTALL_PREFIX}/share/quorvane/quorvaneagent.service" @ONLY)
configure_file("${QUORVANE_DIST_DIR}/odbcinst.ini.in"
               "${CMAKE_INSTALL_PREFIX}/share/quorvane/odbcinst.ini" @ONLY)
message(STATUS "Installing: ${CMAKE_INSTALL_PREFIX}/share/quorvane/quorvaneagent.service")
message(STATUS "Installing: ${CMAKE_INSTALL_PREFIX}/share/quorvane/odbcinst.ini")
