# The Windows build's own pieces, included by the top CMakeLists.txt when
# cross-compiling with cmake/mingw-w64-x86_64.cmake against the Qt for
# Windows that scripts/build-windows.sh builds.

# Firebird's ibase.h comes from the build host's Debian package
# (firebird-dev). It is copied into a folder of its own: the host's
# /usr/include must never reach the cross compiler, whose C library headers
# are others.
set(BASEKEEP_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the host keeps ibase.h")
set(host_headers ${CMAKE_BINARY_DIR}/host-include)
if(NOT EXISTS ${BASEKEEP_HOST_INCLUDE_DIR}/ibase.h)
  message(FATAL_ERROR "${BASEKEEP_HOST_INCLUDE_DIR}/ibase.h is missing (scripts/install-deps.sh windows)")
endif()
configure_file(${BASEKEEP_HOST_INCLUDE_DIR}/ibase.h ${host_headers}/ibase.h COPYONLY)
set(FIREBIRD_INCLUDE_DIR ${host_headers})
# Foreign headers, warned about no more than where the host keeps them.
include_directories(SYSTEM ${host_headers})

# There is no Qt Svg for Windows here, so the artwork is rendered into PNGs
# on the build host, at the size the window draws it and at twice that for
# screens scaled to 200 %, and embedded under the SVGs' own resource names:
# the window asks for ":/pictures/backup.svg", and Qt's image reader, finding
# no SVG reader, recognises the PNG by its contents. The @2x names are the
# ones QIcon looks for beside a file of its own accord.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
function(basekeep_add_png_artwork target)
  set(pngs)
  foreach(svg IN LISTS ARGN)
    get_filename_component(folder ${svg} DIRECTORY)
    get_filename_component(name ${svg} NAME_WE)
    string(REGEX REPLACE "^resources/?" "" alias_folder ${folder})
    file(READ ${PROJECT_SOURCE_DIR}/${svg} head LIMIT 400)
    if(NOT head MATCHES "width=\"([0-9]+)\" height=\"([0-9]+)\"")
      message(FATAL_ERROR "${svg} states no width and height in pixels")
    endif()
    set(width ${CMAKE_MATCH_1})
    set(height ${CMAKE_MATCH_2})
    foreach(scale IN ITEMS 1 2)
      if(scale EQUAL 1)
        set(suffix "")
      else()
        set(suffix "@${scale}x")
      endif()
      math(EXPR w "${width} * ${scale}")
      math(EXPR h "${height} * ${scale}")
      set(png ${CMAKE_BINARY_DIR}/artwork/${alias_folder}/${name}${suffix}.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/artwork/${alias_folder}
        COMMAND ${RSVG_CONVERT} --width ${w} --height ${h} --format png --output ${png} ${PROJECT_SOURCE_DIR}/${svg}
        DEPENDS ${PROJECT_SOURCE_DIR}/${svg} VERBATIM)
      set_source_files_properties(${png} PROPERTIES QT_RESOURCE_ALIAS ${alias_folder}/${name}${suffix}.svg)
      list(APPEND pngs ${png})
    endforeach()
  endforeach()
  qt_add_resources(${target} basekeep_resources PREFIX / FILES ${pngs})
endfunction()

# Deploys a program as windeployqt would: the Qt DLLs and the compiler's
# runtime DLLs it needs, found by reading the imports of every file placed,
# and the platform plugins (and the widget style) in their folders beside it.
set(BASEKEEP_MINGW_RUNTIME_DIRS)
foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE found
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "The compiler has no ${dll}")
  endif()
  get_filename_component(found ${found} DIRECTORY)
  get_filename_component(found ${found} REALPATH)
  list(APPEND BASEKEEP_MINGW_RUNTIME_DIRS ${found})
endforeach()
list(REMOVE_DUPLICATES BASEKEEP_MINGW_RUNTIME_DIRS)
find_program(BASEKEEP_OBJDUMP ${MINGW_TRIPLE}-objdump REQUIRED)
set(BASEKEEP_QT_BIN_DIR ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS})
set(BASEKEEP_QT_PLUGIN_DIR ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS})

# basekeep_deploy(name TARGETS target... [PLUGINS folder/name...]): a target
# that deploys the programs of one folder once they are built, in one step,
# so that no two steps copy into the same folder at once.
function(basekeep_deploy name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "TARGETS;PLUGINS")
  set(files)
  foreach(target IN LISTS arg_TARGETS)
    list(APPEND files $<TARGET_FILE:${target}>)
  endforeach()
  add_custom_target(${name} ALL
    COMMAND ${CMAKE_COMMAND} "-DFILES=$<JOIN:${files},$<SEMICOLON>>" -DOBJDUMP=${BASEKEEP_OBJDUMP}
            "-DSEARCH=${BASEKEEP_QT_BIN_DIR}$<SEMICOLON>$<JOIN:${BASEKEEP_MINGW_RUNTIME_DIRS},$<SEMICOLON>>"
            -DPLUGIN_DIR=${BASEKEEP_QT_PLUGIN_DIR} "-DPLUGINS=$<JOIN:${arg_PLUGINS},$<SEMICOLON>>"
            -P ${PROJECT_SOURCE_DIR}/cmake/WindowsDeploy.cmake
    DEPENDS ${arg_TARGETS} VERBATIM)
endfunction()

# The programs' icon, for Explorer, the Start menu and the installer: the
# window's own icon rendered at the sizes Windows asks for.
find_program(ICOTOOL icotool REQUIRED)
set(BASEKEEP_WINDOWS_ICON ${CMAKE_BINARY_DIR}/artwork/basekeep.ico)
set(icon_pngs)
foreach(size IN ITEMS 16 24 32 48 256)
  set(png ${CMAKE_BINARY_DIR}/artwork/icon/basekeep-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/artwork/icon
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --format png --output ${png}
            ${PROJECT_SOURCE_DIR}/resources/icons/basekeep.svg
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/icons/basekeep.svg VERBATIM)
  list(APPEND icon_pngs ${png})
endforeach()
add_custom_command(OUTPUT ${BASEKEEP_WINDOWS_ICON}
  COMMAND ${ICOTOOL} --create --output ${BASEKEEP_WINDOWS_ICON} ${icon_pngs}
  DEPENDS ${icon_pngs} VERBATIM)
file(WRITE ${CMAKE_BINARY_DIR}/artwork/basekeep.rc.in "1 ICON \"basekeep.ico\"\n")
configure_file(${CMAKE_BINARY_DIR}/artwork/basekeep.rc.in ${CMAKE_BINARY_DIR}/artwork/basekeep.rc COPYONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/artwork/basekeep.rc PROPERTIES OBJECT_DEPENDS ${BASEKEEP_WINDOWS_ICON})

function(basekeep_windows_icon target)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/artwork/basekeep.rc)
endfunction()
