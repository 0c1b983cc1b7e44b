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
    {"name": "Twin", "address": 30, "priority": 1},
    {"name": "Twin", "address": 31, "priority": 2}
  ]
})";

}  // namespace tiltor_test
