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

# Templates may also name the installation root itself.
set(QUORVANE_ROOT "${CMAKE_INSTALL_PREFIX}")

file(GLOB templates RELATIVE "${QUORVANE_DIST_DIR}" "${QUORVANE_DIST_DIR}/*.in")
foreach(template ${templates})
  string(REGEX REPLACE "\\.in$" "" name "${template}")
  set(target "$ENV{DESTDIR}${QUORVANE_SHARE_DIR}/${name}")
  configure_file("${QUORVANE_DIST_DIR}/${template}" "${target}" @ONLY)
  message(STATUS "Installing: ${target}")
endforeach()
