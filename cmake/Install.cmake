# `make install PREFIX=...`: the programs with their resource files beside them (where they look
# for them), the window module where the programs load it from, and the man pages.
foreach(program fxdesk pagevue txtbook binbook setup casd casd-render casctl dosrun)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()
install(FILES ${SUITE_BIN_DIR}/FDK.RSC ${SUITE_BIN_DIR}/TALVO.RSC DESTINATION bin)
if(TARGET host_window)
  install(TARGETS host_window LIBRARY DESTINATION lib/faxsuite)
endif()
file(GLOB SUITE_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.1)
install(FILES ${SUITE_MAN_PAGES} DESTINATION share/man/man1)
