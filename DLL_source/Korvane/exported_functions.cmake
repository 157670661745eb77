# korvane_exported_functions(HEADER VAR): the names of the functions that the
# public header declares with KORVANE_API, sorted, into VAR. The link step
# makes the version script from them and the export check compares with them.
function(korvane_exported_functions header var)
  file(READ ${header} text)
  string(REGEX MATCHALL "KORVANE_API [^;(]*KORVANE_CALL[ \t]+([A-Za-z_0-9]+)[ \t]*\\(" decls "${text}")
  set(names "")
  foreach(d IN LISTS decls)
    string(REGEX REPLACE ".*KORVANE_CALL[ \t]+([A-Za-z_0-9]+).*" "\\1" name "${d}")
    list(APPEND names ${name})
  endforeach()
  list(SORT names)
  set(${var} ${names} PARENT_SCOPE)
endfunction()
