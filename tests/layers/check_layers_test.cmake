# The layer check sees a wrong include: each case plants one include in a fresh copy of src/
# and runs the check on the copy; a clean copy and an include down the layers pass.
#
#   cmake -DSOURCE_DIR=<src> -DCHECK=<check_layers.cmake> -DWORK_DIR=<scratch folder> -P check_layers_test.cmake

cmake_minimum_required(VERSION 3.25)
set(failures 0)

# expect(<PASS|FAIL> <file under src> <include line>): an empty file plants nothing.
function(expect outcome file line)
  file(REMOVE_RECURSE "${WORK_DIR}")
  file(COPY "${SOURCE_DIR}/" DESTINATION "${WORK_DIR}/src")
  file(WRITE "${WORK_DIR}/tests/support/fake_view.h" "")  # what an include out of src/ may reach
  if(file)
    file(APPEND "${WORK_DIR}/src/${file}" "\n${line}\n")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${WORK_DIR}/src" -P "${CHECK}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(seen PASS)
  if(NOT result EQUAL 0)
    set(seen FAIL)
  endif()
  if(NOT seen STREQUAL outcome)
    message(SEND_ERROR "${file} + ${line}: expected ${outcome}, the check gave ${seen}:\n${output}")
  elseif(outcome STREQUAL "FAIL" AND NOT output MATCHES "${file}: includes")
    message(SEND_ERROR "${file} + ${line}: the check failed without naming the file and the include:\n${output}")
  else()
    message(STATUS "${outcome}: ${file} ${line}")
  endif()
endfunction()

expect(PASS "" "")
expect(PASS engine/velarion.cpp [[#include "../site/html_document.h"]])
expect(PASS console/console_view.cpp [[#include "engine/view.h"]])
expect(FAIL site/men_online.cpp [[#include "engine/velarion.h"]])
expect(FAIL site/men_online.cpp [[#include "../engine/velarion.h"]])
expect(FAIL core/clock.h [[#include "../storage/settings.h"]])
expect(FAIL mailing/send_mail.cpp [[#include "update/update_check.h"]])
expect(PASS engine/run_records.cpp [[#include "history/history.h"]])
expect(PASS history/history_store.cpp [[#include "core/sql_connection.h"]])
expect(FAIL history/history_store.cpp [[#include "storage/settings.h"]])
expect(FAIL storage/settings.cpp [[#include "history/history.h"]])
expect(FAIL site/men_online.cpp [[#include "../history/history_store.h"]])
expect(FAIL mailing/send_mail.cpp [[#include "history/history.h"]])
expect(FAIL history/history.cpp [[#include "site/site_connection.h"]])
expect(FAIL engine/velarion.cpp [[#include "../console/console_view.h"]])
expect(FAIL engine/view.h [[#include "app/main_window.h"]])
expect(FAIL storage/settings.cpp [[#  include <QWidget>]])
expect(FAIL engine/profile_session.cpp [[#include "velarion.h"]])
expect(FAIL app/debug_window.cpp [[#include "main_window.h"]])
expect(FAIL site/html_document.cpp [[#include "../../tests/support/fake_view.h"]])
file(REMOVE_RECURSE "${WORK_DIR}")
