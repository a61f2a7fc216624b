# Installation, uninstallation and clean-up steps (toolkit-free).
add_library(ka_install STATIC
  ${CMAKE_CURRENT_LIST_DIR}/uInstall.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uInstallFolders.cpp
)
target_include_directories(ka_install PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ka_install PUBLIC ka_applog ka_settings ka_sysinfo ka_classtool ka_resources ka_platform_sys ka_platform)
