# Run by CPack on the staged package before it is packed: the programs lose their symbols and the
# compiler's notes, as Debian strips its own packages (a plain strip keeps the .comment section).
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/lib/brackenfold/*")
foreach(program IN LISTS programs)
  if(NOT IS_SYMLINK ${program})
    file(READ ${program} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      execute_process(COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded ${program}
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endif()
endforeach()
