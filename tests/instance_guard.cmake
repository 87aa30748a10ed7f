# Runs against a private Xvfb server that the test starts itself.
add_executable(test_instance_guard ${CMAKE_CURRENT_LIST_DIR}/test_instance_guard.cpp)
target_link_libraries(test_instance_guard PRIVATE quorvel_instanceguard Qt6::Widgets Qt6::Test)
add_test(NAME instance_guard COMMAND test_instance_guard)
set_tests_properties(instance_guard PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb")
