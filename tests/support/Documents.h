#pragma once
// Small configuration documents for the tests.

#include <string>

namespace tiltor_test {

// Rows on pins 1..3, columns on 4..6, data on 7.
inline const std::string INPUT_PINS =
    R"({"row":{"A":1,"B":2,"C":3},"col":{"A":4,"B":5,"C":6},"data":7})";

inline const std::string MATRIX = R"({
  "global_bounce_time": 0,
  "input_matrix": [
    {"name": "Outhole", "address": 12, "priority": 3},
    {"name": "Slingshot", "address": 20, "priority": 9, "bounce_time": 0},
    {"name": "Twin A", "address": 30, "priority": 1},
    {"name": "Twin B", "address": 31, "priority": 2}
  ]
})";

}  // namespace tiltor_test

namespace tiltor_test {

// Kicker on pin 102 (expander at base 100) pulsing its own 25 ms, Outhole on pin 8 pulsing the
// default 30 ms; flipper relay Left on pin 103.
inline const std::string SOLENOIDS = R"({
  "port_extenders": [{"name": "driver", "i2c_address": 32, "pin_base": 100}],
  "deactivation_time_milliseconds": 30,
  "solenoids": [
    {"name": "Kicker", "address": 2, "extender": "driver", "deactivation_time_milliseconds": 25},
    {"name": "Outhole", "address": 8}
  ],
  "flippers": [{"name": "Left", "address": 3, "extender": "driver"}]
})";

// Lamps b (pin 82), a (pin 84), c (pin 17), listed out of name order.
inline const std::string LAMPS = R"({
  "port_extenders": [{"name": "lamps", "i2c_address": 33, "pin_base": 81}],
  "lamps": [
    {"name": "b", "address": 1, "extender": "lamps"},
    {"name": "a", "address": 3, "extender": "lamps"},
    {"name": "c", "address": 17}
  ]
})";

// Fire line on pin 135, sound Bell (id 7) on pin 121, 30 ms long.
inline const std::string SOUNDS = R"({
  "port_extenders": [{"name": "sound", "i2c_address": 34, "pin_base": 120}],
  "fire_pin": {"address": 15, "extender": "sound"},
  "deactivation_time_milliseconds": 30,
  "sounds": [{"name": "Bell", "address": 1, "extender": "sound", "id": 7}]
})";

// run 40, selects of displays 1..5 on 41..45, positions on 46..48, digit value on 49..52.
inline const std::string DISPLAY_BOARD = R"("display_board": {
    "run": 40,
    "display_select": {"1": 41, "2": 42, "3": 43, "4": 44, "5": 45},
    "segment_select": {"A": 46, "B": 47, "C": 48},
    "digit_select": {"A": 49, "B": 50, "C": 51, "D": 52}
  })";

inline const std::string DISPLAYS = "{" + DISPLAY_BOARD + R"(,
  "displays": [{"id": 1, "address": 3, "digits": 7}, {"id": 2, "address": 1, "digits": 8}]
})";

}  // namespace tiltor_test
