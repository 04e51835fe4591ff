# The C interface's functions, read from zt_capture.h: every name declared
# `ZT_CALL zt_...(`. The module-definition file, the import library and the
# check of the DLL's exports all take their list from here, so a function
# added to the header needs no other edit.
function(zt_c_interface_functions header out)
  file(READ ${header} text)
  string(REGEX MATCHALL "ZT_CALL[ \t\r\n]+zt_[A-Za-z0-9_]+[ \t\r\n]*\\(" declared "${text}")
  list(TRANSFORM declared REPLACE "^ZT_CALL[ \t\r\n]+(zt_[A-Za-z0-9_]+)[ \t\r\n]*\\($" "\\1")
  list(REMOVE_DUPLICATES declared)
  list(SORT declared)
  set(${out} "${declared}" PARENT_SCOPE)
endfunction()

# The names a module-definition file exports.
function(zt_def_exports def out)
  file(STRINGS ${def} lines)
  set(names "")
  set(in_exports FALSE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line MATCHES "^EXPORTS")
      set(in_exports TRUE)
    elseif(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_@]*)")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
