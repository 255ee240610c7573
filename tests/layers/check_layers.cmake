# The layering of src/, checked on every include:
#   app, console -> engine -> mailing, update -> site -> storage -> core
#                     engine -> history -> storage
# A folder may include its own files and those of the folders below it, never one beside or
# above it, nothing outside src/, and only app may include Qt Widgets or Qt Charts. An include is
# resolved as the compiler would: next to the including file first ("velarion.h",
# "../engine/velarion.h"), then from src/ ("engine/velarion.h"); one that reaches no file of
# ours (<QString>, <gumbo.h>) is the platform's.
#
#   cmake -DSOURCE_DIR=<src folder> -P check_layers.cmake     (fails listing every wrong include)

cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<src folder> -P check_layers.cmake")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
get_filename_component(PROJECT_DIR "${SOURCE_DIR}/.." ABSOLUTE)

set(below_core "")
set(below_storage core)
set(below_site storage core)
set(below_mailing site storage core)
set(below_update site storage core)
set(below_history storage core)
set(below_engine mailing update history site storage core)
set(below_app engine mailing update history site storage core)
set(below_console engine mailing update history site storage core)
set(layers core storage history site mailing update engine app console)
set(widget_layers app)
set(widget_include "^(QtWidgets|QtCharts)/|^Q(Widget|Application|MainWindow|Dialog|MessageBox|Label|PushButton|LineEdit|ComboBox|ListWidget|CheckBox|SystemTrayIcon|Menu|Shortcut|StatusBar|PlainTextEdit|ChartView|Chart|BarSeries|BarSet|FileDialog|HeaderView|TableWidget|StyledItemDelegate)$")

set(wrong "")
file(GLOB_RECURSE sources LIST_DIRECTORIES false "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
foreach(source ${sources})
  file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
  string(REGEX MATCH "^[^/]+" layer "${name}")
  if(NOT name MATCHES "/")
    continue()  # a file at the top of src/ belongs to no layer
  endif()
  if(NOT layer IN_LIST layers)
    list(APPEND wrong "${name}: the folder ${layer} is not a layer; add it to the layering first")
    continue()
  endif()
  get_filename_component(folder "${source}" DIRECTORY)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" included "${line}")
    if(included MATCHES "${widget_include}" AND NOT layer IN_LIST widget_layers)
      list(APPEND wrong "${name}: includes <${included}>: only app may use Qt Widgets")
      continue()
    endif()
    set(reached "")
    foreach(root "${folder}" "${SOURCE_DIR}")
      get_filename_component(candidate "${included}" ABSOLUTE BASE_DIR "${root}")
      if(NOT reached AND EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
        set(reached "${candidate}")
      endif()
    endforeach()
    if(NOT reached)
      continue()  # the platform's
    endif()
    file(RELATIVE_PATH target "${SOURCE_DIR}" "${reached}")
    if(target MATCHES "^\\.\\./")
      file(RELATIVE_PATH outside "${PROJECT_DIR}" "${reached}")
      list(APPEND wrong "${name}: includes \"${included}\", which is ${outside}, outside src/")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" target_layer "${target}")
    if(NOT target_layer STREQUAL layer AND NOT target_layer IN_LIST below_${layer})
      list(APPEND wrong "${name}: includes \"${included}\" of ${target_layer}, which ${layer} may not use")
    endif()
  endforeach()
endforeach()

list(LENGTH sources checked)
if(wrong)
  list(LENGTH wrong count)
  string(REPLACE ";" "\n  " listed "${wrong}")
  message(FATAL_ERROR "${count} include(s) against the layering (app, console -> engine -> mailing, update -> site -> "
                      "storage -> core; engine -> history -> storage):\n  ${listed}")
endif()
message(STATUS "layering kept by every include of ${checked} files")
