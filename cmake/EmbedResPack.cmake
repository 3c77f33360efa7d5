# launcher_embed_respack(<exe target> <pack file> [<target that builds the pack>])
#
# Puts the resource pack into the executable as its ".respack" section after every link
# (the launcher finds it at run time through /proc/self/exe). The section is not loaded
# into memory. An operator swaps the pack of a built launcher with
#   respack embed <launcher> <pack>    or    objcopy --update-section .respack=<pack> <launcher>
# A changed pack relinks the executable, so the section never goes stale.
function(launcher_embed_respack target pack)
  if(NOT TARGET ${target})
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "launcher_embed_respack: no objcopy found (binutils)")
  endif()
  if(ARGC GREATER 2 AND ARGV2)
    add_dependencies(${target} ${ARGV2})
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${pack})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.respack
            --add-section .respack=${pack} --set-section-flags .respack=readonly
            $<TARGET_FILE:${target}>
    COMMENT "Embedding the resource pack into ${target}"
    VERBATIM)
endfunction()
