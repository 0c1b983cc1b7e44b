# The GPIO platform layer: the five wiringPi calls, from the real library or from the
# simulated board. Target tiltor::gpio; TILTOR_GPIO_SIMULATED is defined for the latter.
if(TILTOR_GPIO_BACKEND STREQUAL "wiringpi")
    find_library(WIRINGPI_LIBRARY wiringPi)
    find_path(WIRINGPI_INCLUDE_DIR wiringPi.h)
    if(NOT WIRINGPI_LIBRARY OR NOT WIRINGPI_INCLUDE_DIR)
        message(FATAL_ERROR
            "TILTOR_GPIO_BACKEND=wiringpi needs the wiringPi library (libwiringPi and wiringPi.h), "
            "which this machine does not have. Install wiringPi on the Raspberry Pi, or configure "
            "with -DTILTOR_GPIO_BACKEND=logging to run on the simulated board.")
    endif()
    add_library(tiltor_gpio INTERFACE)
    target_include_directories(tiltor_gpio INTERFACE ${WIRINGPI_INCLUDE_DIR})
    target_link_libraries(tiltor_gpio INTERFACE ${WIRINGPI_LIBRARY})
elseif(TILTOR_GPIO_BACKEND STREQUAL "logging")
    add_library(tiltor_gpio STATIC ${PROJECT_SOURCE_DIR}/src/utility/wiringPiTesting.cpp)
    target_compile_definitions(tiltor_gpio PUBLIC TILTOR_GPIO_SIMULATED)
    target_link_libraries(tiltor_gpio PUBLIC Threads::Threads)
    tiltor_warnings(tiltor_gpio)
else()
    message(FATAL_ERROR "TILTOR_GPIO_BACKEND must be 'logging' or 'wiringpi', not '${TILTOR_GPIO_BACKEND}'")
endif()
if(TILTOR_GPIO_BACKEND STREQUAL "logging")
    target_include_directories(tiltor_gpio PUBLIC ${PROJECT_SOURCE_DIR}/src)
else()
    target_include_directories(tiltor_gpio INTERFACE ${PROJECT_SOURCE_DIR}/src)
endif()
add_library(tiltor::gpio ALIAS tiltor_gpio)
