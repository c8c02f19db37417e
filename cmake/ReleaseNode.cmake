# An optimised build is what gets handed to people: it must not quietly keep talking to a
# development node on this machine. It needs an https node address, or the developer says
# that the development node is meant (-DTAVELIN_DEV_NODE=ON, as scripts/run does).
# Reads CMAKE_BUILD_TYPE, TAVELIN_NODE_BASE_URL and TAVELIN_DEV_NODE; also runs on its own
# with `cmake -D... -P` so that the rule can be checked without configuring the project.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  if(TAVELIN_DEV_NODE)
    if(NOT TAVELIN_NODE_BASE_URL MATCHES "^https://")
      message(STATUS "This ${CMAKE_BUILD_TYPE} build talks to the development node "
                     "${TAVELIN_NODE_BASE_URL} (TAVELIN_DEV_NODE=ON)")
    endif()
  elseif(NOT TAVELIN_NODE_BASE_URL MATCHES "^https://[^/]")
    message(FATAL_ERROR
      "A ${CMAKE_BUILD_TYPE} build needs the node it is meant for: pass "
      "-DTAVELIN_NODE_BASE_URL=https://... (now \"${TAVELIN_NODE_BASE_URL}\"), or "
      "-DTAVELIN_DEV_NODE=ON for a build that runs against the development node.")
  endif()
endif()
