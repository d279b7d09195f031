# The include rules between App's layers that one library cannot enforce by its
# include path: models include no service, screen or component; services include no
# screen, component, theme or widget header. Run by CTest as
#   cmake -DAPP_DIR=<app> -DWIDGET_HEADERS=<QtWidgets include folder> -P layers.cmake
set(problems "")

function(check_layer folder forbidden_pattern)
  file(GLOB_RECURSE files "${APP_DIR}/${folder}/*.h" "${APP_DIR}/${folder}/*.cpp")
  foreach(file ${files})
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${includes})
      set(bad FALSE)
      if(line MATCHES "${forbidden_pattern}")
        set(bad TRUE)
      elseif(folder STREQUAL "services" AND line MATCHES "<(Q[A-Za-z]+)>")
        if(EXISTS "${WIDGET_HEADERS}/${CMAKE_MATCH_1}")
          set(bad TRUE)
        endif()
      endif()
      if(bad)
        file(RELATIVE_PATH shown "${APP_DIR}" "${file}")
        string(STRIP "${line}" line)
        list(APPEND problems "${shown}: ${line}")
      endif()
    endforeach()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

check_layer(models "\"(services|screens|components)/|\"app_theme\\.h\"|\"main\\.h\"")
check_layer(services "\"(screens|components)/|\"app_theme\\.h\"|\"main\\.h\"|<QtWidgets")

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Includes across layers:\n  ${text}")
endif()
