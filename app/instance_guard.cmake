# Single-instance guard: finds and raises an already running window by title.
add_library(quorvel_instanceguard STATIC ${CMAKE_CURRENT_LIST_DIR}/InstanceGuard.cpp)
target_include_directories(quorvel_instanceguard PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quorvel_instanceguard PUBLIC Qt6::Gui)
if(XCB_FOUND)
  # Public so the tests can inspect X11 state with the same headers.
  target_link_libraries(quorvel_instanceguard PUBLIC PkgConfig::XCB)
  target_compile_definitions(quorvel_instanceguard PUBLIC QUORVEL_HAVE_XCB)
endif()
