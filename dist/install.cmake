# Fills the templates with the live paths chosen at install time
# (cmake --install build --prefix DIR), not those known at configure time.
# A staged install (DESTDIR=/stage, as packaging does) writes the files under
# the stage, while their contents name the live paths the programs will have.
function(quorvane_live_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

quorvane_live_path(QUORVANE_BIN_DIR "${QUORVANE_INSTALL_BINDIR}")
quorvane_live_path(QUORVANE_LIB_DIR "${QUORVANE_INSTALL_LIBDIR}")
quorvane_live_path(QUORVANE_LOG_DIR "${QUORVANE_INSTALL_LOGDIR}")
quorvane_live_path(QUORVANE_SHARE_DIR "${QUORVANE_INSTALL_SHAREDIR}")

foreach(template quorvaneagent.service odbcinst.ini)
  set(target "$ENV{DESTDIR}${QUORVANE_SHARE_DIR}/${template}")
  configure_file("${QUORVANE_DIST_DIR}/${template}.in" "${target}" @ONLY)
  message(STATUS "Installing: ${target}")
endforeach()
