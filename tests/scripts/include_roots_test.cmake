# Compiles one-line files, each including one header of the tree, with the
# include directories and definitions a library's own sources get
# (FLAGS/<library>.flags, written by the build). A header of the library's own
# layer or below must compile; a header from above must not be found, even
# when it needs nothing but the standard library.
#   cmake -DCXX=... -DFLAGS=DIR -DSOURCE=TREE -DWANT=ok|refused [-DIMPLICIT=DIRS]
#         -P include_roots_test.cmake

# library | header | ok: compiles, refused: not found
set(cases
  "orva_core|core/util/base64.h|ok"
  "orva_core|platform/trace.h|ok"
  "orva_media|core/util/base64.h|ok"
  "orva_controls|media/motion/motion_decision.h|ok"
  "orva_app|config/setting_records.h|ok"
  "orva_platform|core/util/base64.h|refused"
  "orva_core|media/motion/motion_decision.h|refused"
  "orva_core|config/setting_records.h|refused"
  "orva_core|app/shell/neighbours.h|refused"
  "orva_media|config/setting_records.h|refused"
  "orva_media|controls/color_ref.h|refused"
  "orva_controls|app/shell/neighbours.h|refused"
  "orva_config|app/shell/neighbours.h|refused"
  "orva_player|app/shell/neighbours.h|refused"
  "orva_app|tests/standins/dvrsim/dvr_sim.h|refused")

set(work ${FLAGS}/probe_${WANT})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(failures "")
set(n 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 lib)
  list(GET c 1 header)
  list(GET c 2 want)
  if(NOT want STREQUAL WANT)
    continue()
  endif()
  # A case whose header left the tree would pass for the wrong reason.
  if(NOT EXISTS ${SOURCE}/${header})
    list(APPEND failures "${header} is not in the tree: the case needs another header")
    continue()
  endif()
  # Libraries left out of this build (no GUI) have no flags.
  if(NOT EXISTS ${FLAGS}/${lib}.flags)
    message(STATUS "skipped ${lib}: not built")
    continue()
  endif()
  file(STRINGS ${FLAGS}/${lib}.flags flags)
  # The compiler's own folders stay system folders, as in the build.
  foreach(dir IN LISTS IMPLICIT)
    list(REMOVE_ITEM flags "-I${dir}")
  endforeach()
  math(EXPR n "${n} + 1")
  set(src ${work}/probe${n}.cpp)
  file(WRITE ${src} "#include \"${header}\"\nint main() { return 0; }\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fPIC -fsyntax-only ${flags} ${src}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(WANT STREQUAL "ok")
    if(NOT status EQUAL 0)
      list(APPEND failures "${lib} cannot include ${header}:\n${out}")
    else()
      message(STATUS "${lib} includes ${header}")
    endif()
  else()
    string(FIND "${out}" "${header}" named)
    if(status EQUAL 0)
      list(APPEND failures "${lib} sees ${header}, from a library it does not link")
    elseif(named EQUAL -1 OR NOT out MATCHES "No such file|not found")
      list(APPEND failures "${lib} with ${header} failed for another reason:\n${out}")
    else()
      message(STATUS "${lib} cannot see ${header}")
    endif()
  endif()
endforeach()
if(failures)
  string(JOIN "\n" text ${failures})
  message(FATAL_ERROR "${text}")
endif()
