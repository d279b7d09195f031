# The layer table (cmake/layers.cmake) decides what App's object libraries compile: in a
# small tree shaped like app/, every file lands in exactly the library of its layer and
# part (a new file beside main.cpp in the entry, a state apart from the views), and a
# file that is no source in none.
#   cmake -DWORK=<an empty folder> -P sources.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/layers.cmake)

# file                                          the library it lands in (layer, part)
set(cases
  "app/main.cpp                                 entry"
  "app/new_helper.cpp                           entry"
  "app/config.h                                 config"
  "app/config/config_table.h                    config"
  "app/preference_keys.h                        config"
  "app/models/plan.cpp                          models"
  "app/services/singbox/engine_state.cpp        services"
  "app/components/list_page_state.cpp           components:STATES"
  "app/components/list_page.cpp                 components:VIEWS"
  "app/app_theme.h                              components:VIEWS"
  "app/screens/dash/home/home_state.h           screens:STATES"
  "app/screens/dash/home/home_page.cpp          screens:VIEWS"
  "app/screens/dash/home/home_state_colors.cpp  screens:VIEWS"
  "app/screens/new_area/x_state.cpp             screens:STATES"
  "app/components/icons/wifi.svg                none")
set(libraries entry config models services components:STATES components:VIEWS screens:STATES screens:VIEWS)

file(REMOVE_RECURSE ${WORK})
foreach(entry ${cases})
  string(REGEX REPLACE " +.*" "" path "${entry}")
  file(WRITE ${WORK}/${path} "")
endforeach()

set(problems "")
foreach(library ${libraries})
  string(REPLACE ":" ";" args "${library}")
  list(POP_FRONT args layer)
  qelm_layer_sources(found ${layer} ${WORK} ${args})
  foreach(entry ${cases})
    string(REGEX REPLACE " +.*" "" path "${entry}")
    string(REGEX REPLACE ".* +" "" expected "${entry}")
    list(FIND found ${WORK}/${path} at)
    if(expected STREQUAL library AND at EQUAL -1)
      list(APPEND problems "${path} is missing from ${library}")
    elseif(NOT expected STREQUAL library AND at GREATER -1)
      list(APPEND problems "${path} is compiled in ${library}, not in ${expected}")
    endif()
  endforeach()
endforeach()
if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "every file lands in the library of its layer")
