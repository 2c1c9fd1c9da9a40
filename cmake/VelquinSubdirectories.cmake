# velquin_add_subdirectories(): adds every direct subfolder of the current
# source folder that holds a CMakeLists.txt, so new areas need no registration.
function(velquin_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
