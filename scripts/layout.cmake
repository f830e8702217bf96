# Install step for the folders of a base directory: the programs, scripts,
# configuration and schemas stay root's (kessudo runs only what root alone
# may change), the folders that the engine writes become its user's:
# journals (data/), core dumps (crash/), the data base (dbm/), accounting
# files (radius/), the agents' markers (kesent/), locks and sockets (run/),
# the VOIP call file (voip/) and logs (log/). An example clients file is
# written when there is none (a site's keys are never replaced).
# KESTROL_BASEDIR, KESTROL_KESRAD_DIR, KESTROL_USER and KESTROL_CLIENTS are
# set by the install rule before this runs.
set(owned data crash dbm radius kesent run voip log)
foreach(folder IN LISTS owned)
  file(MAKE_DIRECTORY "${KESTROL_BASEDIR}/${folder}")
endforeach()
file(MAKE_DIRECTORY "${KESTROL_BASEDIR}/conf" "${KESTROL_KESRAD_DIR}")

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND id -gn "${KESTROL_USER}" OUTPUT_VARIABLE usergroup
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE nouser ERROR_QUIET)
list(TRANSFORM owned PREPEND "${KESTROL_BASEDIR}/")
if(NOT uid STREQUAL "0" OR nouser)
  string(REPLACE ";" " " shown "${owned}")
  if(NOT uid STREQUAL "0")
    set(why "not installing as root")
  else()
    set(why "no user '${KESTROL_USER}'")
  endif()
  message(WARNING "layout: ${why}: the engine's folders stay the installer's; as root run: "
                  "chown ${KESTROL_USER}: ${shown}")
else()
  execute_process(COMMAND chown "${KESTROL_USER}:${usergroup}" ${owned} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "layout: cannot give the engine's folders to ${KESTROL_USER} (${err})")
  endif()
  message(STATUS "layout: ${KESTROL_BASEDIR}/{data,crash,dbm,radius,kesent,run,voip,log} belong to ${KESTROL_USER}")
  # Journals, core dumps and logs name every subscriber: the engine's user
  # and the administrators' group read them, nobody else; the group is
  # passed on to the files made inside.
  set(private "${KESTROL_BASEDIR}/data" "${KESTROL_BASEDIR}/crash" "${KESTROL_BASEDIR}/log")
  execute_process(COMMAND getent group "${KESTROL_ADMIN_GROUP}" OUTPUT_QUIET RESULT_VARIABLE nogroup)
  if(nogroup)
    execute_process(COMMAND chmod 0750 ${private})
    message(WARNING "layout: no group '${KESTROL_ADMIN_GROUP}': data, crash and log are ${KESTROL_USER}'s alone")
  else()
    execute_process(COMMAND chgrp "${KESTROL_ADMIN_GROUP}" ${private})
    execute_process(COMMAND chmod 2750 ${private})
  endif()
endif()

set(clients "${KESTROL_KESRAD_DIR}/clients")
if(NOT EXISTS "${clients}" AND NOT IS_SYMLINK "${clients}")
  file(READ "${KESTROL_CLIENTS}" example)
  file(WRITE "${clients}" "${example}")
  file(CHMOD "${clients}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
  if(uid STREQUAL "0" AND NOT nouser)
    execute_process(COMMAND chgrp "${usergroup}" "${clients}")
  endif()
  message(STATUS "layout: example clients file ${clients} written")
else()
  message(STATUS "layout: ${clients} kept")
endif()
