# easylogging++ ships only a header and its .cc: build it once, thread-safe, without the
# stray default log file. The definitions are PUBLIC: every user must agree with the .cc.
find_path(EASYLOGGINGPP_DIR easylogging++.cc REQUIRED)
add_library(easyloggingpp STATIC ${EASYLOGGINGPP_DIR}/easylogging++.cc)
target_include_directories(easyloggingpp SYSTEM PUBLIC ${EASYLOGGINGPP_DIR})
target_compile_definitions(easyloggingpp PUBLIC ELPP_THREAD_SAFE ELPP_NO_DEFAULT_LOG_FILE)
target_compile_options(easyloggingpp PRIVATE -w)
set_target_properties(easyloggingpp PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(easyloggingpp PUBLIC Threads::Threads)
