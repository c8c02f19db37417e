# Deployment settings fixed at build time. The defaults work against a local development node.
set(TAVELIN_NODE_BASE_URL "http://127.0.0.1:18787" CACHE STRING "Default node base URL")
set(TAVELIN_DEVNODE_PORT "18787" CACHE STRING "Default port of vorn-devnode")
set(TAVELIN_SHARE_LINK_HOST "vorn.example" CACHE STRING "Host of account share links")
set(TAVELIN_SHARE_LINK_HOST_ALT "chat.vorn.example" CACHE STRING "Second host of account share links")
set(TAVELIN_UPDATE_DOWNLOAD_PAGE "https://vorn.example/download" CACHE STRING "Update download page")
set(TAVELIN_INVITE_DOWNLOAD_URL "https://vorn.example/get" CACHE STRING "Invitation download address")
set(TAVELIN_MAP_TILE_URL "https://tile.openstreetmap.org/{z}/{x}/{y}.png" CACHE STRING "Map tile URL template")
set(TAVELIN_MAP_USER_AGENT "Tavelin-Desktop/${PROJECT_VERSION}" CACHE STRING "User-Agent of map tile requests")
set(TAVELIN_BUILD_NUMBER "1" CACHE STRING "Build number")
# The desktop's name for the program: desktop entry, icon, AppStream component, notifications.
set(TAVELIN_APP_ID "example.vorn.Tavelin" CACHE STRING "Desktop entry and AppStream id")
set(TAVELIN_HOMEPAGE_URL "https://vorn.example/" CACHE STRING "Project home page")
set(TAVELIN_SCREENSHOT_URL "https://vorn.example/screenshots/workspace.png" CACHE STRING
    "Where the published copy of packaging/screenshots/workspace.png lives")
option(TAVELIN_DEV_NODE "Allow an optimised build to talk to the development node (scripts/run)" OFF)

include(${CMAKE_CURRENT_LIST_DIR}/ReleaseNode.cmake)
